// Listing of the structured backups visible to a panel object, the
// description of one of them and the space they take.
#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>
#include <map>

#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "repository/backup_delete.h"
#include "repository/backup_info.h"
#include "repository/dump_search.h"
#include "repository/repository.h"
#include "repository/repository_index.h"
#include "repository/repository_layout.h"
#include "transport/repository_transport.h"
#include "transport/transport_paths.h"

namespace norvik {

namespace {

typedef std::multimap<std::string, DumpStruct> DumpsByDate;

// True when inner lies in outer or below it. The storage root ("") holds
// everything; otherwise whole path components are compared, so that the
// backups of clients/jo and clients/john are told apart.
bool DirLiesWithin(const std::string& outer, const std::string& inner) {
  return outer.empty() || PathBeginsWith(outer, inner);
}

// Adds a backup to the backups retained so far unless it lies inside the
// directory of a retained backup of the same prefix and date; retained ones
// that lie inside its directory go.
void RetainOutermost(DumpsByDate& retained, DumpStruct dump,
                     const std::string& date) {
  auto range = retained.equal_range(date);
  for (auto it = range.first; it != range.second;) {
    const DumpStruct& other = it->second;
    if (other.prefix == dump.prefix) {
      if (DirLiesWithin(other.dir, dump.dir)) return;
      if (DirLiesWithin(dump.dir, other.dir)) {
        it = retained.erase(it);
        continue;
      }
    }
    ++it;
  }
  retained.emplace(date, std::move(dump));
}

// Listing of all object types: a backup of an object saved as part of the
// backup of an object above it (same prefix, same date) is shown once, as
// the outer backup. The result is ordered by date label, then by arrival.
std::vector<DumpStruct> ReduceToOutermost(const std::vector<DumpStruct>& all) {
  DumpsByDate retained;
  for (const DumpStruct& found : all) {
    DumpStruct dump = found;
    std::string fileName;
    std::string date;
    if (!ExplodeDumpFullName(dump.backup.fullName, dump.dir, fileName,
                             dump.prefix, date)) {
      continue;
    }
    RetainOutermost(retained, std::move(dump), date);
  }
  std::vector<DumpStruct> result;
  for (auto& entry : retained) result.push_back(std::move(entry.second));
  return result;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A size property as a number of bytes; 0 (logged) when it is not a
// non-negative decimal number.
std::uint64_t ParseDumpSize(const std::string& text) {
  kmxrepo_int64_t size = 0;
  if (!boost::conversion::try_lexical_convert(text, size) || size < 0) {
    LogError(text + ": invalid size of dump, cannot be converted to numeric");
    return 0;
  }
  return static_cast<std::uint64_t>(size);
}

// Stores the rest of every entry name that begins with "owner_",
// "ownertype_", "GUID_", "objectid_" or "size_" in the matching output, in
// listing order.
void ParamsFromEntries(const std::vector<std::string>& entries,
                       std::string& owner, std::string& ownerType,
                       std::string& guid, std::string& objectId,
                       std::string& size) {
  const std::pair<std::string, std::string*> keys[] = {
      {D_ITEM_OWNER + "_", &owner},
      {D_ITEM_OWNER_TYPE + "_", &ownerType},
      {D_ITEM_GUID + "_", &guid},
      {D_ITEM_OBJECT_ID + "_", &objectId},
      {D_ITEM_SIZE + "_", &size}};
  for (const std::string& entry : entries) {
    for (const auto& key : keys) {
      if (boost::algorithm::starts_with(entry, key.first)) {
        *key.second = entry.substr(key.first.size());
        break;
      }
    }
  }
}

// The initial backup info of a discovered item whose directory the caller
// has seen listed as one.
BackupInfoUtil ListedItemInfo(tRepositoryTransport& transport,
                              const std::string& itemDir) {
  LogVerboseMsg("Get backup params from listing of " + itemDir);
  std::vector<std::string> entries;
  transport.ListDir(itemDir, entries);
  BackupInfoUtil info;
  std::string guid;
  std::string size;
  ParamsFromEntries(entries, info.ownerGuid, info.ownerType, guid,
                    info.objectId, size);
  info.size = ParseDumpSize(size);
  return info;
}

}  // namespace

bool GetBackupParamsFromListing(tRepositoryTransport& transport,
                                const std::string& dir, std::string& owner,
                                std::string& ownerType, std::string& guid,
                                std::string& objectId, std::string& size) {
  LogVerboseMsg("Get backup params from listing of " + dir);
  if (!transport.IsDirExist(dir)) return false;
  std::vector<std::string> entries;
  transport.ListDir(dir, entries);
  ParamsFromEntries(entries, owner, ownerType, guid, objectId, size);
  return true;
}

BackupInfoUtil tRepository::GetInitialBackupInfo(
    const std::string& discoveredDir) {
  LogVerboseMsg(prefix_ + "Get initial backup info from dir " + discoveredDir);
  BackupInfoUtil info;
  std::string guid;
  std::string size;
  GetBackupParamsFromListing(*active_, discoveredDir, info.ownerGuid,
                             info.ownerType, guid, info.objectId, size);
  info.size = ParseDumpSize(size);
  return info;
}

void tRepository::BackupsList(const std::string& type, const std::string& guid,
                              const std::string& name,
                              std::vector<BackupInfo>& out, bool shortInfo) {
  LogStep(prefix_ + "List backups of type " + type + " for guid " + guid +
          " and name " + name);
  std::vector<std::string> names = GetDiscoveredNames(*base_, guid);
  if (!name.empty() && !Contains(names, name)) names.push_back(name);
  std::vector<std::string> dirs;
  SearchObjectDirs(*active_, type, names, dirs, "", 0);

  // Lines for every object, item and backup are written in debug mode only.
  DebugOnlySteps quiet;
  std::vector<DumpStruct> found;
  for (const std::string& dir : dirs) {
    const std::string discovered = JoinPath(dir, DISCOVERED_DIR);
    if (!active_->IsDirExist(discovered)) {
      LogVerboseMsg("'" + DISCOVERED_DIR + "' directory for '" + type + "' '" +
                    guid + "' not found");
      continue;
    }
    std::vector<DirEntry> entries;
    active_->ListDirKinds(discovered, entries);
    size_t skipped = 0;
    for (const DirEntry& entry : entries) {
      if (!entry.isDir) continue;
      if (!IsSafeEntryName(entry.name)) {
        NoteUnsafeEntry(discovered, entry.name, skipped);
        continue;
      }
      const std::string itemDir = JoinPath(discovered, entry.name);
      DumpStruct dump;
      dump.backup = ListedItemInfo(*active_, itemDir);
      if (type != "server" && !Contains(names, dump.backup.objectId)) continue;
      const std::string infoXml = JoinPath(dir, entry.name + ".xml");
      if (!active_->IsExist(infoXml)) {
        LogVerboseMsg("Discovered dir " + itemDir + " exists but file " +
                      infoXml + " not exists. Skipping.");
        continue;
      }
      SetBackupNameFromPath(infoXml, dump.backup);
      SetDateFromPath(dump.backup, infoXml);
      if (!shortInfo) dump.infoXmlPath = infoXml;
      found.push_back(std::move(dump));
    }
    LogUnsafeEntries(discovered, skipped);
  }
  if (type.empty()) found = ReduceToOutermost(found);

  std::vector<BackupInfo> listed;
  for (DumpStruct& dump : found) {
    if (!shortInfo) {
      ReadPropsFromXml(*active_, dump.infoXmlPath, dump.backup.description,
                       dump.backup.verificationString);
      dump.backup.validationResults = ValidateBackup(dump.infoXmlPath, false);
    }
    listed.emplace_back(dump.backup);
  }
  out.insert(out.end(), listed.begin(), listed.end());
}

BackupInfo tRepository::GetBackupInfo(const std::string& infoXmlPath,
                                      bool checkSign) {
  LogStep(prefix_ + "Get backup info from " + infoXmlPath);
  CheckPathInsideStorage(infoXmlPath);
  errorReport_.setOperation("GetBackupInfo");
  BackupInfoUtil info = GetInitialBackupInfo(GetDiscoveredDir(infoXmlPath));
  SetBackupNameFromPath(infoXmlPath, info);
  ReadPropsFromXml(*active_, infoXmlPath, info.description,
                   info.verificationString);
  info.validationResults = ValidateBackup(infoXmlPath, checkSign);
  SetDateFromPath(info, infoXmlPath);
  return BackupInfo(info);
}

kmxrepo_int64_t tRepository::GetDiskUsage(const std::string& type,
                                          const std::string& guid,
                                          const std::string& ownerGuid,
                                          bool skipServerBackups) {
  std::vector<BackupInfo> backups;
  BackupsList(type, guid, "", backups, true);
  kmxrepo_int64_t total = 0;
  for (const BackupInfo& backup : backups) {
    if (!ownerGuid.empty() && ownerGuid != backup.ownerGuid) continue;
    if (skipServerBackups &&
        HasInfoXml(*active_, "", GetDumpPrefix(backup.fullName),
                   GetInfoXmlsLabel(backup.fullName))) {
      LogMsg("Backup '" + backup.fullName +
             "' is part of server backup. Skip its size from calculation of "
             "domain dumps disc usage");
      continue;
    }
    total += static_cast<kmxrepo_int64_t>(backup.size);
  }
  return total;
}

}  // namespace norvik
