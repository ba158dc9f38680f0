#include "archive/archive_format.h"

#include <gtest/gtest.h>

#include "archive/archive_test_support.h"
#include "common/status_exceptions.h"

namespace norvik {
namespace {

using namespace testing_support;

class ArchiveFormatTest : public ArchiveTest {};

struct FormatCase {
  const char* file;
  bool gzip, tar, zip;
};

TEST_F(ArchiveFormatTest, MagicBytesOfRealFiles) {
  MakeTree({{"a", "alpha"}});
  MakeArchive("plain.tar", "a", false);
  MakeArchive("packed.tgz", "a", true);
  WriteFile(Path("fake.zip"), "PK\x03\x04 not really a zip");
  WriteFile(Path("short"), "\x1F");
  WriteFile(Path("empty"), "");
  WriteFile(Path("text"), std::string(600, 'x'));
  const FormatCase cases[] = {
      {"plain.tar", false, true, false}, {"packed.tgz", true, false, false},
      {"fake.zip", false, false, true},  {"short", false, false, false},
      {"empty", false, false, false},    {"text", false, false, false},
      {"missing", false, false, false},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(Path(c.file).c_str(), std::ios::binary);
    // Each test rewinds, so the order of the calls does not matter.
    EXPECT_EQ(c.tar, HasTarFormat(in));
    EXPECT_EQ(c.gzip, HasGzipFormat(in));
    EXPECT_EQ(c.zip, HasZipFormat(in));
    EXPECT_EQ(c.tar, HasTarFormat(in));
  }
}

TEST_F(ArchiveFormatTest, IsGzippedTellsGzipFromTarAndLogs) {
  MakeTree({{"a", "alpha"}});
  LogLines log;
  EXPECT_TRUE(IsGzipped(MakeArchive("a.tgz", "a", true)));
  EXPECT_FALSE(IsGzipped(MakeArchive("a.tar", "a", false)));
  const std::vector<std::string> expected = {
      "Check file " + Path("a.tgz") + " is gzipped", "File is gzipped",
      "Check file " + Path("a.tar") + " is gzipped", "File is not gzipped"};
  EXPECT_EQ(expected, log.lines);
}

TEST_F(ArchiveFormatTest, IsGzippedRefusesOtherFilesWithWrongFormat) {
  WriteFile(Path("fake.zip"), "PK\x03\x04");
  for (const std::string name : {"fake.zip", "does-not-exist"}) {
    SCOPED_TRACE(name);
    try {
      IsGzipped(Path(name));
      ADD_FAILURE() << "no exception";
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(RepositoryStatusWrongFormat, ex.status());
      EXPECT_STREQ("Repository error: File has wrong format", ex.what());
    }
  }
}

struct PartCase {
  const char* name;
  bool ok;
  unsigned number;
};

TEST(SplitPartNumber, AcceptsTheFileAndTheFileWithDigits) {
  const PartCase cases[] = {
      {"a.tgz", true, 0},
      {"a.tgz1", true, 1},
      {"a.tgz12", true, 12},
      {"a.tgz007", true, 7},
      {"a.tgz.1", false, 0},
      {"a.tgz1x", false, 0},
      {"a.tg", false, 0},
      {"b.tgz1", false, 0},
      {"xa.tgz", false, 0},
      {"a.tgz99999999999", false, 0},
      {"a.tgz4294967295", true, 4294967295u},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned number = 12345;
    EXPECT_EQ(c.ok, ParseSplitPartNumber("a.tgz", c.name, number));
    if (c.ok) {
      EXPECT_EQ(c.number, number);
    }
  }
}

TEST(SplitPartNumber, PartsFollowNumericOrderNotTextOrder) {
  std::vector<FilePart> found;
  // The order a directory listing gives: text order.
  for (const char* name : {"d.tgz", "d.tgz1", "d.tgz10", "d.tgz11", "d.tgz2",
                           "d.tgz3", "d.tgz9"}) {
    FilePart part;
    ASSERT_TRUE(ParseSplitPartNumber("d.tgz", name, part.number));
    part.name = name;
    found.push_back(part);
  }
  std::vector<std::string> parts{"kept"};
  AppendPartPaths("dumps/", found, parts);
  const std::vector<std::string> expected = {
      "kept",         "dumps/d.tgz",  "dumps/d.tgz1",  "dumps/d.tgz2",
      "dumps/d.tgz3", "dumps/d.tgz9", "dumps/d.tgz10", "dumps/d.tgz11"};
  EXPECT_EQ(expected, parts);
}

TEST(SplitFileSpec, SplitsAtTheLastSeparatingSlash) {
  struct Case {
    const char* spec;
    const char* dir;
    const char* name;
  } const cases[] = {
      {"ftp://L@H/D/F", "ftp://L@H/D/", "F"},
      {"/var/dumps/F", "/var/dumps/", "F"},
      {"F", "", "F"},
      {"ftp://H", "ftp://", "H"},
      {"/var/dumps/", "/var/", "dumps/"},
      {"clients/john/", "clients/", "john/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    std::string dir = "x", name = "y";
    SplitFileSpec(c.spec, dir, name);
    EXPECT_EQ(c.dir, dir);
    EXPECT_EQ(c.name, name);
  }
}

}  // namespace
}  // namespace norvik
