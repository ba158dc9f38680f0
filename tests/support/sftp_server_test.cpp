// The SFTP test server, checked with OpenSSH's own client: the key login
// works, the host key it announces is the one the known-hosts file holds,
// and its sessions end with it.
#include "support/sftp_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/sh_quote.h"
#include "support/test_files.h"

namespace kmxtest {
namespace {

class SftpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/sftp", X_OK) != 0) {
      GTEST_SKIP() << "/usr/bin/sftp is not installed (openssh-client)";
    }
    std::string reason;
    if (!server_.Start(&reason)) {
      if (server_.missingHere()) GTEST_SKIP() << reason;
      FAIL() << reason;
    }
    // OpenSSH's client reads the key without asking for its passphrase
    // from a copy that has none.
    key_ = dir_.path() + "/key";
    WriteFile(key_, ReadFile(server_.clientKey()));
    ::chmod(key_.c_str(), 0600);
    ASSERT_EQ(0, Shell("/usr/bin/ssh-keygen -q -p -P " +
                       norvik::sh_quote(server_.keyPassphrase()) +
                       " -N '' -f " + norvik::sh_quote(key_) + " >/dev/null"));
  }

  static int Shell(const std::string& command) {
    return std::system(command.c_str());
  }

  // Runs the sftp batch with the known-hosts file; the exit code. What the
  // client said is kept in output_.
  int Sftp(const std::string& knownHosts, const std::string& batch) {
    const std::string batchFile = dir_.path() + "/batch";
    const std::string outFile = dir_.path() + "/output";
    WriteFile(batchFile, batch);
    const int code =
        Shell("/usr/bin/sftp -q -b " + norvik::sh_quote(batchFile) + " -i " +
              norvik::sh_quote(key_) +
              " -o StrictHostKeyChecking=yes -o BatchMode=yes"
              " -o UserKnownHostsFile=" +
              norvik::sh_quote(knownHosts) + " -P " +
              std::to_string(server_.port()) + " " + server_.user() +
              "@127.0.0.1 >" + norvik::sh_quote(outFile) + " 2>&1");
    output_ = ReadFile(outFile) + "\nserver log:\n" + server_.LogText();
    return code;
  }

  SftpServer server_{SftpServer::kKeyLogin};
  ScratchDir dir_;
  std::string key_;
  std::string output_;
};

TEST_F(SftpServerTest, KeyLoginWritesIntoTheHomeDirectory) {
  EXPECT_EQ("sftp://127.0.0.1:" + std::to_string(server_.port()) + "/d",
            server_.Url("d"));
  EXPECT_EQ(0, Sftp(server_.knownHostsPath(), "mkdir made\n")) << output_;
  struct stat st;
  ASSERT_EQ(0, ::stat((server_.home() + "/made").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(0u, st.st_uid) << "created by the test user, not root";
}

TEST_F(SftpServerTest, ClientRefusesTheOtherHostKey) {
  const std::string other = dir_.path() + "/other_hosts";
  WriteFile(other, server_.KnownHostsLine(false) + "\n");
  EXPECT_NE(server_.KnownHostsLine(true), server_.KnownHostsLine(false));
  EXPECT_NE(0, Sftp(other, "mkdir refused\n"));
  EXPECT_FALSE(::access((server_.home() + "/refused").c_str(), F_OK) == 0);
}

TEST_F(SftpServerTest, StopLeavesNoProcessBehind) {
  EXPECT_EQ(0, Sftp(server_.knownHostsPath(), "ls\n")) << output_;
  const int port = server_.port();
  server_.Stop();
  EXPECT_FALSE(server_.running());
  EXPECT_NE(0, Sftp(server_.knownHostsPath(), "ls\n")) << "port " << port;
}

}  // namespace
}  // namespace kmxtest
