// The life cycle of backups on FTP storages, as processes against real
// servers in passive and active mode: import, listing, deletion, rotation
// and export, the server's tree compared before and after each command. The
// storage directory's name holds a space, "#" and "%", so every path sent to
// the server needs its encoding.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/sh_quote.h"
#include "support/deletion_fixtures.h"
#include "support/ftp_server.h"
#include "support/sandbox.h"
#include "support/transfer_world.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::FtpServer;
using kmxtest::FtpServerCase;
using kmxtest::FtpServerKind;
using kmxtest::MakeBackup;
using kmxtest::MakeV9Archive;
using kmxtest::ReadFile;
using kmxtest::RunResult;
using kmxtest::Sandbox;
using kmxtest::StorageTree;
using kmxtest::Touch;
using kmxtest::Tree;
using kmxtest::V9Backup;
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
    sb_.setClientSettings(server_->ClientConfig(), server_->ClientEnv());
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
    return RunWithoutStorage(args);
  }
  RunResult RunWithoutStorage(V args) {
    if (GetParam().passive) args.push_back("--use-ftp-passive-mode");
    return sb_.run(args);
  }
  // The address of the storage directory with the password in it.
  std::string StorageWithPassword() const {
    std::string password;
    for (unsigned char c : server_->password()) {
      if (std::isalnum(c)) {
        password += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        password += hex;
      }
    }
    return server_->Address(server_->user() + ":" + password, dir_);
  }
  // A copy of the storage tree on the local disk.
  std::string LocalCopy() {
    const std::string local = sb_.path("local-copy");
    fs::create_directories(local);
    EXPECT_EQ(0, std::system(("cp -a " + norvik::sh_quote(Dir()) + "/. " +
                              norvik::sh_quote(local))
                                 .c_str()));
    return local;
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

  // A version 9 exported dump of the backup, on the local disk.
  std::string LocalExport(const V9Backup& backup) {
    const std::string at = "in/" + backup.label + "/backup_" + backup.label;
    EXPECT_TRUE(MakeV9Archive(sb_.path("stage/" + backup.label),
                              sb_.path(at + ".tgz"), backup));
    return sb_.path(at + ".tgz");
  }
  RunResult Import(const std::string& file) {
    return Run({"--import-file-as-dump", "--dump-file-specification", file});
  }
  // What an import of the backup of client john adds to the storage tree:
  // its files in the object directory, its discovered item with the verdict
  // OK, and the index entry of the object.
  static Tree Imported(const V9Backup& backup) {
    const std::string at = "clients/john/";
    const std::string item = at + ".discovered/" + backup.Item() + "/";
    return {at + backup.InfoXmlName(),
            at + backup.ContentName(),
            item,
            item + "GUID_" + backup.guid,
            item + "objectid_john",
            item + "status_OK",
            ".discovered/" + backup.guid + "_john"};
  }
  static Tree Union(Tree a, const Tree& b) {
    a.insert(b.begin(), b.end());
    return a;
  }
  // The tree with every directory of its paths ("a/b/" for "a/b/c").
  static Tree WithParents(Tree tree) {
    for (const std::string& path : Tree(tree)) {
      for (size_t slash = path.find('/');
           slash != std::string::npos && slash + 1 < path.size();
           slash = path.find('/', slash + 1)) {
        tree.insert(path.substr(0, slash + 1));
      }
    }
    return tree;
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

// ---------------------------------------------------------------- import

// An empty storage: the object's directory and its parents do not exist.
TEST_P(FtpLifecycleE2E, ImportIntoANewObjectDirectory) {
  const V9Backup backup;
  const RunResult r = Import(LocalExport(backup));
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("clients/john/" + backup.InfoXmlName() + "\n", r.out);
  EXPECT_EQ(WithParents(Imported(backup)), StorageTree(Dir()));
  EXPECT_EQ(std::string(3000, 'c'),
            ReadFile(Dir("clients/john/" + backup.ContentName())));
  EXPECT_EQ(backup.InfoXmlContent(),
            ReadFile(Dir("clients/john/" + backup.InfoXmlName())));
}

// The object's directory holds backups already (with their discovered
// items); a second date goes beside the first.
TEST_P(FtpLifecycleE2E, ImportBesideExistingBackupsAndForASecondDate) {
  MakeStructuredStorage();
  const Tree before = StorageTree(Dir());
  V9Backup first;
  first.label = "1102151200";
  RunResult r = Import(LocalExport(first));
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("clients/john/" + first.InfoXmlName() + "\n", r.out);
  const Tree once = WithParents(Union(before, Imported(first)));
  EXPECT_EQ(once, StorageTree(Dir()));

  V9Backup second;
  second.label = "1103011200";
  r = Import(LocalExport(second));
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("clients/john/" + second.InfoXmlName() + "\n", r.out);
  EXPECT_EQ(WithParents(Union(once, Imported(second))), StorageTree(Dir()));

  // The same backup again is refused and changes nothing.
  const Tree twice = StorageTree(Dir());
  r = Import(LocalExport(second));
  EXPECT_EQ(111, r.code) << r.out;
  EXPECT_EQ(twice, StorageTree(Dir()));
}

// Imports that fail before or while unpacking leave the server's tree as it
// was: nothing staged stays behind.
TEST_P(FtpLifecycleE2E, FailedImportsLeaveTheServerTreeAsItWas) {
  MakeStructuredStorage();
  const Tree before = StorageTree(Dir());
  const std::string truncated = LocalExport(V9Backup());
  fs::resize_file(truncated, fs::file_size(truncated) / 2);
  Sandbox::writeFile(sb_.path("in/junk.tgz"), "junk");
  const struct {
    std::string file;
    int code;
    std::string out;
  } cases[] = {
      {truncated, 1, "Archive error: from "},
      {sb_.path("in/junk.tgz"), 152,
       "Repository error: Unknown archive type. Could not get converter for "
       "specified dump file 'junk.tgz'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = Import(c.file);
    EXPECT_EQ(c.code, r.code) << r.out;
    EXPECT_EQ(0u, r.out.find(c.out)) << r.out;
    EXPECT_EQ(before, StorageTree(Dir()));
  }
}

// ---------------------------------------------------------------- listing

// The "dump" elements of a dump list, each as its text, in sorted order.
std::multiset<std::string> DumpElements(const std::string& xml) {
  std::multiset<std::string> dumps;
  for (size_t at = xml.find("<dump "); at != std::string::npos;
       at = xml.find("<dump ", at + 1)) {
    const size_t end = xml.find("</dump>", at);
    dumps.insert(xml.substr(at, end == std::string::npos ? end : end - at));
  }
  return dumps;
}

// The panel's repository (DUMP_D) on an FTP server lists what the same
// tree lists when it is local: the backups of the clients, and those of all
// objects, where the backup of john's domain of the same date is part of
// john's backup and shown once, as john's.
TEST_P(FtpLifecycleE2E, DumpListOfTheRepositoryOnFtpAsWhenLocal) {
  // zon.conf takes "#" for the start of a comment: this storage's name has
  // none.
  fs::remove_all(Dir());
  dir_ = "panel dumps " + std::to_string(::getpid()) + " 100%";
  fs::create_directories(Dir());
  MakeStructuredStorage();
  // The index of the objects, which the listing of all objects goes by.
  Touch(Dir(),
        {".discovered/3b5e1c2a-7d4f-4a8e-9c61-000000000001_john",
         ".discovered/3b5e1c2a-7d4f-4a8e-9c61-000000000002_jane",
         ".discovered/3b5e1c2a-7d4f-4a8e-9c61-000000000003_example.com"});
  const std::string local = LocalCopy();
  const struct {
    V args;
    std::string listed;    // a backup the listing shows
    std::string notShown;  // a backup it leaves out
  } cases[] = {
      {{"--get-dump-list", "--type", "client", "--name", "john"},
       "clients/john/backup_info_1101010000.xml",
       "clients/john/domains/example.com/backup_info_1012031530.xml"},
      {{"--get-dump-list"},
       "clients/jane/backup_info_1012031530.xml",
       "clients/john/domains/example.com/backup_info_1012031530.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    sb_.setConfigValue("DUMP_D", local);
    sb_.setEnv("DUMP_STORAGE_PASSWD", server_->password());
    const RunResult expected = sb_.run(c.args);
    ASSERT_EQ(0, expected.code) << expected.out;
    ASSERT_NE(std::string::npos,
              expected.out.find("clients/john/backup_info_1012031530.xml"))
        << expected.out;
    EXPECT_NE(std::string::npos, expected.out.find(c.listed)) << expected.out;
    EXPECT_EQ(std::string::npos, expected.out.find(c.notShown)) << expected.out;

    sb_.setConfigValue("DUMP_D", StorageWithPassword());
    sb_.unsetEnv("DUMP_STORAGE_PASSWD");
    const RunResult r = RunWithoutStorage(c.args);
    EXPECT_EQ(0, r.code) << r.out;
    // The order of the dumps follows the directory listings, which differ
    // between a local file system and a server.
    EXPECT_EQ(DumpElements(expected.out), DumpElements(r.out)) << r.out;
  }
}

// ---------------------------------------------------------------- export

// A structured backup cannot be packed into parts: from FTP the export ends
// with the archiver's error as from a local storage, and writes nothing.
TEST_P(FtpLifecycleE2E, ExportOfAStructuredBackupEndsAsFromALocalStorage) {
  const V9Backup backup;
  for (const auto& entry : backup.Entries()) {
    Sandbox::writeFile(Dir("clients/john/" + entry.first), entry.second);
  }
  const std::string target = sb_.path("target");
  fs::create_directories(target);
  const V args = {"--export-dump-as-file", "--dump-specification",
                  "clients/john/" + backup.InfoXmlName(),
                  "--dump-file-specification", target + "/"};
  V local = args;
  local.insert(local.begin(), {"--dump-storage", LocalCopy()});
  const RunResult expected = sb_.run(local);
  EXPECT_EQ(1, expected.code);
  EXPECT_EQ("Archiver error: Multivolume packing not implemented\n",
            expected.out);

  const Tree before = StorageTree(Dir());
  const RunResult r = Run(args);
  EXPECT_EQ(expected.code, r.code);
  EXPECT_EQ(expected.out, r.out);
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(before, StorageTree(Dir()));
}

// An exported file in parts, from one FTP directory to another, the names
// holding a space, "#" and "%": joined on the way.
TEST_P(FtpLifecycleE2E, ExportFileFromFtpToFtp) {
  if (GetParam().kind == FtpServerKind::kPyUnix ||
      GetParam().kind == FtpServerKind::kPyHiddenDots) {
    // pyftpdlib serves all sessions in one loop and stops answering the
    // source's session while the other one stores: the QUIT at the end
    // then waits for libcurl's two-minute response timeout.
    GTEST_SKIP() << "pyftpdlib leaves one of two simultaneous sessions "
                    "unanswered";
  }
  std::string whole;
  for (int i = 0; i < 4; ++i) {
    const std::string part = kmxtest::NoiseText(3000 + i, i + 1);
    Sandbox::writeFile(Dir(std::string("from #1/backup 50% 1012031530.tgz") +
                           (i ? std::to_string(i) : "")),
                       part);
    whole += part;
  }
  fs::create_directories(Dir("to %2"));
  sb_.setEnv("DUMP_STORAGE_PASSWD_SRC", server_->password());
  sb_.setEnv("DUMP_STORAGE_PASSWD_DST", server_->password());
  const V args = {"--export-file-as-file", "--file-from",
                  Storage() + "/from #1/backup 50% 1012031530.tgz", "--file-to",
                  Storage() + "/to %2/joined #.tgz"};
  RunResult r = RunWithoutStorage(args);
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("", r.out);
  EXPECT_TRUE(whole == ReadFile(Dir("to %2/joined #.tgz")));

  // Nothing is overwritten.
  r = RunWithoutStorage(args);
  EXPECT_EQ(153, r.code);
  EXPECT_EQ("Repository error: file joined #.tgz exists\n", r.out);
  EXPECT_TRUE(whole == ReadFile(Dir("to %2/joined #.tgz")));
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpLifecycleE2E,
                         ::testing::ValuesIn(kmxtest::AllFtpServerCases()),
                         kmxtest::FtpServerCaseName);
INSTANTIATE_TEST_SUITE_P(Sftp, FtpLifecycleE2E,
                         ::testing::ValuesIn(kmxtest::SftpServerCases()),
                         kmxtest::FtpServerCaseName);
INSTANTIATE_TEST_SUITE_P(TlsServers, FtpLifecycleE2E,
                         ::testing::ValuesIn(kmxtest::TlsFtpServerCases()),
                         kmxtest::FtpServerCaseName);

// ------------------------------------------------- the server going away

// A server of its own per test, killed while a large deletion runs and
// started again on the same home.
class FtpServerGoneE2E : public ::testing::TestWithParam<FtpServerCase> {
 protected:
  void SetUp() override {
    server_ = kmxtest::MakeFtpServer(GetParam().kind);
    std::string reason;
    if (!server_->Start(&reason)) {
      if (server_->missingHere()) GTEST_SKIP() << reason;
      FAIL() << "FTP server did not start: " << reason;
    }
    sb_.setEnv("DUMP_STORAGE_PASSWD", server_->password());
  }

  std::string Dir(const std::string& rel = "") const {
    return server_->home() + "/cut #1 50%" + (rel.empty() ? "" : "/" + rel);
  }
  RunResult DeleteJohnsBackup() {
    V args = {
        "--dump-storage",
        "ftp://" + server_->user() + "@" + server_->Url("cut #1 50%").substr(6),
        "--delete-dump", "--dump-specification",
        "clients/john/backup_info_1012031530.xml"};
    if (GetParam().passive) args.push_back("--use-ftp-passive-mode");
    return sb_.run(args);
  }
  // Entries of john's directory, -1 when it cannot be read.
  int CountJohnsEntries() const {
    boost::system::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(Dir("clients/john"), ec), end;
         !ec && it != end; it.increment(ec)) {
      ++n;
    }
    return ec ? -1 : n;
  }

  std::unique_ptr<FtpServer> server_;
  Sandbox sb_;
};

TEST_P(FtpServerGoneE2E, DeletionCutShortByTheServerFinishesWhenRepeated) {
  // Enough parts that the deletion is still running when the first goes.
  V parts = {"backup_john_1012031530.tgz"};
  for (int i = 1; i < 400; ++i) {
    parts.push_back("backup_john_1012031530.tgz" + std::to_string(i));
  }
  MakeBackup(Dir(), "clients/john", "1012031530", parts,
             {"objectid_john", "owner_O"});
  MakeBackup(Dir(), "clients/john", "1101010000",
             {"backup_john_1101010000.tgz"}, {"objectid_john", "owner_O"});
  MakeBackup(Dir(), "clients/jane", "1012031530",
             {"backup_jane_1012031530.tgz"}, {"objectid_jane"});
  const Tree before = StorageTree(Dir());
  V gone = {"clients/john/backup_info_1012031530.xml",
            "clients/john/.discovered/backup_info_1012031530/"};
  for (const std::string& part : parts) gone.push_back("clients/john/" + part);
  const Tree after = Without(before, gone);

  // The server dies as soon as the first file of the backup is gone.
  const int full = CountJohnsEntries();
  std::atomic<bool> done(false);
  std::thread killer([&] {
    while (!done) {
      const int now = CountJohnsEntries();
      if (now >= 0 && now < full) {
        server_->Kill();
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  RunResult r = DeleteJohnsBackup();
  done = true;
  killer.join();
  ASSERT_FALSE(server_->running()) << "the deletion ended before the kill";
  EXPECT_NE(0, r.code) << r.out;
  EXPECT_EQ(0u, r.out.find("Transport error: ")) << r.out;
  // Cut short: the backup is still addressable by its info XML.
  const Tree cut = StorageTree(Dir());
  EXPECT_TRUE(cut.count("clients/john/backup_info_1012031530.xml"));
  EXPECT_LT(after.size(), cut.size());

  std::string reason;
  ASSERT_TRUE(server_->Restart(&reason)) << reason;
  r = DeleteJohnsBackup();
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("", r.out);
  // pure-ftpd killed during a deletion may leave a temporary file of its
  // own (".pureftpd-rename.*"); it is the server's, not the backup's.
  Tree left = StorageTree(Dir());
  for (auto it = left.begin(); it != left.end();) {
    it = it->find("/.pureftpd-") != std::string::npos ? left.erase(it)
                                                      : std::next(it);
  }
  EXPECT_EQ(after, left);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpServerGoneE2E,
                         ::testing::ValuesIn(kmxtest::AllFtpServerCases()),
                         kmxtest::FtpServerCaseName);

}  // namespace
