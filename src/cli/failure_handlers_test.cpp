#include "cli/failure_handlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "support/stdout_capture.h"

namespace norvik {
namespace {

// A debug log that keeps its lines in memory.
class RecordingLog : public DebugLog {
 public:
  void log(const std::string& text) override { lines.push_back(text); }
  void log(const boost::format& text) override { log(text.str()); }
  void log(const ExTraceable& ex) override { log(formatPlainTextMessage(ex)); }
  bool isVerboseMode() const override { return false; }
  bool isDebugMode() const override { return false; }
  std::string all() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  std::vector<std::string> lines;
};

class FailureHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override { theDebugLog = &log; }
  void TearDown() override { theDebugLog = nullptr; }

  // Runs body through both layers the way main does and returns the code;
  // the finish line of the start/stop record lands in the log.
  int RunLikeMain(const std::function<int()>& body) {
    return HandleFatalFailures([&] {
      StartStopLogger startStop("kmx-ras", {"kmx-ras"});
      const int code = HandleCommandFailures(body, startStop);
      startStop.setExitCode(code);
      return code;
    });
  }

  RecordingLog log;
  kmxtest::StdoutCapture out;
};

TEST_F(FailureHandlersTest, StatusExceptionsGiveTheirExitCodes) {
  const struct {
    std::function<void()> raise;
    int code;
    const char* message;
  } cases[] = {
      {[] { throw KMX_TRANSPORT_EXC(TransportStatusHostNotFound) % "no host"; },
       124, "Transport error: no host\n"},
      {[] { throw KMX_TRANSPORT_EXC(TransportStatusNone) % "plain"; }, 1,
       "Transport error: plain\n"},
      {[] { throw KMX_TRANSPORT_EXC(TransportStatusNotFound) % "gone"; }, 127,
       "Transport error: gone\n"},
      {[] { throw KMX_REPO_EXC(RepositoryStatusAlreadyExists) % "exists"; },
       153, "Repository error: exists\n"},
      {[] { throw KMX_REPO_EXC(RepositoryStatusNone) % "no path"; }, 1,
       "Repository error: no path\n"},
  };
  for (const auto& c : cases) {
    kmxtest::StdoutCapture caseOut;
    EXPECT_EQ(c.code, RunLikeMain([&] {
                c.raise();
                return 0;
              }));
    EXPECT_EQ(c.message, caseOut.text());
    EXPECT_EQ("kmx-ras finished. Exit code: " + std::to_string(c.code),
              log.lines.back());
  }
}

TEST_F(FailureHandlersTest, TaggedExceptionsArePrintedAndLogged) {
  EXPECT_EQ(1, RunLikeMain([]() -> int {
              throw KMX_EXC(MissingOptionError) % "dump-storage";
            }));
  EXPECT_EQ("Missing option dump-storage\n", out.text());
  ASSERT_EQ(3u, log.lines.size()) << log.all();
  EXPECT_EQ(0u, log.lines[1].find("MissingOptionError[")) << log.lines[1];
  EXPECT_EQ("kmx-ras finished. Exit code: 1", log.lines[2]);
}

TEST_F(FailureHandlersTest, ArchiveExceptionIsHandledAsTagged) {
  EXPECT_EQ(1, RunLikeMain([]() -> int { throw KMX_ARCHIVE_EXC() % "bad"; }));
  EXPECT_EQ("Archive error: bad\n", out.text());
  EXPECT_NE(std::string::npos, log.all().find("ArchiveError[")) << log.all();
}

TEST_F(FailureHandlersTest, OtherExceptionsReachTheOuterHandler) {
  const struct {
    std::function<void()> raise;
    const char* message;
  } cases[] = {
      {[] { throw std::runtime_error("boom"); }, "Error: boom\n"},
      {[] { throw ImportException(2, KMX_PLACE) % "not yours"; },
       "Error: Import error: not yours\n"},
      {[] { throw 42; }, "Unknown error\n"},
  };
  for (const auto& c : cases) {
    kmxtest::StdoutCapture caseOut;
    log.lines.clear();
    EXPECT_EQ(1, RunLikeMain([&] {
                c.raise();
                return 0;
              }));
    EXPECT_EQ(c.message, caseOut.text());
    // The record's finish line comes first, as it is destroyed on the way
    // out; then the outer handler logs the failure.
    ASSERT_EQ(3u, log.lines.size()) << log.all();
    EXPECT_EQ("kmx-ras finished. Exit code: 1", log.lines[1]);
    EXPECT_NE(std::string::npos, std::string(c.message).find(log.lines[2]))
        << log.lines[2];
  }
}

TEST_F(FailureHandlersTest, ReturnValueIsTheExitCode) {
  EXPECT_EQ(152, RunLikeMain([] { return 152; }));
  EXPECT_EQ("", out.text());
  EXPECT_EQ("kmx-ras finished. Exit code: 152", log.lines.back());
}

TEST_F(FailureHandlersTest, OuterHandlerLogsNothingWithoutDebugLog) {
  theDebugLog = nullptr;
  EXPECT_EQ(
      1, HandleFatalFailures([]() -> int { throw std::logic_error("early"); }));
  EXPECT_EQ("Error: early\n", out.text());
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace norvik
