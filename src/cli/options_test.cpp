/*
 * Checks the option table through its public helpers: the exact help text users see, the padding
 * rule of FormatHelp, MulStr, what ParseCommandLine accepts, fills in and refuses, the
 * MissingOptionError of CheckOption and the unchanged values of PathOption. Each test builds its
 * own CommandLineOptions. Command lines go through Parse, which supplies the program name that
 * ParseCommandLine skips.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/exceptions.h"

namespace norvik {
namespace {

// The help text of kmx-ras exactly as users see it.
const char kExpectedHelp[] =
    R"(--get-dump-list                  Get local repository files list. Available options --type, --guid, --id.

--get-ftp-dump-list              Get ftp repository files list. Avaiilable option --mask.

--get-dump-info                  Get local backup info. Available options --dump-file-specification, --dump-storage, --check-sign.

--get-ftp-dump-info              Get ftp backup info. Available option --dump-storage, --dump-file-specification.

--import-file-as-dump            Import dump to file. Available options --dump-file-specification, --dump-storage.

--delete-dump                    Delete dump. Available options --dump-specification, --dump-storage.

--delete-exported-dump           Delete exported dump. Available options --dump-file-specification, --dump-storage.

--get-dumps-storage-credentials  Get dump storage credentials. Use --storage-type to specify storage type.

--rotate-dump                    Rotate dump. Available options --dump-specification, --dump-rotation, --guid, --storage-structured, --dump-storage.

--get-domain-dumps-disc-usage    Get domain dumps disk usage. Available options --domain-guid, --owner-guid.

--export-file-as-file            Export already exported dump (even splitted) to one file. Available options --dump-specification, --dump-file-specification.

--check-dump                     Check local backup. Available options --dump-file-specification --type, --guid.

--convert-local-dump             Convert local backup to current Panel version. Available options --dump-storage, --dump-specification.

--help                           Display this help page.

--type=arg                       Norvik Object Type. Used with --get-dump-list

--guid=arg                       Guid of object who wants to see list of backups. Used with --get-dump-list

--id=arg (=-1)                   Database ID of object. Used with --get-dump-list

--name=arg                       Name of object.  Used in case when there are no top .discovered directory. For admin: not required, for reseller and client: login, for domain: ASCII-name. Used with --get-dump-list

--dump-storage=arg               Dump Storage Credentials in format: [<type>://][<login>@][<server>/]<dumpstoragepath>, where <type> is 'ftp' or 'local'. Used with --delete-dump, --get-dump-info, --get-ftp-dump-info, --get-ftp-dump-list, --import-file-as-dump, --export-file-as-file

--mask=arg                       Regex to search backup files. Used with --get-ftp-dump-list

--dump-file-specification=arg    Path to the dump file. Used with --import-file-as-dump, --delete-dump, --get-dump-info. For commands --get-dump-info - relative to dump storage path.

--dump-specification=arg         Path to an <info>.xml file. Used with --export-dump-as-file, --delete-dump. Relative to dump storage path

--storage-type=arg (=local)      Dump storage type. Used with --get-dumps-storage-credentials

--session-path=arg (=.)          Session path.

--dump-rotation=arg              Maximum counts of backup in the storage. Used with rotate-dump

--storage-structured             Used with centralized storage

--domain-guid=arg                Guid of domain. Used with --get-domain-dumps-disc-usage

--owner-guid=arg                 Guid of object's owner. Used with --get-domain-dumps-disc-usage

--file-from=arg                  Path to source file.

--file-to=arg                    Path to destination file.

--no-default-mask                Flag to do not use default mask when search dumps on file names. Used with --get-ftp-dump-list

--skip-server-dumps              Skip portion of server-wide backup files when calculate domain dumps disk usage

--check-sign                     Check sign of dump

--use-ftp-passive-mode           Use passive mode with ftp operations

--verbose                        Log verbose.

--debug                          Log debug.

--with-feedback                  Allow to sent error report to Zendor.

)";

// Builds an argv whose first entry is the program name, as ParseCommandLine expects. The other
// pointers come from the strings of args, which stay unchanged while argv is in use.
po::variables_map Parse(const CommandLineOptions& table,
                        const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"kmx-ras"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseCommandLine(table, static_cast<int>(argv.size()), argv.data());
}

// Compares the whole visible help, so any change to a label, a help string, a default or the order
// of commands and options shows up here. Labels are padded to "--get-dumps-storage-credentials"
// (31 characters) plus two spaces, so every help text starts after 33 characters.
TEST(HelpText, ListsCommandsThenOptionsExactly) {
  const CommandLineOptions table;
  EXPECT_EQ(kExpectedHelp, FormatHelp(table.visible()));
}

// The longest label here is "--ccc=arg (=7)", 14 characters, so each help begins after 16 and
// "--a" gets 13 spaces. The empty default of "bb" adds no "(=...)" to its label, as for --type in
// the real table, and the caption never shows.
TEST(HelpText, PadsEveryLabelToTheLongestPlusTwoSpaces) {
  po::options_description d("caption is not printed");
  d.add_options()                                               //
      ("a", "flag")                                             //
      ("bb", po::value<std::string>()->default_value(""), "e")  //
      ("ccc", po::value<int>()->default_value(7), "int")        //
      ("dd", po::value<std::string>(), "no default");
  EXPECT_EQ(
      "--a             flag\n\n"
      "--bb=arg        e\n\n"
      "--ccc=arg (=7)  int\n\n"
      "--dd=arg        no default\n\n",
      FormatHelp(d));
}

// An empty description has no labels, so there are no entries and no blank lines.
TEST(HelpText, EmptyDescriptionGivesNoText) {
  EXPECT_EQ("", FormatHelp(po::options_description()));
}

// Includes n = 0 and the empty text; both give "" whatever the other argument is.
TEST(MulStr, RepeatsText) {
  const struct {
    const char* text;
    std::size_t n;
    const char* expected;
  } cases[] = {
      {"ab", 0, ""},    {"ab", 1, "ab"}, {"ab", 3, "ababab"},
      {" ", 4, "    "}, {"", 5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, MulStr(c.text, c.n)) << c.text << " x " << c.n;
  }
}

// Options with a default can be read back without being given: "type", "guid", "name" and "mask"
// default to the empty string and "id" to -1. Options without a default, flags and commands are
// not in the map at all, which IsGiven reports as false.
TEST(ParseCommandLine, FillsDefaultsOfOptionsNotGiven) {
  const CommandLineOptions table;
  const po::variables_map map = Parse(table, {});
  EXPECT_EQ("", map["type"].as<std::string>());
  EXPECT_EQ("", map["guid"].as<std::string>());
  EXPECT_EQ(-1, map["id"].as<int>());
  EXPECT_EQ("", map["name"].as<std::string>());
  EXPECT_EQ("", map["mask"].as<std::string>());
  EXPECT_EQ("local", map["storage-type"].as<std::string>());
  EXPECT_EQ(".", map["session-path"].as<std::string>());
  for (const char* absent :
       {"dump-storage", "dump-file-specification", "dump-specification",
        "dump-rotation", "domain-guid", "owner-guid", "file-from", "file-to",
        "help", "debug", "verbose", "get-dump-list"}) {
    EXPECT_FALSE(IsGiven(map, absent)) << absent;
  }
}

// A value may come as the next argument or after "=". A negative number is read as the value of
// --id, not as an option, and an empty next argument is accepted as an empty name.
TEST(ParseCommandLine, AcceptsSeparateAndAttachedValues) {
  const CommandLineOptions table;
  const po::variables_map map =
      Parse(table, {"--id", "-7", "--dump-rotation=3", "--dump-storage",
                    "ftp://u@h/d", "--name", ""});
  EXPECT_EQ(-7, map["id"].as<int>());
  EXPECT_EQ(3, map["dump-rotation"].as<int>());
  EXPECT_EQ("ftp://u@h/d", map["dump-storage"].as<std::string>());
  EXPECT_EQ("", map["name"].as<std::string>());
}

// Each prefix matches only one option: "--check-s" picks check-sign and leaves check-dump unset,
// and "--get-dumps-storage" selects the full credentials command.
TEST(ParseCommandLine, AcceptsUnambiguousAbbreviations) {
  const CommandLineOptions table;
  const po::variables_map map = Parse(
      table,
      {"--get-dumps-storage", "--storage-t", "ftp", "--deb", "--check-s"});
  EXPECT_TRUE(IsGiven(map, "get-dumps-storage-credentials"));
  EXPECT_EQ("ftp", map["storage-type"].as<std::string>());
  EXPECT_TRUE(IsGiven(map, "debug"));
  EXPECT_TRUE(IsGiven(map, "check-sign"));
  EXPECT_FALSE(IsGiven(map, "check-dump"));
}

// export-dump-as-file is parsed because `all` holds the hidden group, while `visible` leaves it
// out. The search starts with a newline so that mentions inside other help texts do not match.
TEST(ParseCommandLine, AcceptsTheHiddenCommand) {
  const CommandLineOptions table;
  EXPECT_TRUE(
      IsGiven(Parse(table, {"--export-dump-as-file"}), "export-dump-as-file"));
  // Other help texts mention it, but it has no entry of its own.
  EXPECT_EQ(std::string::npos,
            FormatHelp(table.visible()).find("\n--export-dump-as-file"));
}

// Each case must throw on its own. These contrast with accepted forms: "--name" followed by ""
// passes while "--name=" does not, and "--id" is refused once it appears twice.
TEST(ParseCommandLine, RejectsBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {"--id", "x"},               // not an int
      {"--dump-rotation", "abc"},  // not an int
      {"--id", "5x"},              // trailing garbage
      {"--no-such-option"},        // unknown
      {"--verbose=1"},             // value given to a flag
      {"--get-dump-list=yes"},     // value given to a command
      {"--type"},                  // missing value
      {"--name="},                 // empty attached value
      {"--id", "1", "--id=2"},     // given twice
      {"--get-dump"},              // ambiguous abbreviation
      {"--check"},                 // check-dump or check-sign
      {"-d"},                      // no short forms
  };
  const CommandLineOptions table;
  for (const auto& args : cases) {
    // args[0] tells which case failed; every case has at least one argument.
    EXPECT_ANY_THROW(Parse(table, args)) << args[0];
  }
}

// guid has a default, so it is in the map without being given and CheckOption accepts it. Only an
// option missing from the map throws, with the name in the message and "MissingOptionError" as the
// code.
TEST(CheckOption, ThrowsMissingOptionForAbsentOptionsOnly) {
  const CommandLineOptions table;
  const po::variables_map map = Parse(table, {"--dump-storage", "/d"});
  EXPECT_NO_THROW(CheckOption(map, "dump-storage"));
  EXPECT_NO_THROW(CheckOption(map, "guid")) << "defaults count as given";
  try {
    CheckOption(map, "dump-specification");
    FAIL() << "no exception";
  } catch (const Exc<&MissingOptionError>& ex) {
    EXPECT_STREQ("Missing option dump-specification", ex.what());
    EXPECT_EQ("MissingOptionError", ex.code());
  }
}

// PreparePath returns paths as they are. It does not resolve "..", and it keeps doubled slashes,
// trailing slashes and spaces. It gives an ftp address no special treatment.
TEST(PathOption, PassesValuesUnchanged) {
  const CommandLineOptions table;
  const po::variables_map map = Parse(
      table,
      {"--file-from", "ftp://u@h/a b/../c/", "--session-path", "./s//t/"});
  EXPECT_EQ("ftp://u@h/a b/../c/", PathOption(map, "file-from"));
  EXPECT_EQ("./s//t/", PathOption(map, "session-path"));
}

}  // namespace
}  // namespace norvik
