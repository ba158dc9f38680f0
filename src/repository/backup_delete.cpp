#include "repository/backup_delete.h"

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <vector>

#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "repository/dump_naming.h"
#include "repository/dump_search.h"
#include "repository/repository.h"
#include "transport/repository_transport.h"
#include "transport/transport_paths.h"

namespace norvik {

namespace {

// True when a directory two levels up from dir (then four, ...) holds an
// info XML of the prefix and label. A step that runs out of levels before
// reaching its directory ends the search; a step may end at the storage
// root ("").
bool IsPartOfAnotherBackup(tRepositoryTransport& transport,
                           const std::string& dir, const std::string& prefix,
                           const std::string& label) {
  std::string current = dir;
  while (!current.empty()) {
    current = GetParentPath(current);
    if (current.empty()) return false;
    current = GetParentPath(current);
    if (HasInfoXml(transport, current, prefix, label)) return true;
  }
  return false;
}

// A relative path without its leading "/".
std::string Trimmed(const std::string& path) {
  const std::string::size_type start = path.find_first_not_of('/');
  return start == std::string::npos ? "" : path.substr(start);
}

// True for a path with a ".discovered" component.
bool IsInDiscovered(const std::string& relative) {
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = relative.find('/', start);
    if (relative.compare(start, end == std::string::npos ? end : end - start,
                         DISCOVERED_DIR) == 0) {
      return true;
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

void CheckPathInsideStorage(const std::string& path) {
  std::vector<std::string> components;
  boost::algorithm::split(components, path, boost::algorithm::is_any_of("/\\"));
  for (const std::string& component : components) {
    if (component == "..") {
      throw KMX_REPO_EXC(RepositoryStatusNone) %
          ("path '" + path +
           "' has a '..' component: it may lead outside the storage");
    }
  }
}

void tRepository::DeleteBackup(const std::string& infoXmlPath) {
  LogStep(prefix_ + "Delete backup " + infoXmlPath);
  CheckPathInsideStorage(infoXmlPath);
  const std::string label = GetInfoXmlsLabel(infoXmlPath);
  const std::string prefix = GetDumpPrefix(infoXmlPath);
  const std::string dir = GetParentPath(infoXmlPath);

  const bool partOfAnother =
      IsPartOfAnotherBackup(*active_, dir, prefix, label);
  if (partOfAnother) {
    LogMsg("backup '" + infoXmlPath + "' is part of another backup");
  }

  // A backup inside a larger one keeps its content archives for that one.
  std::vector<std::string> found;
  FindInfoXmlAndDiscovered(*active_, dir, prefix, label, "", true, found,
                           partOfAnother, !partOfAnother, true, false);
  LogVerboseMsg(prefix_ + "Found " + std::to_string(found.size()) +
                " files for deleting");
  // Discovered items go first and the info XML last: a deletion cut short
  // leaves the backup addressable and no item without its info XML (items
  // are looked for by the names of the info XML files), so repeating it
  // removes what is left.
  const std::string infoXmlName = GetLastComponent(infoXmlPath);
  std::stable_partition(found.begin(), found.end(), IsInDiscovered);
  std::stable_partition(found.begin(), found.end(),
                        [&](const std::string& relative) {
                          return Trimmed(relative) != infoXmlName;
                        });

  for (const std::string& relative : found) {
    const std::string full = JoinPath(dir, relative);
    if (active_->IsDirExist(full)) {
      DeleteDir(full);
    } else {
      active_->Delete(full);
    }
  }
}

void tRepository::DeletePackedBackup(const std::string& path) {
  LogStep(prefix_ + "Delete packed backup " + path);
  try {
    if (path.empty()) {
      throw KMX_REPO_EXC(RepositoryStatusNone) %
          "path to deleting file is empty";
    }
    CheckPathInsideStorage(path);
    if (!active_->IsExist(path)) {
      throw KMX_REPO_EXC(RepositoryStatusNotFound) %
          ("file " + path + " not exists");
    }
    LogMsg(prefix_ + "Retreaving dump parts...");
    std::vector<std::string> parts;
    GetFileParts(path, parts);
    for (const std::string& part : parts) {
      active_->Delete(part);
      LogMsg(prefix_ + "File '" + part + "' deleted");
    }
    LogMsg(prefix_ + "Deleted");
  } catch (const TransportException&) {
    throw;
  } catch (const RepositoryException&) {
    throw;
  } catch (const ExTraceable& ex) {
    LogMsg(ex);
    throw KMX_REPO_EXC(RepositoryStatusNone) %
        ("unable to delete packed dump: " + ex.message());
  } catch (const std::exception& ex) {
    LogError(prefix_ + "Error: " + ex.what());
    throw KMX_REPO_EXC(RepositoryStatusNone) %
        (std::string("unable to delete packed dump: ") + ex.what());
  }
}

}  // namespace norvik
