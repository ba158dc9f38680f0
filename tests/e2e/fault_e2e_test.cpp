// kmx-ras meeting faults in the middle of its work, run in the test sandbox:
// an FTP server that dies (or drops the data connection) during a download
// or an upload, tar killed by a signal while it extracts an import, and
// storage directories that the user running the tool may not read. Each case
// checks the exit code, that the message names what failed, and that the
// storages hold what they held before (or, where the tool cannot help it,
// what is left over).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/sh_quote.h"
#include "support/ftp_server.h"
#include "support/sandbox.h"
#include "support/transfer_world.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::MakeTgz;
using kmxtest::NoiseText;
using kmxtest::PyFtpServer;
using kmxtest::ReadFile;
using kmxtest::RunResult;
using kmxtest::Sandbox;
using kmxtest::V9Backup;
using kmxtest::WriteFile;
using norvik::sh_quote;
using Tree = std::map<std::string, std::string>;

constexpr size_t kMiB = 1024 * 1024;
// Transfers of the throttled servers: a file of several MiB takes seconds,
// so the fault strikes well inside the transfer.
constexpr long kThrottle = 4 * kMiB;
// How much of a file must have been moved before the fault strikes.
constexpr size_t kFaultAfter = 1 * kMiB;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// Relative paths of the regular files below dir, with their sizes.
std::map<std::string, uintmax_t> FileSizes(const std::string& dir) {
  std::map<std::string, uintmax_t> sizes;
  boost::system::error_code ec;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    boost::system::error_code ignored;
    if (fs::is_regular_file(it->symlink_status(ignored))) {
      const uintmax_t size = fs::file_size(it->path(), ignored);
      if (!ignored) sizes[it->path().string().substr(dir.size() + 1)] = size;
    }
  }
  return sizes;
}

// Every entry below root: directories as "dir", files by size and a hash
// of their content (failures then print short lines, not the content).
Tree Snapshot(const std::string& root) {
  Tree tree;
  for (const auto& entry : kmxtest::Snapshot(root)) {
    tree[entry.first] =
        entry.second == "<dir>"
            ? "dir"
            : std::to_string(entry.second.size()) + " bytes, hash " +
                  std::to_string(std::hash<std::string>()(entry.second));
  }
  return tree;
}

// True when a regular file below dir holds at least bytes.
bool HoldsFileOf(const std::string& dir, uintmax_t bytes) {
  for (const auto& file : FileSizes(dir)) {
    if (file.second >= bytes) return true;
  }
  return false;
}

// Runs action on a thread of its own as soon as condition holds, while the
// test thread runs a command; polling stops at Finish().
class OnCondition {
 public:
  OnCondition(std::function<bool()> condition, std::function<void()> action)
      : condition_(std::move(condition)),
        action_(std::move(action)),
        thread_([this] { Watch(); }) {}
  ~OnCondition() { Finish(); }
  OnCondition(const OnCondition&) = delete;
  OnCondition& operator=(const OnCondition&) = delete;

  // Stops watching; true when the action ran.
  bool Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  void Watch() {
    while (!done_) {
      if (condition_()) {
        action_();
        fired_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::function<bool()> condition_;
  std::function<void()> action_;
  std::atomic<bool> done_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;  // last: starts once the members above exist
};

// ------------------------------------------------------ FTP transfers

class FtpFaultE2E : public ::testing::Test {
 protected:
  // Starts a throttled server of its own (the faults kill it); with
  // abortUploadsAfter it drops every upload after that many bytes.
  void StartServer(long abortUploadsAfter = 0) {
    server_.SetThrottle(kThrottle);
    server_.SetAbortUploadsAfter(abortUploadsAfter);
    std::string reason;
    if (!server_.Start(&reason)) {
      if (server_.missingHere()) GTEST_SKIP() << reason;
      FAIL() << reason;
    }
  }
  // ftp://LOGIN@127.0.0.1:PORT/dir.
  std::string Storage(const std::string& dir) const {
    return "ftp://" + server_.user() + "@" + server_.Url(dir).substr(6);
  }
  std::string Home(const std::string& rel) const {
    return server_.home() + "/" + rel;
  }

  // Runs kmx-ras and kills the server by its pid once a file of at least
  // kFaultAfter bytes lies below watched; killed tells whether it did. When
  // staged is given, it tells whether a file ever appeared in the
  // temporary directory while the command ran.
  RunResult RunKillingServer(const std::string& watched,
                             const std::vector<std::string>& args, bool* killed,
                             bool* staged = nullptr) {
    std::atomic<bool> sawStaged{false};
    OnCondition fault(
        [&] {
          if (!FileSizes(sb.tmpDir()).empty()) sawStaged = true;
          return HoldsFileOf(watched, kFaultAfter);
        },
        [this] { server_.Kill(); });
    const RunResult r = sb.run(args);
    *killed = fault.Finish();
    if (staged) *staged = sawStaged;
    return r;
  }

  Sandbox sb;
  PyFtpServer server_;
};

// The download of an export goes straight into the (hidden) file being
// written beside the destination: no copy of it is ever made in the
// temporary directory, and the destination gets its name once it is whole.
TEST_F(FtpFaultE2E, ExportDownloadGoesStraightIntoTheDestination) {
  StartServer();
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string part0 = NoiseText(3 * kMiB, 4),
                    part1 = NoiseText(5 * kMiB, 5);
  WriteFile(Home("src/backup_1012031530.tgz"), part0);
  WriteFile(Home("src/backup_1012031530.tgz1"), part1);
  fs::create_directories(sb.path("target"));
  sb.setEnv("DUMP_STORAGE_PASSWD_SRC", server_.password());

  std::atomic<bool> staged{false}, growingHidden{false}, namedEarly{false};
  OnCondition watch(
      [&] {
        if (!FileSizes(sb.tmpDir()).empty()) staged = true;
        for (const auto& file : FileSizes(sb.path("target"))) {
          if (file.first == "joined.tgz") {
            if (file.second < part0.size() + part1.size()) namedEarly = true;
          } else if (StartsWith(file.first, ".joined.tgz.") &&
                     file.second >= kFaultAfter) {
            growingHidden = true;
          }
        }
        return false;  // watch to the end
      },
      [] {});
  const RunResult r =
      sb.run({"--export-file-as-file", "--use-ftp-passive-mode", "--file-from",
              Storage("src") + "/backup_1012031530.tgz", "--file-to",
              sb.path("target/joined.tgz")});
  watch.Finish();
  ASSERT_EQ(0, r.code) << r.out << r.err;
  EXPECT_TRUE(part0 + part1 == ReadFile(sb.path("target/joined.tgz")));
  EXPECT_FALSE(staged);
  EXPECT_TRUE(growingHidden);
  EXPECT_FALSE(namedEarly);
  EXPECT_EQ(1u, FileSizes(sb.path("target")).size());
}

// A download from a server that dies half way ends with a transport
// failure; the file being written goes, nothing was staged in the
// temporary directory, the target storage and the source stay as they
// were.
TEST_F(FtpFaultE2E, ServerDyingDuringAnExportDownload) {
  StartServer();
  if (HasFatalFailure() || IsSkipped()) return;
  // Two parts: the first arrives whole and is already in the file being
  // written when the server dies during the second.
  const std::string part0 = NoiseText(kMiB / 2, 1),
                    part1 = NoiseText(12 * kMiB, 2);
  WriteFile(Home("src/backup_1012031530.tgz"), part0);
  WriteFile(Home("src/backup_1012031530.tgz1"), part1);
  WriteFile(sb.path("target/backup_1012031530.tgz"), "kept");
  const Tree target = Snapshot(sb.path("target"));
  sb.setEnv("DUMP_STORAGE_PASSWD_SRC", server_.password());

  bool killed = false, staged = true;
  const RunResult r = RunKillingServer(
      sb.path("target"),
      {"--export-file-as-file", "--use-ftp-passive-mode", "--file-from",
       Storage("src") + "/backup_1012031530.tgz", "--file-to",
       sb.path("target/joined.tgz")},
      &killed, &staged);
  ASSERT_TRUE(killed) << r.out << r.err;
  EXPECT_FALSE(staged);
  EXPECT_EQ(126, r.code) << r.out << r.err;
  EXPECT_TRUE(StartsWith(r.out,
                         "Transport error: unable to read file "
                         "backup_1012031530.tgz1: Curl error: "))
      << r.out;
  EXPECT_TRUE(Contains(sb.readLog(), "Curl error (")) << sb.readLog();
  EXPECT_EQ(target, Snapshot(sb.path("target")));
  EXPECT_TRUE(FileSizes(sb.tmpDir()).empty());
  EXPECT_TRUE(part0 == ReadFile(Home("src/backup_1012031530.tgz")));
  EXPECT_TRUE(part1 == ReadFile(Home("src/backup_1012031530.tgz1")));
}

// An import whose download breaks finds no converter for the file: every
// converter that tries it fails to fetch it, and the message names the
// file. The log tells the download failed; nothing reaches the repository.
TEST_F(FtpFaultE2E, ServerDyingDuringAnImportDownload) {
  StartServer();
  if (HasFatalFailure() || IsSkipped()) return;
  const V9Backup backup;
  std::map<std::string, std::string> entries = backup.Entries();
  entries[backup.ContentName()] = NoiseText(12 * kMiB);
  const std::string archive = Home("src/backup_1012031530.tgz");
  ASSERT_TRUE(
      MakeTgz(sb.path("stage"), archive, entries,
              backup.InfoXmlName() + " .discovered " + backup.ContentName()));
  const std::string original = ReadFile(archive);
  WriteFile(sb.dumpDir() + "/clients/john/backup_info_0901010000.xml", "old");
  WriteFile(
      sb.dumpDir() + "/clients/john/.discovered/backup_info_0901010000/GUID_g",
      "");
  const Tree repository = Snapshot(sb.dumpDir());
  sb.setEnv("DUMP_STORAGE_PASSWD", server_.password());

  bool killed = false;
  const RunResult r = RunKillingServer(
      sb.tmpDir(),
      {"--import-file-as-dump", "--use-ftp-passive-mode",
       "--dump-file-specification", Storage("src") + "/backup_1012031530.tgz"},
      &killed);
  ASSERT_TRUE(killed) << r.out << r.err;
  EXPECT_EQ(152, r.code) << r.out << r.err;
  EXPECT_EQ(
      "Repository error: Unknown archive type. Could not get converter for "
      "specified dump file 'backup_1012031530.tgz'\n",
      r.out);
  const std::string log = sb.readLog();
  EXPECT_TRUE(Contains(log,
                       "Unable to download remote file "
                       "'backup_1012031530.tgz': Curl error: "))
      << log;
  EXPECT_EQ(repository, Snapshot(sb.dumpDir()));
  EXPECT_TRUE(FileSizes(sb.tmpDir()).empty());
  EXPECT_TRUE(original == ReadFile(archive));
}

// An upload that breaks half way: the local source is left as it was and
// nothing was staged in the temporary directory (the source is sent as it
// is read). The tool deletes the part the server kept when the server is
// still there to ask; a server that died keeps it (no one can delete it
// until the server is back).
TEST_F(FtpFaultE2E, UploadBrokenHalfWay) {
  const struct {
    const char* fault;
    bool kill;            // the server dies; else it drops the upload
    bool remotePartLeft;  // what the storage holds afterwards
  } cases[] = {
      {"server killed during STOR", true, true},
      {"server dropping the data connection", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    server_.Stop();
    StartServer(c.kill ? 0 : static_cast<long>(kFaultAfter));
    if (HasFatalFailure() || IsSkipped()) return;
    fs::create_directories(Home("dst"));
    const std::string source = NoiseText(8 * kMiB, 3);
    WriteFile(sb.path("exports/backup_1012031530.tgz"), source);
    const Tree exports = Snapshot(sb.path("exports"));
    sb.setEnv("DUMP_STORAGE_PASSWD_DST", server_.password());
    const std::vector<std::string> args = {
        "--export-file-as-file",
        "--use-ftp-passive-mode",
        "--file-from",
        sb.path("exports/backup_1012031530.tgz"),
        "--file-to",
        Storage("dst") + "/copy.tgz"};

    bool killed = false, staged = true;
    // Without the kill, the watch only looks at the temporary directory.
    const RunResult r =
        RunKillingServer(c.kill ? Home("dst") : sb.path("never-written"), args,
                         &killed, &staged);
    EXPECT_EQ(c.kill, killed) << r.out << r.err;
    EXPECT_FALSE(staged);
    EXPECT_EQ(1, r.code) << r.out << r.err;
    EXPECT_TRUE(StartsWith(
        r.out, "Transport error: unable to send directory to repository: "))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "file copy.tgz: Curl error: ")) << r.out;
    EXPECT_EQ(exports, Snapshot(sb.path("exports")));
    EXPECT_TRUE(FileSizes(sb.tmpDir()).empty());
    const auto remote = FileSizes(Home("dst"));
    if (c.remotePartLeft) {
      ASSERT_EQ(1u, remote.size());
      EXPECT_GE(remote.at("copy.tgz"), kFaultAfter);
      EXPECT_LT(remote.at("copy.tgz"), source.size());
      EXPECT_TRUE(Contains(sb.readLog(), "Transport: Delete file copy.tgz"));
    } else {
      EXPECT_TRUE(remote.empty());
      EXPECT_TRUE(Contains(server_.LogText(), "DELE ")) << server_.LogText();
    }
  }
}

// ------------------------------------------------------- tar killed

// tar killed by SIGKILL part way through the extraction of an import: the
// failure is an archive error (the log has the return code of a killed
// child), and the rollback removes every file and directory tar had
// written, leaving the object's older backup as it was.
TEST(TarFaultE2E, TarKilledDuringAnImportExtraction) {
  Sandbox sb;
  const V9Backup backup;
  std::map<std::string, std::string> entries = backup.Entries();
  entries[backup.ContentName()] = NoiseText(4 * kMiB);
  ASSERT_TRUE(
      MakeTgz(sb.path("stage"), sb.path("in/backup_1012031530.tgz"), entries,
              backup.InfoXmlName() + " .discovered " + backup.ContentName()));
  WriteFile(sb.dumpDir() + "/clients/john/backup_info_0901010000.xml", "old");
  WriteFile(
      sb.dumpDir() + "/clients/john/.discovered/backup_info_0901010000/GUID_g",
      "");
  const Tree repository = Snapshot(sb.dumpDir());

  // A tar first on PATH: the extraction of the import (-xvm) records what
  // lies in the storage after about 1 MiB and kills itself; any other use of
  // tar runs the real one. The import extracts into its staging run.
  const std::string objectDir = sb.dumpDir();
  const std::string record = sb.path("extracted-before-kill");
  const std::string realTar =
      fs::exists("/usr/bin/tar") ? "/usr/bin/tar" : "/bin/tar";
  const std::string killer = "find " + sh_quote(objectDir) +
                             " -type f -name '*1012031530*' > " +
                             sh_quote(record) + "; kill -KILL $PPID";
  WriteFile(sb.path("bin/tar"),
            "#!/bin/sh\n"
            "for arg in \"$@\"; do\n"
            "  if [ \"$arg\" = -xvm ]; then\n"
            "    exec " +
                realTar + " --checkpoint=100 --checkpoint-action=" +
                sh_quote("exec=" + killer) +
                " \"$@\"\n"
                "  fi\n"
                "done\n"
                "exec " +
                realTar + " \"$@\"\n");
  ::chmod(sb.path("bin/tar").c_str(), 0755);
  const char* path = std::getenv("PATH");
  sb.setEnv("PATH", sb.path("bin") + ":" + (path ? path : "/usr/bin:/bin"));

  const RunResult r =
      sb.run({"--import-file-as-dump", "--dump-file-specification",
              sb.path("in/backup_1012031530.tgz")});
  // The tar really stopped half way, with files of the backup written.
  EXPECT_NE("", ReadFile(record)) << "tar was not killed during extraction";
  EXPECT_EQ(1, r.code) << r.out << r.err;
  // tar's standard error follows; a killed tar had nothing to say.
  EXPECT_TRUE(StartsWith(r.out, "Archive error: from " + sb.path("in") +
                                    "//backup_1012031530.tgz to " + objectDir +
                                    "/.kmx-import/run-"))
      << r.out;
  EXPECT_TRUE(
      Contains(sb.readLog(), "The utility executed with the return code -1"))
      << sb.readLog();
  EXPECT_EQ(repository, Snapshot(sb.dumpDir()));
  EXPECT_TRUE(FileSizes(sb.tmpDir()).empty());
}

// ------------------------------------------- unreadable storage

// kmx-ras run by an unprivileged user (root reads everything) over a
// repository of that user in which one directory or file has no rights for
// its owner: the command fails with a transport or reader error naming the
// path, and writes nothing although it could write everywhere else.
TEST(PermissionFaultE2E, UnreadableRepositoryEntries) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "setpriv is not installed";
  }
  const V9Backup backup;
  const std::string xml = "clients/john/" + backup.InfoXmlName();
  const std::vector<std::string> list = {"--get-dump-list", "--type", "client",
                                         "--name", "john"};
  const std::vector<std::string> info = {"--get-dump-info",
                                         "--dump-file-specification", xml};
  const struct {
    std::string denied;  // relative to DUMP_D
    mode_t mode;
    std::vector<std::string> args;
    std::string out;  // "{DUMP_D}" stands for the repository's path
  } cases[] = {
      {"clients/john", 0, list,
       "Transport error: Unable to check path clients/john/.discovered: "
       "Permission denied\n"},
      // Entered, not listed.
      {"clients/john/.discovered", 0100, list,
       "Transport error: Unable to list dir clients/john/.discovered: "
       "Permission denied\n"},
      {"clients/john/.discovered", 0, info,
       "Transport error: Unable to check path "
       "clients/john/.discovered/backup_info_1012031530: Permission denied\n"},
      {xml, 0, info,
       "Xml reader error: unable to open file {DUMP_D}//" + xml + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.denied + " " + c.args[0]);
    Sandbox sb;
    const std::string archive = sb.path("in/backup_1012031530.tgz");
    ASSERT_TRUE(kmxtest::MakeV9Archive(sb.path("stage"), archive, backup));
    const RunResult imported =
        sb.run({"--import-file-as-dump", "--dump-file-specification", archive});
    ASSERT_EQ(0, imported.code) << imported.out;
    // The repository, the temporary directory and the session directory
    // become the user's.
    ASSERT_EQ(
        0, std::system(("chown -R 65534:65534 " + sh_quote(sb.dumpDir()) + " " +
                        sh_quote(sb.tmpDir()) + " " + sh_quote(sb.workDir()))
                           .c_str()));
    auto runAsNobody = [&](const std::vector<std::string>& args) {
      std::vector<std::string> argv = {"--reuid=65534", "--regid=65534",
                                       "--clear-groups", KMX_BINARY};
      argv.insert(argv.end(), args.begin(), args.end());
      return sb.runProgram("/usr/bin/setpriv", argv, sb.workDir());
    };
    // With its rights, the command works for that user.
    RunResult r = runAsNobody(c.args);
    ASSERT_EQ(0, r.code) << r.out << r.err;
    ASSERT_TRUE(Contains(r.out, "name=\"" + backup.InfoXmlName() + "\""))
        << r.out;

    const Tree before = Snapshot(sb.dumpDir());
    const std::string denied = sb.dumpDir() + "/" + c.denied;
    struct stat st;
    ASSERT_EQ(0, ::stat(denied.c_str(), &st));
    ASSERT_EQ(0, ::chmod(denied.c_str(), c.mode));
    r = runAsNobody(c.args);
    ::chmod(denied.c_str(), st.st_mode & 07777);
    EXPECT_EQ(1, r.code) << r.out << r.err;
    std::string expected = c.out;
    const size_t at = expected.find("{DUMP_D}");
    if (at != std::string::npos) expected.replace(at, 8, sb.dumpDir());
    EXPECT_EQ(expected, r.out);
    EXPECT_EQ(before, Snapshot(sb.dumpDir()));
    EXPECT_TRUE(FileSizes(sb.tmpDir()).empty());
  }
}

}  // namespace
