// Removal of backups from a storage (the tRepository members DeleteBackup,
// DeletePackedBackup and the rotations) and the path check they share.
#pragma once

#include <string>

namespace norvik {

// Throws RepositoryException (status 0) "path '<path>' has a '..' component:
// it may lead outside the storage" when a component of path, split at "/"
// and "\", is "..". A leading "/" is no escape: the transports take every
// path relative to the storage root.
void CheckPathInsideStorage(const std::string& path);

}  // namespace norvik
