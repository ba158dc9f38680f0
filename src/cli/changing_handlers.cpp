#include "cli/changing_handlers.h"

#include "common/debug_log.h"
#include "repository/repository.h"

void DumpDelete(norvik::tRepository& repository, const std::string& spec) {
  repository.DeleteBackup(spec);
}

void PackedDumpDelete(norvik::tRepository& repository,
                      const std::string& path) {
  repository.DeletePackedBackup(path);
}

void DumpRotate(norvik::tRepository& repository, const std::string& guid,
                const std::string& spec, int count, bool structured) {
  norvik::LogMsg("DumpRotate begin");
  if (structured) {
    repository.RotateStructuredBackup(guid, spec, count);
  } else {
    repository.RotateFileBackup(guid, spec, count);
  }
  norvik::LogMsg("DumpRotate end");
}
