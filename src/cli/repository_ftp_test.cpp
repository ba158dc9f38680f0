// tRepository over real FTP servers on 127.0.0.1: addresses and passwords,
// discovered items and the index, and searches over a server whose name
// listings carry ".", ".." and names with a path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>

#include "cli/storage_factories.h"
#include "common/panel_config.h"
#include "common/status_exceptions.h"
#include "repository/dump_search.h"
#include "repository/repository.h"
#include "repository/repository_index.h"
#include "repository/repository_layout.h"
#include "support/capture_log.h"
#include "support/ftp_server.h"
#include "support/transport_helpers.h"
#include "transport/repository_transport.h"

namespace norvik {
namespace {

namespace fs = boost::filesystem;
using kmxtest::FtpServer;
using kmxtest::FtpServerKind;
using kmxtest::ScratchDir;
using kmxtest::WriteFile;
using V = std::vector<std::string>;

// Guid under which the index file "<guid>_john" is written and looked up.
const char kGuid[] = "0c5b2a4e-1f3d-4c6b-8a9e-7d2f1b3c4a5e";

// Search results come in listing order, which a server need not keep stable, so they are sorted
// before comparing.
V Sorted(V v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A directory of its own on a shared server, temporary files of the FTP
// streams in a scratch directory, and no password variables set.
class RepositoryFtpTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory "repo<n>" on the shared server, so files of earlier tests
  // stay out of view. When no server of the kind is returned, setup stops there and TearDown
  // removes nothing.
  void SetUpServer(FtpServerKind kind) {
    server_ = kmxtest::RequireSharedFtpServer(kind);
    if (!server_) return;
    static int counter = 0;
    name_ = "repo" + std::to_string(++counter);
    fs::create_directories(Disk(""));
    // Points the temporary directory of the FTP streams at this test's scratch directory.
    zonConfLoadFromString("DUMP_TMP_D " + temp_.path() + "\n");
    // Clears the password variables so that only what a test sets reaches GetRepositoryFromUrl.
    for (const char* v : {"DUMP_STORAGE_PASSWD", "DUMP_STORAGE_PASSWD_SRC",
                          "DUMP_STORAGE_PASSWD_DST"}) {
      ::unsetenv(v);
    }
  }
  void SetUp() override { SetUpServer(FtpServerKind::kPyUnix); }
  void TearDown() override {
    zonConfReset();
    ::unsetenv("DUMP_STORAGE_PASSWD");
    ::unsetenv("DUMP_STORAGE_PASSWD_SRC");
    if (server_) {
      boost::system::error_code ec;
      fs::remove_all(Disk(""), ec);
    }
  }
  // "ftp://" + login + "@127.0.0.1:<port>/<dir>".
  std::string Address(const std::string& login) const {
    const std::string url = server_->Url(name_);
    return "ftp://" + login + "@" + url.substr(6);
  }
  // Path on the server's local disk of a file inside this test's directory, used to set up and
  // check files without FTP.
  std::string Disk(const std::string& rel) const {
    return server_->home() + "/" + name_ + (rel.empty() ? "" : "/" + rel);
  }

  FtpServer* server_ = nullptr;
  std::string name_;
  ScratchDir temp_;
};

// The right password is only in DUMP_STORAGE_PASSWD_SRC and a wrong one is in DUMP_STORAGE_PASSWD,
// so the listing succeeds only if the repository reads the variable it is named. The message
// prefix shows the address as Url gives it, without the login. The debug and verbose log must not
// hold the password.
TEST_F(RepositoryFtpTest, PasswordComesFromTheNamedVariable) {
  WriteFile(Disk("backup_info_1012031530.xml"), "x");
  ::setenv("DUMP_STORAGE_PASSWD_SRC", server_->password().c_str(), 1);
  ::setenv("DUMP_STORAGE_PASSWD", "wrong", 1);
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  std::unique_ptr<tRepository> repo = GetRepositoryFromUrl(
      Address(server_->user()), true, false, "DUMP_STORAGE_PASSWD_SRC");
  EXPECT_EQ("Repository '" + server_->Url(name_) + "': ",
            repo->GetMessagePrefix());
  V names;
  repo->GetTransport().ListDir("", names);
  EXPECT_EQ(V({"backup_info_1012031530.xml"}), names);
  EXPECT_FALSE(log.Contains(server_->password()));
}

// Both a wrong value and an unset variable must fail. Creating the repository does not throw here;
// the refusal shows at the first listing as TransportStatusAccessDenied.
TEST_F(RepositoryFtpTest, AWrongOrMissingPasswordIsRefused) {
  const std::string address = Address(server_->user());
  for (const char* password :
       {static_cast<const char*>("wrong"), static_cast<const char*>(nullptr)}) {
    if (password) {
      ::setenv("DUMP_STORAGE_PASSWD", password, 1);
    } else {
      ::unsetenv("DUMP_STORAGE_PASSWD");
    }
    std::unique_ptr<tRepository> repo =
        GetRepositoryFromUrl(address, true, false, "DUMP_STORAGE_PASSWD");
    V names;
    try {
      repo->GetTransport().ListDir("", names);
      ADD_FAILURE() << "listed without the password";
    } catch (const TransportException& ex) {
      EXPECT_EQ(TransportStatusAccessDenied, ex.status());
    }
  }
}

TEST_F(RepositoryFtpTest, APasswordInTheAddressIsNotSplitOff) {
  // The text after the colon stays part of the login, so the login fails
  // even though the password is right.
  const std::string address =
      Address(server_->user() + ":" + server_->password());
  std::unique_ptr<tRepository> repo =
      GetRepositoryFromUrl(address, true, false, "DUMP_STORAGE_PASSWD");
  V names;
  EXPECT_THROW(repo->GetTransport().ListDir("", names), TransportException);
}

TEST_F(RepositoryFtpTest, DiscoveredItemsAndIndexOnAnFtpStorage) {
  WriteFile(Disk("clients/john/backup_info_1012031530.xml"), "x");
  ::setenv("DUMP_STORAGE_PASSWD", server_->password().c_str(), 1);
  std::unique_ptr<tRepository> repo = GetRepositoryFromUrl(
      Address(server_->user()), true, false, "DUMP_STORAGE_PASSWD");
  const std::string xml = "clients/john/backup_info_1012031530.xml";
  // Writes the discovered data of the backup and the index entry for kGuid and "john".
  // GetDiscoveredNames reads that entry back, and it exists on disk as ".discovered/<guid>_john".
  repo->CreateDiscovered("clients/john", "backup_info_1012031530", 4096, "R",
                         "reseller", kGuid, "john");
  // Two statuses are set in turn. Both are kept, each with its own data ("" for the one given
  // none), as the map below shows.
  repo->SetDiscoveredItem(xml, D_ITEM_STATUS, "WRONG-FORMAT", "bad root");
  repo->SetDiscoveredItem(xml, D_ITEM_STATUS, "OK");

  EXPECT_EQ(V({"4096"}), repo->GetDiscoveredItems(xml, D_ITEM_SIZE));
  EXPECT_EQ((std::map<std::string, std::string>{{"OK", ""},
                                                {"WRONG-FORMAT", "bad root"}}),
            repo->GetDiscoveredItemsWithData(xml, D_ITEM_STATUS));
  EXPECT_EQ(V({"john"}), GetDiscoveredNames(repo->GetBaseTransport(), kGuid));
  EXPECT_TRUE(fs::exists(Disk(".discovered/" + std::string(kGuid) + "_john")));

  // 25000 bytes of binary content must come back from GetInfo exactly as PutInfo stored them.
  const std::string big = kmxtest::BinaryContent(25000);
  repo->PutInfo("clients/john/blob", big);
  EXPECT_EQ(big, repo->GetInfo("clients/john/blob"));

  V dirs;
  SearchObjectDirs(repo->GetTransport(), "client", {"john"}, dirs, "", 0);
  EXPECT_EQ(V({"clients/john"}), dirs);
}

class ForeignNamesFtpTest : public RepositoryFtpTest {
 protected:
  void SetUp() override { SetUpServer(FtpServerKind::kPyForeignNames); }
};

// Without the checks the searches would descend into "." forever or join
// "../escape.txt" to their results.
TEST_F(ForeignNamesFtpTest, SearchesStayInsideTheStorage) {
  // The ".discovered" file and the nested reseller copy show whether the searches enter hidden
  // directories and nested object paths.
  for (const char* f :
       {"clients/john/backup_info_1012031530.xml",
        "clients/john/backup_john_1012031530.tgz",
        "clients/john/.discovered/backup_info_1012031530/GUID_G",
        "resellers/r1/clients/john/backup_info_1012031530.xml"}) {
    WriteFile(Disk(f), "x");
  }
  // Written beside, not inside, the test's directory; it is what a "../escape.txt" entry in a
  // listing would reach.
  WriteFile(server_->home() + "/escape.txt", "outside");
  ::setenv("DUMP_STORAGE_PASSWD", server_->password().c_str(), 1);
  std::unique_ptr<tRepository> repo = GetRepositoryFromUrl(
      Address(server_->user()), true, false, "DUMP_STORAGE_PASSWD");
  tRepositoryTransport& transport = repo->GetTransport();

  V dirs;
  SearchObjectDirs(transport, "client", {"john"}, dirs, "", 0);
  EXPECT_EQ(V({"clients/john", "resellers/r1/clients/john"}), Sorted(dirs));

  V files;
  FindBackupFiles(transport, "clients/john", "backup", "1012031530", "", files,
                  false);
  // FindBackupFiles gives paths relative to the searched directory and lists the files inside
  // ".discovered". FindInfoXmlAndDiscovered below gives paths from the root and names the
  // discovered directory itself.
  EXPECT_EQ(V({".discovered/backup_info_1012031530/GUID_G",
               "backup_info_1012031530.xml", "backup_john_1012031530.tgz"}),
            Sorted(files));

  files.clear();
  FindInfoXmlAndDiscovered(transport, "", "backup", "1012031530", "", true,
                           files, false, true, true, false);
  EXPECT_EQ(V({"clients/john/.discovered/backup_info_1012031530",
               "clients/john/backup_info_1012031530.xml",
               "clients/john/backup_john_1012031530.tgz",
               "resellers/r1/clients/john/backup_info_1012031530.xml"}),
            Sorted(files));
  EXPECT_TRUE(HasInfoXml(transport, "clients/john", "backup", "1012031530"));
}

TEST_F(ForeignNamesFtpTest, IndexNamesStayInsideTheStorage) {
  WriteFile(Disk(".discovered/" + std::string(kGuid) + "_john"), "");
  WriteFile(Disk("clients/john/backup_info_1012031530.xml"), "x");
  ::setenv("DUMP_STORAGE_PASSWD", server_->password().c_str(), 1);
  std::unique_ptr<tRepository> repo = GetRepositoryFromUrl(
      Address(server_->user()), true, false, "DUMP_STORAGE_PASSWD");
  // The index holds one file, for kGuid. Lookups with "" and with kGuid both find only "john",
  // with no names taken from ".", ".." or a path in the listing.
  EXPECT_EQ(V({"john"}), GetDiscoveredNames(repo->GetBaseTransport(), ""));
  EXPECT_EQ(V({"john"}), GetDiscoveredNames(repo->GetBaseTransport(), kGuid));

  const std::string xml = "clients/john/backup_info_1012031530.xml";
  repo->SetDiscoveredItem(xml, D_ITEM_STATUS, "OK");
  EXPECT_EQ(V({"OK"}), repo->GetDiscoveredItems(xml, D_ITEM_STATUS));
}

}  // namespace
}  // namespace norvik
