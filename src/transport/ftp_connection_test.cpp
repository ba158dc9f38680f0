#include "transport/ftp_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <map>
#include <memory>

#include "common/panel_config.h"
#include "support/capture_log.h"
#include "support/ftp_server.h"
#include "support/transport_helpers.h"
#include "transport/ftp_streams.h"

namespace fs = boost::filesystem;

namespace norvik {
namespace {

using kmxtest::BinaryContent;
using kmxtest::CapturedLog;
using kmxtest::FtpServer;
using kmxtest::FtpServerKind;
using kmxtest::ReadFile;
using kmxtest::ScratchDir;
using kmxtest::TempDirConfig;
using kmxtest::WriteFile;

// Only failures of TLS itself make a storage's opening fail and keep a
// directory probe from answering "missing".
TEST(FtpTlsFailureTest, TlsCodesOnly) {
  for (int code : {CURLE_SSL_CONNECT_ERROR, CURLE_PEER_FAILED_VERIFICATION,
                   CURLE_USE_SSL_FAILED, CURLE_SSL_CACERT_BADFILE,
                   CURLE_SSL_CERTPROBLEM}) {
    EXPECT_TRUE(IsTlsFailure(code)) << code;
  }
  for (int code : {CURLE_OK, CURLE_COULDNT_CONNECT, CURLE_LOGIN_DENIED,
                   CURLE_REMOTE_ACCESS_DENIED, CURLE_OPERATION_TIMEDOUT,
                   CURLE_QUOTE_ERROR, CURLE_FTP_COULDNT_RETR_FILE}) {
    EXPECT_FALSE(IsTlsFailure(code)) << code;
  }
}

// ------------------------------------------------------------- URL parts

TEST(FtpUrlTest, ShortFileName) {
  EXPECT_EQ("file.tar",
            tFtpConnection::GetShortFileName("ftp://h/dir/file.tar"));
  EXPECT_EQ("", tFtpConnection::GetShortFileName("ftp://h/dir/"));
  EXPECT_EQ("x", tFtpConnection::GetShortFileName("ftp://h/d//x"));
  for (const char* bad : {"", "no-slash"}) {
    try {
      tFtpConnection::GetShortFileName(bad);
      ADD_FAILURE() << bad;
    } catch (const Exc<&tFtpConnection::InvalidPath>& e) {
      EXPECT_EQ(std::string("Invalid path: ") + bad, e.what());
    }
  }
}

TEST(FtpUrlTest, FileName) {
  EXPECT_EQ("/a/b", tFtpConnection::GetFileName("ftp://host/a/b"));
  EXPECT_EQ("/a", tFtpConnection::GetFileName("ftp://host//a"));
  EXPECT_EQ("", tFtpConnection::GetFileName("ftp://host/"));
  EXPECT_EQ("/dumps//x", tFtpConnection::GetFileName("ftp://h:21/dumps//x"));
  for (const char* bad : {"host/a", "ftp://host"}) {
    EXPECT_THROW(tFtpConnection::GetFileName(bad),
                 Exc<&tFtpConnection::InvalidPath>)
        << bad;
  }
}

TEST(FtpConnectionTest, InitKeepsTheCredentialsForTheNextAction) {
  tFtpConnection c(true, 0);
  c.Init("ftp://h/dumps//x", "john", "p@s/s%");
  EXPECT_EQ("ftp://h/dumps//x", c.url());
  EXPECT_EQ("john:p@s/s%", c.credentials());
  EXPECT_FALSE(c.credentialsInUrl());
  EXPECT_EQ("", c.urlWithAuth());

  c.Init("ftp://h/dumps//y", "dom:john", "p@s/s%");
  EXPECT_TRUE(c.credentialsInUrl());
  EXPECT_EQ("ftp://dom%3Ajohn:p%40s%2Fs%25@h/dumps//y", c.urlWithAuth());

  c.Init("ftp://h/z", "", "unused");
  EXPECT_FALSE(c.credentialsInUrl());
  EXPECT_EQ("", c.urlWithAuth());
}

TEST(FtpConnectionTest, TimeoutZeroMeansSixHundredThousandSeconds) {
  EXPECT_EQ(600000u, tFtpConnection(true, 0).timeout());
  EXPECT_EQ(30u, tFtpConnection(false, 30).timeout());
}

// ------------------------------------------------------------------ Split

TEST(FtpSplitTest, NamesSplitAcrossChunksComeOutWhole) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> names;
  } cases[] = {
      {{"a.tar\r\nb.x", "ml\r\n"}, {"a.tar", "b.xml"}},
      {{"a.tar\r", "\nb.xml\n"}, {"a.tar", "b.xml"}},
      {{"\r\n\r\n", "a", "", "b\n\n"}, {"ab"}},
      {{"one two\n", "three"}, {"one two", "three\n"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const std::string& chunk : c.chunks) {
      tFtpConnection::Split(chunk, names, "\n\r");
    }
    EXPECT_EQ(c.names, names);
  }
}

TEST(FtpSplitTest, ListingReadConsumesTheWholeChunk) {
  std::vector<std::string> names;
  char chunk1[] = "backup_1.tar\r\nback";
  char chunk2[] = "up_2.tar\r\n";
  EXPECT_EQ(18u, tFtpConnection::ListingRead(chunk1, 1, 18, &names));
  EXPECT_EQ(10u, tFtpConnection::ListingRead(chunk2, 1, 10, &names));
  EXPECT_EQ((std::vector<std::string>{"backup_1.tar", "backup_2.tar"}), names);
}

// ---------------------------------------------------------- data callbacks

TEST(FtpCallbackTest, FileWriteReportsAWriteError) {
  CapturedLog log(true);
  ScratchDir dir;
  WriteFile(dir / "ro", "x");
  char data[] = "abc";
  std::FILE* good = std::fopen((dir / "out").c_str(), "wb");
  ASSERT_NE(nullptr, good);
  EXPECT_EQ(3u, tFtpConnection::FileWrite(data, 1, 3, good));
  std::fclose(good);
  EXPECT_EQ("abc", ReadFile(dir / "out"));

  std::FILE* readOnly = std::fopen((dir / "ro").c_str(), "rb");
  ASSERT_NE(nullptr, readOnly);
  EXPECT_EQ(0u, tFtpConnection::FileWrite(data, 1, 3, readOnly));
  std::fclose(readOnly);
  EXPECT_TRUE(log.Contains("Error: Unable to write file: ")) << log.All();
}

TEST(FtpCallbackTest, FileReadAbortsOnAReadError) {
  CapturedLog log(true);
  ScratchDir dir;
  WriteFile(dir / "in", "hello");
  char buffer[16];
  std::FILE* in = std::fopen((dir / "in").c_str(), "rb");
  ASSERT_NE(nullptr, in);
  EXPECT_EQ(5u, tFtpConnection::FileRead(buffer, 1, sizeof buffer, in));
  EXPECT_EQ(0u, tFtpConnection::FileRead(buffer, 1, sizeof buffer, in));
  std::fclose(in);

  // A directory opens for reading but cannot be read.
  std::FILE* dirFile = std::fopen(dir.path().c_str(), "rb");
  ASSERT_NE(nullptr, dirFile);
  EXPECT_EQ(static_cast<size_t>(CURL_READFUNC_ABORT),
            tFtpConnection::FileRead(buffer, 1, sizeof buffer, dirFile));
  std::fclose(dirFile);
  EXPECT_TRUE(log.Contains("Error: Unable to read file: ")) << log.All();
}

TEST(FtpCheckTest, NonZeroCodeThrowsWithCodeMessageAndPlace) {
  CapturedLog log(true);
  tFtpConnection connection(true, 0);
  EXPECT_NO_THROW(connection.CheckCurlRes(0, "f()", "x.cpp", 1));
  try {
    connection.CheckCurlRes(CURLE_LOGIN_DENIED, "void g()", "y.cpp", 42);
    FAIL() << "no exception";
  } catch (const CurlException& e) {
    EXPECT_EQ(CURLE_LOGIN_DENIED, e.status());
    const std::string message = curl_easy_strerror(CURLE_LOGIN_DENIED);
    EXPECT_EQ("Curl error: " + message, std::string(e.what()));
    EXPECT_EQ("void g()", e.tagged().context());
    EXPECT_EQ("y.cpp", e.tagged().file());
    EXPECT_EQ(42, e.tagged().line());
    EXPECT_EQ(TransportStatusAccessDenied, GetTransportStatus(e));
    EXPECT_TRUE(log.HasLine("Curl error (67) : " + message)) << log.All();
  }
}

// ------------------------------------------------------ against a server

using ServerCase = kmxtest::FtpServerCase;

// Each test works in a fresh directory of the server's home; URLs are built
// the way the transport builds them: base + "//" + relative path.
class FtpServerTest : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    server_ = kmxtest::RequireSharedFtpServer(GetParam().kind);
    if (!server_) return;
    static int counter = 0;
    dirName_ = "c" + std::to_string(++counter);
    fs::create_directories(Disk(""));
  }
  void TearDown() override {
    if (server_) {
      boost::system::error_code ec;
      fs::remove_all(Disk(""), ec);
    }
  }
  std::string Disk(const std::string& rel) const {
    return server_->home() + "/" + dirName_ + "/" + rel;
  }
  std::string Full(const std::string& rel) const {
    return server_->Url(dirName_) + "//" + rel;
  }
  std::unique_ptr<tFtpConnection> Connect() const {
    return std::make_unique<tFtpConnection>(GetParam().passive, 60);
  }
  void Point(tFtpConnection& c, const std::string& rel) const {
    c.Init(Full(rel), server_->user(), server_->password());
  }

  FtpServer* server_ = nullptr;
  std::string dirName_;
  TempDirConfig temp_;
};

TEST_P(FtpServerTest, UploadListDownloadAndDelete) {
  const std::string content = BinaryContent(30000);
  WriteFile(temp_.path() + "/up.bin", content);
  WriteFile(Disk("dir/b.txt"), "bee");
  fs::create_directories(Disk("dir/sub dir"));
  auto c = Connect();

  Point(*c, "dir/a.bin");
  c->UploadFile(temp_.path() + "/up.bin");
  EXPECT_EQ(content, ReadFile(Disk("dir/a.bin")));

  std::vector<std::string> names{"kept"};
  Point(*c, "dir");
  c->List(names);
  EXPECT_EQ(Full("dir") + "/", c->url());
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ((std::vector<std::string>{"kept", "a.bin", "b.txt", "sub dir"}),
            names);

  std::vector<FtpFileInfo> entries;
  Point(*c, "dir");
  c->ListEx(entries);
  std::map<std::string, kmxrepo_int64_t> sizes;
  for (const FtpFileInfo& e : entries) sizes[e.name] = e.size;
  EXPECT_EQ(
      (std::map<std::string, kmxrepo_int64_t>{{"a.bin", 30000}, {"b.txt", 3}}),
      sizes);

  Point(*c, "dir/a.bin");
  c->DownloadFile(temp_.path() + "/down.bin");
  EXPECT_EQ(content, ReadFile(temp_.path() + "/down.bin"));

  Point(*c, "dir/a.bin");
  c->DeleteFile_();
  EXPECT_FALSE(fs::exists(Disk("dir/a.bin")));
  EXPECT_TRUE(fs::exists(Disk("dir/b.txt")));
}

TEST_P(FtpServerTest, DirectoryCommandsActInTheTargetsParent) {
  // A fresh connection starts in the login directory.
  auto fresh = Connect();
  Point(*fresh, "x");
  fresh->CreateDir();
  EXPECT_TRUE(fs::is_directory(Disk("x")));
  EXPECT_FALSE(fs::exists(server_->home() + "/x"));

  // A reused connection was left in the directory of its last action.
  auto c = Connect();
  Point(*c, "x");
  std::vector<std::string> names;
  c->List(names);
  Point(*c, "y");
  c->CreateDir();
  Point(*c, "x/inner");
  c->CreateDir();
  EXPECT_TRUE(fs::is_directory(Disk("y")));
  EXPECT_TRUE(fs::is_directory(Disk("x/inner")));
  EXPECT_FALSE(fs::exists(Disk("x/y")));

  Point(*c, "x/inner");
  c->DeleteDir();
  EXPECT_FALSE(fs::exists(Disk("x/inner")));
  EXPECT_TRUE(fs::is_directory(Disk("x")));
}

TEST_P(FtpServerTest, DirectoryCommandFailuresCarryTheQuoteError) {
  WriteFile(Disk("full/f.txt"), "f");
  auto c = Connect();
  struct Case {
    const char* path;
    bool create;
    int code;
  } cases[] = {
      {"full", true, CURLE_QUOTE_ERROR},                // exists
      {"full", false, CURLE_QUOTE_ERROR},               // not empty
      {"missing", false, CURLE_QUOTE_ERROR},            // nothing there
      {"no/parent", true, CURLE_REMOTE_ACCESS_DENIED},  // no parent
  };
  for (const Case& k : cases) {
    Point(*c, k.path);
    try {
      k.create ? c->CreateDir() : c->DeleteDir();
      ADD_FAILURE() << k.path;
    } catch (const CurlException& e) {
      EXPECT_EQ(k.code, e.status()) << k.path;
    }
  }
  EXPECT_EQ("f", ReadFile(Disk("full/f.txt")));
}

TEST_P(FtpServerTest, IsDirExistOnFreshAndReusedConnections) {
  fs::create_directories(Disk("d/e/f"));
  fs::create_directories(Disk("d/empty"));
  WriteFile(Disk("d/file.txt"), "x");
  struct Case {
    const char* path;
    bool exists;
  } cases[] = {{"d/e", true},        {"d/e/f/", true},      {"d/empty", true},
               {"d/missing", false}, {"d/file.txt", false}, {"", true}};
  for (const Case& k : cases) {
    auto fresh = Connect();
    Point(*fresh, k.path);
    EXPECT_EQ(k.exists, fresh->IsDirExist()) << "fresh: " << k.path;
  }
  auto reused = Connect();
  for (const Case& k : cases) {
    Point(*reused, k.path);
    EXPECT_EQ(k.exists, reused->IsDirExist()) << "reused: " << k.path;
  }
}

TEST_P(FtpServerTest, FailuresCarryTheLibcurlCode) {
  auto c = Connect();
  c->Init(Full(""), server_->user(), "wrong password");
  std::vector<std::string> names;
  try {
    c->List(names);
    FAIL() << "login with a wrong password succeeded";
  } catch (const CurlException& e) {
    EXPECT_EQ(CURLE_LOGIN_DENIED, e.status());
  }

  Point(*c, "missing.tar");
  EXPECT_THROW(c->DownloadFile(temp_.path() + "/m"), CurlException);
  Point(*c, "nodir");
  try {
    c->List(names);
    FAIL() << "listing of a missing directory succeeded";
  } catch (const CurlException& e) {
    EXPECT_EQ(CURLE_REMOTE_ACCESS_DENIED, e.status());
  }
  Point(*c, "missing.tar");
  EXPECT_THROW(c->DeleteFile_(), CurlException);
  EXPECT_TRUE(names.empty());
}

TEST_P(FtpServerTest, LocalFileProblems) {
  auto c = Connect();
  Point(*c, "a.bin");
  try {
    c->UploadFile(temp_.path() + "/missing");
    FAIL() << "no exception";
  } catch (const Exc<&tFtpConnection::FileOpenError>& e) {
    EXPECT_EQ("Unable to open file " + temp_.path() + "/missing: for read",
              std::string(e.what()));
  }
  WriteFile(Disk("here.txt"), "x");
  Point(*c, "here.txt");
  try {
    c->DownloadFile(temp_.path() + "/no/such/dir/file");
    FAIL() << "no exception";
  } catch (const Exc<&tFtpConnection::FileOpenError>& e) {
    EXPECT_EQ(
        "Unable to open file " + temp_.path() + "/no/such/dir/file: for write",
        std::string(e.what()));
  }
  // Unreadable local data must not end as a complete-looking upload.
  Point(*c, "dir-as-file");
  EXPECT_THROW(c->UploadFile(temp_.path()), CurlException);
}

TEST_P(FtpServerTest, TraceGoesToTheDebugLogWithoutThePassword) {
  CapturedLog log(true);
  std::string tracePath;
  {
    auto c = Connect();
    std::vector<std::string> names;
    Point(*c, "");
    c->List(names);
    tracePath = c->traceFilePath();
    ASSERT_FALSE(tracePath.empty());
  }
  EXPECT_TRUE(log.HasLine("Curl output :")) << log.All();
  EXPECT_TRUE(log.HasLine("> USER " + server_->user())) << log.All();
  EXPECT_TRUE(log.HasLine("> PASS ****")) << log.All();
  EXPECT_FALSE(log.Contains(server_->password())) << log.All();
  if (GetParam().passive) {
    EXPECT_TRUE(log.HasLine("> PASV")) << log.All();
    EXPECT_FALSE(log.Contains("> EPSV")) << log.All();
  } else {
    EXPECT_TRUE(log.Contains("> PORT ")) << log.All();
    EXPECT_FALSE(log.Contains("> EPRT")) << log.All();
  }
  EXPECT_TRUE(log.HasLine("Ftp list dir"));
  EXPECT_TRUE(log.HasLine("End ftp list dir"));
  EXPECT_FALSE(fs::exists(tracePath));
}

// The commands the connection sent, as its trace in the debug log shows
// them ("> CMD args").
std::vector<std::string> SentCommands(const CapturedLog& log) {
  std::vector<std::string> sent;
  for (const std::string& line : log.lines) {
    if (line.compare(0, 2, "> ") == 0) sent.push_back(line.substr(2));
  }
  return sent;
}

std::vector<std::string> WithVerb(const std::vector<std::string>& sent,
                                  const std::string& verb) {
  std::vector<std::string> found;
  for (const std::string& command : sent) {
    if (command == verb || command.compare(0, verb.size() + 1, verb + " ") == 0)
      found.push_back(command);
  }
  return found;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

std::vector<std::string> SortedNames(const FtpListing& listing) {
  std::vector<std::string> names;
  for (const FtpFileInfo& e : listing.entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// vsftpd does not know MLSD; every other server of the suite does.
bool KnowsMlsd(FtpServerKind kind) {
  return kind != FtpServerKind::kVsftpd && kind != FtpServerKind::kVsftpdDots;
}

// The argument of each MLSD sent: an absolute path without a last "/"
// (the test URLs join base and relative path with "//", which the
// servers read as one "/").
void ExpectMlsdPaths(const std::vector<std::string>& sent,
                     const std::vector<std::string>& endings) {
  const std::vector<std::string> mlsd = WithVerb(sent, "MLSD");
  ASSERT_EQ(endings.size(), mlsd.size()) << Joined(sent);
  for (size_t i = 0; i < mlsd.size(); ++i) {
    std::string path;
    for (char ch : mlsd[i].substr(5)) {
      if (ch != '/' || path.empty() || path.back() != '/') path += ch;
    }
    EXPECT_EQ('/', path[0]) << mlsd[i];
    EXPECT_NE('/', path.back()) << mlsd[i];
    ASSERT_GE(path.size(), endings[i].size()) << mlsd[i];
    EXPECT_EQ(endings[i], path.substr(path.size() - endings[i].size()))
        << mlsd[i];
  }
}

// Only listings of a server without MLSD change directory; file and
// directory commands, transfers and MLSD name the full path. Without MLSD
// the connection is where its last listing left it, so going back there
// costs nothing, MLSD is asked once per connection, and no command
// resolves a name in another directory.
TEST_P(FtpServerTest, OnlyListingsChangeDirectory) {
  const bool mlsd = KnowsMlsd(GetParam().kind);
  const std::string content = BinaryContent(70000);
  WriteFile(temp_.path() + "/up.bin", "uploaded");
  WriteFile(Disk("a/x y#1%.bin"), content);
  WriteFile(Disk("a/old.bin"), "old");
  WriteFile(Disk("b/in b.txt"), "b");
  fs::create_directories(Disk("a/gone"));
  CapturedLog log(true);
  auto c = Connect();

  FtpListing first;
  Point(*c, "a");
  c->ListAll(first);
  EXPECT_EQ((std::vector<std::string>{"gone", "old.bin", "x y#1%.bin"}),
            SortedNames(first));
  const std::vector<std::string> cwds = WithVerb(SentCommands(log), "CWD");
  if (mlsd) {
    EXPECT_TRUE(cwds.empty()) << Joined(SentCommands(log));
  } else {
    // The first action already changes into the absolute path, once.
    ASSERT_EQ(1u, cwds.size()) << Joined(SentCommands(log));
    EXPECT_EQ('/', cwds[0][4]) << cwds[0];
  }
  ExpectMlsdPaths(SentCommands(log), {"/" + dirName_ + "/a"});

  Point(*c, "a/x y#1%.bin");
  c->DownloadFile(temp_.path() + "/down.bin");
  EXPECT_EQ(content, ReadFile(temp_.path() + "/down.bin"));
  Point(*c, "b/new.bin");
  c->UploadFile(temp_.path() + "/up.bin");
  EXPECT_EQ("uploaded", ReadFile(Disk("b/new.bin")));
  kmxrepo_int64_t size = -1;
  long time = -1;
  Point(*c, "a/old.bin");
  EXPECT_TRUE(c->StatFile(size, time));
  EXPECT_EQ(3, size);
  Point(*c, "b/in b.txt");
  c->DeleteFile_();
  EXPECT_FALSE(fs::exists(Disk("b/in b.txt")));
  Point(*c, "a/gone");
  c->DeleteDir();
  EXPECT_FALSE(fs::exists(Disk("a/gone")));
  Point(*c, "b/made");
  c->CreateDir();
  EXPECT_TRUE(fs::is_directory(Disk("b/made")));

  FtpListing again;
  Point(*c, "a");
  c->ListAll(again);
  EXPECT_EQ((std::vector<std::string>{"old.bin", "x y#1%.bin"}),
            SortedNames(again));
  const std::vector<std::string> sent = SentCommands(log);
  EXPECT_EQ(mlsd ? 0u : 1u, WithVerb(sent, "CWD").size()) << Joined(sent);
  for (const char* verb : {"RETR", "STOR", "DELE", "RMD", "MKD"}) {
    const std::vector<std::string> found = WithVerb(sent, verb);
    ASSERT_EQ(1u, found.size()) << verb << "\n" << Joined(sent);
    EXPECT_EQ('/', found[0][std::string(verb).size() + 1]) << found[0];
  }
  EXPECT_TRUE(WithVerb(sent, "REST").empty()) << Joined(sent);
  EXPECT_EQ(1u, WithVerb(sent, "SIZE").size()) << Joined(sent);

  FtpListing other;
  Point(*c, "b");
  c->ListAll(other);
  EXPECT_EQ((std::vector<std::string>{"made", "new.bin"}), SortedNames(other));
  if (mlsd) {
    EXPECT_TRUE(WithVerb(SentCommands(log), "CWD").empty());
    ExpectMlsdPaths(
        SentCommands(log),
        {"/" + dirName_ + "/a", "/" + dirName_ + "/a", "/" + dirName_ + "/b"});
  } else {
    ExpectMlsdPaths(SentCommands(log), {"/" + dirName_ + "/a"});
  }
}

// MLSD names the directory whatever its name holds; a directory MLSD
// cannot list (missing, a file) fails as a listing always has, and does not
// keep MLSD from the next listing.
TEST_P(FtpServerTest, MlsdListingsOfAwkwardNamesAndRefusals) {
  const bool mlsd = KnowsMlsd(GetParam().kind);
  const std::string awkward = "d i#r%;x";
  WriteFile(Disk(awkward + "/f 1;2.tar"), "12345");
  fs::create_directories(Disk(awkward + "/sub dir"));
  WriteFile(Disk("file.txt"), "f");
  CapturedLog log(true);
  auto c = Connect();

  for (const char* refused : {"nodir", "file.txt"}) {
    Point(*c, refused);
    FtpListing none;
    try {
      c->ListAll(none);
      FAIL() << "listing of " << refused << " succeeded";
    } catch (const CurlException& e) {
      EXPECT_EQ(CURLE_REMOTE_ACCESS_DENIED, e.status()) << refused;
    }
  }
  FtpListing listing;
  Point(*c, awkward);
  c->ListAll(listing);
  ASSERT_EQ(2u, listing.entries.size());
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FtpFileInfo& a, const FtpFileInfo& b) {
              return a.name < b.name;
            });
  EXPECT_EQ("f 1;2.tar", listing.entries[0].name);
  EXPECT_EQ(5, listing.entries[0].size);
  EXPECT_FALSE(listing.entries[0].directory);
  EXPECT_EQ("sub dir", listing.entries[1].name);
  EXPECT_TRUE(listing.entries[1].directory);
  EXPECT_TRUE(listing.complete);

  const std::vector<std::string> sent = SentCommands(log);
  if (mlsd) {
    // Each refused MLSD was followed by the old way for that directory.
    EXPECT_EQ(2u, WithVerb(sent, "CWD").size()) << Joined(sent);
    ExpectMlsdPaths(sent,
                    {"/" + dirName_ + "/nodir", "/" + dirName_ + "/file.txt",
                     "/" + dirName_ + "/" + awkward});
  } else {
    ExpectMlsdPaths(sent, {"/" + dirName_ + "/nodir"});
  }
}

// Whether a listing shows dot files, as the probe for a hidden ".discovered"
// relies on: proftpd and pure-ftpd list them in MLSD even where their
// packaged configuration hides them from LIST, vsftpd (no MLSD) in LIST -a;
// the pyftpdlib variant hides them from every listing. The directory's own
// entries in pure-ftpd's MLSD reply are no sign of dot files.
TEST_P(FtpServerTest, ListingsShowDotFilesAsTheServerDoes) {
  const FtpServerKind kind = GetParam().kind;
  const bool hidden = kind == FtpServerKind::kPyHiddenDots;
  WriteFile(Disk("with/.discovered/item"), "");
  WriteFile(Disk("with/f.tar"), "f");
  WriteFile(Disk("without/f.tar"), "f");
  auto c = Connect();
  FtpListing with;
  Point(*c, "with");
  c->ListAll(with);
  EXPECT_EQ(!hidden, with.showsHidden);
  const std::vector<std::string> expected =
      hidden ? std::vector<std::string>{"f.tar"}
             : std::vector<std::string>{".discovered", "f.tar"};
  EXPECT_EQ(expected, SortedNames(with));
  if (KnowsMlsd(kind)) {
    FtpListing without;
    Point(*c, "without");
    c->ListAll(without);
    EXPECT_FALSE(without.showsHidden);
    EXPECT_EQ(std::vector<std::string>{"f.tar"}, SortedNames(without));
  }
}

// A transfer the server refuses fails with the code libcurl gives when it
// finds the directory or the file missing on its way, whether or not it
// changed into the directory first.
TEST_P(FtpServerTest, RefusedTransfersKeepTheirCodes) {
  WriteFile(temp_.path() + "/up.bin", "up");
  fs::create_directories(Disk("d"));
  struct Case {
    const char* path;
    bool upload;
    int code;
  } cases[] = {
      {"nodir/f.bin", false, CURLE_REMOTE_ACCESS_DENIED},
      {"nodir/f.bin", true, CURLE_REMOTE_ACCESS_DENIED},
      {"d/missing.bin", false, CURLE_REMOTE_FILE_NOT_FOUND},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    Point(*c, k.path);
    try {
      if (k.upload) {
        c->UploadFile(temp_.path() + "/up.bin");
      } else {
        c->DownloadFile(temp_.path() + "/down.bin");
      }
      ADD_FAILURE() << k.path;
    } catch (const CurlException& e) {
      EXPECT_EQ(k.code, e.status()) << k.path << (k.upload ? " up" : " down");
    }
  }
  // The connection still answers each command with its own reply.
  WriteFile(Disk("d/there.txt"), "there");
  Point(*c, "d/there.txt");
  c->DownloadFile(temp_.path() + "/down.bin");
  EXPECT_EQ("there", ReadFile(temp_.path() + "/down.bin"));
}

// The full path goes into the commands as it is: names with spaces (at
// either end too), "#" and "%" reach the file they name.
TEST_P(FtpServerTest, FullPathsKeepEveryByteOfTheNames) {
  WriteFile(temp_.path() + "/up.bin", "unusual");
  const char* const names[] = {" lead", "trail ", "a b#1%25.tgz", "%"};
  // pure-ftpd cuts the spaces at the end of every command line it reads,
  // whatever form the path takes: no client can name such a file there.
  const bool trimsLineEnds = GetParam().kind == FtpServerKind::kPureFtpd ||
                             GetParam().kind == FtpServerKind::kPureFtpdDots;
  auto c = Connect();
  for (const char* name : names) {
    if (trimsLineEnds && std::string(name).back() == ' ') continue;
    const std::string dir = std::string("odd ") + name;
    const std::string file = dir + "/" + name;
    Point(*c, dir);
    c->CreateDir();
    ASSERT_TRUE(fs::is_directory(Disk(dir))) << "[" << dir << "]";
    Point(*c, file);
    c->UploadFile(temp_.path() + "/up.bin");
    EXPECT_EQ("unusual", ReadFile(Disk(file))) << "[" << file << "]";
    kmxrepo_int64_t size = -1;
    long time = -1;
    Point(*c, file);
    EXPECT_TRUE(c->StatFile(size, time)) << "[" << file << "]";
    EXPECT_EQ(7, size) << "[" << file << "]";
    Point(*c, file);
    c->DownloadFile(temp_.path() + "/down.bin");
    EXPECT_EQ("unusual", ReadFile(temp_.path() + "/down.bin"));
    Point(*c, file);
    c->DeleteFile_();
    EXPECT_FALSE(fs::exists(Disk(file))) << "[" << file << "]";
    Point(*c, dir);
    c->DeleteDir();
    EXPECT_FALSE(fs::exists(Disk(dir))) << "[" << dir << "]";
  }
}

// A fresh connection whose first action is a file command changes no
// directory at all.
TEST_P(FtpServerTest, FirstActionCommandChangesNoDirectory) {
  WriteFile(Disk("d/f.txt"), "f");
  CapturedLog log(true);
  auto c = Connect();
  Point(*c, "d/f.txt");
  c->DeleteFile_();
  EXPECT_FALSE(fs::exists(Disk("d/f.txt")));
  EXPECT_TRUE(WithVerb(SentCommands(log), "CWD").empty())
      << Joined(SentCommands(log));
}

// SIZE tells a file from anything else in binary type only on some servers
// (pyftpdlib and proftpd refuse it in ASCII type): StatFile answers the
// same whichever type the last action left the connection in.
TEST_P(FtpServerTest, StatFileInEitherTransferType) {
  const long stamp = 1291390200;  // 2010-12-03 15:30:00 UTC
  WriteFile(Disk("s/file 1.bin"), BinaryContent(1234));
  fs::last_write_time(Disk("s/file 1.bin"), stamp);
  WriteFile(Disk("s/empty"), "");
  fs::last_write_time(Disk("s/empty"), stamp);
  fs::create_directories(Disk("s/sub"));
  struct Case {
    const char* path;
    bool file;
    kmxrepo_int64_t size;
  } cases[] = {
      {"s/file 1.bin", true, 1234}, {"s/empty", true, 0},
      {"s/sub", false, -1},         {"s/missing", false, -1},
      {"nodir/missing", false, -1},
  };
  for (const bool binaryFirst : {false, true}) {
    for (const Case& k : cases) {
      auto c = Connect();
      if (binaryFirst) {
        Point(*c, "s/empty");
        c->DownloadFile(temp_.path() + "/e");
      } else {
        FtpListing listing;
        Point(*c, "s");
        c->ListAll(listing);
      }
      kmxrepo_int64_t size = 7;
      long time = 7;
      Point(*c, k.path);
      EXPECT_EQ(k.file, c->StatFile(size, time))
          << k.path << (binaryFirst ? " after a download" : " after a listing");
      EXPECT_EQ(k.size, size) << k.path;
      EXPECT_EQ(k.file ? stamp : -1, time) << k.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpServerTest,
                         ::testing::ValuesIn(kmxtest::AllFtpServerCases()),
                         kmxtest::FtpServerCaseName);

// ------------------------------------------------------ FTP over TLS

// Opening a TLS session is the login alone, and the first action after it
// changes into its directory once.
TEST(FtpTlsSessionTest, OpeningIsTheLoginAloneAndTheFirstActionOneCwd) {
  FtpServer* server =
      kmxtest::RequireSharedFtpServer(FtpServerKind::kVsftpdTls);
  if (!server) return;
  TempDirConfig temp;
  WriteFile(server->home() + "/tls session/f.txt", "f");
  CapturedLog log(true);
  tFtpConnection c(true, 60);
  FtpTlsSettings tls;
  tls.mode = FtpTlsMode::kExplicit;
  tls.caFile = server->certificate().certFile;
  c.SetTls(tls);
  c.OpenTlsSession(server->Url() + "/", server->user(), server->password());
  std::vector<std::string> sent = SentCommands(log);
  EXPECT_TRUE(WithVerb(sent, "CWD").empty()) << Joined(sent);
  EXPECT_EQ(1u, WithVerb(sent, "PASS").size()) << Joined(sent);

  c.Init(server->Url() + "/tls session", server->user(), server->password());
  FtpListing listing;
  c.ListAll(listing);
  EXPECT_EQ(std::vector<std::string>{"f.txt"}, SortedNames(listing));
  sent = SentCommands(log);
  EXPECT_EQ(1u, WithVerb(sent, "CWD").size()) << Joined(sent);
  EXPECT_EQ(1u, WithVerb(sent, "PASS").size()) << Joined(sent);
  fs::remove_all(server->home() + "/tls session");
}

// ---------------------------------------------- credentials on the wire

class FtpCredentialsTest : public ::testing::Test {
 protected:
  TempDirConfig temp_;
};

TEST_F(FtpCredentialsTest, LoginWithColonTravelsEncodedInTheUrl) {
  kmxtest::PyFtpServer server(kmxtest::PyFtpServer::kUnixListing, "dom:john",
                              "pa:ss@w/rd%");
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  WriteFile(server.home() + "/a.txt", "a");
  CapturedLog log(true);
  {
    tFtpConnection c(true, 0);
    c.Init(server.Url() + "//", server.user(), server.password());
    EXPECT_TRUE(c.credentialsInUrl());
    EXPECT_EQ("ftp://dom%3Ajohn:pa%3Ass%40w%2Frd%25@127.0.0.1:" +
                  std::to_string(server.port()) + "//",
              c.urlWithAuth());
    std::vector<std::string> names;
    c.List(names);
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, names);
    c.Init(server.Url() + "//made", server.user(), server.password());
    c.CreateDir();
    EXPECT_TRUE(fs::is_directory(server.home() + "/made"));
  }
  // What follows a colon in the login may be a password typed into the
  // address: the trace masks it as the Init log line does.
  EXPECT_TRUE(log.HasLine("> USER dom:****")) << log.All();
  EXPECT_FALSE(log.Contains("pa:ss@w/rd%")) << log.All();
  EXPECT_FALSE(log.Contains("pa%3Ass%40w%2Frd%25")) << log.All();
}

TEST_F(FtpCredentialsTest, EmptyLoginIsAnonymousWhateverThePassword) {
  FtpServer* server = kmxtest::RequireSharedFtpServer(FtpServerKind::kPyUnix);
  if (!server) return;
  CapturedLog log(true);
  {
    tFtpConnection c(true, 0);
    c.Init(server->Url() + "//", "", "not-sent");
    std::vector<std::string> names;
    // The server has no anonymous account.
    EXPECT_THROW(c.List(names), CurlException);
  }
  EXPECT_TRUE(log.HasLine("> USER anonymous")) << log.All();
  EXPECT_FALSE(log.Contains("not-sent")) << log.All();
}

TEST_F(FtpCredentialsTest, NoTraceFileOutsideDebugMode) {
  FtpServer* server = kmxtest::RequireSharedFtpServer(FtpServerKind::kPyUnix);
  if (!server) return;
  CapturedLog log;
  tFtpConnection c(true, 0);
  c.Init(server->Url() + "//", server->user(), server->password());
  std::vector<std::string> names;
  c.List(names);
  EXPECT_TRUE(c.traceFilePath().empty());
  EXPECT_FALSE(log.HasLine("Curl output :"));
  EXPECT_TRUE(temp_.Empty());
}

// ------------------------------------------------------------------ streams

class FtpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = kmxtest::RequireSharedFtpServer(FtpServerKind::kPyUnix);
    if (!server_) return;
  }
  std::string Url(const std::string& rel) const {
    return server_->Url() + "//" + rel;
  }
  template <class Stream>
  std::unique_ptr<Stream> Make(const std::string& rel) {
    return std::make_unique<Stream>(&connection_, Url(rel), server_->user(),
                                    server_->password());
  }
  std::string Disk(const std::string& rel) const {
    return server_->home() + "/" + rel;
  }

  FtpServer* server_ = nullptr;
  TempDirConfig temp_;
  tFtpConnection connection_{true, 0};
};

TEST_F(FtpStreamTest, WriteStreamUploadsOnCloseOnly) {
  const std::string content = BinaryContent(50000);
  auto out = Make<tFtpOutStream>("stream_up.bin");
  out->open();
  ASSERT_TRUE(out->is_open());
  out->write(content.data(), content.size());
  EXPECT_FALSE(fs::exists(Disk("stream_up.bin")));
  out->close();
  EXPECT_FALSE(out->fail());
  EXPECT_EQ(content, ReadFile(Disk("stream_up.bin")));
  EXPECT_TRUE(temp_.Empty());
  fs::remove(Disk("stream_up.bin"));
}

TEST_F(FtpStreamTest, WriteStreamDroppedWithoutCloseUploadsNothing) {
  {
    auto out = Make<tFtpOutStream>("dropped.bin");
    out->open();
    *out << "data";
  }
  EXPECT_FALSE(fs::exists(Disk("dropped.bin")));
  EXPECT_TRUE(temp_.Empty());
}

TEST_F(FtpStreamTest, FailedUploadSetsFailbitWithoutThrowing) {
  CapturedLog log(true);
  auto out = Make<tFtpOutStream>("no/such/dir/file.bin");
  out->open();
  *out << "data";
  EXPECT_NO_THROW(out->close());
  EXPECT_TRUE(out->fail());
  EXPECT_TRUE(log.Contains("Curl error")) << log.All();
  // Only the connection's running trace capture is left.
  for (fs::directory_iterator it(temp_.path()), end; it != end; ++it) {
    EXPECT_EQ(connection_.traceFilePath(), it->path().string());
  }
}

TEST_F(FtpStreamTest, ReadStreamDownloadsOnOpen) {
  const std::string content = BinaryContent(20000);
  WriteFile(Disk("stream_down.bin"), content);
  auto in = Make<tFtpInStream>("stream_down.bin");
  in->open();
  ASSERT_TRUE(in->is_open());
  EXPECT_EQ(content, kmxtest::Slurp(*in));
  in->close();
  EXPECT_TRUE(temp_.Empty());

  auto dropped = Make<tFtpInStream>("stream_down.bin");
  dropped->open();
  dropped.reset();
  EXPECT_TRUE(temp_.Empty());
  fs::remove(Disk("stream_down.bin"));
}

TEST_F(FtpStreamTest, FailedDownloadThrowsAndLeavesNoTemporaryFile) {
  auto in = Make<tFtpInStream>("missing.bin");
  EXPECT_THROW(in->open(), CurlException);
  EXPECT_FALSE(in->is_open());
  EXPECT_TRUE(temp_.Empty());
}

}  // namespace
}  // namespace norvik
