/*
 * Unit tests for the process helpers: shell quoting, ArgList ownership, command-line rendering,
 * real child runs through ExecCmd with their streams, codes and failure texts, the debug-log
 * wrapper, file ownership hand-over and the pipe primitives. The children are ordinary system
 * tools such as sh, perl, head, grep, id and stat. Tests that switch identity or change ownership
 * need root and skip otherwise, as do those that need the accounts daemon or nobody in a suitable
 * state.
 */
#include "archive/exec_cmd.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <csignal>
#include <fstream>
#include <memory>
#include <random>

#include "common/sh_quote.h"
#include "common/system_error.h"
#include "support/capture_log.h"

namespace fs = boost::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace norvik {
namespace {

// A scratch directory removed with everything in it.
class ScratchDir {
 public:
  // unique_path replaces each % with a random hex digit, so parallel runs get different
  // directories.
  ScratchDir()
      : path_(fs::temp_directory_path() /
              fs::unique_path("kmx-exec-%%%%-%%%%")) {
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    // Removal errors go into ec instead of throwing from a destructor.
    boost::system::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const {
    return (path_ / name).string();
  }

 private:
  fs::path path_;
};

std::string randomBytes(size_t size) {
  // The fixed seed sends the same bytes on every run, so failures repeat.
  std::mt19937 generator(12345);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(generator() & 0xff);
  return data;
}

// Builds sh -c script, so args holds sh, -c and the script.
ExecCmd shell(const std::string& script) {
  ExecCmd cmd("sh");
  cmd << "-c" << script;
  return cmd;
}

TEST(ShQuote, EscapesShellBytes) {
  struct Case {
    std::string in, out;
  };
  // Newlines are wrapped in single quotes and other shell bytes get a backslash; non-ASCII bytes,
  // the empty string and an embedded NUL pass through unchanged.
  const Case cases[] = {
      {"", ""},
      {"abc-_./:=,+@%^!{}]", "abc-_./:=,+@%^!{}]"},
      {"a b", "a\\ b"},
      {"a\nb", "a'\n'b"},
      {"\n", "'\n'"},
      {"\t \"#$&'()*;<>?[\\`|~",
       "\\\t\\ \\\"\\#\\$\\&\\'\\(\\)\\*\\;\\<\\>\\?\\[\\\\\\`\\|\\~"},
      {"caf\xc3\xa9 \xff\x80", "caf\xc3\xa9\\ \xff\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(sh_quote(c.in), c.out) << c.in;
}

TEST(ArgList, CopiesOwnTheirStringsAndEndWithNull) {
  ArgList args;
  args.push_back("tar");
  args.push_back("-f");
  ArgList copy(args);
  // Pushed after the copy was made, showing the copy does not share the vector.
  args.push_back("more");
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_STREQ(copy[0], "tar");
  EXPECT_STREQ(copy[1], "-f");
  EXPECT_EQ(copy.data()[2], nullptr);
  EXPECT_NE(copy[0], args[0]);  // separate heap copies
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args.data()[3], nullptr);
  // Assignment replaces the two old strings with all three and keeps the null terminator.
  copy = args;
  EXPECT_STREQ(copy[2], "more");
  EXPECT_EQ(copy.data()[3], nullptr);
}

TEST(ExecCmdString, RendersTheCommandLineForAShell) {
  EXPECT_EQ(ExecCmd("ls").getString(), "ls");
  ExecCmd cmd("tar");
  cmd << "-f"
      << ""
      << "a b"
      << "x\ny"
      << "$HOME";
  // The empty argument shows as '' and $HOME is escaped, so no shell would expand it.
  EXPECT_EQ(cmd.getString(), "tar -f '' a\\ b x'\n'y \\$HOME");
  EXPECT_EQ(cmd.command, "tar");
  // Six: the constructor puts tar in args[0] ahead of the five pushed arguments.
  EXPECT_EQ(cmd.args.size(), 6u);
}

TEST(ExecCmdRun, CapturesOutputAndErrorsAndTheCode) {
  ExecCmd cmd = shell("printf out; printf err >&2; exit 7");
  // Pre-filled to show that output is appended to, not replaced.
  cmd.output = "kept:";
  EXPECT_EQ(cmd.exec(std::nothrow), 7);
  EXPECT_TRUE(cmd.launched);
  EXPECT_TRUE(cmd.finished);
  EXPECT_EQ(cmd.returnCode, 7);
  EXPECT_EQ(cmd.output, "kept:out");
  EXPECT_EQ(cmd.errors, "err");
}

TEST(ExecCmdRun, LargeStreamsBothWaysDoNotBlock) {
  // The child echoes every chunk of its input to both streams while still
  // reading, so each pipe fills up many times over.
  const std::string input = randomBytes(3 * 1024 * 1024 + 17);
  ExecCmd cmd("perl");
  cmd << "-e"
      << "binmode STDIN; binmode STDOUT; binmode STDERR; $| = 1;"
         "while (my $n = sysread(STDIN, my $b, 10000)) {"
         "  print STDOUT $b; print STDERR $b; }";
  // Far more than a pipe holds, so the parent must keep writing input while draining both outputs.
  cmd.input = input;
  // $| = 1 in the script turns on autoflush, so each chunk is passed on at once.
  EXPECT_EQ(cmd.exec(), 0);
  EXPECT_EQ(cmd.output.size(), input.size());
  EXPECT_TRUE(cmd.output == input);
  EXPECT_EQ(cmd.errors.size(), input.size());
  EXPECT_TRUE(cmd.errors == input);
  EXPECT_EQ(cmd.input, input);  // the command's own input is left as it was
}

TEST(ExecCmdRun, ChildThatStopsReadingDoesNotEndTheCaller) {
  // Much larger than a pipe, so the parent is still writing when head exits after five bytes and
  // the write fails with EPIPE.
  const std::string input = randomBytes(8 * 1024 * 1024);
  ExecCmd head("head");
  head << "-c"
       << "5";
  head.input = input;
  EXPECT_EQ(head.exec(), 0);
  EXPECT_EQ(head.output, input.substr(0, 5));

  // A shell that never reads its input at all.
  ExecCmd quits = shell("echo bye; exit 4");
  quits.input = input;
  EXPECT_EQ(quits.exec(std::nothrow), 4);
  EXPECT_EQ(quits.output, "bye\n");
}

TEST(ExecCmdRun, KilledChildGivesMinusOne) {
  // The shell kills itself, so there is no exit status.
  ExecCmd cmd = shell("kill -9 $$");
  EXPECT_EQ(cmd.exec(std::nothrow), -1);

  ExecCmd thrown = shell("kill -9 $$");
  try {
    thrown.exec();
    FAIL() << "exec() returned for a killed child";
  } catch (const Exc<&ExecCmd::Failed>& e) {
    EXPECT_EQ(e.code(), "ExecCmd::ExFailed");
    // Nothing was captured, so the message stops after the code line.
    EXPECT_EQ(std::string(e.what()),
              "Execution of sh -c kill\\ -9\\ \\$\\$ failed with return code "
              "-1.\n");
  }
}

TEST(ExecCmdRun, ProgramThatCannotRunGivesOneWithTheReason) {
  for (const char* program :
       {"/nonexistent/kmx-no-such-program", "kmx-no-such-program-in-path"}) {
    ExecCmd cmd(program);
    cmd.setEnv("PATH", "/usr/bin:/bin");  // the child searches this one
    // Status 1 comes from childFatal after execvp fails, both for an absolute path and for a name
    // looked up in PATH.
    EXPECT_EQ(cmd.exec(std::nothrow), 1) << program;
    // Standard error starts with the reason because childFatal writes there before writing to
    // standard output.
    EXPECT_THAT(cmd.errors,
                StartsWith("forkExecvPipes: execv() failed: No such file or "
                           "directory\n"));
    EXPECT_THAT(cmd.output,
                HasSubstr("forkExecvPipes: execv() failed: No such file"));
  }
  ScratchDir dir;
  const std::string notExecutable = dir.file("plain");
  // Created without execute permission, so execvp fails with EACCES.
  std::ofstream(notExecutable) << "echo hi\n";
  ExecCmd cmd(notExecutable);
  EXPECT_EQ(cmd.exec(std::nothrow), 1);
  EXPECT_THAT(cmd.errors,
              HasSubstr("forkExecvPipes: execv() failed: Permission denied"));
}

TEST(ExecCmdRun, FailureTextHasOnlyNonEmptySections) {
  struct Case {
    std::string script, input, expected;
  };
  // Only non-empty streams get a section; stdin "in" has no newline and gets one added, while
  // "line\n" keeps its own.
  const Case cases[] = {
      {"exit 3", "",
       "Execution of sh -c exit\\ 3 failed with return code 3.\n"},
      {"cat >/dev/null; printf out; printf 'err\\n' >&2; exit 2", "in",
       "Execution of sh -c cat\\ \\>/dev/null\\;\\ printf\\ out\\;\\ printf\\ "
       "\\'err\\\\n\\'\\ \\>\\&2\\;\\ exit\\ 2 failed with return code 2.\n"
       "Stdin is\nin\nStdout is\nout\nStderr is\nerr\n"},
      {"cat >/dev/null; echo out; exit 1", "line\n",
       "Execution of sh -c cat\\ \\>/dev/null\\;\\ echo\\ out\\;\\ exit\\ 1 "
       "failed with return code 1.\nStdin is\nline\nStdout is\nout\n"},
  };
  for (const Case& c : cases) {
    ExecCmd cmd = shell(c.script);
    cmd.input = c.input;
    try {
      cmd.exec();
      ADD_FAILURE() << "no exception for " << c.script;
    } catch (const Exc<&ExecCmd::Failed>& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
  }
}

TEST(ExecCmdRun, ReportErrorRendersTheStoredStreams) {
  ExecCmd cmd("tool");
  cmd << "a b";
  // The fields are set by hand and no child runs: reportError renders only what is stored.
  cmd.returnCode = 5;
  cmd.errors = "bad\n";
  try {
    cmd.reportError();
  } catch (const ExTraceable& e) {
    EXPECT_EQ(std::string(e.what()),
              "Execution of tool a\\ b failed with return code 5.\nStderr "
              "is\nbad\n");
    EXPECT_THAT(formatPlainTextMessage(e), StartsWith("ExecCmd::ExFailed["));
  }
}

TEST(ExecCmdRun, EnvironmentReachesTheChild) {
  ::setenv("KMX_TEST_INHERITED", "from parent", 1);
  ::setenv("KMX_TEST_OVERRIDDEN", "old", 1);
  ExecCmd cmd = shell(
      "printf '%s|%s|%s' \"$KMX_TEST_INHERITED\" \"$KMX_TEST_OVERRIDDEN\" "
      "\"$KMX_TEST_NEW\"");
  // Setting a name twice keeps the last value; the value keeps its space and '=' intact.
  cmd.setEnv("KMX_TEST_OVERRIDDEN", "first");
  cmd.setEnv("KMX_TEST_OVERRIDDEN", "new");
  cmd.setEnv("KMX_TEST_NEW", "a b=c");
  EXPECT_EQ(cmd.exec(), 0);
  EXPECT_EQ(cmd.output, "from parent|new|a b=c");
  // The overrides were applied in the child, so the parent's variable still reads old.
  EXPECT_STREQ(::getenv("KMX_TEST_OVERRIDDEN"), "old");  // parent unchanged
  ::unsetenv("KMX_TEST_INHERITED");
  ::unsetenv("KMX_TEST_OVERRIDDEN");
}

TEST(ExecCmdRun, ChildInheritsNoDescriptorsAboveTwo) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // 57 lies well above the low descriptors, checking that closing also reaches high numbers.
  ASSERT_EQ(::dup2(fd, 57), 57);
  // $$ is the shell itself, so /proc/$$/fd lists the descriptors the child inherited.
  ExecCmd cmd = shell(
      "for n in 3 4 5 6 7 8 9 57; do [ -e /proc/$$/fd/$n ] && echo $n; done; "
      "exit 0");
  EXPECT_EQ(cmd.exec(), 0);
  EXPECT_EQ(cmd.output, "");
  ::close(57);
  ::close(fd);
}

TEST(ExecCmdRun, ChildGetsDefaultSigpipeEvenWhenTheCallerIgnoresIt) {
  struct sigaction ignore {
  }, saved{};
  // The caller ignores SIGPIPE only for this run; the old action is put back right after exec.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  ExecCmd cmd("grep");
  cmd << "^SigIgn:"
      << "/proc/self/status";
  const int code = cmd.exec(std::nothrow);
  ::sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_EQ(code, 0) << cmd.errors;
  // SigIgn is a hex mask in which bit n-1 stands for signal n, so the SIGPIPE bit must be clear in
  // the child.
  const unsigned long mask =
      std::stoul(cmd.output.substr(cmd.output.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0u) << cmd.output;
}

TEST(ExecCmdRun, UnknownRunAsUserRunsAsTheCaller) {
  ExecCmd cmd("id");
  cmd << "-u";
  // Not an account: the child stays the caller, after get_user_id reports the name on both
  // streams.
  cmd.runAsUser = "kmx-no-such-user";
  EXPECT_EQ(cmd.exec(), 0);
  EXPECT_THAT(cmd.output, HasSubstr(std::to_string(::geteuid()) + "\n"));
  EXPECT_THAT(cmd.output,
              HasSubstr("Unable to find uid for user kmx-no-such-user"));
  EXPECT_THAT(cmd.errors,
              HasSubstr("Unable to find uid for user kmx-no-such-user"));
}

TEST(ExecCmdRun, RunAsUserSwitchesIdentityAndDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct passwd* pw = ::getpwnam("daemon");
  if (!pw || pw->pw_uid == 0 || !fs::is_directory(pw->pw_dir)) {
    GTEST_SKIP() << "no account 'daemon' with a home directory";
  }
  const std::string expected = std::to_string(pw->pw_uid) + " " +
                               std::to_string(pw->pw_gid) + " " +
                               fs::canonical(pw->pw_dir).string() + "\n";
  ExecCmd cmd = shell("echo $(id -u) $(id -g) $(pwd -P)");
  cmd.runAsUser = "daemon";
  EXPECT_EQ(cmd.exec(), 0) << cmd.errors;
  EXPECT_EQ(cmd.output, expected);
}

TEST(ExecCmdRun, RunAsUserWithoutHomeDirectoryFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct passwd* pw = ::getpwnam("nobody");
  // Skipped unless the account's home directory is absent, the case that makes chdir fail.
  if (!pw || pw->pw_uid == 0 || fs::exists(pw->pw_dir)) {
    GTEST_SKIP() << "no account 'nobody' with a missing home directory";
  }
  const std::string home = pw->pw_dir;
  ExecCmd cmd("id");
  cmd.runAsUser = "nobody";
  // 1 is childFatal's status after the failed chdir.
  EXPECT_EQ(cmd.exec(std::nothrow), 1);
  EXPECT_THAT(cmd.errors, HasSubstr("Cannot chdir to nobody homedir " + home));
  EXPECT_THAT(cmd.output, HasSubstr("Cannot chdir to nobody homedir"));
}

TEST(ExecCmdReport, DescribesBothStreams) {
  ExecCmd cmd("x");
  cmd.returnCode = 3;
  // With both streams empty, each gets its own "No output" sentence.
  EXPECT_EQ(getReport(cmd),
            "The return code was 3 \nNo output on STDOUT were performed by "
            "the utility \nNo output on STDERR were performed by the utility");
  cmd.output = "o\n";
  cmd.errors = "e";
  EXPECT_EQ(getReport(cmd),
            "The return code was 3 \nThe output on STDOUT was: \no\n \nThe "
            "output on STDERR was: \ne");
}

TEST(LogExecCmd, SuccessfulExecLogsEnvironmentCommandAndReport) {
  kmxtest::CapturedLog log;
  tLogExecCmd cmd("sh");
  cmd << "-c"
      << "echo hi";
  cmd.setEnv("KMX_B", "2");
  // Set in reverse order; the log lists them sorted by name because env is a std::map.
  cmd.setEnv("KMX_A", "1");
  EXPECT_EQ(cmd.exec(), 0);
  EXPECT_THAT(log.lines,
              ElementsAre("ENV[KMX_A]=1", "ENV[KMX_B]=2",
                          "Executing utility: sh -c echo\\ hi",
                          "The utility succesfully executed.",
                          "The return code was 0 \nThe output on STDOUT was: "
                          "\nhi\n \nNo output on STDERR were performed by "
                          "the utility"));
}

TEST(LogExecCmd, FailingExecThrowsAfterTheCommandLine) {
  kmxtest::CapturedLog log;
  tLogExecCmd cmd("sh");
  cmd << "-c"
      << "exit 9";
  cmd.setEnv("KMX_A", "1");
  EXPECT_THROW(cmd.exec(), Exc<&ExecCmd::Failed>);
  // exec threw after the child returned 9, so the success line and the report are missing.
  EXPECT_THAT(log.lines,
              ElementsAre("ENV[KMX_A]=1", "Executing utility: sh -c exit\\ 9"));
}

TEST(LogExecCmd, NothrowExecLogsTheCodeAndAReportOnlyOnFailure) {
  kmxtest::CapturedLog log;
  tLogExecCmd ok("true");
  ok.setEnv("KMX_A", "1");
  EXPECT_EQ(ok.exec(std::nothrow), 0);
  // The nothrow form logs no environment lines, and a zero code adds no report.
  EXPECT_THAT(log.lines,
              ElementsAre("Executing utility: true",
                          "The utility executed with the return code 0"));
  log.lines.clear();
  tLogExecCmd bad("false");
  EXPECT_EQ(bad.exec(std::nothrow), 1);
  EXPECT_THAT(log.lines,
              ElementsAre("Executing utility: false",
                          "The utility executed with the return code 1",
                          getReport(bad)));
}

// A file owned by root with mode 0640.
class OwnedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    path_ = dir_.file("data");
    // Root ownership and mode 0640 give the preserver a known state to restore.
    std::ofstream(path_) << "x";
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    ASSERT_EQ(::chown(path_.c_str(), 0, 0), 0);
  }
  struct stat status() const {
    struct stat st {};
    EXPECT_EQ(::stat(path_.c_str(), &st), 0);
    return st;
  }

  ScratchDir dir_;
  std::string path_;
};

TEST_F(OwnedFileTest, PreserverRestoresModeAndOwner) {
  {
    FileStatusPreserver preserver(path_);
    ASSERT_EQ(::chmod(path_.c_str(), 0777), 0);
    // Both changes happen while the preserver lives, and its destructor undoes them.
    ASSERT_EQ(::chown(path_.c_str(), 1, 1), 0);
  }
  const struct stat st = status();
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
}

TEST_F(OwnedFileTest, PreserverOfVanishedFileIsQuiet) {
  auto preserver = std::make_unique<FileStatusPreserver>(path_);
  fs::remove(path_);
  // The destructor ignores the chmod and chown failures on the removed file.
  EXPECT_NO_THROW(preserver.reset());
}

TEST(FileStatusPreserver, MissingFileThrowsCantStatFile) {
  try {
    FileStatusPreserver preserver("/nonexistent/kmx-file");
    FAIL() << "no exception";
  } catch (const Exc<&CantStatFile>& e) {
    // The message joins the path with strerror's text.
    EXPECT_EQ(std::string(e.what()),
              "Cannot stat /nonexistent/kmx-file: No such file or directory");
  }
}

TEST_F(OwnedFileTest, ChownedCommandHandsFilesOverUntilTheLastCopyGoes) {
  if (!::getpwnam("daemon")) GTEST_SKIP() << "no account 'daemon'";
  const uid_t daemonUid = ::getpwnam("daemon")->pw_uid;
  auto cmd = std::make_unique<ChownedArgsCmd<tLogExecCmd>>("stat");
  cmd->owner = "daemon";
  cmd->chown(path_);
  EXPECT_EQ(status().st_uid, daemonUid);
  // chownToAccount passes -1 as the group, so only the owner changes.
  EXPECT_EQ(status().st_gid, 0u);  // group unchanged
  *cmd << "-c"
       << "%U" << path_;
  // The copy shares the preservers through shared_ptr, so the restore waits for the last holder.
  auto copy = std::make_unique<ChownedArgsCmd<tLogExecCmd>>(*cmd);
  EXPECT_EQ(copy->exec(), 0);
  // stat -c %U prints the owner's name, showing the file belonged to daemon while the command ran.
  EXPECT_EQ(copy->output, "daemon\n");
  cmd.reset();
  EXPECT_EQ(status().st_uid, daemonUid);  // the copy still holds it
  copy.reset();
  EXPECT_EQ(status().st_uid, 0u);
  EXPECT_EQ(status().st_mode & 07777, 0640u);
}

TEST_F(OwnedFileTest, ChownOfMissingFileThrowsAndChangesNothing) {
  ChownedArgsCmd<tLogExecCmd> cmd("tar");
  cmd.owner = "daemon";
  // The preserver's constructor throws before chownToAccount is reached, so nothing is handed over
  // and the existing file keeps root as owner.
  EXPECT_THROW(cmd.chown(dir_.file("missing")), Exc<&CantStatFile>);
  EXPECT_EQ(status().st_uid, 0u);
}

TEST(ProcessPrimitives, Dup2CustomOpensDevNullForMinusOne) {
  const int fd = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(fd, 0);
  // -1 opens /dev/null, which dup2 then places on fd in place of /dev/zero.
  dup2Custom(-1, fd);
  char link[256] = {0};
  ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link,
                       sizeof(link) - 1),
            0);
  EXPECT_STREQ(link, "/dev/null");
  ::close(fd);
}

TEST(ProcessPrimitives, PipeReadAndWriteHelpers) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  // More than a pipe holds: the rest is kept for later.
  const std::string big = randomBytes(1024 * 1024);
  // 1 MiB is more than the pipe holds, so the write stops at EAGAIN with the remainder kept in
  // pending.
  std::string pending = big;
  writeFromString(fds[1], pending);
  ASSERT_FALSE(pending.empty());
  ASSERT_LT(pending.size(), big.size());
  std::string read = "pre";
  // Returns true because every buffered byte was read while the writer is still open; the bytes
  // are appended after "pre".
  EXPECT_TRUE(readToString(fds[0], read));
  EXPECT_EQ(read, "pre" + big.substr(0, big.size() - pending.size()));
  ::close(fds[1]);
  // With the write end closed, the next read reaches end-of-file.
  EXPECT_FALSE(readToString(fds[0], read));
  // Writing to a pipe nobody reads drops the data instead of ending us.
  ::close(fds[0]);
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // The read end is already closed, so the write gets EPIPE and the data is dropped.
  std::string orphan = "data";
  writeFromString(fds[1], orphan);
  EXPECT_EQ(orphan, "");
  ::close(fds[1]);
}

TEST(ProcessPrimitives, ReadErrorsAreSystemErrors) {
  std::string data;
  // -1 is not a descriptor, so read fails with EBADF and throws.
  EXPECT_THROW(readToString(-1, data), SystemError);
  try {
    std::string text = "x";
    writeFromString(-1, text);
    FAIL() << "no exception";
  } catch (const SystemError& e) {
    EXPECT_EQ(std::string(e.what()),
              "writeToString failed: Bad file descriptor");
  }
}

}  // namespace
}  // namespace norvik
