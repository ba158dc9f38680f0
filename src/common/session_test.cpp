/*
 * Checks that SessionFiles creates its directories with mode 0750 less the umask and throws the
 * expected text when a file is in the way. Also checks that StartStopLogger logs quoted arguments
 * and the exit code, and that only LogMsg with plain text depends on debug mode. Logged lines are
 * gathered through kmxtest::CapturedLog.
 */
#include "common/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>

#include "common/exceptions.h"
#include "support/capture_log.h"

namespace fs = boost::filesystem;
using ::testing::ElementsAre;

namespace norvik {
namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fs::unique_path("kmx-sess-%%%%-%%%%");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The what() of the exception thrown for path, or "" when none is.
  static std::string failureFor(const std::string& path) {
    try {
      testing::internal::CaptureStdout();  // the unknown "zonadm" is reported
      // Stdout is captured before the constructor and released on both the normal and the throwing
      // path, so no capture is left open.
      SessionFiles session(path);
      testing::internal::GetCapturedStdout();
    } catch (const Exc<&UnableToCreateSession>& e) {
      testing::internal::GetCapturedStdout();
      return e.what();
    }
    return "";
  }

  fs::path dir_;
};

TEST_F(SessionTest, CreatesDirectoryAndArchives) {
  const std::string path = (dir_ / "a" / "b").string();
  EXPECT_EQ(failureFor(path), "");
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_TRUE(fs::is_directory(path + "/archives"));
  // The umask can only be read by setting it, so it is set to 0 and put straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const std::string& made : {path, path + "/archives"}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u & ~mask) << made;
    // Owner 0; a non-root run cannot give it away and keeps its own.
    EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? 0u : ::geteuid()) << made;
  }
  testing::internal::CaptureStdout();
  SessionFiles session(path);  // existing directories are fine
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(session.getLogFileName(), path + "/migration.log");
}

// A file at the path itself makes the first directory fail; a file named archives inside an
// existing directory makes the second fail.
TEST_F(SessionTest, FileInTheWayIsReported) {
  const std::string file = (dir_ / "file").string();
  std::ofstream(file) << "x";
  EXPECT_EQ(failureFor(file),
            "Unable to create session: Unable to create session directory");
  fs::create_directories(dir_ / "s");
  std::ofstream((dir_ / "s" / "archives").string()) << "x";
  EXPECT_EQ(failureFor((dir_ / "s").string()),
            "Unable to create session: Unable to create session archives "
            "directory");
}

TEST(StartStopLogger, WritesStartAndFinishLines) {
  kmxtest::CapturedLog log;
  const std::vector<std::string> args = {"/usr/bin/kmx-ras", "--get-dump-info",
                                         "", "a b"};
  {
    StartStopLogger record("kmx-ras", args);
    record.setExitCode(152);
  }
  { StartStopLogger unreported("kmx-ras", {args.front()}); }
  // The empty argument appears as '' and the space in "a b" gets a backslash; without setExitCode
  // the finish line has two spaces before the parenthesis.
  EXPECT_THAT(log.lines,
              ElementsAre("kmx-ras started : /usr/bin/kmx-ras --get-dump-info "
                          "'' a\\ b",
                          "kmx-ras finished. Exit code: 152",
                          "kmx-ras started : /usr/bin/kmx-ras",
                          "kmx-ras finished.  (exit code is not reported)"));
}

TEST(LoggingFunctions, OnlyLogMsgTextDependsOnDebugMode) {
  for (bool debug : {false, true}) {
    kmxtest::CapturedLog log(debug);
    auto ex = KMX_REPO_EXC(RepositoryStatusNotFound) % "gone";
    LogStep("step");
    LogVerboseMsg("verbose");
    LogError("error");
    LogMsg("debug only");
    LogMsg(ex);
    std::vector<std::string> expected = {"step", "verbose", "error"};
    if (debug) expected.push_back("debug only");
    // LogMsg of an exception is logged in both modes, as the formatted loggable part; only LogMsg
    // of text is dropped without debug mode.
    expected.push_back(formatPlainTextMessage(ex.LoggablePart()));
    EXPECT_EQ(log.lines, expected) << "debug=" << debug;
  }
}

}  // namespace
}  // namespace norvik
