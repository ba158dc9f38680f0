/*
 * Checks which transport MakeTransport builds for each kind of URL, which base URL a local
 * transport then reports, and that the URL is logged as passed.
 */
#include "transport/transport_factory.h"

#include <gtest/gtest.h>

#include "common/status_exceptions.h"
#include "support/capture_log.h"
#include "transport/ftp_transport.h"
#include "transport/local_transport.h"

namespace norvik {
namespace {

using kmxtest::CapturedLog;

TEST(TransportGet, ChoosesTheImplementationByUrl) {
  struct Case {
    const char* url;
    const char* base;
  } cases[] = {
      {"local:/var/dumps", "/var/dumps"}, {"local:/var/dumps/", "/var/dumps"},
      {"/var/dumps", "/var/dumps"},       {"/var/dumps/", "/var/dumps"},
      {"FTP://host", "FTP://host"},  // the ftp prefix is case-sensitive
      {"SFTP://host", "SFTP://host"},     {"ssh://host/d", "ssh://host/d"},
      {"relative/dir", "relative/dir"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<tRepositoryTransport> t = MakeTransport(c.url);
    // ASSERT ends the whole test at the first non-local result, so GetUrl is never read from a
    // transport of another type.
    ASSERT_TRUE(dynamic_cast<tRepositoryLocal*>(t.get())) << c.url;
    EXPECT_EQ(c.base, t->GetUrl()) << c.url;
  }
}

TEST(TransportGet, FtpAddressesNeverGiveALocalTransport) {
  for (const char* url :
       {"ftp://host/dir/", "ftp://host//", "ftp://h/d\\", "ftps://h:990/d/",
        "sftp://host/dir/", "sftp://h:2222/d\\"}) {
    // A remote transport's constructor may throw TransportException for an address it rejects.
    // That still passes if the message names the URL, since the only forbidden outcome is a local
    // transport.
    try {
      std::unique_ptr<tRepositoryTransport> t = MakeTransport(url);
      EXPECT_FALSE(dynamic_cast<tRepositoryLocal*>(t.get())) << url;
    } catch (const TransportException& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(url));
    }
  }
}

TEST(TransportGet, SftpAddressesGiveTheFtpTransport) {
  for (const char* url : {"sftp://host/dir", "sftp://u@h:2222//srv/d/"}) {
    std::unique_ptr<tRepositoryTransport> t = MakeTransport(url);
    EXPECT_TRUE(dynamic_cast<tRepositoryFtp*>(t.get())) << url;
    // Both forms, including one with user, port and a doubled slash, must report themselves as
    // remote.
    EXPECT_TRUE(t->IsRemote()) << url;
  }
}

TEST(TransportGet, LogsTheUrl) {
  CapturedLog log(true);
  // The logged URL keeps its trailing slash because LogStep runs before any trimming.
  MakeTransport("/var/dumps/");
  EXPECT_TRUE(log.HasLine("Transport: Get repository transport /var/dumps/"));
}

}  // namespace
}  // namespace norvik
