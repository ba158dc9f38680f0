// The FTP transport over SFTP against OpenSSH's sshd: what the address's
// path means, host keys that are refused before anything is transferred,
// failed logins and their statuses, and secrets kept out of the log. (The
// conformance suite runs over SFTP in ftp_transport_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/capture_log.h"
#include "support/ftp_server.h"
#include "support/sftp_server.h"
#include "support/test_files.h"
#include "support/transport_helpers.h"
#include "transport/ftp_transport.h"
#include "transport/transport_factory.h"

namespace fs = boost::filesystem;

namespace norvik {
namespace {

using kmxtest::CapturedLog;
using kmxtest::FtpServerKind;
using kmxtest::ReadFile;
using kmxtest::SftpServer;
using kmxtest::WriteFile;

// The files and directories below dir, relative, directories ending in "/".
std::vector<std::string> TreeOf(const std::string& dir) {
  std::vector<std::string> tree;
  for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
    std::string rel = it->path().string().substr(dir.size() + 1);
    if (fs::is_directory(it->path())) rel += "/";
    tree.push_back(rel);
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

class SftpTransportTest : public ::testing::Test {
 protected:
  void SetUpServer(FtpServerKind kind) {
    server_ = static_cast<SftpServer*>(kmxtest::RequireSharedFtpServer(kind));
    if (!server_) return;
    static int counter = 0;
    name_ = "sftp st" + std::to_string(++counter);
    dir_ = server_->home() + "/" + name_;
    fs::create_directories(dir_);
    Configure(server_->knownHostsPath());
    env_ = std::make_unique<kmxtest::ScopedEnv>(server_->ClientEnv());
  }
  void SetUp() override { SetUpServer(FtpServerKind::kSftp); }
  void TearDown() override {
    transport_.reset();
    env_.reset();
    config_.reset();
    boost::system::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // The panel configuration with the server's settings, the known-hosts
  // file replaced.
  void Configure(const std::string& knownHosts) {
    config_.reset();
    std::string text;
    for (const auto& value : server_->ClientConfig()) {
      if (value.first != "DUMP_SFTP_KNOWN_HOSTS") {
        text += value.first + " " + value.second + "\n";
      }
    }
    config_ = std::make_unique<kmxtest::TempDirConfig>(
        text + "DUMP_SFTP_KNOWN_HOSTS " + knownHosts + "\n");
  }

  tRepositoryTransport& Open(const std::string& url,
                             const std::string& password,
                             const std::string& login = "") {
    transport_ = MakeTransport(url);
    transport_->Init(login.empty() ? server_->user() : login, password, true,
                     30);
    return *transport_;
  }
  tRepositoryTransport& Open() {
    return Open(server_->Url(name_), server_->password());
  }
  std::string Disk(const std::string& rel) const { return dir_ + "/" + rel; }

  template <class Op>
  static TransportException Raised(Op op) {
    try {
      op();
    } catch (const TransportException& e) {
      return e;
    }
    ADD_FAILURE() << "no TransportException";
    return TransportException(KMX_PLACE);
  }

  SftpServer* server_ = nullptr;
  std::string name_;
  std::string dir_;
  std::unique_ptr<kmxtest::TempDirConfig> config_;
  std::unique_ptr<kmxtest::ScopedEnv> env_;
  std::unique_ptr<tRepositoryTransport> transport_;
};

// As on FTP, sftp://H/D is the directory D of the login directory; a path
// that begins with "/" (sftp://H//srv/D) is absolute.
TEST_F(SftpTransportTest, AddressPathsAreRelativeToTheLoginDirectory) {
  if (!server_) return;
  const std::string absolute = dir_ + "/abs dir";
  fs::create_directories(absolute);
  struct Case {
    std::string url;
    std::string disk;  // where the file lands
  } cases[] = {
      {server_->Url(name_), Disk("f.tar")},
      {server_->Url("~/" + name_), Disk("f.tar")},
      {server_->Url() + "/" + absolute, absolute + "/f.tar"},
      {server_->Url(), server_->home() + "/f.tar"},
  };
  for (const Case& c : cases) {
    std::istringstream in("content");
    Open(c.url, server_->password()).PutFile(in, "f.tar");
    EXPECT_EQ("content", ReadFile(c.disk)) << c.url;
    std::vector<std::string> names;
    transport_->ListDir("", names);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "f.tar"))
        << c.url;
    transport_->Delete("f.tar");
    EXPECT_FALSE(fs::exists(c.disk)) << c.url;
  }
}

// Names are sent as they are, whatever bytes they hold; the SFTP listing
// shows dot files, so ".discovered" needs no probe.
TEST_F(SftpTransportTest, NamesNeedNoCareAndDotFilesAreListed) {
  if (!server_) return;
  const std::string odd = "a b#1%\"q\\uote.tar";
  WriteFile(Disk(".discovered/item/status_OK"), "");
  tRepositoryTransport& t = Open();
  t.CreateDir("new dir #2");
  std::istringstream in("odd");
  t.PutFile(in, "new dir #2/" + odd);
  EXPECT_EQ("odd", ReadFile(Disk("new dir #2/" + odd)));
  EXPECT_TRUE(t.IsExist("new dir #2/" + odd));
  EXPECT_EQ(3, t.GetFileSize("new dir #2/" + odd));
  CapturedLog log(true);
  std::vector<std::string> names;
  t.ListDir("", names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{".discovered", "new dir #2"}), names);
  EXPECT_EQ(0, log.Count("Ftp probe dir")) << log.All();
  t.DeleteDir("");
  EXPECT_FALSE(fs::exists(dir_));
  fs::create_directories(dir_);
}

// Dates and sizes come from the server; a directory has neither.
TEST_F(SftpTransportTest, DatesAndSizesOfFilesOnly) {
  if (!server_) return;
  WriteFile(Disk("a.tar"), "abc");
  fs::create_directories(Disk("sub"));
  const std::time_t when = 1300000000;  // 2011-03-13 07:06:40 UTC
  fs::last_write_time(Disk("a.tar"), when);
  fs::last_write_time(Disk("sub"), when);
  tRepositoryTransport& t = Open();
  EXPECT_EQ(when, t.GetCreationDate("a.tar"));
  EXPECT_EQ(0, t.GetCreationDate("missing"));
  EXPECT_EQ(0, t.GetCreationDate("sub"));
  EXPECT_EQ(3, t.GetFileSize("a.tar"));
  EXPECT_EQ(0, t.GetFileSize("missing"));
  // Not from a listing: a fresh transport asks the server.
  tRepositoryTransport& fresh = Open();
  EXPECT_EQ(0, fresh.GetFileSize("sub"));
  EXPECT_EQ(3, fresh.GetFileSize("a.tar"));
  EXPECT_FALSE(fresh.IsExist("sub"));
  EXPECT_TRUE(fresh.IsDirExist("sub"));
  EXPECT_FALSE(fresh.IsDirExist("a.tar"));
  EXPECT_FALSE(fresh.IsDirExist("missing"));
}

// A host key that the known-hosts file does not hold for the server is
// refused before anything is sent or received: the server's tree and the
// local receiving directory stay as they were.
TEST_F(SftpTransportTest, HostKeysNotKnownAreRefused) {
  if (!server_) return;
  WriteFile(Disk("d/a.tar"), "remote");
  kmxtest::ScratchDir scratch;
  const std::string changed = scratch.path() + "/changed";
  const std::string unknown = scratch.path() + "/unknown";
  WriteFile(changed, server_->KnownHostsLine(false) + "\n");
  // The right key, recorded for another port: this server is not known.
  std::string other = server_->KnownHostsLine(true);
  other.replace(other.find("]:") + 2, std::to_string(server_->port()).size(),
                "1");
  WriteFile(unknown, other + "\n");
  struct Case {
    std::string knownHosts;
    std::string says;
  } cases[] = {
      {changed,
       "the server's SSH host key differs from the one the "
       "known-hosts file " +
           changed + " holds for it; refused"},
      {unknown, "the server's SSH host key is not in the known-hosts file " +
                    unknown + "; refused"},
      {scratch.path() + "/none",
       "is not in the known-hosts file " + scratch.path() +
           "/none (the file cannot be read); refused"},
  };
  const std::vector<std::string> before = TreeOf(dir_);
  for (const Case& c : cases) {
    Configure(c.knownHosts);
    tRepositoryTransport& t = Open();
    const std::vector<std::function<void()>> ops = {
        [&] {
          std::vector<std::string> names;
          t.ListDir("d", names);
        },
        [&] { t.GetLocalFile("d/a.tar"); },
        [&] { t.CreateDir("made"); },
        [&] { t.Delete("d/a.tar"); },
        [&] {
          t.WriteFileFrom("d/b.tar", [](char* buffer, size_t) {
            buffer[0] = 'b';
            return size_t{1};
          });
        },
    };
    for (const auto& op : ops) {
      const TransportException e = Raised(op);
      EXPECT_EQ(TransportStatusOtherError, e.status()) << c.knownHosts;
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.says))
          << e.what();
    }
    EXPECT_EQ(before, TreeOf(dir_)) << c.knownHosts;
    EXPECT_FALSE(fs::exists(t.GetReceivingDir() + "/d/a.tar"));
  }
}

TEST_F(SftpTransportTest, LoginFailuresGiveTheirStatus) {
  if (!server_) return;
  struct Case {
    std::string url;
    std::string password;
    TransportOperationStatus status;
  } cases[] = {
      {server_->Url(name_), "wrong password", TransportStatusAccessDenied},
      {server_->Url(name_), "", TransportStatusAccessDenied},
      {"sftp://no-such-host.invalid/dumps", server_->password(),
       TransportStatusHostNotFound},
      {"sftp://127.0.0.1:" + std::to_string(kmxtest::FindFreePort()) + "/d",
       server_->password(), TransportStatusConnectFailed},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    TransportException e =
        Raised([&] { Open(c.url, c.password).ListDir("", names); });
    EXPECT_EQ(c.status, e.status()) << c.url;
    EXPECT_EQ(0u,
              std::string(e.what()).find(
                  "Transport error: unable to list directory: Curl error: "))
        << e.what();
  }
}

TEST_F(SftpTransportTest, NoLogLineShowsThePasswordOrTheAddressPassword) {
  if (!server_) return;
  CapturedLog log(true, true);
  WriteFile(Disk("d/a.xml"), "a");
  std::vector<std::string> names;
  Open().ListDir("d", names);
  transport_->GetLocalFile("d/a.xml");
  // A password typed into the address stays part of the login (which then
  // travels inside libcurl's URL): the login fails, and the log shows
  // neither.
  const std::string typed = "typed-in-secret";
  std::vector<std::string> more;
  EXPECT_THROW(Open(server_->Url(name_), "x", server_->user() + ":" + typed)
                   .ListDir("", more),
               TransportException);
  transport_.reset();
  EXPECT_TRUE(log.Contains("Curl output :")) << log.All();
  EXPECT_FALSE(log.Contains(server_->password())) << log.All();
  EXPECT_FALSE(log.Contains(typed)) << log.All();
}

class SftpKeyTransportTest : public SftpTransportTest {
 protected:
  void SetUp() override { SetUpServer(FtpServerKind::kSftpKey); }
};

// The account takes the key only; its passphrase comes from the
// environment and is never logged.
TEST_F(SftpKeyTransportTest, KeyLoginNeedsTheRightPassphrase) {
  if (!server_) return;
  WriteFile(Disk("a.xml"), "a");
  CapturedLog log(true, true);
  std::vector<std::string> names;
  Open().ListDir("", names);
  EXPECT_EQ(std::vector<std::string>{"a.xml"}, names);
  transport_.reset();
  EXPECT_FALSE(log.Contains(server_->keyPassphrase())) << log.All();

  for (const char* passphrase : {"wrong phrase", ""}) {
    kmxtest::ScopedEnv env(std::map<std::string, std::string>{
        {"DUMP_STORAGE_KEY_PASSPHRASE", passphrase}});
    std::vector<std::string> refused;
    const TransportException e = Raised([&] { Open().ListDir("", refused); });
    EXPECT_EQ(TransportStatusAccessDenied, e.status()) << passphrase;
  }
}

}  // namespace
}  // namespace norvik
