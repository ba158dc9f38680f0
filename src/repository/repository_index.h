// The repository index: one empty file ".discovered/" + GUID + "_" + name per
// object at the storage root, telling which object names (directory names)
// belong to a GUID. The members of tRepository that write the index and the
// discovered items of backups are declared in repository.h.
#pragma once

#include <string>
#include <vector>

namespace norvik {

class tRepositoryTransport;

// The object names that the index of the storage of transport records for a
// GUID (all names for an empty GUID), in listing order; empty when there is
// no index. Malformed entries, and names that are not single directory
// names, are logged and skipped.
std::vector<std::string> GetDiscoveredNames(tRepositoryTransport& transport,
                                            const std::string& guid);

}  // namespace norvik
