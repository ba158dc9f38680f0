// Recognition of exported archives by their magic bytes and the parts of a
// split archive.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace norvik {

class tRepositoryTransport;

// True when the file starts with the gzip magic 0x1F 0x8B.
bool HasGzipFormat(std::ifstream& file);
// True when the 5 bytes at offset 257 read "ustar".
bool HasTarFormat(std::ifstream& file);
// True when the file starts with "PK".
bool HasZipFormat(std::ifstream& file);

// True for a gzip file, false for a plain tar archive. Anything else (a file
// that cannot be opened included) throws RepositoryException with status 2.
bool IsGzipped(const std::string& path);

// One part of a split archive: its file name and its part number.
struct FilePart {
  std::string name;
  unsigned number = 0;
};

// Orders parts by number, ascending.
struct PartLess {
  bool operator()(const FilePart& a, const FilePart& b) const {
    return a.number < b.number;
  }
};

// True when name is base itself (part 0) or base followed by decimal digits
// only (part = their value). Numbers too large for unsigned give false.
bool ParseSplitPartNumber(const std::string& base, const std::string& name,
                          unsigned& number);

// Sorts the parts by number and appends dir joined with each part's name.
void AppendPartPaths(const std::string& dir, std::vector<FilePart> found,
                     std::vector<std::string>& parts);

// Appends the full paths of all parts of the split archive fileSpec (or of
// the file itself when it is not split), in part order: part 10 follows part
// 9. An empty name throws RepositoryException (status 0), a missing file
// RepositoryException (status 1); transport failures pass through.
void GetFileParts(tRepositoryTransport& transport, const std::string& fileSpec,
                  std::vector<std::string>& parts);

}  // namespace norvik
