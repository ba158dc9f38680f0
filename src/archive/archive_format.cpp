/*
 * Recognizes exported archives by their leading bytes and finds the parts of a split archive in
 * storage. The three Has* checks share bytesAt, which rewinds the stream each time, so they may be
 * called in any order on one open stream; IsGzipped uses them to choose between gzip and plain tar
 * and throws for anything else. GetFileParts lists the archive's directory through the transport,
 * keeps entries that are the base name or the base name followed by digits, and AppendPartPaths
 * sorts those by number and joins them with the directory.
 */
#include "archive/archive_format.h"

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <climits>
#include <cstring>

#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "transport/repository_transport.h"
#include "transport/storage_address.h"

namespace norvik {

namespace {

// Reads size bytes at offset; false for a short file.
bool bytesAt(std::ifstream& file, std::streamoff offset, const char* expected,
             size_t size) {
  // A previous short read leaves failbit set, and seekg fails while it is set, so the flags are
  // reset before rewinding.
  file.clear();
  file.seekg(0, std::ios::beg);
  if (offset) file.seekg(offset, std::ios::beg);
  std::string buffer(size, '\0');
  // A file shorter than offset + size, or one that never opened, fails the read and gives false.
  if (!file.read(&buffer[0], size)) return false;
  return std::memcmp(buffer.data(), expected, size) == 0;
}

}  // namespace

bool HasGzipFormat(std::ifstream& file) {
  return bytesAt(file, 0, "\x1F\x8B", 2);
}

bool HasTarFormat(std::ifstream& file) {
  return bytesAt(file, 257, "ustar", 5);
}

bool HasZipFormat(std::ifstream& file) { return bytesAt(file, 0, "PK", 2); }

bool IsGzipped(const std::string& path) {
  LogVerboseMsg("Check file " + path + " is gzipped");
  std::ifstream file(path.c_str(), std::ios::in | std::ios::binary);
  // Gzip is tried first because the raw bytes of a gzip tar hold no "ustar" at offset 257.
  if (HasGzipFormat(file)) {
    LogVerboseMsg("File is gzipped");
    return true;
  }
  if (HasTarFormat(file)) {
    LogVerboseMsg("File is not gzipped");
    return false;
  }
  // Also reached for a file that cannot be opened, since both checks then return false.
  throw KMX_REPO_EXC(RepositoryStatusWrongFormat) % "File has wrong format";
}

bool ParseSplitPartNumber(const std::string& base, const std::string& name,
                          unsigned& number) {
  if (name.compare(0, base.size(), base) != 0 || name.size() < base.size()) {
    return false;
  }
  const std::string rest = name.substr(base.size());
  // Wider than unsigned: before each multiplication value is at most UINT_MAX, so value * 10 + 9
  // still fits. "a.tgz99999999999" passes UINT_MAX at its tenth digit and gives false.
  unsigned long long value = 0;
  // An empty rest skips the loop, so the base name itself is part 0; leading zeros count, as in
  // "007" giving 7.
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT_MAX) return false;
  }
  number = static_cast<unsigned>(value);
  return true;
}

void AppendPartPaths(const std::string& dir, std::vector<FilePart> found,
                     std::vector<std::string>& parts) {
  // found is a copy, so the caller's vector stays unsorted; the stable sort keeps listing order
  // for equal numbers such as "x1" and "x01".
  std::stable_sort(found.begin(), found.end(), PartLess());
  for (const FilePart& part : found) {
    parts.push_back((boost::filesystem::path(dir) / part.name).string());
  }
}

void GetFileParts(tRepositoryTransport& transport, const std::string& fileSpec,
                  std::vector<std::string>& parts) {
  std::string dir, name;
  // For "exports/d.tgz" the tests expect dir "exports" and name "d.tgz".
  DecomposeUrl(fileSpec, dir, name);
  if (name.empty()) {
    throw KMX_REPO_EXC(RepositoryStatusNone) %
        "name of exporting file is empty";
  }
  // The base file itself must exist; a directory holding only d.tgz1 is refused with not found.
  if (!transport.IsExist(fileSpec)) {
    throw KMX_REPO_EXC(RepositoryStatusNotFound) %
        ("file '" + fileSpec + "' does not exists");
  }
  std::vector<std::string> listed;
  // Listing errors from the transport propagate unchanged.
  transport.ListDir(dir, listed);
  std::vector<FilePart> found;
  for (const std::string& entry : listed) {
    FilePart part;
    // part.number is written only when the name matches, and then the entry is kept.
    if (ParseSplitPartNumber(name, entry, part.number)) {
      part.name = entry;
      found.push_back(part);
    }
  }
  AppendPartPaths(dir, found, parts);
}

}  // namespace norvik
