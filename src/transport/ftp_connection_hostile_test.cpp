// The FTP connection against input that no honest user or server sends:
// credentials that would add commands of their own, and listing replies that
// never end or hold lines built to be slow to parse.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "support/capture_log.h"
#include "support/ftp_server.h"
#include "support/transport_helpers.h"
#include "transport/ftp_connection.h"

namespace fs = boost::filesystem;

namespace norvik {
namespace {

using kmxtest::CapturedLog;
using kmxtest::ReadFile;
using kmxtest::ScratchDir;
using kmxtest::TempDirConfig;
using kmxtest::WriteFile;

// Runs one listing with the credentials; returns the failure's text, or ""
// when the listing succeeded.
std::string ListWith(const std::string& url, const std::string& login,
                     const std::string& password) {
  try {
    tFtpConnection c(true, 30);
    c.Init(url, login, password);
    std::vector<std::string> names;
    c.List(names);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(FtpHostileCredentialsTest, LineBreaksAndNulAreRefusedBeforeConnecting) {
  TempDirConfig temp;
  kmxtest::PyFtpServer server;
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  WriteFile(server.home() + "/victim.tgz", "keep me");
  const std::string user = server.user();
  const std::string password = server.password();
  const std::string url = server.Url() + "//";
  const std::string nul(1, '\0');
  struct Case {
    const char* what;
    std::string url, login, password;
  } cases[] = {
      {"password", url, user, password + "\r\nDELE victim.tgz"},
      {"password", url, user, password + "\nDELE victim.tgz"},
      {"password", url, user, password + nul + "x"},
      {"login", url, user + "\r\nDELE victim.tgz", password},
      {"login", url, "dom:" + user + "\rDELE victim.tgz", password},
      {"login", url, user + nul, password},
      {"address", url + "\r\nDELE victim.tgz", user, password},
      {"address", url + nul + "x", user, password},
  };
  CapturedLog log(true);
  for (const Case& c : cases) {
    const std::string failure = ListWith(c.url, c.login, c.password);
    EXPECT_EQ(std::string("The ") + c.what +
                  " of the FTP storage holds a CR, LF or NUL character",
              failure)
        << c.what;
  }
  EXPECT_EQ("keep me", ReadFile(server.home() + "/victim.tgz"));
  EXPECT_FALSE(server.LogText().find("DELE") != std::string::npos)
      << server.LogText();
  // Nothing reached the server at all.
  EXPECT_FALSE(log.Contains("> USER")) << log.All();
  // The same credentials without the breaks work.
  EXPECT_EQ("", ListWith(url, user, password));
}

TEST(FtpHostileListingTest, AReplyThatNeverEndsIsCutAtTheBound) {
  TempDirConfig temp;
  kmxtest::PyFtpServer server;
  server.SetEndlessList();
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  CapturedLog log(false);
  tFtpConnection c(true, 60);
  c.Init(server.Url() + "//", server.user(), server.password());
  std::vector<FtpFileInfo> entries;
  try {
    c.ListEx(entries);
    FAIL() << "the endless listing ended";
  } catch (const std::exception& e) {
    EXPECT_EQ("The listing of " + server.Url() + "// is larger than " +
                  std::to_string(kMaxListingSize) + " bytes",
              std::string(e.what()));
  }
  EXPECT_TRUE(entries.empty());
  // The connection is usable for the next action.
  WriteFile(server.home() + "/a.txt", "a");
  c.Init(server.Url() + "//a.txt", server.user(), server.password());
  ScratchDir scratch;
  c.DownloadFile(scratch.path() + "/a.txt");
  EXPECT_EQ("a", ReadFile(scratch.path() + "/a.txt"));
}

TEST(FtpHostileListingTest, CraftedLinesAroundRealEntries) {
  TempDirConfig temp;
  ScratchDir scratch;
  const std::string file = "-rw-r--r--   1 o g ";
  std::string reply = "total 8\r\n" + file + "7 Mar 15 10:20 a.tgz\r\n";
  reply += std::string(16 << 20, 'x') + "\r\n";  // one 16 MB line
  for (int i = 0; i < 2000; ++i) {               // lines built for backtracking
    std::string line = "-";
    for (int j = 0; j < 499; ++j) line += "1 ";
    reply += line + "\r\n";
  }
  reply += file + "8 Mar 15 10:20 b.tgz\r\n";
  WriteFile(scratch.path() + "/reply", reply);

  kmxtest::PyFtpServer server;
  server.SetListReply(scratch.path() + "/reply");
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  CapturedLog log(false);
  tFtpConnection c(true, 60);
  c.Init(server.Url() + "//", server.user(), server.password());
  std::vector<FtpFileInfo> entries;
  c.ListEx(entries);
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("a.tgz", entries[0].name);
  EXPECT_EQ(7, entries[0].size);
  EXPECT_EQ("b.tgz", entries[1].name);
  EXPECT_EQ(8, entries[1].size);
}

}  // namespace
}  // namespace norvik
