/*
 * Tests the status text conversions in both directions, the repository exceptions they throw for
 * unknown values and texts, and that BackupInfo and ValidationResult copy each field from their
 * building forms.
 */
#include "repository/backup_info.h"

#include <gtest/gtest.h>

#include "common/status_exceptions.h"

namespace norvik {
namespace {

TEST(BackupStatusTest, TextsAndValuesGoBothWays) {
  // Each pair must convert both ways, so reordering the status table breaks this test.
  const std::pair<BackupStatus, const char*> cases[] = {
      {BackupStatusOK, "OK"},
      {BackupStatusWrongFormat, "WRONG-FORMAT"},
      {BackupStatusSignError, "SIGN-ERROR"},
      {BackupStatusContentError, "CONTENT-ERROR"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.second, GetBackupStatusStr(c.first));
    EXPECT_EQ(c.first, GetBackupStatusVal(c.second));
  }
}

TEST(BackupStatusTest, UnknownValuesAndTextsAreRepositoryErrors) {
  // 4 is one past the last status and -1 is below zero, the two edges just outside the accepted
  // range.
  for (int value : {4, -1}) {
    try {
      GetBackupStatusStr(value);
      ADD_FAILURE() << value << " was accepted";
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(RepositoryStatusNone, ex.status());
      // The exception text is the thrown message prefixed with "Repository error: ".
      EXPECT_EQ(
          "Repository error: status value incorrect: " + std::to_string(value),
          std::string(ex.what()));
    }
  }
  // Case matters; no spaces are trimmed.
  for (const char* text : {"ok", "", "OK ", "CONTENT_ERROR"}) {
    try {
      GetBackupStatusVal(text);
      ADD_FAILURE() << "'" << text << "' was accepted";
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(RepositoryStatusNone, ex.status());
      EXPECT_EQ(
          std::string("Repository error: status string value incorrect: ") +
              text,
          std::string(ex.what()));
    }
  }
}

TEST(BackupInfoTest, MadeFromTheFinishedUtilityForm) {
  BackupInfoUtil util;
  util.SetDateTimeStr("1012031530");
  util.name = "backup_info_1012031530.xml";
  util.fullName = "clients/john/backup_info_1012031530.xml";
  util.description = "d";
  // Five billion exceeds the 32-bit range, checking that the size survives the copy unchanged.
  util.size = 5000000000ULL;
  util.ownerGuid = "G";
  util.ownerType = "reseller";
  util.objectId = "john";
  util.verificationString = "vs";
  // One content error result, so the copied list is non-empty and does not describe a valid
  // backup.
  util.validationResults.emplace_back(BackupStatusContentError,
                                      std::vector<std::string>{"a.tgz"}, "");
  const BackupInfo info(util);
  EXPECT_EQ("1012031530", info.GetDateTimeStr());
  // The label was set as text, so the time part stays 0.
  EXPECT_EQ(0, info.GetDateTime());
  EXPECT_EQ(util.name, info.name);
  EXPECT_EQ(util.fullName, info.fullName);
  EXPECT_EQ("d", info.description);
  EXPECT_EQ(5000000000ULL, info.size);
  EXPECT_EQ("G", info.ownerGuid);
  EXPECT_EQ("reseller", info.ownerType);
  EXPECT_EQ("john", info.objectId);
  EXPECT_EQ("vs", info.verificationString);
  ASSERT_EQ(1u, info.validationResults.size());
  EXPECT_EQ(BackupStatusContentError, info.validationResults[0].status);
  EXPECT_EQ(std::vector<std::string>{"a.tgz"},
            info.validationResults[0].details);

  // Details are left unset here, so the copy must keep an empty list.
  ValidationResultUtil building;
  building.status = BackupStatusWrongFormat;
  building.message = "bad";
  const ValidationResult done(building);
  EXPECT_EQ(BackupStatusWrongFormat, done.status);
  EXPECT_EQ("bad", done.message);
  EXPECT_TRUE(done.details.empty());
}

}  // namespace
}  // namespace norvik
