// FTP over TLS storages that must be refused: a server certificate that the
// configured CA file (or the system store) does not vouch for, a server
// that offers no TLS behind an "ftps://" address, a handshake that fails,
// and active mode where libcurl cannot protect its data connections. Each
// command fails with a transport error naming the reason, and nothing is
// transferred: the server's tree and the local repository stay as they
// were, and no credentials go out in clear.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/ftp_server.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "support/tls_certificate.h"
#include "transport/ftp_tls.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::FtpServer;
using kmxtest::FtpServerKind;
using kmxtest::RunResult;
using kmxtest::Sandbox;
using kmxtest::Snapshot;
using Strings = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char kCertificateRefused[] = "the FTP server's certificate was refused";
const char kNoTls[] = "the FTP server does not offer TLS";
const char kHandshakeFailed[] = "the TLS handshake with the FTP server failed";

struct RefusalCase {
  const char* name;
  FtpServerKind kind;
  // The panel configuration of the client, given the sandbox root (where
  // another certificate can be made) and the server.
  std::function<std::map<std::string, std::string>(const std::string&,
                                                   const FtpServer&)>
      config;
  const char* reason;  // in the message of every refused command
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) {
  return os << c.name;
}

// FTPS_CA_FILE names a self-signed certificate other than the server's.
std::map<std::string, std::string> OtherCa(const std::string& dir,
                                           const FtpServer& server) {
  kmxtest::TlsCertificate other;
  std::string reason;
  EXPECT_TRUE(kmxtest::MakeSelfSignedCertificate(dir, "other", &other, &reason))
      << reason;
  std::map<std::string, std::string> config = server.ClientConfig();
  config["FTPS_CA_FILE"] = other.certFile;
  return config;
}

// No CA file: the system store, which knows no test certificate.
std::map<std::string, std::string> SystemStore(const std::string&,
                                               const FtpServer& server) {
  std::map<std::string, std::string> config = server.ClientConfig();
  config.erase("FTPS_CA_FILE");
  return config;
}

// The server's own CA file: right for a TLS server, and what a user would
// set for a server that turns out to have no TLS at all.
std::map<std::string, std::string> OwnCa(const std::string& dir,
                                         const FtpServer& server) {
  if (server.tls() != kmxtest::FtpTls::kNone) return server.ClientConfig();
  return OtherCa(dir, server);
}

// Implicit TLS asked of a server that expects AUTH TLS: the client's
// greeting meets the server's plain-text one.
std::map<std::string, std::string> ImplicitAgainstExplicit(
    const std::string&, const FtpServer& server) {
  std::map<std::string, std::string> config = server.ClientConfig();
  config["FTPS_TLS_MODE"] = "implicit";
  return config;
}

const RefusalCase kCases[] = {
    {"VsftpdOtherCa", FtpServerKind::kVsftpdTls, OtherCa, kCertificateRefused},
    {"ProftpdOtherCa", FtpServerKind::kProftpdTls, OtherCa,
     kCertificateRefused},
    {"PureFtpdOtherCa", FtpServerKind::kPureFtpdTls, OtherCa,
     kCertificateRefused},
    {"VsftpdImplicitOtherCa", FtpServerKind::kVsftpdImplicitTls, OtherCa,
     kCertificateRefused},
    {"VsftpdSystemStore", FtpServerKind::kVsftpdTls, SystemStore,
     kCertificateRefused},
    {"PlainVsftpd", FtpServerKind::kVsftpd, OwnCa, kNoTls},
    {"PlainProftpd", FtpServerKind::kProftpd, OwnCa, kNoTls},
    {"PlainPureFtpd", FtpServerKind::kPureFtpd, OwnCa, kNoTls},
    {"PlainPyftpdlib", FtpServerKind::kPyUnix, OwnCa, kNoTls},
    {"ImplicitAgainstExplicit", FtpServerKind::kVsftpdTls,
     ImplicitAgainstExplicit, kHandshakeFailed},
};

class FtpsRefusalE2E : public ::testing::TestWithParam<RefusalCase> {
 protected:
  void SetUp() override {
    server_ = kmxtest::RequireSharedFtpServer(GetParam().kind);
    if (!server_) return;
    dir_ = "refusal-" + std::to_string(::getpid()) + "-" +
           std::to_string(++counter_);
    kmxtest::WriteFile(Home("backup_1012031530.tgz"), "exported backup");
    kmxtest::WriteFile(Home("backup_1012031530.tgz1"), "its second part");
    kmxtest::WriteFile(sb_.path("local/upload_1012031530.tgz"), "to upload");
    for (const auto& value : GetParam().config(sb_.root(), *server_)) {
      sb_.setConfigValue(value.first, value.second);
    }
    for (const char* variable :
         {"DUMP_STORAGE_PASSWD", "DUMP_STORAGE_PASSWD_DST"}) {
      sb_.setEnv(variable, server_->password());
    }
  }
  void TearDown() override {
    if (server_) fs::remove_all(Home());
  }

  std::string Home(const std::string& rel = "") const {
    return server_->home() + "/" + dir_ + (rel.empty() ? "" : "/" + rel);
  }
  // The test's directory as an "ftps://" storage, whatever the server.
  std::string Storage() const {
    const std::string address = server_->Address(server_->user(), dir_);
    return "ftps://" + address.substr(address.find("://") + 3);
  }

  FtpServer* server_ = nullptr;
  std::string dir_;
  Sandbox sb_;
  static int counter_;
};

int FtpsRefusalE2E::counter_ = 0;

INSTANTIATE_TEST_SUITE_P(Cases, FtpsRefusalE2E, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(FtpsRefusalE2E, EveryCommandIsRefusedAndNothingMoves) {
  if (!server_) return;
  const auto serverBefore = Snapshot(Home());
  const auto dumpsBefore = Snapshot(sb_.dumpDir());
  const auto localBefore = Snapshot(sb_.path("local"));
  const size_t serverLogBefore = server_->LogText().size();
  const std::vector<Strings> commands = {
      {"--get-ftp-dump-list", "--dump-storage", Storage()},
      {"--get-ftp-dump-info", "--dump-storage", Storage(),
       "--dump-file-specification", "backup_1012031530.tgz"},
      {"--import-file-as-dump", "--dump-file-specification",
       Storage() + "/backup_1012031530.tgz"},
      {"--delete-exported-dump", "--dump-storage", Storage(),
       "--dump-file-specification", "backup_1012031530.tgz"},
      {"--export-file-as-file", "--file-from",
       sb_.path("local/upload_1012031530.tgz"), "--file-to",
       Storage() + "/upload_1012031530.tgz"},
  };
  for (Strings args : commands) {
    args.push_back("--use-ftp-passive-mode");
    const RunResult r = sb_.run(args);
    EXPECT_EQ(126, r.code) << args[0] << ": " << r.out;
    EXPECT_EQ(0u, r.out.find("Transport error: ")) << args[0] << ": " << r.out;
    EXPECT_TRUE(Contains(r.out, GetParam().reason)) << args[0] << ": " << r.out;
    EXPECT_EQ(serverBefore, Snapshot(Home())) << args[0];
    EXPECT_EQ(dumpsBefore, Snapshot(sb_.dumpDir())) << args[0];
    EXPECT_EQ(localBefore, Snapshot(sb_.path("local"))) << args[0];
  }
  // The login never went out: not over a plain connection, not to a
  // server whose certificate was refused.
  const std::string serverLog = server_->LogText().substr(serverLogBefore);
  EXPECT_FALSE(Contains(serverLog, "USER " + server_->user())) << serverLog;
}

// Active mode over TLS, where this libcurl would open the data connections
// without TLS and wait for the server until the time-out: refused at once,
// before anything is sent. Where libcurl can do it, the TLS suites run in
// active mode as well.
TEST(FtpsActiveModeE2E, RefusedWhereLibcurlCannotProtectTheData) {
  if (norvik::LibcurlDoesActiveFtps()) {
    GTEST_SKIP() << "this libcurl protects active data connections: the TLS "
                    "server suites run in active mode";
  }
  FtpServer* server =
      kmxtest::RequireSharedFtpServer(FtpServerKind::kVsftpdTls);
  if (!server) return;
  Sandbox sb;
  for (const auto& value : server->ClientConfig()) {
    sb.setConfigValue(value.first, value.second);
  }
  sb.setEnv("DUMP_STORAGE_PASSWD", server->password());
  const std::string dir = "active-" + std::to_string(::getpid());
  kmxtest::WriteFile(server->home() + "/" + dir + "/backup_1012031530.tgz",
                     "exported");
  const auto before = Snapshot(server->home());
  const std::vector<Strings> commands = {
      {"--get-ftp-dump-list", "--dump-storage",
       server->Address(server->user(), dir)},
      {"--import-file-as-dump", "--dump-file-specification",
       server->Address(server->user(), dir) + "/backup_1012031530.tgz"},
  };
  for (const Strings& args : commands) {
    const RunResult r = sb.run(args);
    EXPECT_EQ(126, r.code) << r.out;
    EXPECT_EQ(0u, r.out.find("Transport error: active mode FTP over TLS does "
                             "not work with libcurl "))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "use passive mode (--use-ftp-passive-mode)"))
        << r.out;
  }
  EXPECT_EQ(before, Snapshot(server->home()));
  EXPECT_TRUE(Snapshot(sb.dumpDir()).empty());
  fs::remove_all(server->home() + "/" + dir);
}

}  // namespace
