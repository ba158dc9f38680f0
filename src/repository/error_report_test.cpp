/*
 * Tests the sender against a scratch marker directory and a product root copy whose
 * send-error-report program leaves each report it receives in the spool named by
 * SEND_ERROR_REPORT_SPOOL. The tests cover the four marker combinations in kMarkerCases, the exact
 * XML text, what reached the spool, and that a failing or absent program does not make Send throw.
 */
#include "repository/error_report.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "support/product_root.h"

namespace norvik {
namespace {

using kmxtest::CapturedLog;
using kmxtest::listDir;
using kmxtest::logged;
using kmxtest::ProductRootCopy;
using kmxtest::ReadFile;
using kmxtest::ScratchDir;
using kmxtest::WriteFile;

struct Markers {
  bool enabled;
  bool disabled;
  bool allowed;
};

// The full table of the two markers. Only enabled without disabled allows sending.
const Markers kMarkerCases[] = {
    {false, false, false},
    {true, false, true},
    {false, true, false},
    {true, true, false},  // "disabled" wins
};

std::string describe(const Markers& m) {
  return std::string("enabled=") + (m.enabled ? "yes" : "no") +
         " disabled=" + (m.disabled ? "yes" : "no");
}

// A sender whose marker files live in a scratch directory, and a spool
// where the stand-in report program keeps what it receives.
class ErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sender_.setMarkerDirForTesting(markers_.path());
    // The variable is set with overwrite on, so each test's sender points at its own spool.
    // TearDown unsets it so it does not leak into other tests.
    spool_ = product_.scratch() / "spool";
    ::setenv("SEND_ERROR_REPORT_SPOOL", spool_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SEND_ERROR_REPORT_SPOOL"); }

  // Both markers are unlinked first so files from the previous loop case do not carry over. Errors
  // from unlinking a missing file are ignored.
  void placeMarkers(const Markers& m) {
    ::unlink((markers_ / "feedback-enabled").c_str());
    ::unlink((markers_ / "feedback-disabled").c_str());
    if (m.enabled) markers_.write("feedback-enabled", "");
    if (m.disabled) markers_.write("feedback-disabled", "");
  }
  // Reports the program received: base names without extension.
  std::vector<std::string> reports() const {
    std::vector<std::string> names;
    // No spool directory means the program never wrote a report.
    if (!boost::filesystem::exists(spool_)) return names;
    for (const std::string& name : listDir(spool_)) {
      // Keeps names that end exactly in ".xml". For example, "r1.xml" has size 6 and rfind gives
      // 2, and 2+4 == 6, so spool/r1 is kept. For "a.xml.bak", 1+4 != 9, so it is skipped.
      const size_t dot = name.rfind(".xml");
      if (dot != std::string::npos && dot + 4 == name.size()) {
        names.push_back(spool_ + "/" + name.substr(0, dot));
      }
    }
    return names;
  }

  ProductRootCopy product_;
  ScratchDir markers_;
  std::string spool_;
  // The operation stored here is read back through getOperation in the sending test.
  ErrorReportSender sender_{"GetBackupInfo"};
};

TEST_F(ErrorReportTest, MarkerFilesDecideWhetherFeedbackIsAllowed) {
  for (const Markers& m : kMarkerCases) {
    placeMarkers(m);
    EXPECT_EQ(m.allowed, sender_.isFeedbackAllowed()) << describe(m);
  }
}

TEST_F(ErrorReportTest, ContentIsTheFourElementErrorDocument) {
  const std::string content =
      sender_.prepareContent("GetBackupInfo", "Validation", "bad <xml> & co");
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<error><module>repository-transport</module>"
      "<operation>GetBackupInfo</operation><step>Validation</step>"
      "<message>bad &lt;xml&gt; &amp; co</message></error>\n",
      content);
}

TEST_F(ErrorReportTest, ReportReachesTheProgramOnlyWhenAllowed) {
  for (const Markers& m : kMarkerCases) {
    // Clears the spool so reports() sees only this case's output.
    boost::filesystem::remove_all(spool_);
    placeMarkers(m);
    CapturedLog log(true);
    sender_.Send(sender_.getOperation(), "Validation", "Failed to load XML");
    const std::vector<std::string> sent = reports();
    if (!m.allowed) {
      EXPECT_TRUE(sent.empty()) << describe(m);
      EXPECT_TRUE(logged(log, "Feedback sending disabled")) << describe(m);
      continue;
    }
    // ASSERT stops the case here because sent[0] is indexed next.
    ASSERT_EQ(1u, sent.size()) << describe(m);
    EXPECT_TRUE(logged(log, "Sending feedback"));
    // The args file records the single argument followed by a newline.
    EXPECT_EQ("kmx\n", ReadFile(sent[0] + ".args"));
    // The received standard input must match prepareContent byte for byte.
    EXPECT_EQ(sender_.prepareContent("GetBackupInfo", "Validation",
                                     "Failed to load XML"),
              ReadFile(sent[0] + ".xml"));
  }
}

TEST_F(ErrorReportTest, MissingOrFailingProgramIsNotTheCallersProblem) {
  // Enabled only, so Send gets as far as running the program.
  placeMarkers({true, false, true});
  const std::string program = product_.root() + "/admin/bin/send-error-report";
  // The script drains its input, complains on stderr and exits with 3.
  WriteFile(program, "#!/bin/sh\ncat >/dev/null\necho refused >&2\nexit 3\n");
  ::chmod(program.c_str(), 0755);
  EXPECT_NO_THROW(sender_.Send("GetBackupInfo", "Validation", "text"));
  ::unlink(program.c_str());
  EXPECT_NO_THROW(sender_.Send("GetBackupInfo", "Validation", "text"));
  // Neither the failing script nor the missing program writes to the spool.
  EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace norvik
