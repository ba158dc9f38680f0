// Extraction of archives that anybody may have made (a customer's uploaded
// backup) into a private directory: only regular files and directories come
// out of it, with no set-uid, set-gid or sticky bit and no owner taken from
// the archive.
#pragma once

#include <string>
#include <vector>

namespace norvik {

// Extracts the archive made of parts into destDir (a private directory that
// nobody else writes to) with one run of tar that takes neither owners nor
// permissions from the archive and sets modification times to now, then
// checks the tree with CheckExtractedTree. The names tar printed are
// appended to extracted. A failing tar throws ArchiveException with tar's
// standard error; a member with an absolute name, or one that
// CheckExtractedTree refuses, throws ArchiveException naming the member.
// The exception's extracted holds the names tar printed (none: tar could
// not read the file as an archive).
void ExtractUntrusted(const std::vector<std::string>& parts,
                      const std::string& destDir,
                      std::vector<std::string>& extracted);

// Walks dir without following links: a symbolic link, hard link, device,
// FIFO or socket throws ArchiveException naming the entry (relative to dir);
// set-uid, set-gid and sticky bits are dropped and the owner may read and
// write every file and search every directory.
void CheckExtractedTree(const std::string& dir);

// The kind of a non-regular file for messages ("symbolic link", "FIFO", ...).
std::string FileKindName(unsigned mode);

}  // namespace norvik
