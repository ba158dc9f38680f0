/*
 * Forwards each command's arguments unchanged to the matching tRepository operation. Only the
 * rotation logs, writing a begin line and an end line around the call, so a thrown failure leaves
 * the end line unwritten.
 */
#include "cli/changing_handlers.h"

#include "common/debug_log.h"
#include "repository/repository.h"

void DumpDelete(norvik::tRepository& repository, const std::string& dumpPath) {
  repository.DeleteBackup(dumpPath);
}

void PackedDumpDelete(norvik::tRepository& repository,
                      const std::string& path) {
  repository.DeletePackedBackup(path);
}

void DumpRotate(norvik::tRepository& repository, const std::string& guid,
                const std::string& pattern, int count, bool structured) {
  norvik::LogMsg("DumpRotate begin");
  if (structured) {
    repository.RotateStructuredBackup(guid, pattern, count);
  } else {
    repository.RotateFileBackup(guid, pattern, count);
  }
  norvik::LogMsg("DumpRotate end");
}
