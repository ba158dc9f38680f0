/*
 * Unit tests for the naming rules. Each TEST feeds literal names or paths to one or two functions
 * and checks their results, their output parameters and any thrown exception with its status and
 * text. Table tests loop over arrays and stream the failing name into the message. A CapturedLog
 * turns on debug and verbose logging for its scope so that log lines can be checked. Two tests set
 * the hand-written checks against a reference: IsFtpDumpName against a boost regex on random
 * names, and IsSafeEntryName with each probe text inserted at every position of a plain name.
 */
#include "repository/dump_naming.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/status_exceptions.h"
#include "support/capture_log.h"

namespace norvik {
namespace {

// One row of a label table: the name, the label asked for and the expected answer.
struct NameLabelCase {
  const char* name;
  const char* label;
  bool expected;
};

TEST(DumpNamingTest, FileMatchToLabel) {
  // "tgz1" passes and "_1012031530." passes because only the text before the last dot is compared;
  // a name without any dot fails.
  const NameLabelCase cases[] = {
      {"backup_example.com_1012031530.tgz", "1012031530", true},
      {"backup_example.com_user_data_1012031530.tgz", "1012031530", true},
      {"backup_info_1012031530.xml", "1012031530", true},
      {"backup_1012031530.tar.gz", "1012031530", false},
      {"backup_1012031530", "1012031530", false},
      {"backup_1012031531.tgz", "1012031530", false},
      {"backup1012031530.tgz", "1012031530", false},
      {"backup_1012031530.tgz1", "1012031530", true},
      {"_1012031530.", "1012031530", true},
      {"", "1012031530", false},
  };
  for (const auto& c : cases) {
    // The name is streamed so that a failing row can be told apart from the others.
    EXPECT_EQ(c.expected, FileMatchToLabel(c.name, c.label)) << c.name;
  }
}

TEST(DumpNamingTest, LabelAndPrefixTests) {
  EXPECT_TRUE(InfoXmlMatchToLabel("backup_info_1012031530.xml", "1012031530"));
  EXPECT_TRUE(
      InfoXmlMatchToLabel("backup_john_info_1012031530.xml", "1012031530"));
  // The ".xml" comparison is case sensitive.
  EXPECT_FALSE(InfoXmlMatchToLabel("backup_info_1012031530.XML", "1012031530"));
  EXPECT_FALSE(InfoXmlMatchToLabel("backup_1012031530.xml", "1012031530"));
  EXPECT_FALSE(InfoXmlMatchToLabel("backup_info_1012031530", "1012031530"));

  EXPECT_TRUE(DiscoveredMatchToLabel("backup_info_1012031530", "1012031530"));
  // Discovered directories have no ".xml", so the extension keeps a name from matching.
  EXPECT_FALSE(
      DiscoveredMatchToLabel("backup_info_1012031530.xml", "1012031530"));
  EXPECT_FALSE(DiscoveredMatchToLabel("backup_1012031530", "1012031530"));

  EXPECT_TRUE(DirMatchToLabel("backup_info_1012031530", "1012031530"));
  EXPECT_TRUE(DirMatchToLabel("anything_1012031530", "1012031530"));
  EXPECT_FALSE(DirMatchToLabel("anything1012031530", "1012031530"));

  EXPECT_TRUE(FileMatchToPrefix("backup_info_1012031530.xml", "backup"));
  EXPECT_FALSE(FileMatchToPrefix("backupx_info_1012031530.xml", "backup"));
  // A name equal to the prefix lacks the "_".
  EXPECT_FALSE(FileMatchToPrefix("backup", "backup"));
  // The prefix must begin the name, not merely appear in it.
  EXPECT_FALSE(FileMatchToPrefix("my_backup_1012031530.tgz", "backup"));
}

TEST(DumpNamingTest, IsContentFile) {
  EXPECT_TRUE(IsContentFile("backup_site_1012031530.tgz"));
  EXPECT_TRUE(IsContentFile("backup_site_1012031530.tar"));
  EXPECT_TRUE(IsContentFile("backup_site_1012031530.zip"));
  // Unlike IsFtpDumpName, case matters here.
  EXPECT_FALSE(IsContentFile("backup_site_1012031530.TGZ"));
  EXPECT_FALSE(IsContentFile("backup_site_1012031530.tgz1"));
  EXPECT_FALSE(IsContentFile("backup_info_1012031530.xml"));
  EXPECT_FALSE(IsContentFile("tgz"));
}

TEST(DumpNamingTest, IsFtpDumpNameAndLogsTheMatch) {
  // "_1012031530.tar" passes because nothing has to precede the "_". "1012031530.tgz" has 14
  // characters, one short of the 15 the tail needs. With nine or eleven digits the tail's first
  // character is not "_".
  const std::pair<const char*, bool> cases[] = {
      {"backup_1012031530.tgz", true},
      {"Backup_1012031530.TGZ", true},
      {"backup_john_1012031530.tar", true},
      {"_1012031530.tar", true},
      {"backup_101203153.tgz", false},
      {"backup_10120315301.tgz", false},
      {"backup_site_2_1012031530.TaR", true},
      {"backup_1012031530.tgz1", false},
      {"backup_1012031530.zip", false},
      {"backup_1012031530.tar.gz", false},
      {"backup_10120315a0.tgz", false},
      {"backup_1012031530xtgz", false},
      {"1012031530.tgz", false},
  };
  for (const auto& c : cases) {
    // A fresh capture for each name, so each log check sees only that name's line.
    kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
    EXPECT_EQ(c.second, IsFtpDumpName(c.first)) << c.first;
    // The line is written in debug mode whether the name matches or not.
    EXPECT_TRUE(log.Contains(std::string("Matching name '") + c.first +
                             "' to ftp dumps naming rule."));
  }
}

// IsFtpDumpName checks the name by hand; the expression it stands for is
// the reference. Names are built from the pieces the rule looks at (and
// bytes it must not take for them: other letters, a NUL, a line feed, bytes
// above ASCII), so that every position of the rule meets each of them.
TEST(DumpNamingTest, IsFtpDumpNameAcceptsWhatTheExpressionAccepts) {
  // extended and icase give the case-free extension the hand-written check implements.
  const boost::regex reference("^.*_[0-9]{10}\\.(tar|tgz)$",
                               boost::regex::extended | boost::regex::icase);
  // Besides the rule's own pieces, these include letters near the extension, "/", a line feed, a
  // NUL, bytes above ASCII and near-miss endings, so that each position of the tail meets each of
  // them.
  const std::vector<std::string> pieces = {
      "_",        "1012031530", "0",      "9",     ".",
      "tar",      "tgz",        "TAR",    "TgZ",   "t",
      "a",        "r",          "g",      "z",     "T",
      "G",        "x",          "/",      "\n",    std::string(1, '\0'),
      "\xc3\xa9", "\xff",       "tar.gz", ".tgz1", "backup"};
  // A fixed seed makes the same names come up on every run, so a failure can be reproduced.
  std::mt19937 random(1012031530);
  int accepted = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string name;
    // Zero to seven pieces; zero gives an empty name, or a bare dump ending for even n.
    const int count = static_cast<int>(random() % 8);
    for (int k = 0; k < count; ++k) name += pieces[random() % pieces.size()];
    // Half of the names end like a dump, with one byte maybe changed.
    if (n % 2 == 0) {
      name += "_1012031530.tgz";
      if (random() % 2)
        name[name.size() - 1 - random() % 15] = "x.0_Z"[random() % 5];
    }
    const bool expected = boost::regex_match(name, reference);
    accepted += expected;
    // ASSERT stops at the first mismatch instead of reporting thousands of them.
    ASSERT_EQ(expected, IsFtpDumpName(name)) << "'" << name << "'";
  }
  // Both outcomes are reached often.
  EXPECT_GT(accepted, 2000);
  EXPECT_LT(accepted, 18000);
}

TEST(DumpNamingTest, IsSplittedPart) {
  // part is the number expected when expected is true.
  struct Case {
    const char* base;
    const char* name;
    bool expected;
    unsigned long part;
  };
  // "a.tgz.1" and "a.tgz-1" fail the digits check, and the long run of nines is too large for
  // unsigned long.
  const Case cases[] = {
      {"a.tgz", "a.tgz", true, 0},
      {"a.tgz", "a.tgz1", true, 1},
      {"a.tgz", "a.tgz9", true, 9},
      {"a.tgz", "a.tgz10", true, 10},
      {"a.tgz", "a.tgz12", true, 12},
      {"backup_site_1012031530.tar", "backup_site_1012031530.tar1", true, 1},
      {"a.tgz", "a.tgz.1", false, 0},
      {"a.tgz", "a.tgz1a", false, 0},
      {"a.tgz", "b.tgz1", false, 0},
      {"a.tgz", "a.tg", false, 0},
      {"a.tgz", "a.tgz-1", false, 0},
      {"a.tgz", "a.tgz99999999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at 777 so that the cases expecting 0 show part was really written.
    unsigned long part = 777;
    EXPECT_EQ(c.expected, IsSplittedPart(c.base, c.name, part)) << c.name;
    if (c.expected) {
      EXPECT_EQ(c.part, part) << c.name;
    }
  }
}

TEST(DumpNamingTest, PathBeginsWith) {
  EXPECT_TRUE(PathBeginsWith("a", "a"));
  EXPECT_TRUE(PathBeginsWith("a", "a/x"));
  EXPECT_TRUE(PathBeginsWith("clients/john", "clients/john/sites/x.tgz"));
  EXPECT_FALSE(PathBeginsWith("a", "ab"));
  EXPECT_FALSE(PathBeginsWith("a/x", "a"));
  // A sibling whose name only extends the prefix's text is not under it.
  EXPECT_FALSE(PathBeginsWith("clients/john", "clients/johnny"));
}

TEST(DumpNamingTest, HasMinorTypeAndCheckObjectType) {
  EXPECT_TRUE(HasMinorType("domain", "client"));
  EXPECT_FALSE(HasMinorType("client", "domain"));
  EXPECT_TRUE(HasMinorType("server", "server"));
  EXPECT_TRUE(HasMinorType("reseller", "server"));
  EXPECT_FALSE(HasMinorType("server", "reseller"));
  EXPECT_FALSE(HasMinorType("admin", "server"));
  EXPECT_FALSE(HasMinorType("domain", "admin"));
  // Empty types rank 0 and are rejected like unknown ones.
  EXPECT_FALSE(HasMinorType("", ""));

  EXPECT_NO_THROW(CheckObjectType("domain", "client"));
  EXPECT_NO_THROW(CheckObjectType("client", "client"));
  try {
    CheckObjectType("client", "domain");
    FAIL() << "a client's dump was taken where a domain is wanted";
  } catch (const ImportException& ex) {
    EXPECT_EQ(2, ex.status());
    // The double space comes from the message text, which starts with a space.
    EXPECT_STREQ("Import error:  Dump does not match to type domain",
                 ex.what());
  }
  EXPECT_THROW(CheckObjectType("admin", "server"), ImportException);
}

TEST(DumpNamingTest, GetLastComponent) {
  // Long components put the last slash far from both ends of the path.
  const std::string longDir(70, 'd');
  const std::string longName(70, 'n');
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a", "a"},
      {"a/b", "b"},
      {"/a", "a"},
      {"a/", ""},
      {"//", ""},
      {"a/b/c", "c"},
      {"clients/john/backup_info_1012031530.xml", "backup_info_1012031530.xml"},
      {longName, longName},
      {longDir + "/" + longName, longName},
      {longDir + "/x", "x"},
      {"x/" + longName, longName},
      {longDir + "/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.second, GetLastComponent(c.first)) << c.first;
  }
}

TEST(DumpNamingTest, GetDumpPrefixAndLabel) {
  EXPECT_EQ("backup", GetDumpPrefix("clients/john/backup_info_1012031530.xml"));
  EXPECT_EQ("nounderscore.xml", GetDumpPrefix("a_b/nounderscore.xml"));
  EXPECT_EQ("", GetDumpPrefix("_1012031530.tgz"));

  EXPECT_EQ("1012031530", GetDumpLabel("backup_info_1012031530.xml"));
  EXPECT_EQ("1012031530",
            GetDumpLabel("clients/john/.discovered/backup_info_1012031530"));
  EXPECT_EQ("1012031530",
            GetDumpLabel("domains/example.com/backup_example.com_1012031530"
                         ".tgz"));
  // Only the last "." cuts: the label of a doubled extension is not found.
  EXPECT_EQ("1012031530.tar", GetDumpLabel("backup_1012031530.tar.gz"));
  // Dots and underscores of the directories do not count.
  EXPECT_EQ("1", GetDumpLabel("a_b.c/x_1"));
  // An underscore directly before the dot gives an empty label, not an exception.
  EXPECT_EQ("", GetDumpLabel("backup_.tgz"));
  // The last component is empty, so the "_" of the directory does not help.
  EXPECT_THROW(GetDumpLabel("a_b/"), RepositoryException);
  // The last dot cuts "c.d_e" to "c", which holds no "_".
  EXPECT_THROW(GetDumpLabel("a_b/c.d_e"), RepositoryException);
  try {
    GetDumpLabel("dir_x/nounderscore.xml");
    FAIL() << "no exception for a name without '_'";
  } catch (const RepositoryException& ex) {
    EXPECT_EQ(RepositoryStatusWrongFormat, ex.status());
    EXPECT_STREQ(
        "Repository error: file name 'nounderscore.xml' not contains '_'",
        ex.what());
  }
}

TEST(DumpNamingTest, GetInfoXmlsLabel) {
  EXPECT_EQ("1012031530", GetInfoXmlsLabel("backup_info_1012031530.xml"));
  EXPECT_EQ("1012031530",
            GetInfoXmlsLabel("clients/john/backup_info_info_1012031530.xml"));
  // An empty label between "info_" and ".xml" is accepted.
  EXPECT_EQ("", GetInfoXmlsLabel("backup_info_.xml"));
  const std::pair<const char*, const char*> errors[] = {
      {"backup_info_1012031530.XML",
       "Repository error: file name 'backup_info_1012031530.XML' not ends "
       "with '.xml'"},
      {"x/backup_1012031530.xml",
       "Repository error: file name 'backup_1012031530.xml' not contains "
       "'info_'"},
  };
  for (const auto& e : errors) {
    try {
      GetInfoXmlsLabel(e.first);
      ADD_FAILURE() << "no exception for " << e.first;
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(RepositoryStatusWrongFormat, ex.status());
      EXPECT_STREQ(e.second, ex.what());
    }
  }
}

TEST(DumpNamingTest, InfoXmlAndDiscoveredDirs) {
  EXPECT_EQ("clients/john/backup_info_1012031530",
            GetInfoXmlDir("clients/john/backup_info_1012031530.xml"));
  EXPECT_EQ("clients/john/backup_info_1012031530.XML",
            GetInfoXmlDir("clients/john/backup_info_1012031530.XML"));
  EXPECT_EQ("clients/john/.discovered/backup_info_1012031530",
            GetDiscoveredDir("clients/john/backup_info_1012031530.xml"));
  EXPECT_EQ(
      "resellers/r1/clients/john/.discovered/backup_info_1012031530",
      GetDiscoveredDir("resellers/r1/clients/john/backup_info_1012031530.xml"));
  // A server backup lies in the root; the transports ignore the leading "/".
  EXPECT_EQ("/.discovered/backup_info_1012031530",
            GetDiscoveredDir("backup_info_1012031530.xml"));
}

TEST(DumpNamingTest, GetObjectId) {
  // The first "objectid_" entry wins; "x/objectid_other" comes later and is ignored.
  EXPECT_EQ("john",
            GetObjectId({"clients/john/.discovered/b_info_1012031530/GUID_G",
                         "clients/john/.discovered/b_info_1012031530/"
                         "objectid_john",
                         "x/objectid_other"}));
  EXPECT_EQ("", GetObjectId({"objectid_"}));
  try {
    // "myobjectid_x" does not begin with the key, and "objectid/x" has the last component "x".
    GetObjectId({"a/GUID_G", "a/myobjectid_x", "objectid/x"});
    FAIL() << "no exception without an objectid entry";
  } catch (const RepositoryException& ex) {
    EXPECT_EQ(RepositoryStatusWrongFormat, ex.status());
    EXPECT_STREQ("Repository error:  Dump not have object id", ex.what());
  }
}

TEST(DumpNamingTest, ExplodeDumpFullName) {
  std::string dir, file, prefix, date;
  EXPECT_TRUE(ExplodeDumpFullName("clients/john/backup_info_1012031530.xml",
                                  dir, file, prefix, date));
  EXPECT_EQ("clients/john", dir);
  EXPECT_EQ("backup_info_1012031530.xml", file);
  EXPECT_EQ("backup", prefix);
  EXPECT_EQ("1012031530", date);

  // With no "/", dir comes back empty.
  EXPECT_TRUE(ExplodeDumpFullName("x_1012031530.xml", dir, file, prefix, date));
  EXPECT_EQ("", dir);
  EXPECT_EQ("x", prefix);
  EXPECT_EQ("1012031530", date);

  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // Marks date so the failing call is seen to leave it unwritten while the other outputs are set.
  date = "unchanged";
  // "a_1.xml" has 7 characters, fewer than the 14 required.
  EXPECT_FALSE(ExplodeDumpFullName("d/a_1.xml", dir, file, prefix, date));
  EXPECT_EQ("d", dir);
  EXPECT_EQ("a_1.xml", file);
  EXPECT_EQ("a", prefix);
  EXPECT_EQ("unchanged", date);
  EXPECT_TRUE(log.Contains("dump name is malformed"));
}

// The smallest type that fits the templates; time starts at 42 so that its reset by SetDateTimeStr
// can be seen.
struct FakeRecord {
  std::string name, fullName, dateText = "old";
  long time = 42;
  void SetDateTimeStr(const std::string& text) {
    dateText = text;
    time = 0;
  }
};

TEST(DumpNamingTest, SetNameAndDateFromPath) {
  FakeRecord rec;
  SetBackupNameFromPath("clients/john/backup_info_1012031530.xml", rec);
  EXPECT_EQ("backup_info_1012031530.xml", rec.name);
  EXPECT_EQ("clients/john/backup_info_1012031530.xml", rec.fullName);
  SetDateFromPath(rec, rec.fullName);
  EXPECT_EQ("1012031530", rec.dateText);
  EXPECT_EQ(0, rec.time);

  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // "undated.xml" has no "_": the date falls back to the empty label and the exception text goes
  // to the log.
  SetDateFromPath(rec, "clients/john/undated.xml");
  EXPECT_EQ("0000000000", rec.dateText);
  EXPECT_TRUE(log.Contains("file name 'undated.xml' not contains '_'"));
}

TEST(DumpNamingTest, PrepareMaskStr) {
  EXPECT_EQ(".*", PrepareMaskStr(""));
  EXPECT_EQ("backup_.*\\.tgz", PrepareMaskStr("backup_.*\\.tgz"));
}

TEST(DumpNamingTest, SortPaths) {
  using V = std::vector<std::string>;
  // "b/c" and "a/x" are dropped under "b" and "a". "ab" is kept, since "a" is not followed by "/"
  // there.
  EXPECT_EQ(V({"a", "ab", "b"}), SortPaths({"b/c", "a", "b", "a/x", "ab"}));
  EXPECT_EQ(V({"a"}), SortPaths({"a", "a", "a/b/c", "a/b"}));
  EXPECT_EQ(V(), SortPaths({}));
  // A sibling sorting between a path and its child does not save the child.
  EXPECT_EQ(V({"clients/john", "clients/john-x", "clients/john.smith"}),
            SortPaths({"clients/john/sites", "clients/john.smith",
                       "clients/john", "clients/john-x", "clients/john-x/a"}));
}

TEST(DumpNamingTest, IsDiscoveredPath) {
  std::string head, value;
  EXPECT_TRUE(IsDiscoveredPath(
      "clients/john/.discovered/backup_info_1012031530/GUID_G-1", "GUID", head,
      value));
  // head keeps the "/" before the key.
  EXPECT_EQ("clients/john/.discovered/backup_info_1012031530/", head);
  EXPECT_EQ("G-1", value);

  EXPECT_TRUE(IsDiscoveredPath(".discovered/b_info_1/objectid_john_smith",
                               "objectid", head, value));
  EXPECT_EQ(".discovered/b_info_1/", head);
  // Only the first "objectid_" is cut; the value keeps its own underscores.
  EXPECT_EQ("john_smith", value);

  // Every call below fails, and the outputs must keep these values.
  head = value = "untouched";
  EXPECT_FALSE(IsDiscoveredPath("clients/john/backup_info_1/GUID_G", "GUID",
                                head, value));
  EXPECT_FALSE(IsDiscoveredPath("clients/john.discovered/b_info_1/GUID_G",
                                "GUID", head, value));
  EXPECT_FALSE(IsDiscoveredPath("clients/john/.discovered/b_info_1/owner_R",
                                "GUID", head, value));
  // The key is searched only after ".discovered".
  EXPECT_FALSE(IsDiscoveredPath("GUID_x/.discovered/b_info_1/size_1", "GUID",
                                head, value));
  EXPECT_EQ("untouched", head);
  EXPECT_EQ("untouched", value);
}

TEST(DumpNamingTest, IsAnyDiscoveredPath) {
  std::string item, key, value;
  EXPECT_TRUE(IsAnyDiscoveredPath(
      "clients/john/.discovered/backup_info_1012031530/status_WRONG-FORMAT",
      item, key, value));
  EXPECT_EQ("backup_info_1012031530", item);
  EXPECT_EQ("status", key);
  EXPECT_EQ("WRONG-FORMAT", value);

  EXPECT_TRUE(IsAnyDiscoveredPath(".discovered/b_info_1/objectid_a_b", item,
                                  key, value));
  EXPECT_EQ("b_info_1", item);
  EXPECT_EQ("objectid", key);
  EXPECT_EQ("a_b", value);

  // No component follows the item, so there is no key.
  EXPECT_FALSE(IsAnyDiscoveredPath("clients/john/.discovered/b_info_1", item,
                                   key, value));
  // The last component has no "_" to end a key.
  EXPECT_FALSE(IsAnyDiscoveredPath("clients/john/.discovered/b_info_1/plain",
                                   item, key, value));
  EXPECT_FALSE(IsAnyDiscoveredPath("clients/john/x.discovered/b_info_1/s_OK",
                                   item, key, value));
  EXPECT_FALSE(IsAnyDiscoveredPath("clients/.discoveredx/b_info_1/s_OK", item,
                                   key, value));
  EXPECT_FALSE(
      IsAnyDiscoveredPath("clients/john/.discovered", item, key, value));
}

TEST(DumpNamingTest, IsSafeEntryName) {
  EXPECT_TRUE(IsSafeEntryName("backup_info_1012031530.xml"));
  EXPECT_TRUE(IsSafeEntryName(".discovered"));
  // Only the exact names "." and ".." are refused; leading dots are allowed.
  EXPECT_TRUE(IsSafeEntryName("..x"));
  EXPECT_FALSE(IsSafeEntryName(""));
  EXPECT_FALSE(IsSafeEntryName("."));
  EXPECT_FALSE(IsSafeEntryName(".."));
  EXPECT_FALSE(IsSafeEntryName("../etc"));
  EXPECT_FALSE(IsSafeEntryName("/etc"));
  EXPECT_FALSE(IsSafeEntryName("..\\..\\x"));
  // Built with an explicit length, since a literal would end at the NUL.
  EXPECT_FALSE(IsSafeEntryName(std::string("a\0b", 3)));
  // shown in results, so only text an XML document can carry as it is
  EXPECT_TRUE(
      IsSafeEntryName("b\xc3\xa9"
                      "b\xc3\xa9_info_1012031530.xml"));
  EXPECT_TRUE(IsSafeEntryName("with space_info_1012031530.xml"));
  EXPECT_FALSE(IsSafeEntryName("caf\xe9_info_1012031530.xml"));
  EXPECT_FALSE(IsSafeEntryName("bell\a_info_1012031530.xml"));
  EXPECT_FALSE(IsSafeEntryName("tab\t_info_1012031530.xml"));
  EXPECT_FALSE(IsSafeEntryName("del\x7f_info_1012031530.xml"));
  EXPECT_FALSE(IsSafeEntryName("c1\xc2\x9b_info_1012031530.xml"));
}

// Plain ASCII names are passed in one look at each byte: whatever else a
// name holds, wherever it stands, gets the full checks.
TEST(DumpNamingTest, IsSafeEntryNameWhereverTheTextStands) {
  const struct {
    const char* what;
    std::string text;
    bool safe;
  } cases[] = {
      {"slash", "/", false},
      {"backslash", "\\", false},
      {"NUL", std::string(1, '\0'), false},
      {"control", "\x1f", false},
      {"DEL", "\x7f", false},
      {"C1 control", "\xc2\x9b", false},
      {"byte that starts no character", "\xff", false},
      {"cut character", "\xc3", false},
      {"overlong slash", "\xc0\xaf", false},
      {"slash after a character", "\xc3\xa9/", false},
      {"letter with accent", "\xc3\xa9", true},
      {"character of four bytes", "\xf0\x9f\x93\xa6", true},
      {"space", " ", true},
      {"tilde", "~", true},
      {"dot", ".", true},
  };
  const std::string name = "backup_1012031530.tgz";
  for (const auto& c : cases) {
    // at runs up to name.size(), so the text is also appended at the end; at 0 it is prepended.
    for (size_t at = 0; at <= name.size(); ++at) {
      std::string probe = name;
      probe.insert(at, c.text);
      // A single "." inserted into the name never leaves exactly "." or "..", so it stays safe.
      EXPECT_EQ(c.safe, IsSafeEntryName(probe)) << c.what << " at " << at;
    }
  }
}

}  // namespace
}  // namespace norvik
