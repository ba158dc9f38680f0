/*
 * Tests the three handlers on a scratch storage holding two structured backups of owner O and two
 * exported tar files, comparing the storage tree before and after each call. The rotation test
 * runs the structured and the file branch with a count of one, so only the newer backup of each
 * kind survives. It also checks the order of the handler's and the storage's log lines. Other
 * tests check that a failing rotation skips the end line and that a second deletion reports not
 * found.
 */
#include "cli/changing_handlers.h"

#include <gtest/gtest.h>

#include "common/status_exceptions.h"
#include "repository/repository.h"
#include "support/capture_log.h"
#include "support/deletion_fixtures.h"
#include "support/stdout_capture.h"

namespace norvik {
namespace {

using kmxtest::MakeBackup;
using kmxtest::ScratchDir;
using kmxtest::StorageTree;
using kmxtest::Touch;
using kmxtest::Tree;
using kmxtest::Without;

// Two structured backups of owner O in clients/john and two exported files
// with the same names in exports/.
class ChangingHandlersTest : public ::testing::Test {
 protected:
  ChangingHandlersTest() : repo(root.path(), "", "", "", false) {
    for (const char* label : {"1001010000", "1002020000"}) {
      MakeBackup(root.path(), "clients/john", label,
                 {std::string("backup_john_") + label + ".tgz"},
                 {"owner_O", "status_OK"});
      Touch(root.path(), {std::string("exports/backup_") + label + ".tar"});
    }
    // A split part of the older export; the tests expect it to disappear together with its .tar
    // file, whether by deletion or by rotation.
    Touch(root.path(), {"exports/backup_1001010000.tar1"});
  }

  ScratchDir root;
  tRepository repo;
  // Records debug and verbose lines, so tests can compare the positions of messages by index.
  kmxtest::CapturedLog log{/*debug=*/true, /*verbose=*/true};
  kmxtest::StdoutCapture out;
};

TEST_F(ChangingHandlersTest, DumpRotateChoosesTheRotationByTheFlag) {
  const Tree before = StorageTree(root.path());
  // Count 1 keeps only the newest structured backup, so the info XML, the archive and the
  // .discovered directory of 1001010000 go.
  DumpRotate(repo, "O", "clients/john/backup_info_1002020000.xml", 1, true);
  const Tree afterStructured = StorageTree(root.path());
  EXPECT_EQ(Without(before, {"clients/john/backup_info_1001010000.xml",
                             "clients/john/backup_john_1001010000.tgz",
                             "clients/john/.discovered/"
                             "backup_info_1001010000/"}),
            afterStructured);

  DumpRotate(repo, "O", "exports/backup_1002020000.tar", 1, false);
  EXPECT_EQ(Without(afterStructured, {"exports/backup_1001010000.tar",
                                      "exports/backup_1001010000.tar1"}),
            StorageTree(root.path()));
  // Neither handler writes anything to standard output.
  EXPECT_EQ("", out.text());

  const int begin = log.IndexOf("DumpRotate begin");
  const int started = log.IndexOf("Rotate structured backups is started");
  const int finished = log.IndexOf("Rotate structured backups is finished");
  const int end = log.IndexOf("DumpRotate end");
  EXPECT_TRUE(begin >= 0 && begin < started && started < finished &&
              finished < end);
  // The file rotation's log lines come after the first call's end line, which shows the second
  // call took the other branch.
  EXPECT_GT(log.IndexOf("Rotate file backups is started"), end);
}

TEST_F(ChangingHandlersTest, DumpRotateFailurePassesWithoutTheEndLine) {
  // The pattern names no existing backup, so the storage throws and DumpRotate lets the exception
  // pass before logging its end line.
  EXPECT_THROW(DumpRotate(repo, "O", "clients/john/backup_info_1.xml", 1, true),
               RepositoryException);
  EXPECT_TRUE(log.Contains("DumpRotate begin"));
  EXPECT_FALSE(log.Contains("DumpRotate end"));
}

TEST_F(ChangingHandlersTest, DeletionsTakeThePathUnchanged) {
  const Tree before = StorageTree(root.path());
  DumpDelete(repo, "clients/john/backup_info_1001010000.xml");
  PackedDumpDelete(repo, "exports/backup_1001010000.tar");
  EXPECT_EQ(Without(before, {"clients/john/backup_info_1001010000.xml",
                             "clients/john/backup_john_1001010000.tgz",
                             "clients/john/.discovered/backup_info_1001010000/",
                             "exports/backup_1001010000.tar",
                             "exports/backup_1001010000.tar1"}),
            StorageTree(root.path()));
  EXPECT_EQ("", out.text());
  // The export is already gone, so the second deletion must throw with RepositoryStatusNotFound.
  try {
    PackedDumpDelete(repo, "exports/backup_1001010000.tar");
    FAIL() << "deleted twice";
  } catch (const RepositoryException& ex) {
    EXPECT_EQ(RepositoryStatusNotFound, ex.status());
  }
}

}  // namespace
}  // namespace norvik
