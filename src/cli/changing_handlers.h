// Handlers of the commands that remove backups from a storage: delete-dump,
// delete-exported-dump and rotate-dump. The branch that calls a handler has
// built the storage; the handler prints nothing and lets every failure pass.
#pragma once

#include <string>

namespace norvik {
class tRepository;
}  // namespace norvik

// Removes the structured backup of the info XML (tRepository::DeleteBackup).
void DumpDelete(norvik::tRepository& repository, const std::string& dumpPath);

// Removes an exported backup file with its split parts
// (tRepository::DeletePackedBackup).
void PackedDumpDelete(norvik::tRepository& repository, const std::string& path);

// Rotates the backups named like pattern down to count: the owner's structured
// backups when structured is set (RotateStructuredBackup), otherwise the
// exported files of pattern's directory (RotateFileBackup).
void DumpRotate(norvik::tRepository& repository, const std::string& guid,
                const std::string& pattern, int count, bool structured);
