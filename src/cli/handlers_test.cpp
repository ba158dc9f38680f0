#include "cli/handlers.h"

#include <gtest/gtest.h>

#include "common/panel_config.h"
#include "common/status_exceptions.h"
#include "support/stdout_capture.h"

namespace norvik {
namespace {

class DumpsStorageCredentialsTest : public ::testing::Test {
 protected:
  void TearDown() override { zonConfReset(); }
};

TEST_F(DumpsStorageCredentialsTest, PrintsLocalRootWithoutDeclaration) {
  zonConfLoadFromString("DUMP_D /srv/dumps\nDUMP_TMP_D /tmp\n");
  kmxtest::StdoutCapture out;
  DumpsStorageCredentials("local");
  EXPECT_EQ(
      "<dumps-storage-credentials>\n"
      " <root-dir>/srv/dumps</root-dir>\n"
      "</dumps-storage-credentials>\n",
      out.text());
}

TEST_F(DumpsStorageCredentialsTest, EscapesThePath) {
  zonConfLoadFromString("DUMP_D /srv/a&b<c>\n");
  kmxtest::StdoutCapture out;
  DumpsStorageCredentials("local");
  EXPECT_NE(std::string::npos,
            out.text().find("<root-dir>/srv/a&amp;b&lt;c&gt;</root-dir>"))
      << out.text();
}

TEST_F(DumpsStorageCredentialsTest, RejectsOtherStorageTypes) {
  zonConfLoadFromString("DUMP_D /srv/dumps\n");
  for (const char* type : {"ftp", "", "LOCAL"}) {
    kmxtest::StdoutCapture out;
    try {
      DumpsStorageCredentials(type);
      ADD_FAILURE() << type;
    } catch (const Exc<&UnexpectedValueError>& ex) {
      EXPECT_EQ(
          std::string("'storage-type' has unexpected value '") + type + "'",
          ex.what());
    }
    EXPECT_EQ("", out.text()) << "nothing printed before the failure";
  }
}

}  // namespace
}  // namespace norvik
