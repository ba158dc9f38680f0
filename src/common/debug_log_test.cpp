#include "common/debug_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/panel_config.h"
#include "common/session.h"
#include "support/capture_log.h"
#include "support/test_files.h"
#include "support/test_isolation.h"

namespace fs = boost::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace norvik {
namespace {

// log4cpp is configured once per process, so this is the only test that
// configures it: from PRODUCT_ROOT_D/KMX/log4cpp.properties, with the log
// file of the session and without appender A2 outside debug mode.
TEST(Log4cppDebugLog, WritesToTheSessionLogAndDropsA2) {
  const fs::path root =
      fs::temp_directory_path() / fs::unique_path("kmx-log-%%%%-%%%%");
  fs::create_directories(root / "KMX");
  std::ofstream((root / "KMX" / "log4cpp.properties").string())
      << "log4cpp.rootCategory=INFO, A1, A2\n"
      << "log4cpp.appender.A1=FileAppender\n"
      << "log4cpp.appender.A1.fileName=${LOG_FILE_NAME}\n"
      << "log4cpp.appender.A1.layout=PatternLayout\n"
      << "log4cpp.appender.A1.layout.ConversionPattern=%c: %m%n\n"
      << "log4cpp.appender.A2=FileAppender\n"
      << "log4cpp.appender.A2.fileName=" << (root / "debug.log").string()
      << "\n"
      << "log4cpp.appender.A2.layout=PatternLayout\n"
      << "log4cpp.appender.A2.layout.ConversionPattern=%m%n\n";
  zonConfLoadFromString("PRODUCT_ROOT_D " + root.string() + "\n");
  // The caller's own LOG_FILE_NAME is neither used nor replaced.
  const char* const callersValue = std::getenv("LOG_FILE_NAME");
  const std::string saved = callersValue ? callersValue : "";
  ::setenv("LOG_FILE_NAME", "/caller/own.log", 1);
  // A session path that looks like a variable reference, or holds the
  // properties' comment sign, is taken literally.
  const fs::path sessionDir = root / "session-${HOME}#1";
  {
    testing::internal::CaptureStdout();  // the unknown "zonadm" is reported
    SessionLifetimeController session(sessionDir.string());
    testing::internal::GetCapturedStdout();
    {
      DebugLogLifetimeController log(false, false);
      ASSERT_NE(std::getenv("LOG_FILE_NAME"), nullptr);
      EXPECT_STREQ("/caller/own.log", std::getenv("LOG_FILE_NAME"));
      ASSERT_NE(theDebugLog, nullptr);
      EXPECT_FALSE(theDebugLog->isDebugMode());
      LogStep("first step");
      LogMsg("hidden detail");
    }
    EXPECT_EQ(theDebugLog, nullptr);
    {
      // A second debug log does not configure log4cpp again: A2 stays off.
      DebugLogLifetimeController log(true, true);
      EXPECT_TRUE(theDebugLog->isDebugMode());
      EXPECT_FALSE(theDebugLog->isVerboseMode());  // debug wins over verbose
      LogMsg("shown detail");
    }
  }
  if (callersValue) {
    ::setenv("LOG_FILE_NAME", saved.c_str(), 1);
  } else {
    ::unsetenv("LOG_FILE_NAME");
  }
  EXPECT_FALSE(fs::exists("/caller/own.log"));
  const std::string logged =
      kmxtest::ReadFile((sessionDir / "migration.log").string());
  EXPECT_THAT(logged, HasSubstr("p.log: first step\n"));
  EXPECT_THAT(logged, Not(HasSubstr("hidden detail")));
  EXPECT_THAT(logged, HasSubstr("p.log: shown detail\n"));
  // A2 was set up (its file exists) but received nothing.
  EXPECT_TRUE(fs::exists(root / "debug.log"));
  EXPECT_EQ(kmxtest::ReadFile((root / "debug.log").string()), "");
  kmxtest::ResetZonConfForTests();
  fs::remove_all(root);
}

TEST(DebugOnlySteps, StepsAndVerboseLinesWaitForDebugModeWhileItLives) {
  for (bool debug : {false, true}) {
    kmxtest::CapturedLog log(debug);
    LogStep("step before");
    {
      DebugOnlySteps quiet;
      {
        DebugOnlySteps nested;
        LogStep("nested step");
      }
      LogStep("step inside");
      LogVerboseMsg("verbose inside");
      LogError("error inside");
    }
    LogVerboseMsg("verbose after");
    const std::string all = log.All();
    EXPECT_THAT(all, HasSubstr("step before\n")) << debug;
    EXPECT_THAT(all, HasSubstr("verbose after\n")) << debug;
    EXPECT_THAT(all, HasSubstr("error inside\n")) << debug;
    for (const char* line : {"nested step", "step inside", "verbose inside"}) {
      if (debug) {
        EXPECT_THAT(all, HasSubstr(line));
      } else {
        EXPECT_THAT(all, Not(HasSubstr(line)));
      }
    }
  }
}

// StepsWritten answers beforehand whether LogStep and LogVerboseMsg would
// write: with no debug log, in each mode, inside and outside DebugOnlySteps.
TEST(DebugOnlySteps, StepsWrittenTellsWhetherAStepIsWritten) {
  struct Case {
    bool haveLog;
    bool debug;
    bool quiet;
  };
  for (const Case& c : {Case{false, false, false}, Case{false, false, true},
                        Case{true, false, false}, Case{true, false, true},
                        Case{true, true, false}, Case{true, true, true}}) {
    DebugLog* const installed = theDebugLog;
    std::optional<kmxtest::CapturedLog> log;
    if (c.haveLog) {
      log.emplace(c.debug);
    } else {
      theDebugLog = nullptr;
    }
    std::optional<DebugOnlySteps> quiet;
    if (c.quiet) quiet.emplace();
    const bool announced = StepsWritten();
    LogStep("step");
    LogVerboseMsg("verbose");
    const bool written = log && log->HasLine("step") && log->HasLine("verbose");
    EXPECT_EQ(written, announced) << "log " << c.haveLog << ", debug "
                                  << c.debug << ", quiet " << c.quiet;
    EXPECT_EQ(c.haveLog && (c.debug || !c.quiet), announced)
        << "log " << c.haveLog << ", debug " << c.debug << ", quiet "
        << c.quiet;
    quiet.reset();
    log.reset();
    theDebugLog = installed;
  }
}

}  // namespace
}  // namespace norvik
