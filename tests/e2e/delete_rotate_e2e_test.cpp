// delete-dump, delete-exported-dump and rotate-dump run as processes in the
// test sandbox: the whole sandbox tree (the storage and what lies next to
// it) is compared before and after each command.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "support/deletion_fixtures.h"
#include "support/ftp_server.h"
#include "support/sandbox.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::MakeBackup;
using kmxtest::RunResult;
using kmxtest::Sandbox;
using kmxtest::StorageTree;
using kmxtest::Touch;
using kmxtest::Tree;
using kmxtest::Without;
using V = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Paths of the storage (DUMP_D, "dumps/" in the sandbox tree).
V InDumps(const V& paths) {
  V result;
  for (const std::string& path : paths) result.push_back("dumps/" + path);
  return result;
}

// A sandbox and its tree.
struct World {
  // The sandbox tree without the session's files, which every run changes.
  Tree All() const {
    // The whole sandbox root is listed, so files beside DUMP_D count too and a deletion that
    // strays outside the storage shows up in the comparison.
    Tree tree = StorageTree(sb.root());
    for (auto it = tree.begin(); it != tree.end();) {
      // compare(0, n, prefix) == 0 is a starts-with test; 5 and 9 are the lengths of 'work/' and
      // '.sandbox/'.
      const bool session = it->compare(0, 5, "work/") == 0 ||
                           it->compare(0, 9, ".sandbox/") == 0;
      // erase returns the iterator after the removed entry, so the loop advances either way
      // without touching an erased one.
      it = session ? tree.erase(it) : std::next(it);
    }
    return tree;
  }
  // Several objects, dates and nested backups in DUMP_D (see the cases).
  void MakeStructuredStorage() {
    const std::string d = sb.dumpDir();
    // Each call yields the label's info XML, the listed parts and a .discovered item holding the
    // listed entries, as the removal lists in the tests expect; john's 1012031530 backup has two
    // parts, .tgz and .tgz1.
    MakeBackup(d, "clients/john", "1012031530",
               {"backup_john_1012031530.tgz", "backup_john_1012031530.tgz1"},
               {"objectid_john", "owner_O"});
    // The domain backup shares john's label 1012031530, which makes it nested in that client
    // backup; the 1101010000 pair below repeats the layout with another label.
    MakeBackup(d, "clients/john/domains/example.com", "1012031530",
               {"backup_example.com_1012031530.tgz"}, {"objectid_example.com"});
    MakeBackup(d, "clients/john", "1101010000", {"backup_john_1101010000.tgz"},
               {"objectid_john", "owner_O"});
    MakeBackup(d, "clients/john/domains/example.com", "1101010000",
               {"backup_example.com_1101010000.tgz"}, {"objectid_example.com"});
    MakeBackup(d, "clients/jane", "1012031530", {"backup_jane_1012031530.tgz"},
               {"objectid_jane", "owner_O"});
    // Jane's backup and these loose files must outlive every deletion in the cases.
    Touch(d,
          {".discovered/G_john", "clients/john/migration_info_1012031530.xml",
           "clients/john/migration_john_1012031530.tgz"});
  }

  Sandbox sb;
};

TEST(DeleteRotateE2E, DeleteDumpRemovesTheBackupAndItsNestedOnes) {
  const struct {
    const char* path;
    V removed;
  } cases[] = {
      // A standalone client backup: its nested domain backup goes too.
      {"clients/john/backup_info_1012031530.xml",
       {"clients/john/backup_info_1012031530.xml",
        "clients/john/backup_john_1012031530.tgz",
        "clients/john/backup_john_1012031530.tgz1",
        "clients/john/.discovered/backup_info_1012031530/",
        "clients/john/domains/example.com/backup_info_1012031530.xml",
        "clients/john/domains/example.com/backup_example.com_1012031530.tgz",
        "clients/john/domains/example.com/.discovered/"
        "backup_info_1012031530/"}},
      // A domain backup that is part of the client backup: only its info
      // XML and discovered item.
      {"clients/john/domains/example.com/backup_info_1101010000.xml",
       {"clients/john/domains/example.com/backup_info_1101010000.xml",
        "clients/john/domains/example.com/.discovered/"
        "backup_info_1101010000/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new World per case, since the first case's deletion would otherwise change the storage the
    // second one starts from.
    World w;
    w.MakeStructuredStorage();
    const Tree before = w.All();
    const RunResult r =
        w.sb.run({"--delete-dump", "--dump-specification", c.path});
    EXPECT_EQ(0, r.code) << r.out;
    EXPECT_EQ("", r.out);
    // Equality of whole trees means exactly the listed entries went and nothing else changed;
    // names ending in '/' are directories.
    EXPECT_EQ(Without(before, InDumps(c.removed)), w.All());
  }
}

TEST(DeleteRotateE2E, DeleteDumpRefusesAPathOutOfTheStorage) {
  World w;
  w.MakeStructuredStorage();
  // A backup in the sandbox root, one level above DUMP_D, which 'clients/../../' would reach if
  // the path were followed.
  MakeBackup(w.sb.root(), "", "1012031530", {"backup_x_1012031530.tgz"}, {});
  const Tree before = w.All();
  const RunResult r = w.sb.run({"--delete-dump", "--dump-specification",
                                "clients/../../backup_info_1012031530.xml"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ(
      "Repository error: path 'clients/../../backup_info_1012031530.xml' has "
      "a '..' component: it may lead outside the storage\n",
      r.out);
  // The refusal happens before anything is touched: the tree is unchanged.
  EXPECT_EQ(before, w.All());
}

TEST(DeleteRotateE2E, DeleteExportedDumpRemovesEveryPart) {
  World w;
  // The storage here is a plain directory named by --dump-storage rather than DUMP_D; the .md5
  // file and the other label must stay.
  Touch(w.sb.path("store"), {"backup_1012031530.tgz", "backup_1012031530.tgz1",
                             "backup_1012031530.tgz2", "backup_1101010000.tgz",
                             "backup_1012031530.tgz.md5"});
  const Tree before = w.All();
  const RunResult r = w.sb.run({"--delete-exported-dump", "--dump-storage",
                                w.sb.path("store"), "--dump-file-specification",
                                "backup_1012031530.tgz", "--debug"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("", r.out);
  EXPECT_EQ(Without(before, {"store/backup_1012031530.tgz",
                             "store/backup_1012031530.tgz1",
                             "store/backup_1012031530.tgz2"}),
            w.All());
  const std::string log = w.sb.readLog();
  const size_t first = log.find("File 'backup_1012031530.tgz' deleted");
  const size_t second = log.find("File 'backup_1012031530.tgz1' deleted");
  const size_t third = log.find("File 'backup_1012031530.tgz2' deleted");
  // npos is the largest size_t, so ordered positions with the last one found prove that all three
  // messages are present, logged in part order.
  EXPECT_TRUE(first < second && second < third && third != std::string::npos)
      << log;
}

TEST(DeleteRotateE2E, DeleteExportedDumpFailuresLeaveEverything) {
  World w;
  // outside_1012031530.tgz lies beside store, where '../' from the storage would lead.
  Touch(w.sb.root(), {"store/backup_1012031530.tgz", "outside_1012031530.tgz"});
  const struct {
    const char* path;
    int code;
    const char* out;
  } cases[] = {
      {"backup_1101010000.tgz", 151,
       "Repository error: file backup_1101010000.tgz not exists\n"},
      {"", 1, "Repository error: path to deleting file is empty\n"},
      {"../outside_1012031530.tgz", 1,
       "Repository error: path '../outside_1012031530.tgz' has a '..' "
       "component: it may lead outside the storage\n"},
  };
  // One snapshot serves all cases: each failure must leave the tree exactly as it was, including
  // after the earlier failures.
  const Tree before = w.All();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const RunResult r =
        w.sb.run({"--delete-exported-dump", "--dump-storage",
                  w.sb.path("store"), "--dump-file-specification", c.path});
    // A missing file exits with 151, the empty and '..' paths with 1.
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(before, w.All());
  }
}

TEST(DeleteRotateE2E, FileRotationKeepsTheNewestDates) {
  World w;
  // backup_0901010000.tar lies in DUMP_D's root rather than in exports, and the expected tree
  // keeps it.
  Touch(w.sb.dumpDir(),
        {"exports/backup_1012031530.tar", "exports/backup_1012031530.tar1",
         "exports/backup_1101010000.tar", "exports/backup_1102020000.tar",
         "exports/backup_1103030000.tar", "exports/backup_1012031530.tgz",
         "exports/backup_101203.tar", "backup_0901010000.tar"});
  const Tree before = w.All();
  // Worked case: the valid .tar labels in exports are 1012031530, 1101010000, 1102020000 and
  // 1103030000; keeping 2 removes the two older ones, the first together with its .tar1 part.
  const RunResult r = w.sb.run({"--rotate-dump", "--dump-specification",
                                "exports/backup_1103030000.tar",
                                "--dump-rotation", "2", "--debug"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("", r.out);
  EXPECT_EQ(Without(before, InDumps({"exports/backup_1012031530.tar",
                                     "exports/backup_1012031530.tar1",
                                     "exports/backup_1101010000.tar"})),
            w.All());
  const std::string log = w.sb.readLog();
  EXPECT_TRUE(Contains(log, "DumpRotate begin")) << log;
  // The .tgz file fails the rotation mask and backup_101203.tar has an invalid prefix; both are
  // logged and kept.
  EXPECT_TRUE(Contains(log,
                       "Rotation: the file 'backup_1012031530.tgz' does not "
                       "satisfy mask"));
  EXPECT_TRUE(Contains(log,
                       "Rotation: the file 'backup_101203.tar' has invalid "
                       "rotation prefix '101203'"));
  EXPECT_TRUE(Contains(log, "DumpRotate end"));
}

TEST(DeleteRotateE2E, StructuredRotationRemovesOnlyTheOwnersValidBackups) {
  // With --guid O and count 1, only valid backups owned by O are candidates: the owner_P one and
  // the status_SIGN-ERROR one are skipped, the latter with a log line.
  World w;
  const std::string d = w.sb.dumpDir();
  const char john[] = "clients/john";
  MakeBackup(d, john, "1001010000", {"backup_john_1001010000.tgz"},
             {"owner_O", "status_OK"});
  MakeBackup(d, john, "1002020000", {"backup_john_1002020000.tgz"},
             {"owner_O", "status_SIGN-ERROR"});
  MakeBackup(d, john, "1003030000", {"backup_john_1003030000.tgz"},
             {"owner_O"});
  MakeBackup(d, john, "1004040000", {"backup_john_1004040000.tgz"},
             {"owner_P", "status_OK"});
  MakeBackup(d, john, "1005050000", {"backup_john_1005050000.tgz"},
             {"owner_O", "status_OK"});
  // Two info XMLs of the label 1006060000.
  MakeBackup(d, john, "1006060000", {}, {"owner_O"});
  // A second info XML for label 1006060000, with its own .discovered item owned by O.
  Touch(d, {"clients/john/backup_info_x_info_1006060000.xml",
            "clients/john/.discovered/backup_info_x_info_1006060000/owner_O"});
  MakeBackup(d, john, "1007070000", {"backup_john_1007070000.tgz"},
             {"owner_O"});
  // The two 1006060000 names are collected in directory-listing order, which is the order their
  // removals must appear in the log.
  std::vector<std::string> listed;
  for (fs::directory_iterator it(d + "/clients/john"), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    if (Contains(name, "1006060000")) listed.push_back(name);
  }
  // ASSERT, not EXPECT, so listed[0] and listed[1] below are never read out of range.
  ASSERT_EQ(2u, listed.size());

  const Tree before = w.All();
  // Worked case: O's valid labels are 1001010000, 1003030000, 1005050000, 1006060000 twice and
  // 1007070000; keeping 1 leaves 1007070000, the newest, and removes the rest.
  const RunResult r =
      w.sb.run({"--rotate-dump", "--dump-specification",
                "clients/john/backup_info_1001010000.xml", "--dump-rotation",
                "1", "--guid", "O", "--storage-structured", "--debug"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("", r.out);
  // Valid backups of O: 1001, 1003, 1005, the two of 1006 and 1007; the
  // SIGN-ERROR one and P's stay.
  EXPECT_EQ(Without(before,
                    InDumps({"clients/john/backup_info_1001010000.xml",
                             "clients/john/backup_john_1001010000.tgz",
                             "clients/john/.discovered/backup_info_1001010000/",
                             "clients/john/backup_info_1003030000.xml",
                             "clients/john/backup_john_1003030000.tgz",
                             "clients/john/.discovered/backup_info_1003030000/",
                             "clients/john/backup_info_1005050000.xml",
                             "clients/john/backup_john_1005050000.tgz",
                             "clients/john/.discovered/backup_info_1005050000/",
                             "clients/john/backup_info_1006060000.xml",
                             "clients/john/.discovered/backup_info_1006060000/",
                             "clients/john/backup_info_x_info_1006060000.xml",
                             "clients/john/.discovered/"
                             "backup_info_x_info_1006060000/"})),
            w.All());
  const std::string log = w.sb.readLog();
  EXPECT_TRUE(
      Contains(log, "The backup : backup_info_1002020000.xml is not valid!"));
  // Equal labels: removed in the order the directory lists them.
  const size_t first =
      log.find("Rotation: Remove backup:clients/john/" + listed[0]);
  const size_t second =
      log.find("Rotation: Remove backup:clients/john/" + listed[1]);
  // second found plus first < second proves both removal lines exist, in listing order.
  EXPECT_NE(std::string::npos, second) << log;
  EXPECT_LT(first, second);
}

TEST(DeleteRotateE2E, RotationCountIsCheckedAfterTheStorageIsBuilt) {
  // Count 0 still fails, but only after the log shows the repository initialising, so the storage
  // is built first.
  World w;
  RunResult r = w.sb.run({"--rotate-dump", "--dump-specification", "x.tar",
                          "--dump-rotation", "0"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("'dump-rotation' has unexpected value '0'\n", r.out);
  EXPECT_TRUE(Contains(w.sb.readLog(),
                       "Repository '" + w.sb.dumpDir() + "' initialising..."));
  // A storage that cannot be built fails first.
  r = w.sb.run({"--rotate-dump", "--dump-specification", "x.tar",
                "--dump-rotation", "0", "--dump-storage", ""});
  // An empty --dump-storage gives a transport error, reported ahead of the invalid count.
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("Transport error: Empty storage URL\n", r.out);
}

// The backup of 1101010000 is a non-empty directory: the storage refuses
// to delete it half way through the rotation.
void MakeRotationWithAnUndeletableBackup(const std::string& dir) {
  // 'backup_1101010000.tar/inner' makes that backup a directory with content.
  Touch(dir, {"backup_1012031530.tar", "backup_1012031530.tar1",
              "backup_1101010000.tar/inner", "backup_1102020000.tar",
              "backup_1103030000.tar"});
}

TEST(DeleteRotateE2E, LocalFailureInTheMiddleStopsTheRotation) {
  World w;
  MakeRotationWithAnUndeletableBackup(w.sb.dumpDir() + "/exports");
  const Tree before = w.All();
  // Count 1 keeps 1103030000; removal goes oldest first, so 1012031530 and its .tar1 part are
  // deleted, the directory stops the run, and 1102020000 survives although the count would remove
  // it.
  const RunResult r =
      w.sb.run({"--rotate-dump", "--dump-specification",
                "exports/backup_1103030000.tar", "--dump-rotation", "1"});
  // Exit code 1 here, against 126 for the same failure on a remote storage below.
  EXPECT_EQ(1, r.code);
  EXPECT_EQ(0u, r.out.find("Transport error: Unable to delete file "
                           "exports/backup_1101010000.tar: "))
      << r.out;
  EXPECT_EQ(Without(before, InDumps({"exports/backup_1012031530.tar",
                                     "exports/backup_1012031530.tar1"})),
            w.All());
  EXPECT_TRUE(Contains(w.sb.readLog(),
                       "Rotation: Cannot delete backup "
                       "'exports/backup_1101010000.tar'due to unknown error"));
}

// Parameterised over server kinds; each instantiation below supplies one list of cases, named by
// FtpServerCaseName.
class DeleteRotateFtpE2E
    : public ::testing::TestWithParam<kmxtest::FtpServerCase> {};

INSTANTIATE_TEST_SUITE_P(Servers, DeleteRotateFtpE2E,
                         ::testing::ValuesIn(kmxtest::AllFtpServerCases()),
                         kmxtest::FtpServerCaseName);
INSTANTIATE_TEST_SUITE_P(TlsServers, DeleteRotateFtpE2E,
                         ::testing::ValuesIn(kmxtest::TlsFtpServerCases()),
                         kmxtest::FtpServerCaseName);
INSTANTIATE_TEST_SUITE_P(Sftp, DeleteRotateFtpE2E,
                         ::testing::ValuesIn(kmxtest::SftpServerCases()),
                         kmxtest::FtpServerCaseName);

TEST_P(DeleteRotateFtpE2E, FailureInTheMiddleKeepsTheTransportExitCode) {
  World w;
  // A null server makes the test return early and pass without running anything.
  kmxtest::FtpServer* server = kmxtest::RequireSharedFtpServer(GetParam().kind);
  if (!server) return;
  const std::string dir = server->home() + "/rotation-e2e";
  // Leftovers of an earlier run are removed first, and again at the end.
  fs::remove_all(dir);
  MakeRotationWithAnUndeletableBackup(dir);
  const Tree before = StorageTree(dir);
  // The storage password is passed in the environment, not on the command line.
  w.sb.setEnv("DUMP_STORAGE_PASSWD", server->password());
  w.sb.setClientSettings(server->ClientConfig(), server->ClientEnv());
  // The URL points at rotation-e2e, so the specification is given relative to it, without the
  // exports prefix of the local case.
  const std::string url = server->Address(server->user(), "rotation-e2e");
  std::vector<std::string> args = {
      "--rotate-dump",         "--dump-storage",  url, "--dump-specification",
      "backup_1103030000.tar", "--dump-rotation", "1"};
  // Passive mode is requested only for the cases that ask for it.
  if (GetParam().passive) args.push_back("--use-ftp-passive-mode");
  const RunResult r = w.sb.run(args);
  // Same partial deletion as the local case, but with exit code 126, and the tree is compared
  // directly in the server's directory.
  EXPECT_EQ(126, r.code) << r.out;
  EXPECT_EQ(0u, r.out.find("Transport error: ")) << r.out;
  EXPECT_EQ(
      Without(before, {"backup_1012031530.tar", "backup_1012031530.tar1"}),
      StorageTree(dir));
  fs::remove_all(dir);
}

// The first case of DeleteDumpRemovesTheBackupAndItsNestedOnes on an FTP
// storage: the client backup, its parts, its nested domain backup and both
// discovered items go; nothing else does.
TEST_P(DeleteRotateFtpE2E, DeleteDumpRemovesTheBackupAndItsNestedOnes) {
  World w;
  kmxtest::FtpServer* server = kmxtest::RequireSharedFtpServer(GetParam().kind);
  if (!server) return;
  const std::string dir = server->home() + "/deletion-e2e";
  fs::remove_all(dir);
  MakeBackup(dir, "clients/john", "1012031530",
             {"backup_john_1012031530.tgz", "backup_john_1012031530.tgz1"},
             {"objectid_john", "owner_O"});
  MakeBackup(dir, "clients/john/domains/example.com", "1012031530",
             {"backup_example.com_1012031530.tgz"}, {"objectid_example.com"});
  MakeBackup(dir, "clients/john", "1101010000", {"backup_john_1101010000.tgz"},
             {"objectid_john", "owner_O"});
  // A .discovered entry at the storage root that belongs to no backup and must survive.
  Touch(dir, {".discovered/G_john"});
  const Tree before = StorageTree(dir);
  w.sb.setEnv("DUMP_STORAGE_PASSWD", server->password());
  w.sb.setClientSettings(server->ClientConfig(), server->ClientEnv());
  // The URL points at deletion-e2e, so the specification path is relative to it as in the local
  // case.
  const std::string url = server->Address(server->user(), "deletion-e2e");
  std::vector<std::string> args = {"--delete-dump", "--dump-storage", url,
                                   "--dump-specification",
                                   "clients/john/backup_info_1012031530.xml"};
  if (GetParam().passive) args.push_back("--use-ftp-passive-mode");
  const RunResult r = w.sb.run(args);
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("", r.out);
  EXPECT_EQ(Without(before, {"clients/john/backup_info_1012031530.xml",
                             "clients/john/backup_john_1012031530.tgz",
                             "clients/john/backup_john_1012031530.tgz1",
                             "clients/john/.discovered/backup_info_1012031530/",
                             "clients/john/domains/example.com/"
                             "backup_info_1012031530.xml",
                             "clients/john/domains/example.com/"
                             "backup_example.com_1012031530.tgz",
                             "clients/john/domains/example.com/.discovered/"
                             "backup_info_1012031530/"}),
            StorageTree(dir));
  // EXPECT failures do not end the test, so this cleanup runs even when an expectation above
  // failed.
  fs::remove_all(dir);
}

}  // namespace
