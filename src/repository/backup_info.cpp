/*
 * Converts backup status values to their texts and back through one table indexed by the enum
 * value; anything outside the table throws a repository exception with status
 * RepositoryStatusNone.
 */
#include "repository/backup_info.h"

#include "common/status_exceptions.h"

namespace norvik {

namespace {

// Order must follow BackupStatus numbering, since a text's position in this table is its value.
const char* const kStatusTexts[] = {"OK", "WRONG-FORMAT", "SIGN-ERROR",
                                    "CONTENT-ERROR"};
const int kStatusCount = sizeof(kStatusTexts) / sizeof(kStatusTexts[0]);

}  // namespace

std::string GetBackupStatusStr(int status) {
  if (status < 0 || status >= kStatusCount) {
    throw KMX_REPO_EXC(RepositoryStatusNone) %
        ("status value incorrect: " + std::to_string(status));
  }
  return kStatusTexts[status];
}

BackupStatus GetBackupStatusVal(const std::string& text) {
  for (int i = 0; i < kStatusCount; ++i) {
    if (text == kStatusTexts[i]) return static_cast<BackupStatus>(i);
  }
  throw KMX_REPO_EXC(RepositoryStatusNone) %
      ("status string value incorrect: " + text);
}

}  // namespace norvik
