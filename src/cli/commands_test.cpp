#include "cli/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "common/panel_config.h"
#include "support/transport_helpers.h"

namespace norvik {
namespace {

po::variables_map Parse(const std::vector<std::string>& args) {
  static const CommandLineOptions table;
  std::vector<const char*> argv = {"kmx-ras"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseCommandLine(table, static_cast<int>(argv.size()), argv.data());
}

TEST(CommandTable, ListsTheFourteenCommandsInDispatchOrder) {
  const std::vector<std::string> expected = {"get-dump-list",
                                             "get-ftp-dump-list",
                                             "get-dump-info",
                                             "get-ftp-dump-info",
                                             "export-dump-as-file",
                                             "check-dump",
                                             "convert-local-dump",
                                             "import-file-as-dump",
                                             "delete-dump",
                                             "delete-exported-dump",
                                             "rotate-dump",
                                             "get-dumps-storage-credentials",
                                             "get-domain-dumps-disc-usage",
                                             "export-file-as-file"};
  std::vector<std::string> names;
  for (const Command& command : CommandTable()) names.push_back(command.name);
  EXPECT_EQ(expected, names);
}

TEST(FindCommand, EarlierCommandInTheOrderWins) {
  const struct {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"--delete-dump", "--get-dump-list"}, "get-dump-list"},
      {{"--export-file-as-file", "--check-dump"}, "check-dump"},
      {{"--get-dumps-storage-credentials", "--rotate-dump"}, "rotate-dump"},
      {{"--import-file-as-dump", "--export-dump-as-file"},
       "export-dump-as-file"},
      {{"--get-domain-dumps-disc-usage"}, "get-domain-dumps-disc-usage"},
  };
  for (const auto& c : cases) {
    const Command* command = FindCommand(Parse(c.args));
    ASSERT_NE(nullptr, command) << c.expected;
    EXPECT_STREQ(c.expected, command->name);
  }
}

TEST(FindCommand, NoCommandGivesNull) {
  EXPECT_EQ(nullptr, FindCommand(Parse({})));
  EXPECT_EQ(nullptr, FindCommand(Parse({"--debug", "--type", "domain"})));
}

// Runs the command chosen by the arguments and returns the message of the
// option it finds missing, or "" when it gets past its option checks.
std::string MissingOption(const std::vector<std::string>& args) {
  const po::variables_map map = Parse(args);
  const CommandContext context{map, false, false};
  try {
    FindCommand(map)->run(context);
  } catch (const Exc<&MissingOptionError>& ex) {
    return ex.what();
  } catch (const std::exception&) {
  }
  return "";
}

TEST(CommandBranches, CheckRequiredOptionsInOrder) {
  const struct {
    std::vector<std::string> args;
    const char* missing;
  } cases[] = {
      {{"--get-ftp-dump-list"}, "dump-storage"},
      {{"--get-dump-info", "--dump-storage", "/d"}, "dump-file-specification"},
      {{"--get-ftp-dump-info"}, "dump-file-specification"},
      {{"--get-ftp-dump-info", "--dump-file-specification", "f"},
       "dump-storage"},
      {{"--export-dump-as-file", "--dump-file-specification", "f"},
       "dump-specification"},
      {{"--export-dump-as-file", "--dump-specification", "s"},
       "dump-file-specification"},
      {{"--check-dump"}, "dump-file-specification"},
      {{"--convert-local-dump", "--dump-storage", "/d"}, "dump-specification"},
      {{"--convert-local-dump", "--dump-specification", "s"}, "dump-storage"},
      {{"--import-file-as-dump", "--dump-storage", "/d"},
       "dump-file-specification"},
      {{"--delete-dump", "--dump-storage", "/d"}, "dump-specification"},
      {{"--delete-exported-dump", "--dump-storage", "/d"},
       "dump-file-specification"},
      {{"--delete-exported-dump", "--dump-file-specification", "f"},
       "dump-storage"},
      {{"--rotate-dump", "--dump-rotation", "2"}, "dump-specification"},
      {{"--rotate-dump", "--dump-specification", "s"}, "dump-rotation"},
      {{"--get-domain-dumps-disc-usage", "--owner-guid", "g"}, "domain-guid"},
      {{"--export-file-as-file", "--file-to", "t"}, "file-from"},
      {{"--export-file-as-file", "--file-from", "f"}, "file-to"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string("Missing option ") + c.missing, MissingOption(c.args))
        << c.args[0];
  }
}

TEST(CommandBranches, DefaultsSatisfyRequiredOptions) {
  // rotate-dump works on the local repository: an empty scratch DUMP_D.
  kmxtest::ScratchDir dumps;
  zonConfLoadFromString("DUMP_D " + dumps.path() + "\n");
  struct ConfReset {
    ~ConfReset() { zonConfReset(); }
  } reset;
  // guid has the default "", so rotate-dump runs without --guid.
  EXPECT_EQ("", MissingOption({"--rotate-dump", "--dump-specification", "s",
                               "--dump-rotation", "2"}));
  EXPECT_EQ("", MissingOption({"--get-dumps-storage-credentials"}));
}

TEST(CheckedDumpRotation, AcceptsOneAndMoreOnly) {
  EXPECT_EQ(1, CheckedDumpRotation(Parse({"--dump-rotation", "1"})));
  EXPECT_EQ(30, CheckedDumpRotation(Parse({"--dump-rotation", "30"})));
  for (const char* bad : {"0", "-4"}) {
    try {
      CheckedDumpRotation(Parse({"--dump-rotation", bad}));
      FAIL() << bad;
    } catch (const Exc<&UnexpectedValueError>& ex) {
      EXPECT_EQ(
          std::string("'dump-rotation' has unexpected value '") + bad + "'",
          ex.what());
    }
  }
}

}  // namespace
}  // namespace norvik
