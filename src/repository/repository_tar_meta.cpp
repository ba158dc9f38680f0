// Tar archive metadata of storage files.
#include "archive/tar_meta.h"
#include "repository/repository.h"

namespace norvik {

// Hands *active_ and the parts to getTarArchiveMetaFromParts, with this repository's message
// prefix for its log lines.
boost::shared_ptr<TarArchiveMeta> tRepository::getTarArchiveMeta(
    const std::vector<std::string>& parts) {
  return getTarArchiveMetaFromParts(*active_, parts, GetMessagePrefix());
}

// The leading :: is needed because an unqualified name inside this member would find the member
// itself.
void tRepository::getTarArchiveInfos(const std::vector<std::string>& parts,
                                     std::vector<std::string>& lines) {
  ::norvik::getTarArchiveInfos(parts, lines);
}

}  // namespace norvik
