/*
 * Tests of the FTP, FTPS and SFTP transport against shared test servers. FtpStorage gives a test a
 * fresh storage directory in a server's home, or the emptied home itself, with an initialized
 * transport, and exposes the server-side files on disk so tests can prepare and check them
 * directly. FtpEnv and FtpFactory wrap a storage for the shared conformance suite, which is
 * instantiated over every server case, the TLS cases separately. FtpTransportTest runs
 * FTP-specific checks for each server and mode. Many of its checks count lines of a captured log
 * to prove how often the server was asked something.
 */
#include "transport/ftp_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "common/panel_config.h"
#include "support/capture_log.h"
#include "support/ftp_known_faults.h"
#include "support/ftp_server.h"
#include "support/transport_conformance.h"
#include "support/transport_helpers.h"
#include "transport/local_transport.h"
#include "transport/transport_factory.h"

namespace fs = boost::filesystem;

namespace norvik {
namespace {

using kmxtest::CapturedLog;
using kmxtest::FtpServer;
using kmxtest::FtpServerKind;
using kmxtest::ReadFile;
using kmxtest::ScratchDir;
using kmxtest::TempDirConfig;
using kmxtest::TransportConformance;
using kmxtest::TransportFactory;
using kmxtest::TransportTestEnv;
using kmxtest::WriteFile;

// A storage on a shared server: a fresh directory of the server's home, or
// the home itself (emptied) when the storage is the server's root.
class FtpStorage {
 public:
  // The static counter is shared by every storage in the process, so each non-root storage gets
  // its own directory ("st1", "st2", and so on) and tests never see each other's files.
  FtpStorage(FtpServer* server, bool passive, bool atRoot) : server_(server) {
    static int counter = 0;
    if (atRoot) {
      dir_ = server->home();
      // A root storage reuses the server's home, so whatever an earlier storage left there is
      // removed first.
      Clear();
      url_ = server->Url();
    } else {
      const std::string name = "st" + std::to_string(++counter);
      dir_ = server->home() + "/" + name;
      fs::create_directories(dir_);
      url_ = server->Url(name);
    }
    // The transport comes from the factory, as for any address, and is logged in with a 60 second
    // timeout.
    transport_ = MakeTransport(url_);
    transport_->Init(server->user(), server->password(), passive, 60);
  }
  // The transport goes first, so its connection closes and its receiving directory is removed
  // before the server-side files are touched. The home is only emptied, not removed, because the
  // server keeps serving it.
  ~FtpStorage() {
    transport_.reset();
    if (dir_ == server_->home()) {
      Clear();
    } else {
      // The error_code overload keeps a failed removal from throwing out of the destructor.
      boost::system::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  tRepositoryTransport& Transport() { return *transport_; }
  const std::string& dir() const { return dir_; }
  const std::string& url() const { return url_; }
  std::string Disk(const std::string& rel) const { return dir_ + "/" + rel; }
  // Destroys the transport early, so a test can check what its destructor does (the receiving
  // directory removed, the last log lines).
  void Drop() { transport_.reset(); }

 private:
  // Removes each entry of dir_ but keeps dir_ itself.
  void Clear() {
    for (fs::directory_iterator it(dir_), end; it != end; ++it) {
      boost::system::error_code ec;
      fs::remove_all(it->path(), ec);
    }
  }

  FtpServer* server_;
  std::string dir_;
  std::string url_;
  std::unique_ptr<tRepositoryTransport> transport_;
};

// ------------------------------------------------------------ conformance

class FtpEnv : public TransportTestEnv {
 public:
  // Members are built in declaration order: the client configuration and environment are in place
  // before the storage logs in. They are destroyed in reverse, so the storage goes first.
  FtpEnv(FtpServer* server, bool passive, bool atRoot)
      : temp_(server->ClientConfigText()),
        env_(server->ClientEnv()),
        storage_(server, passive, atRoot) {}
  tRepositoryTransport& Transport() override { return storage_.Transport(); }
  std::string StorageDir() const override { return storage_.dir(); }

 private:
  TempDirConfig temp_;  // outlives the transport's receiving directory
  kmxtest::ScopedEnv env_;
  FtpStorage storage_;
};

// The lambda captures by copy, because it runs after this call has returned. It returns null with
// skipReason set when the suite must skip this case.
TransportFactory FtpFactory(const std::string& name, FtpServerKind kind,
                            bool passive, bool atRoot) {
  return {name,
          [=](std::string* skipReason) -> std::unique_ptr<TransportTestEnv> {
            bool missing = false;
            FtpServer* server =
                kmxtest::SharedFtpServer(kind, skipReason, &missing);
            // A server that is present but failed to start counts as a test failure. Only a
            // missing server (missing set) is a quiet skip.
            if (!server && !missing) {
              ADD_FAILURE() << "FTP server did not start: " << *skipReason;
            }
            if (!server) {
              *skipReason = "FTP server not available: " + *skipReason;
              return nullptr;
            }
            // A server kind with a known fault is skipped with that fault as the reason.
            const std::string fault = kmxtest::KnownFtpFault(kind);
            if (!fault.empty()) {
              *skipReason = "known fault: " + fault;
              return nullptr;
            }
            return std::make_unique<FtpEnv>(server, passive, atRoot);
          }};
}

// Every server in both modes, a storage at a server's root, the Windows
// style listing, and SFTP with a password and a key login, in a directory
// of the home and at the home itself.
std::vector<TransportFactory> FtpFactories() {
  std::vector<TransportFactory> factories;
  for (const kmxtest::FtpServerCase& c : kmxtest::AllFtpServerCases()) {
    factories.push_back(FtpFactory(c.name, c.kind, c.passive, false));
  }
  // The root-of-server storage is run once, on one server kind in active mode.
  factories.push_back(
      FtpFactory("PyftpdlibActiveAtRoot", FtpServerKind::kPyUnix, false, true));
  factories.push_back(FtpFactory("PyftpdlibWindowsListing",
                                 FtpServerKind::kPyWindows, true, false));
  for (const kmxtest::FtpServerCase& c : kmxtest::SftpServerCases()) {
    factories.push_back(FtpFactory(c.name, c.kind, c.passive, false));
  }
  factories.push_back(
      FtpFactory("SftpPasswordAtHome", FtpServerKind::kSftp, true, true));
  return factories;
}

INSTANTIATE_TEST_SUITE_P(Ftp, TransportConformance,
                         ::testing::ValuesIn(FtpFactories()),
                         TransportConformance::ParamName);

// The TLS server cases form their own instantiation, so their names stay apart from the plain
// ones.
std::vector<TransportFactory> FtpsFactories() {
  std::vector<TransportFactory> factories;
  for (const kmxtest::FtpServerCase& c : kmxtest::TlsFtpServerCases()) {
    factories.push_back(FtpFactory(c.name, c.kind, c.passive, false));
  }
  return factories;
}

INSTANTIATE_TEST_SUITE_P(Ftps, TransportConformance,
                         ::testing::ValuesIn(FtpsFactories()),
                         TransportConformance::ParamName);

// ------------------------------------------------------------ statuses

// Codes 10 to 16 are given by number: older libcurl versions used them for
// the login replies, the current one partly for other things.
TEST(FtpTransportStatusTest, LibcurlCodesMapToTransportStatuses) {
  // Each libcurl code is paired with the status the transport must report. CURLE_OK and the codes
  // with no specific status fall to TransportStatusOtherError.
  const std::map<int, TransportOperationStatus> expected = {
      {CURLE_OK, TransportStatusOtherError},
      {CURLE_COULDNT_RESOLVE_HOST, TransportStatusHostNotFound},
      {CURLE_COULDNT_CONNECT, TransportStatusConnectFailed},
      {CURLE_REMOTE_ACCESS_DENIED, TransportStatusAccessDenied},
      {10, TransportStatusLoginFailed},
      {11, TransportStatusLoginFailed},
      {12, TransportStatusUserRejected},
      {15, TransportStatusHostNotFound},
      {16, TransportStatusConnectFailed},
      {CURLE_LOGIN_DENIED, TransportStatusAccessDenied},
      {CURLE_QUOTE_ERROR, TransportStatusOtherError},
      {CURLE_REMOTE_FILE_NOT_FOUND, TransportStatusOtherError},
      {CURLE_OPERATION_TIMEDOUT, TransportStatusOtherError},
  };
  // Each code is wrapped in a CurlException and mapped back. The code is streamed into the failure
  // message, so a mismatch names it.
  for (const auto& item : expected) {
    CurlException e(item.first, KMX_PLACE);
    EXPECT_EQ(item.second, GetTransportStatus(e)) << "code " << item.first;
  }
}

// ---------------------------------------------------------------- factory

TEST(FtpTransportGetTest, FtpAddressesGetTheFtpTransport) {
  auto ftp = MakeTransport("ftp://host/dir/");
  ASSERT_NE(nullptr, dynamic_cast<tRepositoryFtp*>(ftp.get()));
  EXPECT_EQ("ftp://host/dir", ftp->GetUrl());
  EXPECT_EQ("ftp://host/dir//a/b.xml", ftp->GetFullPath("/a/b.xml"));

  // FTP over TLS: the same transport, the address kept as given.
  auto ftps = MakeTransport("ftps://host:990/dir/");
  ASSERT_NE(nullptr, dynamic_cast<tRepositoryFtp*>(ftps.get()));
  EXPECT_EQ("ftps://host:990/dir", ftps->GetUrl());
  EXPECT_EQ("ftps://host:990/dir//a.xml", ftps->GetFullPath("a.xml"));

  // The prefix test is case-sensitive.
  for (const char* other : {"FTPS://host", "SFTP://host/d", "ftpx://host"}) {
    EXPECT_EQ(nullptr,
              dynamic_cast<tRepositoryFtp*>(MakeTransport(other).get()))
        << other;
  }
  // An upper-case scheme is not an FTP address, so the factory falls back to the local transport.
  auto upper = MakeTransport("FTP://host");
  EXPECT_EQ(nullptr, dynamic_cast<tRepositoryFtp*>(upper.get()));
  EXPECT_NE(nullptr, dynamic_cast<tRepositoryLocal*>(upper.get()));
}

// Init is never called, so each operation must raise a TransportException.
TEST(FtpTransportGetTest, OperationsBeforeInitRaise) {
  tRepositoryFtp ftp("ftp://127.0.0.1/dir");
  std::vector<std::string> names;
  EXPECT_THROW(ftp.ListDir("", names), TransportException);
  EXPECT_THROW(ftp.GetFile("a"), TransportException);
  EXPECT_THROW(ftp.IsDirExist("a"), TransportException);
}

// ------------------------------------------------------ FTP specific cases

using StatusCase = kmxtest::FtpServerCase;

class FtpTransportTest : public ::testing::TestWithParam<StatusCase> {
 protected:
  // temp_ is loaded with the server's client configuration before the storage exists, so the
  // receiving directory is created under it. When no server is returned, SetUp leaves storage_
  // null.
  void SetUp() override {
    server_ = kmxtest::RequireSharedFtpServer(GetParam().kind);
    if (!server_) return;
    temp_.Load(server_->ClientConfigText());
    storage_ = std::make_unique<FtpStorage>(server_, GetParam().passive,
                                            /*atRoot=*/false);
  }
  void TearDown() override { storage_.reset(); }
  tRepositoryTransport& T() { return storage_->Transport(); }
  std::string Disk(const std::string& rel) { return storage_->Disk(rel); }

  // Returns the caught exception so a check can read its status and message. When nothing is
  // thrown, it records a failure and returns a default exception, so the test goes on.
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

  TempDirConfig temp_;
  FtpServer* server_ = nullptr;
  std::unique_ptr<FtpStorage> storage_;
};

// There are three ways to fail: a wrong password gives access denied, a host under the reserved
// ".invalid" domain cannot resolve, and a freshly found free port has nothing listening. Init does
// not raise here. Each failure shows on the first operation, ListDir, with its status and the
// "unable to list directory" prefix.
TEST_P(FtpTransportTest, ConnectionFailuresGiveTheirStatus) {
  struct Case {
    std::string url;
    std::string password;
    TransportOperationStatus status;
  } cases[] = {
      {storage_->url(), "wrong password", TransportStatusAccessDenied},
      {"ftp://no-such-host.invalid/dumps", server_->password(),
       TransportStatusHostNotFound},
      {"ftp://127.0.0.1:" + std::to_string(kmxtest::FindFreePort()) + "/d",
       server_->password(), TransportStatusConnectFailed},
  };
  for (const Case& c : cases) {
    auto t = MakeTransport(c.url);
    t->Init(server_->user(), c.password, GetParam().passive, 30);
    std::vector<std::string> names;
    TransportException e = Raised([&] { t->ListDir("", names); });
    EXPECT_EQ(c.status, e.status()) << c.url;
    EXPECT_EQ(0u,
              std::string(e.what()).find(
                  "Transport error: unable to list directory: Curl error: "))
        << e.what();
  }
}

// Existence tests, sizes and listings of one directory ask the server once.
TEST_P(FtpTransportTest, EachDirectoryIsListedOnce) {
  WriteFile(Disk("dir/file.tar"), "x");
  WriteFile(Disk("top.tar"), "y");
  fs::create_directories(Disk("dir/sub"));
  CapturedLog log(true);
  EXPECT_TRUE(T().IsExist("dir/file.tar/"));
  EXPECT_TRUE(T().IsExist("top.tar"));
  EXPECT_FALSE(T().IsExist("dir/sub"));
  EXPECT_TRUE(T().IsDirExist("dir/sub"));
  EXPECT_FALSE(T().IsExist("dir/fil"));
  EXPECT_FALSE(T().IsDirExist("dir/fil"));
  EXPECT_EQ(1, T().GetFileSize("dir/file.tar"));
  std::vector<std::string> names;
  T().ListDir("dir", names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"file.tar", "sub"}), names);
  EXPECT_EQ(2, log.Count("Ftp full list dir")) << log.All();
  EXPECT_EQ(0, log.Count("Ftp stat file")) << log.All();
  // At most the index directory, which a listing may hide, is probed.
  EXPECT_GE(1, log.Count("Ftp probe dir")) << log.All();
  // An empty path, or one of only slashes, raises instead of naming the storage root.
  for (const char* empty : {"", "///"}) {
    EXPECT_THROW(T().IsExist(empty), TransportException) << empty;
  }
}

// ".discovered", which a server may hide, is looked for where a listing
// may have hidden it: not once a listing of the server has shown dot files,
// and never inside a ".discovered" directory.
TEST_P(FtpTransportTest, HiddenIndexIsProbedOnlyWhereAListingMayHideIt) {
  // The number of probes after the first listing tells the server's behaviour. None means its
  // listing showed ".discovered" itself, so later listings need no probe. Otherwise listing
  // "other" costs exactly one more.
  WriteFile(Disk("top/.discovered/item/status_OK"), "");
  WriteFile(Disk("top/backup_info_1012031530.xml"), "x");
  WriteFile(Disk("other/file.tar"), "y");
  CapturedLog log(true);
  std::vector<std::string> names;
  T().ListDir("top", names);
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), ".discovered"));
  const long probes = log.Count("Ftp probe dir");
  const bool serverShowsDots = probes == 0;
  names.clear();
  T().ListDir("other", names);
  EXPECT_EQ((std::vector<std::string>{"file.tar"}), names);
  EXPECT_EQ(probes + (serverShowsDots ? 0 : 1), log.Count("Ftp probe dir"))
      << log.All();
  // names is not cleared between the two listings. "item" comes from ".discovered" and "status_OK"
  // from the item, and neither listing nor DeleteDir inside ".discovered" adds a probe.
  names.clear();
  T().ListDir("top/.discovered", names);
  T().ListDir("top/.discovered/item", names);
  EXPECT_EQ((std::vector<std::string>{"item", "status_OK"}), names);
  T().DeleteDir("top");
  EXPECT_FALSE(fs::exists(Disk("top")));
  EXPECT_EQ(probes + (serverShowsDots ? 0 : 1), log.Count("Ftp probe dir"))
      << log.All();
}

TEST_P(FtpTransportTest, ListDirExKeepsTheServersDateText) {
  WriteFile(Disk("d/backup_1012031530.tar"), "12345");
  fs::create_directories(Disk("d/sub"));
  std::vector<FileInfo> entries;
  T().ListDirEx("d", entries);
  // Sorting by name puts the backup file ('b') at [0] and "sub" ('s') at [1].
  ASSERT_EQ(2u, entries.size());
  std::sort(
      entries.begin(), entries.end(),
      [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  EXPECT_EQ("sub", entries[1].name);
  EXPECT_TRUE(entries[1].isDir);
  EXPECT_EQ(0, entries[1].size);
  EXPECT_FALSE(entries[0].isDir);
  EXPECT_EQ("backup_1012031530.tar", entries[0].name);
  EXPECT_EQ("d/backup_1012031530.tar", entries[0].path);
  EXPECT_EQ(5, entries[0].size);
  // The date carries no parsed time (0). Only its text, as the server sent it, is kept.
  EXPECT_EQ(0, entries[0].date.GetDateTime());
  // "Mar 15 10:20", "Mar  5  2009", the Windows "03-15-09  10:20AM" or the
  // MLSD "20100315102000" (with a fraction of a second where the server
  // sends one)
  static const boost::regex kDate(
      "[A-Z][a-z]{2} +\\d+ +(\\d+:\\d+|\\d{4})|\\d\\d-\\d\\d-\\d\\d +"
      "\\d\\d:\\d\\d[AP]M|\\d{14}(\\.\\d+)?");
  EXPECT_TRUE(boost::regex_match(entries[0].date.GetDateTimeStr(), kDate))
      << entries[0].date.GetDateTimeStr();
}

// The server file is rewritten after the first download. The second call returns the same path
// with the old content and logs that the copy already exists.
TEST_P(FtpTransportTest, GetLocalFileDownloadsOnce) {
  WriteFile(Disk("d/a.xml"), "first");
  CapturedLog log(true);
  const std::string local = T().GetLocalFile("d/a.xml");
  EXPECT_EQ(0u, local.find(T().GetReceivingDir()));
  EXPECT_EQ("first", ReadFile(local));
  WriteFile(Disk("d/a.xml"), "second");
  EXPECT_EQ(local, T().GetLocalFile("d/a.xml"));
  EXPECT_EQ("first", ReadFile(local));
  EXPECT_TRUE(log.HasLine("Local file '" + local + "' already exist"))
      << log.All();
}

// Lines of the log that begin with the text.
long CountStarting(const CapturedLog& log, const std::string& text) {
  // rfind(text, 0) == 0 is a prefix test: it matches only at the start of the line.
  return std::count_if(
      log.lines.begin(), log.lines.end(),
      [&text](const std::string& line) { return line.rfind(text, 0) == 0; });
}

// A file that the listing of its directory shows empty (a remembered
// verdict, status_OK) is read without a download, by every kind of read;
// a file whose directory was not listed, and a file with data, are
// downloaded.
TEST_P(FtpTransportTest, FilesListedEmptyAreReadWithoutADownload) {
  // "d" is listed before the capture starts, so the cache knows d/status_OK is empty. "e" is never
  // listed, so e/status_OK must still be downloaded.
  WriteFile(Disk("d/status_OK"), "");
  WriteFile(Disk("d/data.xml"), "abc");
  WriteFile(Disk("e/status_OK"), "");
  std::vector<std::string> names;
  T().ListDir("d", names);
  CapturedLog log(true);
  std::unique_ptr<irepostream> in = T().GetFile("d/status_OK");
  ASSERT_TRUE(in && in->is_open());
  EXPECT_EQ(std::string(), std::string(std::istreambuf_iterator<char>(*in),
                                       std::istreambuf_iterator<char>()));
  in->close();
  size_t received = 0;
  T().ReadFileInto("d/status_OK",
                   [&](const char*, size_t size) { received += size; });
  EXPECT_EQ(0u, received);
  const std::string local = T().GetLocalFile("d/status_OK");
  EXPECT_TRUE(fs::is_regular_file(local));
  EXPECT_EQ(0u, fs::file_size(local));
  // GetFile, ReadFileInto and GetLocalFile have all been used on the file listed empty, and none
  // of them downloaded it. The local copy exists as an empty regular file.
  EXPECT_EQ(0, CountStarting(log, "Ftp download file from")) << log.All();

  in = T().GetFile("d/data.xml");
  EXPECT_EQ("abc", std::string(std::istreambuf_iterator<char>(*in),
                               std::istreambuf_iterator<char>()));
  in = T().GetFile("e/status_OK");
  EXPECT_EQ(std::string(), std::string(std::istreambuf_iterator<char>(*in),
                                       std::istreambuf_iterator<char>()));
  // The two downloads are d/data.xml, which has data, and e/status_OK, whose directory was never
  // listed.
  EXPECT_EQ(2, CountStarting(log, "Ftp download file from")) << log.All();
}

// Asking whether a discovered item is there lists it, as its entries are
// read next: one listing answers the question, the listing of the item and
// its deletion; a missing item costs one refused attempt.
TEST_P(FtpTransportTest, DiscoveredItemsAreListedInsteadOfProbed) {
  const std::string item = "top/.discovered/backup_info_1012031530";
  WriteFile(Disk(item + "/status_OK"), "");
  WriteFile(Disk(item + "/GUID_G"), "");
  WriteFile(Disk("top/backup_info_1012031530.xml"), "x");
  CapturedLog log(true);
  // Existence is answered by listing the item. The missing item is refused once. The later ListDir
  // and DeleteDir of the item use what the cache holds, so no probe is made and only two full
  // listings happen.
  EXPECT_TRUE(T().IsDirExist(item));
  EXPECT_FALSE(T().IsDirExist("top/.discovered/backup_info_1101010000"));
  std::vector<std::string> names;
  T().ListDir(item, names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"GUID_G", "status_OK"}), names);
  T().DeleteDir(item);
  EXPECT_FALSE(fs::exists(Disk(item)));
  // Deleting the discovered item leaves the matching file next to ".discovered" in place.
  EXPECT_TRUE(fs::exists(Disk("top/backup_info_1012031530.xml")));
  EXPECT_EQ(0, log.Count("Ftp probe dir")) << log.All();
  EXPECT_EQ(2, log.Count("Ftp full list dir")) << log.All();
}

// The sizes of several files of one directory come from one listing of it
// instead of one question per file; a single file is asked for alone.
TEST_P(FtpTransportTest, SizesOfSeveralFilesOfADirectoryComeFromOneListing) {
  WriteFile(Disk("d/a.tgz"), "abc");
  WriteFile(Disk("d/b.tgz"), "de");
  WriteFile(Disk("d/c.tgz"), "");
  WriteFile(Disk("d/e.tgz"), "f");
  WriteFile(Disk("other/x.tgz"), "xyz");
  CapturedLog log(true);
  // Trace: other/x.tgz is the first file asked in "other", and d/a.tgz the first in "d", so each
  // is asked with SIZE (2 stats). d/b.tgz is the second in "d", so "d" is listed once, and c,
  // missing and e come from that listing. The missing file gives 0.
  EXPECT_EQ(3, T().GetFileSize("other/x.tgz"));
  EXPECT_EQ(3, T().GetFileSize("d/a.tgz"));
  EXPECT_EQ(2, T().GetFileSize("d/b.tgz"));
  EXPECT_EQ(0, T().GetFileSize("d/c.tgz"));
  EXPECT_EQ(0, T().GetFileSize("d/missing.tgz"));
  EXPECT_EQ(1, T().GetFileSize("d/e.tgz"));
  EXPECT_EQ(2, log.Count("Ftp stat file")) << log.All();
  EXPECT_EQ(1, log.Count("Ftp full list dir")) << log.All();
}

TEST_P(FtpTransportTest, FailedGetLocalFileLeavesNoCopyBehind) {
  // The second attempt must fail the same way. A copy left by the first would have been returned
  // as already present.
  for (int attempt = 0; attempt < 2; ++attempt) {
    TransportException e = Raised([&] { T().GetLocalFile("d/missing.tar"); });
    EXPECT_EQ(0u, std::string(e.what()).find(
                      "Transport error: Unable to download remote file "
                      "'d/missing.tar': Curl error: "))
        << e.what();
  }
  EXPECT_FALSE(fs::exists(T().GetReceivingDir() + "/d/missing.tar"));
}

// Paths that climb out with ".." raise, directly or after a descent. A path that begins with two
// slashes raises PathIsAbsoluteError with this exact message.
TEST_P(FtpTransportTest, LocalCopiesStayInsideTheReceivingDirectory) {
  WriteFile(Disk("a.xml"), "a");
  EXPECT_THROW(T().GetLocalFile("../a.xml"), TransportException);
  EXPECT_THROW(T().GetLocalFile("d/../../a.xml"), TransportException);
  EXPECT_THROW(T().ReceiveDir("../up"), TransportException);
  try {
    T().ReceiveDir("//host/x");
    FAIL() << "no exception";
  } catch (const Exc<&tRepositoryTransport::PathIsAbsoluteError>& e) {
    EXPECT_EQ("Path is absolute: //host/x", std::string(e.what()));
  }
}

// A missing path raises with status TransportStatusNotFound and this exact message.
TEST_P(FtpTransportTest, GetLocalDirFilesOfMissingPath) {
  TransportException e =
      Raised([&] { T().GetLocalDirFiles("missing", nullptr); });
  EXPECT_EQ(TransportStatusNotFound, e.status());
  EXPECT_EQ("Transport error: File or dir 'missing' not found",
            std::string(e.what()));
}

TEST_P(FtpTransportTest, ReceiveDirUploadsAndEmptiesTheStagedTree) {
  // Files are staged under the receiving directory at the same relative path as their remote
  // target, "recv". After the upload, the staged root stays but is empty, and the empty
  // sub-directory is created on the server too.
  T().CreateDir("recv");
  const std::string staging = T().GetReceivingDir();
  WriteFile(staging + "/recv/a.xml", "A");
  WriteFile(staging + "/recv/x/y/b.xml", "B");
  fs::create_directories(staging + "/recv/empty");
  T().ReceiveDir("recv");
  EXPECT_EQ("A", ReadFile(Disk("recv/a.xml")));
  EXPECT_EQ("B", ReadFile(Disk("recv/x/y/b.xml")));
  EXPECT_TRUE(fs::is_directory(Disk("recv/empty")));
  EXPECT_TRUE(fs::is_directory(staging + "/recv"));
  EXPECT_TRUE(fs::is_empty(staging + "/recv"));

  // A remote directory that is missing is made, with its parents.
  WriteFile(staging + "/new/dir/c.xml", "C");
  T().ReceiveDir("new/dir");
  EXPECT_EQ("C", ReadFile(Disk("new/dir/c.xml")));

  // One that cannot be made (a file holds its name) fails the whole step.
  WriteFile(Disk("blocked"), "");
  WriteFile(staging + "/blocked/d.xml", "D");
  TransportException e = Raised([&] { T().ReceiveDir("blocked"); });
  EXPECT_EQ(0u,
            std::string(e.what()).find(
                "Transport error: unable to send directory to repository: "))
      << e.what();
}

TEST_P(FtpTransportTest, DatesSizesAndTheReceivingDirectoryLifetime) {
  WriteFile(Disk("a.tar"), "abc");
  const std::time_t when = 1300000000;  // 2011-03-13 07:06:40 UTC
  // The file's modification time is set on the server's disk, and MDTM must report it back
  // unchanged. A missing file gives 0, both for its date and for its size.
  fs::last_write_time(Disk("a.tar"), when);
  EXPECT_EQ(when, T().GetCreationDate("a.tar"));
  EXPECT_EQ(0, T().GetCreationDate("missing"));
  EXPECT_EQ(3, T().GetFileSize("a.tar"));
  EXPECT_EQ(0, T().GetFileSize("missing"));

  // The receiving directory stays the same across calls and its name starts with
  // "repo_transport_tmp_". Dropping the transport removes it, even with a downloaded copy inside.
  const std::string receiving = T().GetReceivingDir();
  EXPECT_EQ(receiving, T().GetReceivingDir());
  EXPECT_EQ(
      0u, fs::path(receiving).filename().string().find("repo_transport_tmp_"));
  T().GetLocalFile("a.tar");
  storage_->Drop();
  EXPECT_FALSE(fs::exists(receiving));
}

// Regular files below dir, at any depth.
size_t FilesBelow(const std::string& dir) {
  size_t count = 0;
  for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
    // symlink_status keeps symbolic links from being counted as files.
    if (fs::is_regular_file(it->symlink_status())) ++count;
  }
  return count;
}

// The streamed transfers keep no copy of the data on this machine: while
// the bytes move, the temporary directory (which holds the receiving
// directory) has no file in it; the stream of GetFile, by contrast, works
// on a temporary copy.
TEST_P(FtpTransportTest, StreamedTransfersStageNothingLocally) {
  const std::string content = kmxtest::BinaryContent(900000);
  WriteFile(Disk("d/big.bin"), content);
  T().GetReceivingDir();
  std::string received;
  size_t stagedWhileReading = 0;
  // The sink counts the files below the temporary directory on every chunk it is handed. Any
  // staged copy would make the total non-zero.
  T().ReadFileInto("d/big.bin", [&](const char* data, size_t size) {
    stagedWhileReading += FilesBelow(temp_.path());
    received.append(data, size);
  });
  EXPECT_TRUE(content == received);
  EXPECT_EQ(0u, stagedWhileReading);

  size_t at = 0;
  size_t stagedWhileWriting = 0;
  // The source copies at most size bytes from content. Once content is used up it returns 0, which
  // ends the upload.
  T().WriteFileFrom("d/copy.bin", [&](char* buffer, size_t size) {
    stagedWhileWriting += FilesBelow(temp_.path());
    const size_t n = std::min(size, content.size() - at);
    content.copy(buffer, n, at);
    at += n;
    return n;
  });
  EXPECT_TRUE(content == ReadFile(Disk("d/copy.bin")));
  EXPECT_EQ(0u, stagedWhileWriting);
  EXPECT_EQ(static_cast<kmxrepo_int64_t>(content.size()),
            T().GetFileSize("d/copy.bin"));

  // The check above sees a staged copy when there is one.
  std::unique_ptr<irepostream> in = T().GetFile("d/big.bin");
  EXPECT_EQ(1u, FilesBelow(temp_.path()));
}

// Each failing operation must raise with a message naming it. CreateDir and DeleteDir aim at a
// path that holds a file, and WriteFileFrom aims into a missing directory, since parents are not
// created.
TEST_P(FtpTransportTest, FailureMessagesNameTheOperation) {
  WriteFile(Disk("full/a.xml"), "a");
  struct Case {
    const char* prefix;
    std::function<void()> op;
  } cases[] = {
      {"unable to delete file: Curl error: ", [&] { T().Delete("nofile"); }},
      {"unable to create directory: Curl error: ",
       [&] { T().CreateDir("full/a.xml"); }},
      {"unable to delete directory: ", [&] { T().DeleteDir("full/a.xml"); }},
      {"unable to read file nofile: Curl error: ",
       [&] { T().GetFile("nofile"); }},
      {"unable to put local file /nonexistent/x to y: ",
       [&] {
         static_cast<tRepositoryFtp&>(T()).PutFile("/nonexistent/x", "y");
       }},
      {"unable to read file nofile: Curl error: ",
       [&] { T().ReadFileInto("nofile", [](const char*, size_t) {}); }},
      {"unable to write file nodir/y: Curl error: ",
       [&] {
         T().WriteFileFrom("nodir/y", [](char* buffer, size_t) {
           buffer[0] = 'y';
           return size_t{1};
         });
       }},
  };
  for (const Case& c : cases) {
    TransportException e = Raised(c.op);
    EXPECT_EQ(0u, std::string(e.what()).find(std::string("Transport error: ") +
                                             c.prefix))
        << e.what();
  }
  // The failed CreateDir and DeleteDir on "full/a.xml" left the file and its content in place.
  EXPECT_EQ("a", ReadFile(Disk("full/a.xml")));
}

TEST_P(FtpTransportTest, NoLogLineShowsThePassword) {
  // The capture starts before the storage is replaced, so the login of the new storage is logged.
  // It must show the password masked and nowhere in clear.
  CapturedLog log(true);
  // A storage opened under the capture: over TLS the login happens when
  // the storage is opened.
  storage_ = std::make_unique<FtpStorage>(server_, GetParam().passive,
                                          /*atRoot=*/false);
  WriteFile(Disk("d/a.xml"), "a");
  std::vector<std::string> names;
  T().ListDir("d", names);
  T().GetLocalFile("d/a.xml");
  std::istringstream in("payload");
  T().PutFile(in, "d/b.xml");
  EXPECT_THROW(T().Delete("d/none"), TransportException);
  storage_->Drop();
  EXPECT_TRUE(log.HasLine("> PASS ****")) << log.All();
  EXPECT_FALSE(log.Contains(server_->password())) << log.All();
}

std::vector<StatusCase> FtpTransportCases() {
  std::vector<StatusCase> cases = kmxtest::AllFtpServerCases();
  // The Windows-style listing server in active mode joins the standard cases here.
  cases.push_back({"PyftpdlibWindowsActive", FtpServerKind::kPyWindows, false});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpTransportTest,
                         ::testing::ValuesIn(FtpTransportCases()),
                         kmxtest::FtpServerCaseName);
INSTANTIATE_TEST_SUITE_P(TlsServers, FtpTransportTest,
                         ::testing::ValuesIn(kmxtest::TlsFtpServerCases()),
                         kmxtest::FtpServerCaseName);

// A server whose name listing holds ".", ".." and names with a path must
// not lead the local copy out of the receiving directory or into a loop.
TEST(FtpForeignNamesTest, GetLocalDirFilesFollowsOnlyEntriesOfTheDirectory) {
  // This server's name listing holds ".", ".." and names with a path.
  FtpServer* server =
      kmxtest::RequireSharedFtpServer(FtpServerKind::kPyForeignNames);
  if (!server) return;
  TempDirConfig temp;
  FtpStorage storage(server, true, false);
  WriteFile(storage.Disk("tree/a.xml"), "A");
  WriteFile(storage.Disk("tree/sub/b.xml"), "B");
  WriteFile(storage.Disk("escape.txt"), "outside");

  // The names come from the full listing, which holds no foreign names.
  std::vector<std::string> names;
  storage.Transport().ListDir("tree", names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"a.xml", "sub"}), names);

  const std::string local =
      storage.Transport().GetLocalDirFiles("tree", nullptr);
  EXPECT_EQ("A", ReadFile(local + "/a.xml"));
  EXPECT_EQ("B", ReadFile(local + "/sub/b.xml"));
  const std::string receiving = storage.Transport().GetReceivingDir();
  EXPECT_FALSE(fs::exists(receiving + "/escape.txt"));
  EXPECT_FALSE(fs::exists(fs::path(receiving).parent_path() / "escape.txt"));
  // The whole receiving directory holds exactly the tree's four entries. escape.txt is neither
  // inside it nor beside it.
  std::vector<std::string> copied;
  for (fs::recursive_directory_iterator it(receiving), end; it != end; ++it) {
    copied.push_back(fs::relative(it->path(), receiving).string());
  }
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ((std::vector<std::string>{"tree", "tree/a.xml", "tree/sub",
                                      "tree/sub/b.xml"}),
            copied);
}

// MLSD broken off half way: the directory is listed again the old way, and
// a sink that was handed the first half starts over.
TEST(FtpBrokenMlsdTest, ASinkStartsOverWhenTheListingIsAskedAgain) {
  TempDirConfig temp;
  kmxtest::PyFtpServer server;
  // The server breaks off MLSD half way. The 30 files get sizes 0 to 29, so every listing line
  // differs.
  server.SetBrokenMlsd();
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  for (int i = 0; i < 30; ++i) {
    WriteFile(server.home() + "/dumps/f" + std::to_string(i) + ".tgz",
              std::string(i, 'x'));
  }
  std::unique_ptr<tRepositoryTransport> transport =
      MakeTransport(server.Url("dumps"));
  transport->Init(server.user(), server.password(), true, 60);
  kmxtest::RecordingSink sink;
  // The sink is told once to start over. Its final lines match the complete listing from
  // ListDirEx: the first half it was handed is not kept twice.
  transport->ListDirEach("", sink);
  EXPECT_EQ(1, sink.restarts);
  std::vector<FileInfo> entries;
  transport->ListDirEx("", entries);
  EXPECT_EQ(30u, entries.size());
  EXPECT_EQ(kmxtest::EntryLines(entries), sink.lines);
}

}  // namespace
}  // namespace norvik
