// The text of a WRONG-FORMAT verdict as kmx-ras shows it: libxml2's reports
// of an info XML that cannot be parsed, each on its own line and each ending
// in libxml2's own line break, the same in the printed <message>, in the
// remembered status entry and in the error report handed to the panel.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::RunResult;
using kmxtest::Sandbox;

// Two reports: a namespace error that lets parsing go on, then the fatal
// mismatch that ends it.
const char kBrokenInfo[] =
    "<migration-dump>\n"
    "<x:a/>\n"
    "</migration-dum>\n";
const char kProblemText[] =
    "Failed to load XML document. \n"
    "Line 2 Position 5 error: Namespace prefix x on a is not defined\n"
    "\n"
    "Line 3 Position 17 fatal error: Opening and ending tag mismatch: "
    "migration-dump line 1 and migration-dum\n";

class WrongFormatE2E : public ::testing::Test {
 protected:
  WrongFormatE2E() {
    const std::string dir = sb.dumpDir() + "/clients/john";
    fs::create_directories(dir + "/.discovered/backup_info_1012031530");
    Sandbox::writeFile(dir + "/backup_info_1012031530.xml", kBrokenInfo);
    Sandbox::writeFile(dir + "/.discovered/backup_info_1012031530/size_10", "");
    sb.setEnv("SEND_ERROR_REPORT_SPOOL", sb.path("reports"));
  }

  std::string statusEntry() const {
    return Sandbox::readFile(sb.dumpDir() +
                             "/clients/john/.discovered/backup_info_1012031530/"
                             "status_WRONG-FORMAT");
  }

  // The documents the report utility received, in no particular order.
  std::vector<std::string> reports() const {
    std::vector<std::string> result;
    if (!fs::is_directory(sb.path("reports"))) return result;
    for (fs::directory_iterator it(sb.path("reports")), end; it != end; ++it) {
      if (it->path().extension() == ".xml") {
        result.push_back(Sandbox::readFile(it->path().string()));
      }
    }
    return result;
  }

  Sandbox sb;
};

TEST_F(WrongFormatE2E, EveryPlaceShowsLibxmlReportsLineByLine) {
  Sandbox::writeFile(sb.varZendorDir() + "/feedback-enabled", "");
  // --check-sign turns the signature check off (an unsigned file fails it).
  const RunResult r = sb.run({"--get-dump-info", "--dump-file-specification",
                              "clients/john/backup_info_1012031530.xml",
                              "--check-sign", "--with-feedback"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<dump name=\"backup_info_1012031530.xml\" "
      "fullname=\"clients/john/backup_info_1012031530.xml\" "
      "creation-date=\"1012031530\" description=\"\" size=\"10\" "
      "owner-guid=\"\" owner-type=\"\" verification-string=\"\">\n"
      " <dump-status dump-status=\"WRONG-FORMAT\">\n"
      "  <details>\n"
      "   <message>" +
          std::string(kProblemText) +
          "</message>\n"
          "  </details>\n"
          " </dump-status>\n"
          "</dump>\n",
      r.out);
  EXPECT_EQ(kProblemText, statusEntry());

  const std::vector<std::string> sent = reports();
  ASSERT_EQ(1u, sent.size());
  EXPECT_NE(std::string::npos,
            sent[0].find("<step>Validation</step><message>" +
                         std::string(kProblemText) + "</message>"))
      << sent[0];
}

TEST_F(WrongFormatE2E, RememberedTextIsShownAsStored) {
  // The second run reads the verdict back from the status entry: the text
  // must come out as the first run printed it, final line break included.
  const std::vector<std::string> args = {
      "--get-dump-info", "--dump-file-specification",
      "clients/john/backup_info_1012031530.xml", "--check-sign"};
  const RunResult first = sb.run(args);
  ASSERT_EQ(0, first.code) << first.out;
  EXPECT_EQ(kProblemText, statusEntry());
  const RunResult second = sb.run(args);
  EXPECT_EQ(0, second.code) << second.out;
  EXPECT_EQ(first.out, second.out);
  EXPECT_NE(std::string::npos, second.out.find(std::string("<message>") +
                                               kProblemText + "</message>"))
      << second.out;
  EXPECT_TRUE(reports().empty());
}

}  // namespace
