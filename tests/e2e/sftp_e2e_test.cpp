// SFTP storages refused as the panel meets them: a server whose host key the
// known-hosts file does not hold (a changed key, an unknown host), a failed
// login and no SSH server at all each end the run with a transport exit
// code and a message that says why, and nothing is transferred: the server's
// tree and the local destination stay as they were. (The commands over SFTP
// storages that work run in the FTP end-to-end suites, instantiated for
// SFTP.)
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "support/deletion_fixtures.h"
#include "support/ftp_server.h"
#include "support/sandbox.h"
#include "support/sftp_server.h"
#include "support/test_files.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::FtpServerKind;
using kmxtest::RunResult;
using kmxtest::Sandbox;
using kmxtest::SftpServer;
using kmxtest::StorageTree;
using kmxtest::Tree;
using V = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class SftpRefusalE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = static_cast<SftpServer*>(
        kmxtest::RequireSharedFtpServer(FtpServerKind::kSftp));
    if (!server_) return;
    static int counter = 0;
    dir_ = "refusal " + std::to_string(++counter);
    fs::create_directories(Dir());
    kmxtest::WriteFile(Dir("backup_1012031530.tgz"), "remote backup");
    sb_.setClientSettings(server_->ClientConfig(), server_->ClientEnv());
    for (const char* variable :
         {"DUMP_STORAGE_PASSWD", "DUMP_STORAGE_PASSWD_SRC",
          "DUMP_STORAGE_PASSWD_DST"}) {
      sb_.setEnv(variable, server_->password());
    }
    fs::create_directories(sb_.path("local"));
    kmxtest::WriteFile(sb_.path("local/upload_1012031530.tgz"), "local");
  }
  void TearDown() override {
    boost::system::error_code ec;
    if (server_) fs::remove_all(Dir(), ec);
  }

  std::string Dir(const std::string& rel = "") const {
    return server_->home() + "/" + dir_ + (rel.empty() ? "" : "/" + rel);
  }
  std::string Storage() const {
    return server_->Address(server_->user(), dir_);
  }
  void UseKnownHosts(const std::string& text) {
    const std::string path = sb_.path("known_hosts");
    kmxtest::WriteFile(path, text);
    sb_.setConfigValue("DUMP_SFTP_KNOWN_HOSTS", path);
  }

  // Every kind of command against the storage: each ends with code and a
  // message holding says, and neither the server's tree nor the local
  // storage changes.
  void ExpectEveryCommandRefused(int code, const std::string& says) {
    const Tree remote = StorageTree(Dir());
    const Tree local = StorageTree(sb_.path("local"));
    const std::vector<V> commands = {
        {"--get-ftp-dump-list", "--dump-storage", Storage()},
        {"--export-file-as-file", "--file-from",
         Storage() + "/backup_1012031530.tgz", "--file-to",
         sb_.path("local/fetched.tgz")},
        {"--export-file-as-file", "--file-from",
         sb_.path("local/upload_1012031530.tgz"), "--file-to",
         Storage() + "/upload_1012031530.tgz"},
        {"--delete-exported-dump", "--dump-storage", Storage(),
         "--dump-file-specification", "backup_1012031530.tgz"},
    };
    for (const V& command : commands) {
      const RunResult r = sb_.run(command);
      EXPECT_EQ(code, r.code) << command[0] << "\n" << r.out;
      EXPECT_TRUE(Contains(r.out, says)) << command[0] << "\n" << r.out;
      EXPECT_EQ(0u, r.out.find("Transport error: ")) << r.out;
      EXPECT_EQ(remote, StorageTree(Dir())) << command[0];
      EXPECT_EQ(local, StorageTree(sb_.path("local"))) << command[0];
    }
    // An import tries the converters in turn, and each takes a transport
    // failure for a file it cannot read: the run ends as for a file of no
    // known format, the reason is in the log, and nothing is imported.
    const RunResult r = sb_.run({"--import-file-as-dump", "--type", "client",
                                 "--dump-file-specification",
                                 Storage() + "/backup_1012031530.tgz"});
    EXPECT_EQ(152, r.code) << r.out;
    EXPECT_TRUE(Contains(sb_.readLog(), says)) << sb_.readLog();
    EXPECT_EQ(remote, StorageTree(Dir()));
    EXPECT_TRUE(fs::is_empty(sb_.dumpDir()));
  }

  SftpServer* server_ = nullptr;
  std::string dir_;
  Sandbox sb_;
};

TEST_F(SftpRefusalE2E, ChangedHostKeyIsRefused) {
  if (!server_) return;
  UseKnownHosts(server_->KnownHostsLine(false) + "\n");
  ExpectEveryCommandRefused(
      126,
      "the server's SSH host key differs from the one the known-hosts "
      "file " +
          sb_.path("known_hosts") + " holds for it; refused");
}

TEST_F(SftpRefusalE2E, UnknownHostIsRefused) {
  if (!server_) return;
  UseKnownHosts("");
  ExpectEveryCommandRefused(
      126, "the server's SSH host key is not in the known-hosts file " +
               sb_.path("known_hosts") + "; refused");
  // Without the setting the default file is root's, which does not know the
  // test server either (the sandbox's / is the machine's).
  sb_.removeConfigValue("DUMP_SFTP_KNOWN_HOSTS");
  const RunResult r =
      sb_.run({"--get-ftp-dump-list", "--dump-storage", Storage()});
  EXPECT_EQ(126, r.code) << r.out;
  EXPECT_TRUE(Contains(r.out, "known-hosts file /root/.ssh/known_hosts"))
      << r.out;
}

TEST_F(SftpRefusalE2E, FailedLoginAndNoServer) {
  if (!server_) return;
  for (const char* variable : {"DUMP_STORAGE_PASSWD", "DUMP_STORAGE_PASSWD_SRC",
                               "DUMP_STORAGE_PASSWD_DST"}) {
    sb_.setEnv(variable, "wrong password");
  }
  ExpectEveryCommandRefused(121, "Login denied");
  const std::string closed =
      "sftp://" + server_->user() +
      "@127.0.0.1:" + std::to_string(kmxtest::FindFreePort()) + "/" + dir_;
  const RunResult r =
      sb_.run({"--get-ftp-dump-list", "--dump-storage", closed});
  EXPECT_EQ(125, r.code) << r.out;
  EXPECT_TRUE(Contains(r.out, "Couldn't connect to server")) << r.out;
}

// The session log names the storage, never the password.
TEST_F(SftpRefusalE2E, LogNamesTheStorageWithoutThePassword) {
  if (!server_) return;
  const RunResult r =
      sb_.run({"--debug", "--get-ftp-dump-list", "--dump-storage", Storage()});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_TRUE(Contains(r.out, "backup_1012031530.tgz")) << r.out;
  const std::string log = sb_.readLog();
  EXPECT_TRUE(Contains(log, server_->Url(dir_))) << log;
  EXPECT_FALSE(Contains(log, server_->password())) << log;
}

}  // namespace
