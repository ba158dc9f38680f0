#include "support/ftp_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "support/transport_helpers.h"
#include "transport/ftp_transport.h"
#include "transport/transport_factory.h"

namespace kmxtest {
namespace {

using Strings = std::vector<std::string>;

bool ListsDotFiles(FtpServerKind kind) {
  switch (kind) {
    case FtpServerKind::kPyUnix:
    case FtpServerKind::kVsftpdDots:
    case FtpServerKind::kProftpdDots:
    case FtpServerKind::kPureFtpdDots:
      return true;
    default:
      return false;
  }
}

class FtpServerKindTest : public ::testing::TestWithParam<FtpServerCase> {};

// The configurations that list dot files show them in the storage's
// listing; the packaged ones may hide them even from "LIST -a". Either way
// the file is there to be read by name.
TEST_P(FtpServerKindTest, ListingShowsDotFilesAsConfigured) {
  FtpServer* server = RequireSharedFtpServer(GetParam().kind);
  if (!server) return;
  kmxtest::TempDirConfig temp;
  const std::string dir = "dots-" + std::to_string(::getpid());
  WriteFile(server->home() + "/" + dir + "/.hidden", "h");
  WriteFile(server->home() + "/" + dir + "/shown.txt", "s");
  {
    auto transport = norvik::MakeTransport(server->Url(dir));
    transport->Init(server->user(), server->password(), GetParam().passive, 30);
    std::vector<norvik::FileInfo> entries;
    transport->ListDirEx("", entries);
    Strings names;
    for (const auto& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    if (ListsDotFiles(GetParam().kind)) {
      EXPECT_EQ((Strings{".hidden", "shown.txt"}), names);
    } else {
      EXPECT_EQ("shown.txt", names.empty() ? "" : names.back());
    }
    std::unique_ptr<norvik::irepostream> in = transport->GetFile(".hidden");
    ASSERT_TRUE(in && !in->fail());
    EXPECT_EQ("h", kmxtest::Slurp(*in));
  }
  boost::filesystem::remove_all(server->home() + "/" + dir);
}

std::vector<FtpServerCase> PassiveCases() {
  std::vector<FtpServerCase> cases;
  for (const FtpServerCase& c : AllFtpServerCases()) {
    if (c.passive) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpServerKindTest,
                         ::testing::ValuesIn(PassiveCases()),
                         FtpServerCaseName);

// What a libcurl client asks of a TLS server in one listing of its root.
struct TlsClient {
  const char* name;
  curl_usessl use;   // CURLUSESSL_NONE: plain FTP
  bool trustServer;  // the server's own certificate as the CA file
};

// The libcurl result of listing the server's root as the client.
// A client the server should not serve may wait in vain for a greeting or
// a data connection: it gives up after a few seconds.
CURLcode ListRootAs(const FtpServer& server, const TlsClient& client,
                    bool passive, long timeoutSeconds) {
  CURL* curl = curl_easy_init();
  if (!curl) return CURLE_FAILED_INIT;
  // Implicit TLS needs the ftps scheme; otherwise TLS starts with AUTH TLS.
  std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/";
  if (server.tls() == FtpTls::kImplicit && client.use != CURLUSESSL_NONE) {
    url = "ftps" + url.substr(3);
  }
  std::string listing;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, server.user().c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password().c_str());
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(client.use));
  if (client.trustServer) {
    curl_easy_setopt(curl, CURLOPT_CAINFO,
                     server.certificate().certFile.c_str());
  }
  if (!passive) curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return code;
}

class TlsServerTest : public ::testing::TestWithParam<FtpServerCase> {};

// The TLS servers serve only clients that protect the login and the data
// and trust their certificate: a plain FTP session, a session with a clear
// data connection and one that does not know the certificate all fail.
TEST_P(TlsServerTest, ServesOnlyProtectedTrustingClients) {
  FtpServer* server = RequireSharedFtpServer(GetParam().kind);
  if (!server) return;
  ASSERT_FALSE(server->certificate().certFile.empty());
  const bool implicit = server->tls() == FtpTls::kImplicit;
  const struct {
    TlsClient client;
    bool served;
  } cases[] = {
      {{"plain FTP", CURLUSESSL_NONE, true}, false},
      {{"clear data connection", CURLUSESSL_CONTROL, true}, false},
      {{"unknown certificate", CURLUSESSL_ALL, false}, false},
      {{"TLS throughout", CURLUSESSL_ALL, true}, true},
  };
  for (const auto& c : cases) {
    if (implicit && c.client.use == CURLUSESSL_CONTROL) {
      // On an implicit connection libcurl protects the data as well.
      continue;
    }
    const CURLcode code =
        ListRootAs(*server, c.client, GetParam().passive, c.served ? 30 : 4);
    EXPECT_EQ(c.served, code == CURLE_OK)
        << c.client.name << ": " << curl_easy_strerror(code);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsServerTest,
                         ::testing::ValuesIn(TlsFtpServerCases()),
                         FtpServerCaseName);

// A socket listening on a free loopback port, held for the test.
class BusyPort {
 public:
  BusyPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 &&
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~BusyPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A server that is first offered a port some other process listens on, as
// happens when another test program takes the port found free.
template <class Server>
class FirstPortTaken : public Server {
 public:
  explicit FirstPortTaken(int busyPort) : busyPort_(busyPort) {}
  int picks() const { return picks_; }

 protected:
  int PickPort() override {
    return picks_++ == 0 ? busyPort_ : FtpServer::PickPort();
  }

 private:
  int busyPort_;
  int picks_ = 0;
};

struct RetryCase {
  const char* name;
  std::function<std::unique_ptr<FtpServer>(int busyPort)> make;
};

class FtpServerPortTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(FtpServerPortTest, StartRetriesWhenThePortIsTaken) {
  BusyPort busy;
  ASSERT_GT(busy.port(), 0);
  std::unique_ptr<FtpServer> server = GetParam().make(busy.port());
  std::string reason;
  if (!server->Start(&reason)) {
    if (server->missingHere()) GTEST_SKIP() << reason;
    FAIL() << reason;
  }
  EXPECT_NE(busy.port(), server->port());
  EXPECT_NE(std::string::npos,
            server->LogText().find("port " + std::to_string(busy.port()) +
                                   " taken, retrying"))
      << server->LogText();
  // The server answers on the port it reports.
  kmxtest::TempDirConfig temp;
  auto transport = norvik::MakeTransport(server->Url());
  transport->Init(server->user(), server->password(), true, 30);
  std::vector<std::string> names;
  EXPECT_NO_THROW(transport->ListDir("", names));
}

template <class Server>
RetryCase Retry(const char* name) {
  return {name, [](int busyPort) -> std::unique_ptr<FtpServer> {
            return std::make_unique<FirstPortTaken<Server>>(busyPort);
          }};
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpServerPortTest,
                         ::testing::Values(Retry<VsFtpServer>("Vsftpd"),
                                           Retry<ProFtpServer>("Proftpd"),
                                           Retry<PureFtpServer>("PureFtpd")),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kmxtest
