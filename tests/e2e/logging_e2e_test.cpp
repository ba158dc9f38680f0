// kmx-ras's debug log seen from outside: the log file of the session is
// named to log4cpp without going through the environment, so the programs
// kmx-ras runs see the environment it was given, LOG_FILE_NAME included or
// not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <string>

#include "common/sh_quote.h"
#include "support/sandbox.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::RunResult;
using kmxtest::Sandbox;

class LoggingE2E : public ::testing::Test {
 protected:
  LoggingE2E() {
    // The signing utility, run for every signature check, notes what it
    // inherited and then does its work.
    const std::string sign = sb.productRoot() + "/admin/sbin/backup_sign";
    fs::rename(sign, sign + ".real");
    Sandbox::writeFile(sign,
                       "#!/bin/sh\n"
                       "if [ \"${LOG_FILE_NAME+set}\" = set ]; then\n"
                       "  printf 'set:%s\\n' \"$LOG_FILE_NAME\"\n"
                       "else\n"
                       "  echo unset\n"
                       "fi >> " +
                           norvik::sh_quote(childEnvFile()) +
                           "\n"
                           "exec /usr/bin/perl \"$0.real\" \"$@\"\n");
    ::chmod(sign.c_str(), 0755);

    const std::string dir = sb.dumpDir() + "/clients/john";
    fs::create_directories(dir + "/.discovered/backup_info_1012031530");
    Sandbox::writeFile(dir + "/backup_info_1012031530.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<migration-dump><description>d</description>"
                       "</migration-dump>\n");
    Sandbox::writeFile(dir + "/.discovered/backup_info_1012031530/size_1", "");
  }

  std::string childEnvFile() const { return sb.path("child-env"); }

  RunResult checkSignature() const {
    return sb.run({"--get-dump-info", "--dump-file-specification",
                   "clients/john/backup_info_1012031530.xml"});
  }

  Sandbox sb;
};

TEST_F(LoggingE2E, ChildrenDoNotInheritTheLogFileName) {
  const RunResult r = checkSignature();
  EXPECT_EQ(0, r.code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("dump-status=\"SIGN-ERROR\""))
      << r.out;
  EXPECT_EQ("unset\n", Sandbox::readFile(childEnvFile()));
  EXPECT_NE(std::string::npos, sb.readLog().find("kmx-ras started : "))
      << sb.readLog();
}

TEST_F(LoggingE2E, CallersLogFileNameReachesChildrenUnchanged) {
  const std::string callers = sb.path("callers.log");
  sb.setEnv("LOG_FILE_NAME", callers);
  const RunResult r = checkSignature();
  EXPECT_EQ(0, r.code) << r.out << r.err;
  EXPECT_EQ("set:" + callers + "\n", Sandbox::readFile(childEnvFile()));
  // The log still goes to the session's file, not to the caller's.
  EXPECT_NE(std::string::npos, sb.readLog().find("kmx-ras started : "))
      << sb.readLog();
  EXPECT_FALSE(fs::exists(callers));
}

TEST_F(LoggingE2E, SessionPathIsTakenLiterally) {
  // A session path that looks like a variable reference names a directory
  // of that name; neither the environment nor log4cpp fills it in.
  sb.setEnv("HOME", "/nonexistent");
  const std::string session = sb.path("s-${HOME}");
  const RunResult r = sb.run({"--get-dump-info", "--session-path", session,
                              "--dump-file-specification",
                              "clients/john/backup_info_1012031530.xml"});
  EXPECT_EQ(0, r.code) << r.out << r.err;
  EXPECT_NE(
      std::string::npos,
      Sandbox::readFile(session + "/migration.log").find("kmx-ras started : "));
}

TEST_F(LoggingE2E, SessionPathWithTheCommentSignKeepsItsLog) {
  // "#" starts a comment in the properties file; the name reaches log4cpp
  // whole all the same.
  const std::string session = sb.path("s#1");
  const RunResult r = sb.run({"--get-dump-info", "--session-path", session,
                              "--dump-file-specification",
                              "clients/john/backup_info_1012031530.xml"});
  EXPECT_EQ(0, r.code) << r.out << r.err;
  EXPECT_NE(
      std::string::npos,
      Sandbox::readFile(session + "/migration.log").find("kmx-ras started : "));
  EXPECT_FALSE(fs::exists(sb.path("s")));
}

}  // namespace
