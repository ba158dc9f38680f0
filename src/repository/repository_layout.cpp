#include "repository/repository_layout.h"

#include <algorithm>

#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "repository/dump_naming.h"
#include "transport/repository_transport.h"

namespace norvik {

namespace {

[[noreturn]] void ThrowUnexpectedType(const std::string& type) {
  throw KMX_REPO_EXC(RepositoryStatusNone) %
      ("unexpected object type '" + type + "'");
}

}  // namespace

std::string GetObjectTypeGroupDir(const std::string& type) {
  if (type == "reseller") return "resellers";
  if (type == "client") return "clients";
  if (type == "domain") return "domains";
  if (type == "server") return "";
  ThrowUnexpectedType(type);
}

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

std::vector<std::string> GetObjectTypeSearchDirs(const std::string& type) {
  if (type == "reseller") return {"resellers", "clients"};
  if (type == "client") return {"clients"};
  if (type == "domain") return {"domains"};
  if (type == "server") return {};
  if (type.empty()) return {"resellers", "clients", "domains"};
  ThrowUnexpectedType(type);
}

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
  if (type.empty() && depth == 0) result.push_back(dir);

  const std::vector<std::string> searchDirs = GetObjectTypeSearchDirs(type);
  std::vector<std::string> entries;
  transport.ListDir(dir, entries);
  for (const std::string& entry : entries) {
    if (entry == DISCOVERED_DIR) continue;
    if (!IsSafeEntryName(entry)) {
      LogMsg("Skipping entry '" + entry + "' of dir '" + dir + "'");
      continue;
    }
    const std::string sub = JoinPath(dir, entry);
    const bool isSearchDir = std::find(searchDirs.begin(), searchDirs.end(),
                                       entry) != searchDirs.end();
    if (isSearchDir) {
      for (const std::string& name : names) {
        if (!IsSafeEntryName(name)) {
          LogMsg("Skipping object name '" + name + "'");
          continue;
        }
        const std::string objectDir = JoinPath(sub, name);
        if (transport.IsDirExist(objectDir)) result.push_back(objectDir);
      }
      if (type.empty() && transport.IsDirExist(sub)) {
        SearchObjectDirs(transport, type, names, result, sub, ++depth);
      }
    } else if (transport.IsDirExist(sub)) {
      SearchObjectDirs(transport, type, names, result, sub, ++depth);
    }
  }
}

}  // namespace norvik
