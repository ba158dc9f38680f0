// Export of exported files (joined from their parts) into another storage,
// and the preparation of packing a structured backup, over local storages.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "common/status_exceptions.h"
#include "repository/repository.h"
#include "support/capture_log.h"
#include "support/transfer_world.h"
#include "support/transport_helpers.h"

namespace norvik {
namespace {

namespace fs = boost::filesystem;
using kmxtest::ReadFile;
using kmxtest::Snapshot;
using kmxtest::TransferWorld;
using kmxtest::WriteFile;

// Fixture with two local storages: source_ over the world's source directory and target_ over its
// "target" directory; each test writes files into the source and checks what exports leave in the
// target.
class ExportTest : public ::testing::Test {
 protected:
  ExportTest()
      : source_(world_.Source(), "", "", "", false),
        target_(world_.Path("target"), "", "", "", false) {
    // The target root is created here, so each test starts from an existing, empty target and can
    // compare snapshots of it before and after an export.
    fs::create_directories(world_.Path("target"));
  }

  // Writes the parts base, base1, ... of a split file into the source
  // storage, in reverse order so that listing order is not part order;
  // returns their concatenation in part order.
  std::string WriteParts(const std::string& base, int count) {
    std::string whole;
    std::vector<std::string> contents;
    for (int i = 0; i < count; ++i) {
      // Each part has a different length: part 0 is 7000 bytes of binary data plus "part 0", and
      // part 11 is 18143 bytes plus "part 11". A join in the wrong order therefore gives different
      // content.
      contents.push_back(kmxtest::BinaryContent(7000 + 1013 * i) + "part " +
                         std::to_string(i));
      whole += contents.back();
    }
    for (int i = count - 1; i >= 0; --i) {
      // Part 0 keeps the bare base name and part i appends i, as in b.tgz, b.tgz1, ..., b.tgz11.
      // With twelve parts a plain name sort puts b.tgz10 and b.tgz11 before b.tgz2, so only
      // numeric part order reproduces whole.
      WriteFile(world_.Source() + "/" + base + (i ? std::to_string(i) : ""),
                contents[i]);
    }
    return whole;
  }

  // Runs an export that should fail, returns the status of the RepositoryException and stores its
  // text in message. When nothing is thrown it records a test failure, because the
  // RepositoryStatusNone it then returns is also an expected status in several cases.
  RepositoryOperationStatus ExportStatus(const std::string& name,
                                         const std::string& fileName,
                                         std::string* message) {
    try {
      source_.PackedExportToRepo(name, target_, fileName);
    } catch (const RepositoryException& e) {
      *message = e.what();
      return e.status();
    }
    ADD_FAILURE() << "no RepositoryException for " << name << " -> "
                  << fileName;
    return RepositoryStatusNone;
  }

  TransferWorld world_;
  tRepository source_;
  tRepository target_;
};

TEST_F(ExportTest, JoinsTwelvePartsInPartOrder) {
  const std::string whole = WriteParts("exports/backup_1012031530.tgz", 12);
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  source_.PackedExportToRepo("exports/backup_1012031530.tgz", target_,
                             "joined.tgz");
  // EXPECT_TRUE on the comparison keeps a mismatch from printing the whole binary content, as
  // EXPECT_EQ would.
  EXPECT_TRUE(whole == ReadFile(world_.Path("target/joined.tgz")));
  EXPECT_TRUE(
      log.Contains(source_.GetMessagePrefix() +
                   "Export file from exports/backup_1012031530.tgz to " +
                   world_.Path("target") + "/joined.tgz"));
  // Only the joined file is left in the target.
  EXPECT_EQ(1u, Snapshot(world_.Path("target")).size());
}

TEST_F(ExportTest, AMissingPartIsRefused) {
  WriteParts("b.tgz", 12);
  // Removing the sixth of twelve parts must stop the export before anything reaches the target,
  // and the message names the part by its index.
  fs::remove(world_.Source() + "/b.tgz5");
  std::string message;
  EXPECT_EQ(RepositoryStatusNotFound,
            ExportStatus("b.tgz", "joined.tgz", &message));
  EXPECT_EQ("Repository error: part 5 of b.tgz is missing", message);
  EXPECT_TRUE(Snapshot(world_.Path("target")).empty());
}

TEST_F(ExportTest, SingleAndEmptyFiles) {
  WriteFile(world_.Source() + "/one.tgz", "single file");
  WriteFile(world_.Source() + "/empty.tgz", "");
  source_.PackedExportToRepo("one.tgz", target_, "one-copy.tgz");
  source_.PackedExportToRepo("empty.tgz", target_, "empty-copy.tgz");
  EXPECT_EQ("single file", ReadFile(world_.Path("target/one-copy.tgz")));
  ASSERT_TRUE(fs::exists(world_.Path("target/empty-copy.tgz")));
  EXPECT_EQ(0u, fs::file_size(world_.Path("target/empty-copy.tgz")));
}

TEST_F(ExportTest, CreatesOneMissingDirectoryLevel) {
  WriteFile(world_.Source() + "/one.tgz", "data");
  source_.PackedExportToRepo("one.tgz", target_, "sub/one.tgz");
  EXPECT_EQ("data", ReadFile(world_.Path("target/sub/one.tgz")));

  // Two missing levels: the copy fails and leaves nothing behind.
  const auto before = Snapshot(world_.Path("target"));
  std::string message;
  EXPECT_EQ(RepositoryStatusNone,
            ExportStatus("one.tgz", "deep/er/one.tgz", &message));
  // Only the message prefix is fixed; the text after it is not checked.
  EXPECT_EQ(0u, message.find("Repository error: unable to export file: "))
      << message;
  EXPECT_EQ(before, Snapshot(world_.Path("target")));
}

TEST_F(ExportTest, RefusalsBeforeCopying) {
  WriteFile(world_.Source() + "/one.tgz", "new data");
  WriteFile(world_.Path("target/taken.tgz"), "old data");
  // A null message means that case checks only the status and the unchanged target.
  const struct {
    const char* name;
    const char* fileName;
    RepositoryOperationStatus status;
    const char* message;
  } cases[] = {
      {"", "x.tgz", RepositoryStatusNone,
       "Repository error: path to exporting file is empty"},
      {"one.tgz", "", RepositoryStatusNone,
       "Repository error: destination path path is empty"},
      {"one.tgz", "taken.tgz", RepositoryStatusAlreadyExists,
       "Repository error: file taken.tgz exists"},
      {"missing.tgz", "x.tgz", RepositoryStatusNotFound, nullptr},
  };
  for (const auto& c : cases) {
    const auto before = Snapshot(world_.Path("target"));
    std::string message;
    EXPECT_EQ(c.status, ExportStatus(c.name, c.fileName, &message)) << c.name;
    if (c.message) {
      EXPECT_EQ(c.message, message);
    }
    // Every refusal happens before copying, so the target snapshot is the same after each case.
    EXPECT_EQ(before, Snapshot(world_.Path("target"))) << c.name;
  }
  EXPECT_EQ("old data", ReadFile(world_.Path("target/taken.tgz")));
}

TEST_F(ExportTest, FailedCopyLeavesNoPartialFile) {
  // The third part cannot be opened (a link to nowhere): the first two
  // have been copied when the copy fails.
  WriteParts("big.tgz", 2);
  // With big.tgz and big.tgz1 written, big.tgz2 becomes a third part that links to a missing path,
  // so opening it fails after two parts were copied.
  fs::create_symlink(world_.Path("nowhere"), world_.Source() + "/big.tgz2");
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  std::string message;
  EXPECT_EQ(RepositoryStatusNone,
            ExportStatus("big.tgz", "big-copy.tgz", &message));
  EXPECT_EQ(0u, message.find("Repository error: unable to export file: "))
      << message;
  EXPECT_TRUE(Snapshot(world_.Path("target")).empty());
}

TEST_F(ExportTest, PackedExportOpensTheTargetFromItsAddress) {
  const std::string whole = WriteParts("b.tgz", 3);
  // PackedExport takes the target as an address: a full directory path opens a storage there, and
  // the joined file is written under it.
  source_.PackedExport("b.tgz", world_.Path("target") + "/b-joined.tgz", "",
                       false);
  EXPECT_TRUE(whole == ReadFile(world_.Path("target/b-joined.tgz")));

  // An address without a directory cannot be opened.
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  try {
    // A bare file name gives no directory to open, so a TransportException is thrown and an error
    // line is logged.
    source_.PackedExport("b.tgz", "b-joined.tgz", "", false);
    FAIL() << "an empty storage address was opened";
  } catch (const TransportException& e) {
    EXPECT_EQ(0u, std::string(e.what()).find(
                      "Transport error: unable to connect to repository  "))
        << e.what();
  }
  EXPECT_TRUE(log.Contains("Error: "));
}

TEST_F(ExportTest, ExportOfAStructuredBackupEndsWithTheArchiverError) {
  const std::string dir = world_.Source() + "/clients/john";
  WriteFile(dir + "/backup_info_1012031530.xml",
            kmxtest::InfoXml("client", "G", {"backup_site_1012031530.tgz"}));
  WriteFile(dir + "/backup_site_1012031530.tgz", "content");
  WriteFile(dir + "/.discovered/backup_info_1012031530/GUID_G", "");
  WriteFile(dir + "/other_site_1012031530.tgz", "not of this backup");
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  try {
    std::vector<std::string> files;
    // The call gets as far as packing: it signs the info XML and logs the pack command with its
    // file list, then throws the archiver error.
    source_.ExportToRepo("clients/john/backup_info_1012031530.xml", target_, "",
                         "", "", 1, -1, &files, nullptr);
    FAIL() << "packing succeeded";
  } catch (const Exc<&tRepository::ArchiverError>& e) {
    EXPECT_STREQ("Archiver error: Multivolume packing not implemented",
                 e.what());
  }
  EXPECT_TRUE(
      log.Contains("Export from clients/john/backup_info_1012031530.xml to " +
                   world_.Path("target") + "/"));
  // IndexOf gives -1 when no line matches, so ASSERT_GE guards the index into log.lines.
  const int pack = log.IndexOf(target_.GetMessagePrefix() + "Pack ");
  ASSERT_GE(pack, 0);
  const std::string& line = log.lines[pack];
  EXPECT_NE(std::string::npos, line.find("backup_site_1012031530.tgz"));
  EXPECT_NE(std::string::npos, line.find(".discovered/backup_info_1012031530"));
  EXPECT_EQ(std::string::npos, line.find("other_site"));
  EXPECT_EQ(std::string::npos, line.find("backup_info_1012031530.xml"));
  // The archive name drops the info_ part of the info XML's name (backup_info_1012031530.xml gives
  // backup_1012031530.tgz), and the split size -1 passed to ExportToRepo shows up here.
  EXPECT_NE(std::string::npos,
            line.find("using: filename backup_1012031530.tgz. Addditional "
                      "files count: 1. Split size: -1"))
      << line;
  // The info XML was signed on the way.
  EXPECT_TRUE(log.Contains("Sign info xml"));
  EXPECT_TRUE(Snapshot(world_.Path("target")).empty());
}

TEST_F(ExportTest, ExportOfAnInfoXmlWithoutLabelFailsEarly) {
  // The name carries no label, so the export stops with RepositoryStatusWrongFormat before any
  // packing.
  WriteFile(world_.Source() + "/clients/john/backup.xml", "<x/>");
  try {
    source_.ExportToRepo("clients/john/backup.xml", target_, "", "", "", 1, -1,
                         nullptr, nullptr);
    FAIL() << "exported";
  } catch (const RepositoryException& e) {
    EXPECT_EQ(RepositoryStatusWrongFormat, e.status());
  }
}

}  // namespace
}  // namespace norvik
