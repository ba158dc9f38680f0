/*
 * Tests the magic-byte checks on real archives and small crafted files, IsGzipped's log lines and
 * its refusal of other formats, the part-number rules of ParseSplitPartNumber and the numeric
 * ordering of AppendPartPaths. FilePartsTest then drives GetFileParts through a transport rooted
 * at store: directory listings with decoy names, refusals of missing and unnamed files, and a
 * split gzip archive that is listed, read for metadata and extracted with the includes and
 * excludes that metadata produces.
 */
#include "archive/archive_format.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/join.hpp>

#include "archive/archive_extract.h"
#include "archive/tar_meta.h"
#include "common/status_exceptions.h"
#include "support/archive_fixture.h"
#include "transport/repository_transport.h"
#include "transport/transport_factory.h"

namespace norvik {
namespace {

using namespace kmxtest;

class ArchiveFormatTest : public ArchiveTest {};

struct FormatCase {
  const char* file;
  bool gzip, tar, zip;
};

// "short" holds one byte, too few for the two-byte gzip check; "text" is long enough for the read
// at 257 but does not hold "ustar" there; "missing" never opens, so every check gives false.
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

// The captured log must hold exactly the two lines per call, in call order.
TEST_F(ArchiveFormatTest, IsGzippedTellsGzipFromTarAndLogs) {
  MakeTree({{"a", "alpha"}});
  kmxtest::CapturedLog log(true, true);
  EXPECT_TRUE(IsGzipped(MakeArchive("a.tgz", "a", true)));
  EXPECT_FALSE(IsGzipped(MakeArchive("a.tar", "a", false)));
  const std::vector<std::string> expected = {
      "Check file " + Path("a.tgz") + " is gzipped", "File is gzipped",
      "Check file " + Path("a.tar") + " is gzipped", "File is not gzipped"};
  EXPECT_EQ(expected, log.lines);
}

// A zip file and a missing file are both refused with wrong format and the same message.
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
  // Leading zeros are allowed, a dot or letter after the base is not, a name must start with the
  // whole base, 11 digits overflow, and 4294967295 is the largest number accepted.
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
    // number is only compared when parsing succeeds.
    unsigned number = 12345;
    EXPECT_EQ(c.ok, ParseSplitPartNumber("a.tgz", c.name, number));
    if (c.ok) {
      EXPECT_EQ(c.number, number);
    }
  }
}

// Input arrives in text order, where d.tgz10 precedes d.tgz2; the output must be numeric, appended
// after "kept", and "dumps/" joins without a doubled slash.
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

}  // namespace
}  // namespace norvik

namespace norvik {
namespace {

using namespace kmxtest;

class FilePartsTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    fs::create_directories(Path("store/exports"));
    transport_ = MakeTransport(Path("store"));
    transport_->Init("", "", false, 0);
  }
  std::unique_ptr<tRepositoryTransport> transport_;
};

TEST_F(FilePartsTest, PartsInNumericOrderWithTheirDirectory) {
  for (const char* name :
       {"d.tgz", "d.tgz1", "d.tgz10", "d.tgz11", "d.tgz2", "d.tgz3", "d.tgz4",
        "d.tgz5", "d.tgz6", "d.tgz7", "d.tgz8", "d.tgz9", "d.tgz.1", "d.tgzx",
        "d.tgz1a", "xd.tgz", "other.tgz"}) {
    WriteFile(Path("store/exports/") + name, name);
  }
  std::vector<std::string> parts{"kept"};
  GetFileParts(*transport_, "exports/d.tgz", parts);
  std::vector<std::string> expected{"kept", "exports/d.tgz"};
  for (int i = 1; i <= 11; ++i) {
    expected.push_back("exports/d.tgz" + std::to_string(i));
  }
  EXPECT_EQ(expected, parts);

  // A file that is not split is its own single part, also at the top.
  WriteFile(Path("store/single.tar"), "x");
  WriteFile(Path("store/single.tar.bak"), "x");
  parts.clear();
  // single.tar.bak does not match, since ".bak" is not digits, and a top-level name comes back
  // without a directory.
  GetFileParts(*transport_, "single.tar", parts);
  EXPECT_EQ(std::vector<std::string>{"single.tar"}, parts);
}

// A later part alone does not make the archive exist; in both failures parts stays empty.
TEST_F(FilePartsTest, MissingOrUnnamedFileIsRefused) {
  WriteFile(Path("store/exports/d.tgz1"), "only a later part");
  const struct {
    const char* path;
    RepositoryOperationStatus status;
    const char* message;
  } cases[] = {
      {"exports/d.tgz", RepositoryStatusNotFound,
       "Repository error: file 'exports/d.tgz' does not exists"},
      {"", RepositoryStatusNone,
       "Repository error: name of exporting file is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> parts;
    try {
      GetFileParts(*transport_, c.path, parts);
      ADD_FAILURE() << "no exception";
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(c.status, ex.status());
      EXPECT_STREQ(c.message, ex.what());
    }
    EXPECT_TRUE(parts.empty());
  }
}

TEST_F(FilePartsTest, SplitArchiveInStorageIsListedAndExtracted) {
  // The 30000 noise bytes make the gzip archive long enough to give at least 11 pieces of 3000
  // bytes.
  MakeTree({{"d/noise", NoiseText(30000, 5)}, {"d/e/f", "f"}, {"top", "t"}});
  const std::string archive = MakeArchive("a.tgz", "d top", true);
  for (const std::string& piece :
       SplitArchive(archive, "backup_1012031530.tgz", 3000)) {
    fs::rename(piece,
               Path("store/exports/") + fs::path(piece).filename().string());
  }
  std::vector<std::string> parts;
  GetFileParts(*transport_, "exports/backup_1012031530.tgz", parts);
  ASSERT_GE(parts.size(), 11u);

  kmxtest::CapturedLog log(true, true);
  // The first log line must name the prefix and all parts in GetFileParts order.
  boost::shared_ptr<TarArchiveMeta> meta =
      getTarArchiveMetaFromParts(*transport_, parts, "Repository 'x': ");
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ("Repository 'x': getTarArchiveMeta from " +
                boost::algorithm::join(parts, ", "),
            log.lines[0]);
  std::vector<std::string> wanted{"d/e/f", "top"}, includes, excludes;
  // Wanting d/e/f and top must yield lists under which d/noise is left out while the directories d
  // and d/e are still created.
  meta->getListsForExtract(wanted, includes, excludes);

  std::vector<std::string> local, extracted;
  for (const std::string& part : parts) {
    local.push_back(transport_->GetLocalFile(part));
  }
  ExtractArchive(local, Path("out"), extracted, includes, excludes);
  EXPECT_EQ(
      (std::map<std::string, std::string>{
          {"d", "<dir>"}, {"d/e", "<dir>"}, {"d/e/f", "f"}, {"top", "t"}}),
      Snapshot(Path("out")));
}

}  // namespace
}  // namespace norvik
