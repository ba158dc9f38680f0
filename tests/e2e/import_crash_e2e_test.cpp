// An import killed with SIGKILL at each of its file-system steps in turn
// (strace injects the signal at the Nth rename, unlink, mkdir or write of
// any process of the run): afterwards the storage shows the backup either
// not at all or whole, no other backup changes, and a repeat of the import
// succeeds and leaves nothing behind in the staging area.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <map>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "support/transfer_world.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::MakeV9Archive;
using kmxtest::NoiseText;
using kmxtest::ReadFile;
using kmxtest::RunResult;
using kmxtest::Sandbox;
using kmxtest::Snapshot;
using kmxtest::V9Backup;
using kmxtest::WriteFile;

using Tree = std::map<std::string, std::string>;

const char kStrace[] = "/usr/bin/strace";

class ImportCrashE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    entries_ = backup_.Entries();
    entries_[backup_.ContentName()] = NoiseText(256 * 1024);
    ASSERT_TRUE(kmxtest::MakeTgz(
        sb_.path("stage"), Archive(), entries_,
        backup_.InfoXmlName() + " " + backup_.ContentName() + " .discovered"));
    const std::string john = sb_.dumpDir() + "/clients/john/";
    WriteFile(john + "backup_info_0901010000.xml", "old");
    WriteFile(john + "backup_site_0901010000.tgz", "old content");
    WriteFile(john + ".discovered/backup_info_0901010000/GUID_g", "");
    initial_ = Snapshot(sb_.dumpDir());
  }

  std::string Archive() const { return sb_.path("in/backup_1012031530.tgz"); }
  std::vector<std::string> ImportArgs() const {
    return {"--import-file-as-dump", "--dump-file-specification", Archive()};
  }
  std::string Xml() const {
    return sb_.dumpDir() + "/clients/john/" + backup_.InfoXmlName();
  }

  // Puts the storage back as it was before any import.
  void Restore() {
    fs::remove_all(sb_.dumpDir());
    for (const auto& entry : initial_) {
      const std::string path = sb_.dumpDir() + "/" + entry.first;
      if (entry.second == "<dir>") {
        fs::create_directories(path);
      } else {
        WriteFile(path, entry.second);
      }
    }
  }

  // Every file of the archive is in place with its content.
  bool Whole() const {
    for (const auto& entry : entries_) {
      const std::string path = sb_.dumpDir() + "/clients/john/" + entry.first;
      if (!fs::is_regular_file(path) || ReadFile(path) != entry.second) {
        return false;
      }
    }
    return true;
  }
  // The backup does not show: its info XML is not there. (Files that a
  // killed run had moved before it may stay until the next import takes
  // them back.)
  bool Absent() const { return !fs::exists(Xml()); }

  // Runs the import under strace, killed at the nth call of syscalls.
  RunResult KilledImport(const std::string& syscalls, int n) const {
    std::vector<std::string> args = {
        "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscalls, "-e",
        "inject=" + syscalls + ":signal=KILL:when=" + std::to_string(n),
        // LeakSanitizer cannot stop a traced process's threads: in a
        // sanitizer build its check would end every traced run in a fatal
        // error (and a report) instead of the import's own exit code.
        "-E", "ASAN_OPTIONS=detect_leaks=0", KMX_BINARY};
    for (const std::string& arg : ImportArgs()) args.push_back(arg);
    return sb_.runProgram(kStrace, args, sb_.workDir());
  }

  // The other backup is untouched: its files are as they were.
  void ExpectOtherBackupKept(const std::string& where) const {
    const Tree now = Snapshot(sb_.dumpDir());
    for (const auto& entry : initial_) {
      if (entry.first.find("0901010000") == std::string::npos) continue;
      auto it = now.find(entry.first);
      ASSERT_NE(now.end(), it) << where << ": " << entry.first;
      EXPECT_EQ(entry.second, it->second) << where << ": " << entry.first;
    }
  }

  Sandbox sb_;
  V9Backup backup_;
  std::map<std::string, std::string> entries_;
  Tree initial_;
};

TEST_F(ImportCrashE2E, KilledAtEachStepLeavesTheBackupAbsentOrWhole) {
  // Where a clean import ends.
  ASSERT_EQ(0, sb_.run(ImportArgs()).code);
  ASSERT_TRUE(Whole());
  const Tree imported = Snapshot(sb_.dumpDir());

  const std::vector<std::string> list = {"--get-dump-list", "--type", "client",
                                         "--name", "john"};
  const char* groups[] = {"rename,renameat,renameat2", "unlink,unlinkat,rmdir",
                          "mkdir,mkdirat", "write"};
  int killed = 0;
  for (const std::string syscalls : groups) {
    // Writes are many (log lines, tar's output): every call up to 40, then
    // every fifth.
    for (int n = 1; n < 400; n += (n < 40 ? 1 : 5)) {
      const std::string where = syscalls + " #" + std::to_string(n);
      SCOPED_TRACE(where);
      Restore();
      const RunResult r = KilledImport(syscalls, n);
      if (r.code == 0) break;  // the import ran past its last such call
      ++killed;
      if (r.code != 128 + SIGKILL) {
        // A child (tar, gzip, a utility) was killed: the import failed as
        // any import does, and the storage is as it was.
        EXPECT_EQ(initial_, Snapshot(sb_.dumpDir())) << r.out;
      }
      const bool whole = Whole();
      EXPECT_TRUE(whole || Absent()) << "partly imported";
      ExpectOtherBackupKept(where);
      const RunResult listed = sb_.run(list);
      EXPECT_EQ(0, listed.code) << listed.out;
      EXPECT_EQ(whole,
                listed.out.find(backup_.InfoXmlName()) != std::string::npos)
          << listed.out;

      const RunResult again = sb_.run(ImportArgs());
      EXPECT_EQ(whole ? 111 : 0, again.code) << again.out;
      EXPECT_TRUE(Whole());
      ExpectOtherBackupKept(where);
      EXPECT_FALSE(fs::exists(sb_.dumpDir() + "/.kmx-import"));
      if (!whole) {
        EXPECT_EQ(imported, Snapshot(sb_.dumpDir()));
      }
    }
  }
  EXPECT_GT(killed, 0) << "strace killed no run";
}

}  // namespace
