#include "repository/backup_delete.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <map>
#include <stdexcept>

#include "common/status_exceptions.h"
#include "repository/repository.h"
#include "support/capture_log.h"
#include "support/deletion_fixtures.h"
#include "support/ftp_server.h"
#include "support/transport_helpers.h"
#include "transport/ftp_dir_cache.h"

namespace norvik {
namespace {

using kmxtest::MakeBackup;
using kmxtest::ScratchDir;
using kmxtest::Script;
using kmxtest::StorageTree;
using kmxtest::Touch;
using kmxtest::Tree;
using kmxtest::Without;
using V = std::vector<std::string>;

const char kJohn[] = "clients/john";
const char kDomain[] = "clients/john/domains/example.com";

// A storage (ScratchDir/storage) with several objects, dates and nested
// backups, and files next to it ("outside/") that no deletion may reach:
// - john's client backup 1012031530 with a nested domain backup of the same
//   run (the domain also has a database archive one level further down);
// - john's client backup 1101010000, with its nested domain backup;
// - a standalone domain backup 1105050000 of example.com;
// - john's "migration" backup 1012031530 (another prefix, same label);
// - jane's client backup 1012031530 (another object, same label);
// - a server backup 1201010000 in the root, which holds jane's backup of the
//   same run, and the repository index;
// - "odd/", one level below the root, with a 1201010000 backup.
struct Storage {
  Storage() : root(scratch / "storage") {
    MakeBackup(root, kJohn, "1012031530",
               {"backup_john_1012031530.tgz", "backup_john_1012031530.tgz1"},
               {"objectid_john", "owner_O", "status_OK"});
    MakeBackup(root, kDomain, "1012031530",
               {"backup_example.com_1012031530.tgz",
                "databases/backup_db1_1012031530.tgz"},
               {"objectid_example.com"});
    MakeBackup(root, kJohn, "1101010000", {"backup_john_1101010000.tgz"},
               {"objectid_john"});
    MakeBackup(root, kDomain, "1101010000",
               {"backup_example.com_1101010000.tgz"}, {"objectid_example.com"});
    MakeBackup(root, kDomain, "1105050000",
               {"backup_example.com_1105050000.tgz"}, {"objectid_example.com"});
    Touch(root, {"clients/john/migration_info_1012031530.xml",
                 "clients/john/migration_john_1012031530.tgz",
                 "clients/john/.discovered/migration_info_1012031530/x"});
    MakeBackup(root, "clients/jane", "1012031530",
               {"backup_jane_1012031530.tgz"}, {"objectid_jane"});
    MakeBackup(root, "", "1201010000", {"backup_server_1201010000.tgz"},
               {"objectid_server"});
    MakeBackup(root, "clients/jane", "1201010000",
               {"backup_jane_1201010000.tgz"}, {"objectid_jane"});
    MakeBackup(root, "odd", "1201010000", {"backup_odd_1201010000.tgz"}, {});
    Touch(root, {".discovered/G_john"});
    Touch(scratch.path(), {"outside/backup_info_1012031530.xml",
                           "outside/backup_john_1012031530.tgz",
                           "outside/.discovered/backup_info_1012031530/x"});
  }
  // The whole scratch tree, the storage's entries under "storage/".
  Tree All() const { return StorageTree(scratch.path()); }
  static V InStorage(const V& paths) {
    V result;
    for (const std::string& path : paths) result.push_back("storage/" + path);
    return result;
  }

  ScratchDir scratch;
  std::string root;
};

TEST(DeleteBackup, RemovesExactlyTheFilesOfTheBackup) {
  const struct {
    const char* path;
    bool partOfAnother;
    V removed;
  } cases[] = {
      // Standalone client backup: its files, its discovered item and the
      // nested domain backup of the same run.
      {"clients/john/backup_info_1012031530.xml",
       false,
       {"clients/john/backup_info_1012031530.xml",
        "clients/john/backup_john_1012031530.tgz",
        "clients/john/backup_john_1012031530.tgz1",
        "clients/john/.discovered/backup_info_1012031530/",
        "clients/john/domains/example.com/backup_info_1012031530.xml",
        "clients/john/domains/example.com/backup_example.com_1012031530.tgz",
        "clients/john/domains/example.com/databases/"
        "backup_db1_1012031530.tgz",
        "clients/john/domains/example.com/.discovered/"
        "backup_info_1012031530/"}},
      // A leading "/" is the storage root.
      {"/clients/john/backup_info_1101010000.xml",
       false,
       {"clients/john/backup_info_1101010000.xml",
        "clients/john/backup_john_1101010000.tgz",
        "clients/john/.discovered/backup_info_1101010000/",
        "clients/john/domains/example.com/backup_info_1101010000.xml",
        "clients/john/domains/example.com/backup_example.com_1101010000.tgz",
        "clients/john/domains/example.com/.discovered/"
        "backup_info_1101010000/"}},
      // Part of john's backup two levels up: its archives stay for it.
      {"clients/john/domains/example.com/backup_info_1012031530.xml",
       true,
       {"clients/john/domains/example.com/backup_info_1012031530.xml",
        "clients/john/domains/example.com/.discovered/"
        "backup_info_1012031530/"}},
      // Part of the server backup in the root, two levels up.
      {"clients/jane/backup_info_1201010000.xml",
       true,
       {"clients/jane/backup_info_1201010000.xml",
        "clients/jane/.discovered/backup_info_1201010000/"}},
      // A domain backup with no client backup of its date.
      {"clients/john/domains/example.com/backup_info_1105050000.xml",
       false,
       {"clients/john/domains/example.com/backup_info_1105050000.xml",
        "clients/john/domains/example.com/backup_example.com_1105050000.tgz",
        "clients/john/domains/example.com/.discovered/"
        "backup_info_1105050000/"}},
      // The server backup takes its parts of every object with it; the
      // repository index stays.
      {"backup_info_1201010000.xml",
       false,
       {"backup_info_1201010000.xml", "backup_server_1201010000.tgz",
        ".discovered/backup_info_1201010000/",
        "clients/jane/backup_info_1201010000.xml",
        "clients/jane/backup_jane_1201010000.tgz",
        "clients/jane/.discovered/backup_info_1201010000/",
        "odd/backup_info_1201010000.xml", "odd/backup_odd_1201010000.tgz"}},
      // One level below the root the step to the grandparent runs out of
      // levels: the root is not looked at and the backup is standalone.
      {"odd/backup_info_1201010000.xml",
       false,
       {"odd/backup_info_1201010000.xml", "odd/backup_odd_1201010000.tgz"}},
      // No backup of that date: nothing goes.
      {"clients/john/backup_info_0001010000.xml", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Storage storage;
    const Tree before = storage.All();
    kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
    tRepository repo(storage.root, "", "", "", false);
    repo.DeleteBackup(c.path);
    EXPECT_EQ(Without(before, Storage::InStorage(c.removed)), storage.All());
    EXPECT_EQ(c.partOfAnother, log.Contains(std::string("backup '") + c.path +
                                            "' is part of another backup"));
    EXPECT_TRUE(log.Contains("Repository '" + storage.root + "': Found " +
                             std::to_string(c.removed.size()) +
                             " files for deleting"));
  }
}

TEST(DeleteBackup, RefusesBadPathsBeforeRemovingAnything) {
  const struct {
    const char* path;
    RepositoryOperationStatus status;
    const char* message;
  } cases[] = {
      {"clients/../../outside/backup_info_1012031530.xml", RepositoryStatusNone,
       "Repository error: path 'clients/../../outside/"
       "backup_info_1012031530.xml' has a '..' component: it may lead outside "
       "the storage"},
      {"../outside/backup_info_1012031530.xml", RepositoryStatusNone, nullptr},
      {"clients/john/..\\..\\..\\outside/backup_info_1012031530.xml",
       RepositoryStatusNone, nullptr},
      {"clients/john/backup_info_1012031530.XML", RepositoryStatusWrongFormat,
       "Repository error: file name 'backup_info_1012031530.XML' not ends "
       "with '.xml'"},
      {"", RepositoryStatusWrongFormat, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Storage storage;
    const Tree before = storage.All();
    tRepository repo(storage.root, "", "", "", false);
    try {
      repo.DeleteBackup(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(c.status, ex.status());
      if (c.message) {
        EXPECT_STREQ(c.message, ex.what());
      }
    }
    EXPECT_EQ(before, storage.All());
  }
}

TEST(DeleteBackup, TransportFailureLeavesTheRestInPlace) {
  Storage storage;
  const Tree before = storage.All();
  tRepository repo(storage.root, "", "", "", false);
  kmxtest::ScriptedTransport& transport = Script(repo);
  transport.FailOperation("Delete", TransportStatusAccessDenied, 2);
  try {
    repo.DeleteBackup("clients/john/backup_info_1012031530.xml");
    FAIL() << "the failure did not pass";
  } catch (const TransportException& ex) {
    EXPECT_EQ(TransportStatusAccessDenied, ex.status());
  }
  const V all = Storage::InStorage(
      {"clients/john/backup_info_1012031530.xml",
       "clients/john/backup_john_1012031530.tgz",
       "clients/john/backup_john_1012031530.tgz1",
       "clients/john/domains/example.com/backup_info_1012031530.xml",
       "clients/john/domains/example.com/backup_example.com_1012031530.tgz",
       "clients/john/domains/example.com/databases/"
       "backup_db1_1012031530.tgz"});
  const Tree after = storage.All();
  // Listings are sorted: the discovered items and the first two content
  // files went, nothing else did; the info XML, which goes last, stays, so
  // the deletion can be repeated.
  EXPECT_EQ(Without(before, {all[1], all[2],
                             "storage/clients/john/.discovered/"
                             "backup_info_1012031530/",
                             "storage/clients/john/domains/example.com/"
                             ".discovered/backup_info_1012031530/"}),
            after);
}

// A deletion cut short at any point, with listings that give
// ".discovered" last (as a server that hides dot files does, once the
// transport adds the name), leaves no discovered item without its info
// XML: the items of nested backups whose name is not the usual one are
// found by the name of their info XML, so repeating the deletion removes
// everything.
TEST(DeleteBackup, CutShortAnywhereAndRepeatedRemovesEverything) {
  const V backup = {
      "clients/john/backup_info_1012031530.xml",
      "clients/john/backup_john_1012031530.tgz",
      "clients/john/.discovered/backup_info_1012031530/status_OK",
      "clients/john/domains/d.example/backup_d.example_info_1012031530.xml",
      "clients/john/domains/d.example/backup_d.example_1012031530.tgz",
      "clients/john/domains/d.example/.discovered/"
      "backup_d.example_info_1012031530/size_10",
  };
  for (unsigned after = 0; after < 6; ++after) {
    SCOPED_TRACE(after);
    ScratchDir scratch;
    const std::string root = scratch / "storage";
    for (const std::string& file : backup) Touch(root, {file});
    Touch(root, {"clients/john/backup_info_1101010000.xml"});
    {
      tRepository repo(root, "", "", "", false);
      kmxtest::ScriptedTransport& transport = Script(repo);
      transport.reverseListings = true;
      transport.FailOperation("Delete", TransportStatusAccessDenied, after);
      try {
        repo.DeleteBackup("clients/john/backup_info_1012031530.xml");
      } catch (const TransportException&) {
      }
    }
    tRepository repo(root, "", "", "", false);
    repo.DeleteBackup("clients/john/backup_info_1012031530.xml");
    EXPECT_EQ(Tree({"clients/", "clients/john/", "clients/john/.discovered/",
                    "clients/john/backup_info_1101010000.xml",
                    "clients/john/domains/", "clients/john/domains/d.example/",
                    "clients/john/domains/d.example/.discovered/"}),
              StorageTree(root));
  }
}

// ------------------------------------------------ deletion on FTP servers

class DeleteBackupOnFtp
    : public ::testing::TestWithParam<kmxtest::FtpServerCase> {
 protected:
  void SetUp() override {
    server_ = kmxtest::RequireSharedFtpServer(GetParam().kind);
    if (!server_) return;
    temp_.Load(server_->ClientConfigText());
    static int counter = 0;
    name_ = "delete-trips-" + std::to_string(++counter);
    root_ = server_->home() + "/" + name_;
    boost::filesystem::remove_all(root_);
  }
  void TearDown() override {
    if (!server_) return;
    boost::system::error_code ec;
    boost::filesystem::remove_all(root_, ec);
  }
  // The paths (relative to the storage) of the directories the transport
  // asked the server to list while the log was captured, with how often.
  std::map<std::string, int> Listed(const kmxtest::CapturedLog& log) const {
    std::map<std::string, int> listed;
    const std::string mark = "/" + name_ + "/";
    std::string pointed;
    for (const std::string& line : log.lines) {
      if (line.rfind("Ftp init url ", 0) == 0) {
        const std::string::size_type at = line.find(mark);
        pointed = at == std::string::npos
                      ? "?" + line
                      : tFtpDirCache::Key(line.substr(at + mark.size()));
      } else if (line == "Ftp full list dir") {
        ++listed[pointed];
      }
    }
    return listed;
  }

  kmxtest::TempDirConfig temp_;
  kmxtest::FtpServer* server_ = nullptr;
  std::string name_;
  std::string root_;
};

// A client backup with two nested domain backups, beside an unrelated
// domain: every directory the deletion looks into is listed once, the
// storage root (a server backup there would hold the client's) included,
// each discovered item is listed once for its test and its deletion, and
// no ".discovered" directory is listed as a whole.
TEST_P(DeleteBackupOnFtp, ListsEachDirectoryItLooksIntoOnce) {
  if (!server_) return;
  const std::string label = "1105011200";
  MakeBackup(root_, "clients/john", label, {"backup_john_" + label + ".tgz"},
             {"objectid_john", "status_OK"});
  for (const char* domain : {"d1.example", "d2.example"}) {
    MakeBackup(root_, std::string("clients/john/domains/") + domain, label,
               {std::string("backup_") + domain + "_" + label + ".tgz"},
               {std::string("objectid_") + domain});
  }
  MakeBackup(root_, "clients/john/domains/d3.example", "1101010000",
             {"backup_d3.example_1101010000.tgz"}, {"objectid_d3.example"});
  Touch(root_, {".discovered/G_john"});
  const Tree before = StorageTree(root_);

  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  {
    tRepository repo(server_->Url(name_), server_->user(), server_->password(),
                     "", GetParam().passive);
    repo.DeleteBackup("clients/john/backup_info_" + label + ".xml");
  }
  const std::string item = "/.discovered/backup_info_" + label;
  EXPECT_EQ(
      Without(before,
              {"clients/john/backup_info_" + label + ".xml",
               "clients/john/backup_john_" + label + ".tgz",
               "clients/john" + item + "/",
               "clients/john/domains/d1.example/backup_info_" + label + ".xml",
               "clients/john/domains/d1.example/backup_d1.example_" + label +
                   ".tgz",
               "clients/john/domains/d1.example" + item + "/",
               "clients/john/domains/d2.example/backup_info_" + label + ".xml",
               "clients/john/domains/d2.example/backup_d2.example_" + label +
                   ".tgz",
               "clients/john/domains/d2.example" + item + "/"}),
      StorageTree(root_));
  // The unrelated domain has no item of the label: one refused attempt.
  const std::map<std::string, int> expected = {
      {"", 1},
      {"clients/john", 1},
      {"clients/john" + item, 1},
      {"clients/john/domains", 1},
      {"clients/john/domains/d1.example", 1},
      {"clients/john/domains/d1.example" + item, 1},
      {"clients/john/domains/d2.example", 1},
      {"clients/john/domains/d2.example" + item, 1},
      {"clients/john/domains/d3.example", 1},
      {"clients/john/domains/d3.example" + item, 1},
  };
  EXPECT_EQ(expected, Listed(log));
}

INSTANTIATE_TEST_SUITE_P(Servers, DeleteBackupOnFtp,
                         ::testing::ValuesIn(kmxtest::AllFtpServerCases()),
                         kmxtest::FtpServerCaseName);

TEST(DeletePackedBackup, RemovesAllPartsInPartOrder) {
  ScratchDir root;
  Touch(root.path(),
        {"exports/backup_1012031530.tgz", "exports/backup_1012031530.tgz1",
         "exports/backup_1012031530.tgz2", "exports/backup_1012031530.tgz10",
         "exports/backup_1012031530.tgz.md5", "exports/backup_1101010000.tgz",
         "exports/backup_1101010000.tgz1", "other/backup_1012031530.tgz1"});
  const Tree before = StorageTree(root.path());
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  tRepository repo(root.path(), "", "", "", false);
  repo.DeletePackedBackup("exports/backup_1012031530.tgz");
  EXPECT_EQ(Without(before, {"exports/backup_1012031530.tgz",
                             "exports/backup_1012031530.tgz1",
                             "exports/backup_1012031530.tgz2",
                             "exports/backup_1012031530.tgz10"}),
            StorageTree(root.path()));
  const std::string prefix = "Repository '" + root.path() + "': ";
  std::vector<int> order;
  for (const char* line :
       {"Retreaving dump parts...",
        "File 'exports/backup_1012031530.tgz' deleted",
        "File 'exports/backup_1012031530.tgz1' deleted",
        "File 'exports/backup_1012031530.tgz2' deleted",
        "File 'exports/backup_1012031530.tgz10' deleted", "Deleted"}) {
    order.push_back(log.IndexOf(prefix + line));
    EXPECT_GE(order.back(), 0) << line;
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_TRUE(log.Contains(prefix + "Delete packed backup "
                                    "exports/backup_1012031530.tgz"));
}

TEST(DeletePackedBackup, RefusalsLeaveTheStorageAlone) {
  const struct {
    const char* path;
    RepositoryOperationStatus status;
    const char* message;
  } cases[] = {
      {"", RepositoryStatusNone,
       "Repository error: path to deleting file is empty"},
      {"exports/missing_1012031530.tgz", RepositoryStatusNotFound,
       "Repository error: file exports/missing_1012031530.tgz not exists"},
      {"exports/../../outside_1012031530.tgz", RepositoryStatusNone,
       "Repository error: path 'exports/../../outside_1012031530.tgz' has a "
       "'..' component: it may lead outside the storage"},
      {"exports", RepositoryStatusNotFound, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ScratchDir scratch;
    Touch(scratch.path(),
          {"storage/exports/backup_1012031530.tgz", "outside_1012031530.tgz",
           "outside_1012031530.tgz1"});
    const Tree before = StorageTree(scratch.path());
    tRepository repo(scratch / "storage", "", "", "", false);
    try {
      repo.DeletePackedBackup(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(c.status, ex.status());
      if (c.message) {
        EXPECT_STREQ(c.message, ex.what());
      }
    }
    EXPECT_EQ(before, StorageTree(scratch.path()));
  }
}

class DeletePackedFailure : public ::testing::Test {
 protected:
  DeletePackedFailure() : repo(root.path(), "", "", "", false) {
    Touch(root.path(), {"backup_1012031530.tgz", "backup_1012031530.tgz1",
                        "backup_1012031530.tgz2"});
  }
  // Deletes the export and returns the exception that left.
  RepositoryException DeleteExpectingRepositoryError() {
    try {
      repo.DeletePackedBackup("backup_1012031530.tgz");
    } catch (const RepositoryException& ex) {
      return ex;
    }
    throw std::logic_error("no RepositoryException");
  }

  ScratchDir root;
  tRepository repo;
  kmxtest::CapturedLog log{/*debug=*/true, /*verbose=*/true};
};

TEST_F(DeletePackedFailure, TransportFailurePassesUnchanged) {
  Script(repo).FailOperation("Delete", TransportStatusConnectFailed, 1);
  try {
    repo.DeletePackedBackup("backup_1012031530.tgz");
    FAIL() << "the failure did not pass";
  } catch (const TransportException& ex) {
    EXPECT_EQ(TransportStatusConnectFailed, ex.status());
  }
  EXPECT_EQ(Tree({"backup_1012031530.tgz1", "backup_1012031530.tgz2"}),
            StorageTree(root.path()));
  EXPECT_TRUE(log.Contains("File 'backup_1012031530.tgz' deleted"));
  EXPECT_FALSE(log.Contains("Deleted"));
}

TEST_F(DeletePackedFailure, FamilyExceptionBecomesRepositoryError) {
  kmxtest::ScriptedTransport& transport = Script(repo);
  transport.throwOnDeleteOf = "tgz1";
  transport.thrower = [] {
    throw KMX_EXC(CantStatFile) % "backup_1012031530.tgz1" % "no access";
  };
  const RepositoryException ex = DeleteExpectingRepositoryError();
  EXPECT_EQ(RepositoryStatusNone, ex.status());
  EXPECT_STREQ(
      "Repository error: unable to delete packed dump: Cannot stat "
      "backup_1012031530.tgz1: no access",
      ex.what());
  EXPECT_TRUE(log.Contains("CantStatFile"));
  EXPECT_EQ(Tree({"backup_1012031530.tgz1", "backup_1012031530.tgz2"}),
            StorageTree(root.path()));
}

TEST_F(DeletePackedFailure, OtherExceptionBecomesRepositoryError) {
  kmxtest::ScriptedTransport& transport = Script(repo);
  transport.throwOnDeleteOf = "tgz";
  transport.thrower = [] { throw std::runtime_error("disk on fire"); };
  const RepositoryException ex = DeleteExpectingRepositoryError();
  EXPECT_EQ(RepositoryStatusNone, ex.status());
  EXPECT_STREQ("Repository error: unable to delete packed dump: disk on fire",
               ex.what());
  EXPECT_TRUE(log.Contains("Error: disk on fire"));
  EXPECT_EQ(3u, StorageTree(root.path()).size());
}

TEST(CheckPathInsideStorage, RefusesParentComponentsOnly) {
  for (const char* refused : {"..", "../x", "a/../b", "a/b/..", "a\\..\\b",
                              "/../etc/passwd", "a//../b"}) {
    EXPECT_THROW(CheckPathInsideStorage(refused), RepositoryException)
        << refused;
  }
  for (const char* accepted : {"", "a/b.xml", "/clients/john/x.xml", "a/..b",
                               "a/b..", "...", "./a", "a/.discovered/b"}) {
    EXPECT_NO_THROW(CheckPathInsideStorage(accepted)) << accepted;
  }
}

}  // namespace
}  // namespace norvik
