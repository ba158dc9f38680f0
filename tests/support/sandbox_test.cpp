/*
 * Checks Sandbox's time limit: a run past the limit is killed together with the processes it
 * started and reported as a non-fatal test failure, while a run within it keeps its exit code and
 * both output streams.
 */
#include "support/sandbox.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace kmxtest {
namespace {

// Polls up to 100 times, 20 ms apart (about 2 s), for kill(pid, 0) to fail with ESRCH; any other
// answer counts as still running.
bool ProcessGone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(SandboxTimeLimit, RunOverTheLimitIsKilledWithItsChildrenAndFails) {
  Sandbox sb;
  sb.setTimeLimit(1);
  const std::string pidFile = sb.path("sleeper.pid");
  RunResult r;
  const auto start = std::chrono::steady_clock::now();
  // The shell's background child must go too, not only the shell.
  EXPECT_NONFATAL_FAILURE(
      r = sb.runProgram("/bin/sh",
                        {"-c", "sleep 300 & echo $! > " + pidFile + "; wait"},
                        sb.workDir()),
      "killed after 1 s: /bin/sh");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_EQ(128 + SIGKILL, r.code);
  // The shell wrote the background sleep's pid here before waiting, so an empty file means the
  // shell died before that.
  const std::string pid = Sandbox::readFile(pidFile);
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(ProcessGone(static_cast<pid_t>(std::atoi(pid.c_str()))))
      << "background child " << pid << " still runs";
}

TEST(SandboxTimeLimit, RunWithinTheLimitKeepsItsResult) {
  Sandbox sb;
  sb.setTimeLimit(20);
  const RunResult r = sb.runProgram(
      "/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, sb.workDir());
  EXPECT_EQ(3, r.code);
  EXPECT_EQ("out\n", r.out);
  EXPECT_EQ("err\n", r.err);
}

}  // namespace
}  // namespace kmxtest
