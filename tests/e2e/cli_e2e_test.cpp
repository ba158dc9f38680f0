// kmx-ras as a process: command line, help, dispatch, failure messages,
// exit codes and the session log, run inside the test sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

using kmxtest::RunResult;
using kmxtest::Sandbox;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char kFirstHelpLine[] =
    "--get-dump-list                  Get local repository files list. "
    "Available options --type, --guid, --id.\n\n";

class CliE2E : public ::testing::Test {
 protected:
  Sandbox sb;
};

// Running without arguments prints help and still sets up a session: exit code 0, start and finish
// lines in the log, and an archives directory in the work directory.
TEST_F(CliE2E, NoArgumentsPrintsHelpAndSucceeds) {
  const RunResult r = sb.run({});
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(0u, r.out.find(kFirstHelpLine)) << r.out;
  // Option entries show their defaults in parentheses, for example '--id=arg (=-1)'; the leading
  // newline in each label makes sure the entry starts a line.
  for (const char* label :
       {"\n--id=arg (=-1)  ", "\n--storage-type=arg (=local)  ",
        "\n--session-path=arg (=.)  ", "\n--type=arg  ",
        "\n--get-dumps-storage-credentials  Get dump storage credentials.",
        "\n--help  "}) {
    EXPECT_TRUE(Contains(r.out, label)) << label;
  }
  EXPECT_FALSE(Contains(r.out, "\n--export-dump-as-file"));
  EXPECT_EQ("", r.err);
  const std::string log = sb.readLog();
  EXPECT_TRUE(
      Contains(log, std::string("kmx-ras started : ") + KMX_BINARY + "\n"))
      << log;
  EXPECT_TRUE(Contains(log, "kmx-ras finished. Exit code: 0\n")) << log;
  struct stat st;
  // stat returning 0 means the session's archives directory exists after a run that only printed
  // help.
  EXPECT_EQ(0, ::stat((sb.workDir() + "/archives").c_str(), &st));
}

TEST_F(CliE2E, HelpWinsOverCommandsAndSetsUpNothing) {
  // Reference output from a run without arguments; an explicit --help, even after a command or as
  // the prefix '--he', must print the same text but exit with 1.
  const RunResult plain = sb.run({});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"},
        std::vector<std::string>{"--get-dumps-storage-credentials", "--help"},
        std::vector<std::string>{"--he", "--session-path", "s"}}) {
    // Each case uses its own sandbox so that an empty log and an absent archives directory are not
    // hidden by the earlier run of sb.
    Sandbox fresh;
    const RunResult r = fresh.run(args);
    EXPECT_EQ(1, r.code) << args[0];
    EXPECT_EQ(plain.out, r.out) << args[0];
    EXPECT_EQ("", fresh.readLog()) << "no start/stop record";
    struct stat st;
    EXPECT_NE(0, ::stat((fresh.workDir() + "/archives").c_str(), &st))
        << "no session directory set up";
  }
}

TEST_F(CliE2E, ParseErrorsPrintErrorPrefixAndFail) {
  // The cases are a non-numeric id and rotation count, an unknown option, a value given to the
  // --debug flag, --dump-storage with nothing after it, and '--get-dump', which prefixes several
  // options and so is ambiguous.
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"--id", "x"}, "--id"},
      {{"--dump-rotation", "abc", "--rotate-dump"}, "--dump-rotation"},
      {{"--no-such-option"}, "no-such-option"},
      {{"--debug=yes"}, "--debug"},
      {{"--get-dump-list", "--dump-storage"}, "--dump-storage"},
      {{"--get-dump"}, "ambiguous"},
  };
  for (const auto& c : cases) {
    const RunResult r = sb.run(c.args);
    EXPECT_EQ(1, r.code) << c.args[0];
    EXPECT_EQ(0u, r.out.find("Error: ")) << r.out;
    EXPECT_TRUE(Contains(r.out, c.mentions)) << r.out;
    // Exactly one newline: the whole error, with its 'Error: ' prefix, is a single stdout line.
    EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
  }
  EXPECT_EQ("", sb.readLog()) << "parse errors come before the session";
}

TEST_F(CliE2E, AbbreviatedCommandRuns) {
  // '--get-dumps-storage' is a prefix of only --get-dumps-storage-credentials, so the full command
  // runs and prints the XML with the sandbox's dump directory.
  const RunResult r = sb.run({"--get-dumps-storage"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("<dumps-storage-credentials>\n <root-dir>" + sb.dumpDir() +
                "</root-dir>\n</dumps-storage-credentials>\n",
            r.out);
}

TEST_F(CliE2E, StorageCredentialsFollowConfiguration) {
  // DUMP_D holds a space, and the reported root-dir must still match the configured path.
  sb.setConfigValue("DUMP_D", sb.path("other dumps"));
  RunResult r =
      sb.run({"--get-dumps-storage-credentials", "--storage-type", "local"});
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(
      Contains(r.out, "<root-dir>" + sb.path("other dumps") + "</root-dir>"))
      << r.out;

  // Without DUMP_D the compile-time default is reported; it is only named,
  // never opened.
  sb.removeConfigValue("DUMP_D");
  r = sb.run({"--get-dumps-storage-credentials"});
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(Contains(r.out, "<root-dir>/var/lib/zon/dumps</root-dir>"))
      << r.out;

  // An unknown storage type fails with exit code 1 and a message that, unlike parse errors, has no
  // 'Error: ' prefix.
  r = sb.run({"--get-dumps-storage-credentials", "--storage-type", "ftp"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("'storage-type' has unexpected value 'ftp'\n", r.out);
}

TEST_F(CliE2E, EarlierCommandInDispatchOrderWins) {
  // get-dumps-storage-credentials (12) comes before export-file-as-file (14)
  // whichever is written first; rotate-dump (11) comes before both.
  RunResult r =
      sb.run({"--export-file-as-file", "--get-dumps-storage-credentials"});
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(Contains(r.out, "<dumps-storage-credentials>")) << r.out;
  // rotate-dump runs instead of printing credentials, and fails for lack of --dump-specification.
  r = sb.run({"--get-dumps-storage-credentials", "--rotate-dump"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("Missing option dump-specification\n", r.out);
}

TEST_F(CliE2E, MissingRequiredOptionFailsAndIsLogged) {
  // A missing required option is found after the session starts, so unlike parse errors it reaches
  // the log, tagged MissingOptionError and followed by exit code 1.
  const RunResult r = sb.run({"--get-ftp-dump-list"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("Missing option dump-storage\n", r.out);
  const std::string log = sb.readLog();
  EXPECT_TRUE(Contains(log, "MissingOptionError[")) << log;
  EXPECT_TRUE(Contains(log, "Missing option dump-storage")) << log;
  EXPECT_TRUE(Contains(log, "kmx-ras finished. Exit code: 1\n")) << log;
}

TEST_F(CliE2E, RotateWithoutGuidPassesTheGuidCheck) {
  // Only checks that no 'Missing option' message appears; what the run then does with the
  // nonexistent x.xml is not asserted.
  const RunResult r = sb.run({"--rotate-dump", "--dump-specification", "x.xml",
                              "--dump-rotation", "2"});
  EXPECT_FALSE(Contains(r.out, "Missing option")) << r.out;
}

TEST_F(CliE2E, TaggedFailureIsPrintedAndLoggedThroughTheExceptionHandler) {
  // A rotation count of 0 is rejected by a tagged error: stdout gets only the message, the log
  // also the UnexpectedValueError tag.
  const RunResult r = sb.run({"--rotate-dump", "--dump-specification",
                              "x_info_1.xml", "--dump-rotation", "0"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("'dump-rotation' has unexpected value '0'\n", r.out);
  EXPECT_TRUE(Contains(sb.readLog(), "UnexpectedValueError[")) << sb.readLog();
}

TEST_F(CliE2E, StartLineQuotesArguments) {
  // The start line shell-quotes arguments: the empty value becomes '' and the space and dollar in
  // 'a b$c' are backslash-escaped.
  sb.run({"--type", "", "--name", "a b$c", "--get-dumps-storage-credentials"});
  const std::string log = sb.readLog();
  EXPECT_TRUE(Contains(log, std::string("kmx-ras started : ") + KMX_BINARY +
                                " --type '' --name a\\ b\\$c "
                                "--get-dumps-storage-credentials\n"))
      << log;
}

TEST_F(CliE2E, SessionDirectoryIsCreatedWhereAsked) {
  // Missing parents of the session path are created, and the session log then goes to
  // migration.log there instead of the sandbox's default log, which stays empty.
  const RunResult r =
      sb.run({"--session-path", sb.path("s/deeper"), "--get-dumps-storage"});
  EXPECT_EQ(0, r.code);
  struct stat st;
  ASSERT_EQ(0, ::stat(sb.path("s/deeper/archives").c_str(), &st));
  // Masking with 07777 keeps the setuid, setgid and sticky bits too, so they must all be clear
  // besides the mode being 0750.
  EXPECT_EQ(0750u, st.st_mode & 07777);
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_NE(0u, st.st_gid) << "group is the zonadm user id";
  EXPECT_TRUE(Contains(Sandbox::readFile(sb.path("s/deeper/migration.log")),
                       "kmx-ras finished. Exit code: 0"));
  EXPECT_EQ("", sb.readLog());
}

TEST_F(CliE2E, SessionDirectoryThatCannotBeCreatedFails) {
  Sandbox::writeFile(sb.path("plain-file"), "x");
  const RunResult r = sb.run(
      {"--session-path", sb.path("plain-file/session"), "--get-dumps-storage"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ(
      "Error: Unable to create session: Unable to create session directory\n",
      r.out);
}

TEST_F(CliE2E, DebugModeKeepsTheSecondAppender) {
  // Without --debug stderr carries no log lines; with it the start and finish lines also go to
  // stderr, while the log file is written in both runs.
  RunResult r = sb.run({"--get-dumps-storage-credentials"});
  EXPECT_EQ(0, r.code);
  EXPECT_FALSE(Contains(r.err, "kmx-ras started")) << r.err;

  r = sb.run({"--debug", "--get-dumps-storage-credentials"});
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(Contains(r.err, "kmx-ras started")) << r.err;
  EXPECT_TRUE(Contains(r.err, "kmx-ras finished. Exit code: 0")) << r.err;
  const std::string log = sb.readLog();
  EXPECT_TRUE(Contains(log, "kmx-ras started : " + std::string(KMX_BINARY) +
                                " --debug --get-dumps-storage-credentials\n"))
      << "the log file is written in both modes:\n"
      << log;
}

TEST_F(CliE2E, SandboxHidesTheMachinePanelFiles) {
  // sh -c exits with the status of its last command, so exit code 0 also needs the sandbox to
  // resolve the zonadm user; stdout must show the sandbox's own DUMP_D.
  const RunResult r = sb.runProgram(
      "/bin/sh", {"-c", "cat /etc/zon/zon.conf; id -u zonadm"}, sb.workDir());
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Contains(r.out, "DUMP_D " + sb.dumpDir() + "\n")) << r.out;
}

}  // namespace
