// Deletion of structured backups on FTP storages, as processes against real
// servers in passive and active mode: the server's tree is compared before
// and after each command. The storage directory's name holds a space, "#"
// and "%", so every path sent to the server needs its encoding.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "support/deletion_fixtures.h"
#include "support/ftp_server.h"
#include "support/sandbox.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::FtpServer;
using kmxtest::FtpServerCase;
using kmxtest::FtpServerKind;
using kmxtest::MakeBackup;
using kmxtest::RunResult;
using kmxtest::Sandbox;
using kmxtest::StorageTree;
using kmxtest::Touch;
using kmxtest::Tree;
using kmxtest::Without;
using V = std::vector<std::string>;

class FtpLifecycleE2E : public ::testing::TestWithParam<FtpServerCase> {
 protected:
  void SetUp() override {
    server_ = kmxtest::RequireSharedFtpServer(GetParam().kind);
    if (!server_) return;
    static int counter = 0;
    dir_ = "life cycle #" + std::to_string(++counter) + " 100%";
    fs::remove_all(Dir());
    fs::create_directories(Dir());
    sb_.setEnv("DUMP_STORAGE_PASSWD", server_->password());
    for (const auto& value : server_->ClientConfig()) {
      sb_.setConfigValue(value.first, value.second);
    }
  }
  void TearDown() override {
    if (!server_) return;
    boost::system::error_code ec;
    fs::permissions(Dir("clients/john/domains/example.com"),
                    fs::add_perms | fs::owner_all | fs::group_all, ec);
    fs::remove_all(Dir(), ec);
  }

  std::string Dir(const std::string& rel = "") const {
    return server_->home() + "/" + dir_ + (rel.empty() ? "" : "/" + rel);
  }
  std::string Storage() const {
    return server_->Address(server_->user(), dir_);
  }
  RunResult Run(V args) {
    args.insert(args.begin(), {"--dump-storage", Storage()});
    if (GetParam().passive) args.push_back("--use-ftp-passive-mode");
    return sb_.run(args);
  }

  // Two dates of a client with a nested domain backup, another client and
  // files of other kinds, each backup with its discovered item.
  void MakeStructuredStorage() {
    const std::string d = Dir();
    MakeBackup(d, "clients/john", "1012031530",
               {"backup_john_1012031530.tgz", "backup_john_1012031530.tgz1"},
               {"objectid_john", "owner_O", "status_OK"});
    MakeBackup(d, "clients/john/domains/example.com", "1012031530",
               {"backup_example.com_1012031530.tgz"}, {"objectid_example.com"});
    MakeBackup(d, "clients/john", "1101010000", {"backup_john_1101010000.tgz"},
               {"objectid_john", "owner_O"});
    MakeBackup(d, "clients/jane", "1012031530", {"backup_jane_1012031530.tgz"},
               {"objectid_jane", "owner_O"});
    Touch(d,
          {".discovered/G_john", "clients/john/migration_john_1012031530.tgz"});
  }

  FtpServer* server_ = nullptr;
  std::string dir_;
  Sandbox sb_;
};

const V kJohnsFirstBackup = {
    "clients/john/backup_info_1012031530.xml",
    "clients/john/backup_john_1012031530.tgz",
    "clients/john/backup_john_1012031530.tgz1",
    "clients/john/.discovered/backup_info_1012031530/",
    "clients/john/domains/example.com/backup_info_1012031530.xml",
    "clients/john/domains/example.com/backup_example.com_1012031530.tgz",
    "clients/john/domains/example.com/.discovered/backup_info_1012031530/"};

// The discovered items live in ".discovered", which the packaged servers
// leave out of their listings: they must go all the same.
TEST_P(FtpLifecycleE2E, DeleteDumpRemovesTheBackupWithItsDiscoveredItems) {
  MakeStructuredStorage();
  const Tree before = StorageTree(Dir());
  const RunResult r = Run({"--delete-dump", "--dump-specification",
                           "clients/john/backup_info_1012031530.xml"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("", r.out);
  EXPECT_EQ(Without(before, kJohnsFirstBackup), StorageTree(Dir()));
}

// A deletion that the server stops half way leaves the backup addressable;
// repeating it finishes the job.
TEST_P(FtpLifecycleE2E, DeletionCutShortCanBeRepeated) {
  if (GetParam().kind == FtpServerKind::kPyUnix ||
      GetParam().kind == FtpServerKind::kPyHiddenDots) {
    GTEST_SKIP() << "the server runs as root: permissions do not stop it";
  }
  MakeStructuredStorage();
  const Tree before = StorageTree(Dir());
  ASSERT_EQ(0, ::chmod(Dir("clients/john/domains/example.com").c_str(), 0555));
  RunResult r = Run({"--delete-dump", "--dump-specification",
                     "clients/john/backup_info_1012031530.xml"});
  EXPECT_NE(0, r.code) << r.out;
  EXPECT_EQ(0u, r.out.find("Transport error: ")) << r.out;
  EXPECT_TRUE(fs::exists(Dir("clients/john/backup_info_1012031530.xml")));

  // The server's user has its rights through an ACL, whose mask the group
  // bits set.
  ASSERT_EQ(0, ::chmod(Dir("clients/john/domains/example.com").c_str(), 0775));
  r = Run({"--delete-dump", "--dump-specification",
           "clients/john/backup_info_1012031530.xml"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ(Without(before, kJohnsFirstBackup), StorageTree(Dir()));
}

// Structured rotation deletes through the same path: the older of john's
// two backups goes with its discovered items and its nested domain backup.
TEST_P(FtpLifecycleE2E, StructuredRotationDeletesTheOlderBackups) {
  MakeStructuredStorage();
  const Tree before = StorageTree(Dir());
  const RunResult r =
      Run({"--rotate-dump", "--dump-specification",
           "clients/john/backup_info_1101010000.xml", "--dump-rotation", "1",
           "--guid", "O", "--storage-structured"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("", r.out);
  EXPECT_EQ(Without(before, kJohnsFirstBackup), StorageTree(Dir()));
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpLifecycleE2E,
                         ::testing::ValuesIn(kmxtest::AllFtpServerCases()),
                         kmxtest::FtpServerCaseName);
INSTANTIATE_TEST_SUITE_P(TlsServers, FtpLifecycleE2E,
                         ::testing::ValuesIn(kmxtest::TlsFtpServerCases()),
                         kmxtest::FtpServerCaseName);

}  // namespace
