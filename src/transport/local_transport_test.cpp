/*
 * Tests tRepositoryLocal in a scratch directory. Each test lays out files, links, FIFOs or
 * permission bits, calls the transport, and compares results, raised statuses with their messages,
 * and captured log lines. Failure turns a raised TransportException into "status message", so
 * error cases fit in a table. The permission test runs its checks in a child process as an
 * unprivileged user, because the bits are only enforced there.
 */
#include "transport/local_transport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <functional>
#include <iostream>
#include <map>

#include "common/status_exceptions.h"
#include "support/transport_helpers.h"

namespace fs = boost::filesystem;

namespace norvik {
namespace {

using kmxtest::CapturedLog;
using kmxtest::ScratchDir;
using kmxtest::WriteFile;

class LocalTransportTest : public ::testing::Test {
 protected:
  // dir_ is declared before t_, so the scratch directory exists when the transport is built on its
  // path.
  LocalTransportTest() : t_(dir_.path()) {}

  // The message of the TransportException that op raises, prefixed with
  // its status.
  template <class Op>
  std::string Failure(Op op) {
    // Exceptions of any other type propagate and fail the test.
    try {
      op();
    } catch (const TransportException& e) {
      // The cases where the transport raises TransportStatusNotFound expect a leading "1"; those
      // with TransportStatusNone expect "0".
      return std::to_string(e.status()) + " " + e.what();
    }
    return "no exception";
  }

  ScratchDir dir_;
  tRepositoryLocal t_;
};

TEST_F(LocalTransportTest, LogLinesOfTheOperations) {
  WriteFile(dir_ / "d/a.tar", "abc");
  const std::string full = t_.GetFullPath("d/a.tar");
  CapturedLog log(true);
  t_.Init("bob", "s3cret", true, 30);
  // The returned stream is destroyed at once; only its log line is checked.
  t_.GetFile("d/a.tar");
  // Opening already creates the empty d/b.tar, which Delete removes further down.
  t_.PutFile("d/b.tar")->close();
  t_.CreateDir("d/sub");
  t_.IsExist("d/a.tar");
  t_.IsExist("d/none");
  t_.IsDirExist("d/sub");
  std::vector<std::string> names;
  t_.ListDir("d", names);
  std::vector<FileInfo> entries;
  t_.ListDirEx("d", entries);
  t_.GetLocalFile("d/a.tar");
  t_.GetFileSize("d/a.tar");
  t_.Delete("d/b.tar");
  t_.DeleteDir("d/sub");
  // GetLocalFile goes through IsExist, hence the second "Check exist file" line; ListDirEx adds no
  // lines while every entry is readable.
  const std::vector<std::string> expected{
      "Transport: Init credentials for user 'bob'",
      "Transport: Get file d/a.tar",
      "Transport: Put file d/b.tar",
      "Transport: Create dir d",  // parent of d/b.tar
      "Transport: Create dir d/sub",
      "Transport: Check exist file " + full + ": True",
      "Transport: Check exist file " + t_.GetFullPath("d/none") + ": False",
      "Transport: Check exist dir d/sub",
      "Transport: List dir d",
      "Transport: List extended dir d",
      "Transport: get local file 'd/a.tar'",
      "Transport: Check exist file " + full + ": True",
      "Transport: get file size of 'd/a.tar'",
      "Transport: Delete file d/b.tar",
      "Transport: Delete dir d/sub",
  };
  EXPECT_EQ(expected, log.lines);
  // The password passed to Init must appear in no line.
  EXPECT_FALSE(log.Contains("s3cret"));
}

TEST_F(LocalTransportTest, PasswordWrittenIntoTheLoginIsNotLogged) {
  CapturedLog log(true);
  // The part of the login after ":" is expected to be masked as "****".
  t_.Init("bob:hunter2", "", false, 0);
  EXPECT_TRUE(log.HasLine("Transport: Init credentials for user 'bob:****'"));
  EXPECT_FALSE(log.Contains("hunter2"));
}

TEST_F(LocalTransportTest, FailureMessagesAndStatuses) {
  WriteFile(dir_ / "plain", "x");
  WriteFile(dir_ / "full/a", "x");
  std::vector<std::string> names;
  std::vector<FileInfo> entries;
  struct Case {
    std::string expected;
    std::function<void()> op;
  } cases[] = {
      {"1 Transport error: Dir is not exists missing",
       [&] { t_.ListDir("missing", names); }},
      {"1 Transport error: Dir is not exists missing",
       [&] { t_.ListDirEx("missing", entries); }},
      {"0 Transport error: Unable to list dir plain: Not a directory",
       [&] { t_.ListDir("plain", names); }},
      {"0 Transport error: Unable to list dir plain: Not a directory",
       [&] { t_.ListDirEx("plain", entries); }},
      {"1 Transport error: File 'missing' not found",
       [&] { t_.GetLocalFile("missing"); }},
      {"1 Transport error: File 'full' not found",
       [&] { t_.GetLocalFile("full"); }},
      {"1 Transport error: File or dir missing not exists",
       [&] { t_.GetLocalDirFiles("missing", nullptr); }},
      {"0 Transport error: Unable to create dir plain: File exists",
       [&] { t_.CreateDir("plain"); }},
      {"0 Transport error: Unable to create dir a/b: No such file or "
       "directory",
       [&] { t_.CreateDir("a/b"); }},
      {"0 Transport error: Unable to delete file full: Directory not empty",
       [&] { t_.Delete("full"); }},
      {"0 Transport error: Unable to create parent dirs for 'plain/x': "
       "Transport error: Unable to create dir plain: File exists",
       [&] { t_.PutFile("plain/x"); }},
      {"1 Transport error: Unable to get creation date of missing: No such "
       "file or directory",
       [&] { t_.GetCreationDate("missing"); }},
  };
  // Each failing call must leave the vectors as they were.
  for (const Case& c : cases) EXPECT_EQ(c.expected, Failure(c.op));
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(entries.empty());
}

TEST_F(LocalTransportTest, MissingOrUnreadablePathsUnderAFileAreAbsent) {
  WriteFile(dir_ / "plain", "x");
  // Paths below a regular file fail with ENOTDIR, which the transport treats as missing: checks
  // give false and deletions do nothing.
  EXPECT_FALSE(t_.IsExist("plain/x"));
  EXPECT_FALSE(t_.IsDirExist("plain/x"));
  EXPECT_NO_THROW(t_.Delete("plain/x"));
  EXPECT_NO_THROW(t_.DeleteDir("plain/x"));
  // The file the paths run through is left untouched.
  EXPECT_TRUE(fs::exists(dir_ / "plain"));
}

TEST_F(LocalTransportTest, ListDirExSkipsAnEntryThatVanished) {
  WriteFile(dir_ / "d/a.xml", "abc");
  // A dangling link looks like a file removed between reading the
  // directory and reading the entry's size.
  fs::create_symlink(dir_ / "d/removed", dir_ / "d/gone.xml");
  std::vector<std::string> names;
  t_.ListDir("d", names);
  // ListDir reads names only, so the dangling link is listed alongside the file.
  EXPECT_EQ(2u, names.size());

  CapturedLog log(true);
  std::vector<FileInfo> entries;
  t_.ListDirEx("d", entries);
  // ListDirEx stats each entry, fails on the dangling link, logs the failure and drops the entry.
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("a.xml", entries[0].name);
  EXPECT_EQ("d/a.xml", entries[0].path);
  EXPECT_EQ(3, entries[0].size);
  EXPECT_TRUE(
      log.HasLine("Unable to get size of file: No such file or directory"));
}

TEST_F(LocalTransportTest, GetFileSizeThatCannotBeReadIsZeroAndLogged) {
  fs::create_directories(dir_ / "adir");
  CapturedLog log(true);
  // A missing file gives 0 and a logged error; a directory gives 0 as well.
  EXPECT_EQ(0, t_.GetFileSize("missing"));
  EXPECT_TRUE(log.HasLine("Error: No such file or directory"));
  EXPECT_EQ(0, t_.GetFileSize("adir"));
}

TEST_F(LocalTransportTest, LocalCopiesAreTheStorageFilesThemselves) {
  WriteFile(dir_ / "d/a.tar", "abc");
  EXPECT_EQ(t_.GetFullPath("d/a.tar"), t_.GetLocalFile("d/a.tar"));
  EXPECT_EQ(t_.GetFullPath("d"), t_.GetLocalDirFiles("d", nullptr));
  EXPECT_EQ(t_.GetUrl(), t_.GetReceivingDir());
  EXPECT_EQ(dir_.path(), t_.GetUrl());
  CapturedLog log(true);
  t_.ReceiveDir("d");
  // ReceiveDir does nothing and logs nothing, so the files stay where they are.
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(fs::exists(dir_ / "d/a.tar"));
}

TEST_F(LocalTransportTest, StreamsOpenCloseAndFailWithoutThrowing) {
  WriteFile(dir_ / "a", "abc");
  std::unique_ptr<irepostream> in = t_.GetFile("a");
  EXPECT_TRUE(in->is_open());
  // After close the stream reports itself as not open.
  in->close();
  EXPECT_FALSE(in->is_open());

  // Construction does not open; opening into a missing directory sets failbit without throwing.
  tLocalOutStream out(dir_ / "no/such/dir/f");
  EXPECT_FALSE(out.is_open());
  out.open();
  EXPECT_TRUE(out.fail());
  EXPECT_FALSE(out.is_open());

  // A directory is not a regular file, so the input stream fails to open.
  tLocalInStream dirStream(dir_.path());
  dirStream.open();
  EXPECT_TRUE(dirStream.fail());
}

// Status and owner entries are read through GetFile: a FIFO there is never
// waited on and a symbolic link never followed; a regular file reads.
TEST_F(LocalTransportTest, GetFileReadsOnlyRegularFiles) {
  WriteFile(dir_ / "regular", "abc");
  ASSERT_EQ(0, ::mkfifo((dir_ / "fifo").c_str(), 0600));
  ASSERT_EQ(0, ::symlink((dir_ / "regular").c_str(), (dir_ / "link").c_str()));
  ::alarm(30);  // a stream that waits on the FIFO ends the test run
  const std::pair<const char*, bool> cases[] = {
      {"regular", true}, {"fifo", false}, {"link", false}};
  for (const auto& c : cases) {
    // Reading from a stream that did not open leaves text empty.
    std::unique_ptr<irepostream> in = t_.GetFile(c.first);
    std::string text;
    *in >> text;
    EXPECT_EQ(c.second, in->is_open()) << c.first;
    EXPECT_EQ(c.second ? "abc" : "", text) << c.first;
  }
  ::alarm(0);
}

// Runs checks as the unprivileged user "nobody" in a child process: as root
// the permission bits would not be enforced.
void RunAsNobody(const std::function<std::string()>& checks) {
  // The group is dropped first, because after setuid has left root, setgid would no longer be
  // allowed.
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
    std::cerr << "cannot drop privileges";
    // _Exit ends the child at once, without running exit handlers or test teardown; stderr carries
    // the failure text.
    std::_Exit(2);
  }
  const std::string failures = checks();
  std::cerr << failures;
  std::_Exit(failures.empty() ? 0 : 1);
}

TEST_F(LocalTransportTest, PermissionDeniedIsAFailureNotAnAbsence) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  ::chmod(dir_.path().c_str(), 0755);
  // With the base directory open to everyone, "locked" (0700) cannot be entered by nobody, "ro"
  // (0555) can be read but not changed, and "secret" (0600) cannot be read.
  WriteFile(dir_ / "locked/f", "x");
  ::chmod((dir_ / "locked").c_str(), 0700);
  WriteFile(dir_ / "ro/f", "x");
  ::chmod((dir_ / "ro").c_str(), 0555);
  WriteFile(dir_ / "secret", "x");
  ::chmod((dir_ / "secret").c_str(), 0600);

  auto checks = [this]() {
    std::string bad;
    auto expect = [&bad](bool ok, const std::string& what) {
      if (!ok) bad += "failed: " + what + "\n";
    };
    // Returns -1 when nothing is raised and -2 for an exception of another type, so either shows
    // up as a mismatch.
    auto status = [](const std::function<void()>& op) {
      try {
        op();
      } catch (const TransportException& e) {
        return static_cast<int>(e.status());
      } catch (...) {
        return -2;
      }
      return -1;
    };
    std::vector<std::string> names;
    expect(status([&] { t_.ListDir("locked", names); }) == TransportStatusNone,
           "ListDir of an unreadable dir");
    // EACCES is neither ENOENT nor ENOTDIR, so it raises instead of reporting the file as absent.
    expect(status([&] { t_.IsExist("locked/f"); }) == TransportStatusNone,
           "IsExist below an unreadable dir");
    expect(status([&] { t_.GetLocalFile("locked/f"); }) == TransportStatusNone,
           "GetLocalFile below an unreadable dir");
    // Streams that fail to open only set failbit; only PutFile's parent creation below raises.
    expect(t_.GetFile("secret")->fail(), "GetFile of an unreadable file");
    expect(t_.PutFile("ro/new")->fail(), "PutFile into a read-only dir");
    expect(status([&] { t_.PutFile("ro/sub/new"); }) == TransportStatusNone,
           "PutFile below a read-only dir");
    expect(status([&] { t_.CreateDir("ro/sub"); }) == TransportStatusNone,
           "CreateDir in a read-only dir");
    expect(status([&] { t_.Delete("ro/f"); }) == TransportStatusNone,
           "Delete in a read-only dir");
    // remove_all stops at the file it may not delete, with an error that does not count as
    // missing.
    expect(status([&] { t_.DeleteDir("ro"); }) == TransportStatusNone,
           "DeleteDir of a dir with undeletable content");
    expect(t_.GetFileSize("locked/f") == 0, "GetFileSize below locked dir");
    return bad;
  };
  // The checks run in a forked child; exit code 0 means every expectation held, and otherwise
  // stderr lists the ones that failed.
  EXPECT_EXIT(RunAsNobody(checks), ::testing::ExitedWithCode(0), "");
  // Back as root: the refused delete and write changed nothing.
  EXPECT_TRUE(fs::exists(dir_ / "ro/f"));
  EXPECT_FALSE(fs::exists(dir_ / "ro/new"));
}

// Kinds as the probes tell them, symbolic links followed, in listing order.
TEST_F(LocalTransportTest, ListDirKindsTellsWhatTheProbesTell) {
  WriteFile(dir_ / "d/file", "f");
  fs::create_directories(dir_.path() + "/d/sub");
  // The links are relative to d: to-dir points to sub, to-file to file, and dangling to nowhere.
  fs::create_symlink("sub", dir_.path() + "/d/to-dir");
  fs::create_symlink("file", dir_.path() + "/d/to-file");
  fs::create_symlink("nowhere", dir_.path() + "/d/dangling");
  fs::create_symlink("loop", dir_.path() + "/d/loop");
  ::mkfifo((dir_.path() + "/d/fifo").c_str(), 0600);
  fs::remove(dir_.path() + "/d/loop");
  // A preset entry checks that ListDirKinds appends rather than replaces.
  std::vector<DirEntry> kinds = {{"kept", true, true}};
  t_.ListDirKinds("d", kinds);
  std::vector<std::string> names;
  t_.ListDir("d", names);
  // Both listings read the same directory in the same order, so they are compared index by index,
  // offset by the preset entry.
  ASSERT_EQ(names.size() + 1, kinds.size());
  EXPECT_EQ("kept", kinds[0].name);
  for (size_t i = 0; i < names.size(); ++i) {
    const DirEntry& entry = kinds[i + 1];
    const std::string path = "d/" + names[i];
    EXPECT_EQ(names[i], entry.name);
    EXPECT_EQ(t_.IsDirExist(path), entry.isDir) << path;
    // exists must agree with the transport's own checks, FIFO included, since IsExist counts any
    // existing non-directory.
    EXPECT_EQ(t_.IsDirExist(path) || t_.IsExist(path), entry.exists) << path;
  }
  // Links take the kind of their target; only the dangling link is marked as not existing.
  const std::map<std::string, std::pair<bool, bool>> expected = {
      {"file", {false, true}},      {"sub", {true, true}},
      {"to-dir", {true, true}},     {"to-file", {false, true}},
      {"dangling", {false, false}}, {"fifo", {false, true}}};
  std::map<std::string, std::pair<bool, bool>> got;
  for (size_t i = 1; i < kinds.size(); ++i) {
    got[kinds[i].name] = {kinds[i].isDir, kinds[i].exists};
  }
  EXPECT_EQ(expected, got);
}

TEST_F(LocalTransportTest, ListDirKindsFailsAsListDir) {
  WriteFile(dir_ / "plain", "p");
  std::vector<DirEntry> kinds;
  EXPECT_EQ("1 Transport error: Dir is not exists missing",
            Failure([&] { t_.ListDirKinds("missing", kinds); }));
  // "plain/below" gives ENOTDIR and its stat fails too, so it is not found; "plain" itself stats
  // fine and is reported as "Not a directory".
  EXPECT_EQ("1 Transport error: Dir is not exists plain/below",
            Failure([&] { t_.ListDirKinds("plain/below", kinds); }));
  EXPECT_EQ("0 Transport error: Unable to list dir plain: Not a directory",
            Failure([&] { t_.ListDirKinds("plain", kinds); }));
  // None of the failed listings appended anything.
  EXPECT_TRUE(kinds.empty());
}

}  // namespace
}  // namespace norvik
