/*
 * Maps panel object types to their group directories and walks a storage to find the directories
 * of named objects. SearchObjectDirs checks the start directory, lists it once with entry kinds,
 * and passes the listing to SearchListedDir, which recurses into subdirectories other than
 * .discovered. Inside a group directory of the searched type, names are checked either one by one
 * with IsDirExist (for up to kFewNames names) or against that group's listing. Both ways append
 * matches in the order of names. Every name from the caller or from a listing passes
 * IsSafeEntryName before it is joined into a path.
 */
#include "repository/repository_layout.h"

#include <algorithm>
#include <functional>
#include <set>

#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "repository/dump_naming.h"
#include "transport/repository_transport.h"
#include "transport/transport_paths.h"

namespace norvik {

namespace {

// [[noreturn]] lets the type functions below end on this call without a return statement.
[[noreturn]] void ThrowUnexpectedType(const std::string& type) {
  throw KMX_REPO_EXC(RepositoryStatusNone) %
      ("unexpected object type '" + type + "'");
}

}  // namespace

// Any other string, "" included, throws through ThrowUnexpectedType.
std::string GetObjectTypeGroupDir(const std::string& type) {
  if (type == "reseller") return "resellers";
  if (type == "client") return "clients";
  if (type == "domain") return "domains";
  if (type == "server") return "";
  ThrowUnexpectedType(type);
}

// The group lookup runs first, so an unknown type throws before the name is looked at. For
// "server" the name is never checked.
std::string GetObjectImportingDir(const std::string& type,
                                  const std::string& name) {
  const std::string group = GetObjectTypeGroupDir(type);
  if (type == "server") return "";
  if (!IsSafeEntryName(name)) {
    throw KMX_REPO_EXC(RepositoryStatusWrongFormat) %
        ("object name '" + name + "' is not a valid directory name");
  }
  return JoinPath(group, name);
}

// Resellers are looked for under both resellers and clients. The empty type searches all three
// groups.
std::vector<std::string> GetObjectTypeSearchDirs(const std::string& type) {
  if (type == "reseller") return {"resellers", "clients"};
  if (type == "client") return {"clients"};
  if (type == "domain") return {"domains"};
  if (type == "server") return {};
  if (type.empty()) return {"resellers", "clients", "domains"};
  ThrowUnexpectedType(type);
}

namespace {

// Up to this many names are looked up one by one in a group directory
// rather than by listing it.
const size_t kFewNames = 4;

// Only directory entries are kept, so a file named like an object never matches in the listing
// path.
std::set<std::string> DirNames(const std::vector<DirEntry>& entries) {
  std::set<std::string> dirs;
  for (const DirEntry& entry : entries) {
    if (entry.isDir) dirs.insert(entry.name);
  }
  return dirs;
}

// Appends group/name for each name, in order, that isObject accepts.
void AppendObjectDirs(const std::string& group,
                      const std::vector<std::string>& names,
                      std::vector<std::string>& result,
                      const std::function<bool(const std::string&)>& isObject) {
  // An unsafe name such as ".." is skipped before JoinPath, since clients/.. would name the parent
  // of the group.
  for (const std::string& name : names) {
    if (!IsSafeEntryName(name)) {
      LogMsg("Skipping object name '" + name + "'");
      continue;
    }
    const std::string objectDir = JoinPath(group, name);
    if (isObject(objectDir)) result.push_back(objectDir);
  }
}

// The object directories below the directory dir whose entries are given:
// whether an entry is a directory is taken from its listing, never asked
// of the storage entry by entry.
void SearchListedDir(tRepositoryTransport& transport, const std::string& type,
                     const std::vector<std::string>& searchDirs,
                     const std::vector<std::string>& names,
                     std::vector<std::string>& result, const std::string& dir,
                     const std::vector<DirEntry>& entries) {
  for (const DirEntry& entry : entries) {
    // Files are not walked, and .discovered is never entered even when its contents look like a
    // client tree.
    if (entry.name == DISCOVERED_DIR || !entry.isDir) continue;
    if (!IsSafeEntryName(entry.name)) {
      LogMsg("Skipping entry '" + entry.name + "' of dir '" + dir + "'");
      continue;
    }
    const std::string sub = JoinPath(dir, entry.name);
    const bool isSearchDir = std::find(searchDirs.begin(), searchDirs.end(),
                                       entry.name) != searchDirs.end();
    // A few names of one type are looked for directly in a group
    // directory that is not walked further.
    if (isSearchDir && !type.empty() && names.size() <= kFewNames) {
      AppendObjectDirs(sub, names, result, [&](const std::string& dir) {
        return transport.IsDirExist(dir);
      });
      continue;
    }
    LogMsg("Search object dirs in " + sub);
    std::vector<DirEntry> subEntries;
    transport.ListDirKinds(sub, subEntries);
    // With more than four names, the group is listed once and names are matched against its
    // directory names. For the empty type the walk continues into the group, because objects of
    // other kinds may lie below, such as domains under a client.
    if (isSearchDir) {
      const std::set<std::string> objects = DirNames(subEntries);
      AppendObjectDirs(sub, names, result, [&](const std::string& dir) {
        return objects.count(GetLastComponent(dir)) > 0;
      });
      if (!type.empty()) continue;
    }
    // Non-group directories, such as resellers/r1, are walked with the listing already fetched, so
    // no directory is listed twice.
    SearchListedDir(transport, type, searchDirs, names, result, sub,
                    subEntries);
  }
}

}  // namespace

// The existence check comes before the type is checked. An unknown type therefore throws only when
// dir is a directory. depth is read only here; SearchListedDir does not pass it on.
void SearchObjectDirs(tRepositoryTransport& transport, const std::string& type,
                      const std::vector<std::string>& names,
                      std::vector<std::string>& result, const std::string& dir,
                      int depth) {
  LogVerboseMsg("Search object dirs");
  if (!transport.IsDirExist(dir)) return;
  if (type == "server") {
    result.push_back(dir);
    return;
  }
  // For the empty type, the start directory is pushed first, so it leads the result.
  if (type.empty() && depth == 0) result.push_back(dir);
  const std::vector<std::string> searchDirs = GetObjectTypeSearchDirs(type);
  std::vector<DirEntry> entries;
  transport.ListDirKinds(dir, entries);
  SearchListedDir(transport, type, searchDirs, names, result, dir, entries);
}

}  // namespace norvik
