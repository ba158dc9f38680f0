// Rotation of backups: keep the newest N backups of a kind, delete the older
// ones.
#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <list>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "repository/backup_delete.h"
#include "repository/backup_info.h"
#include "repository/dump_naming.h"
#include "repository/repository.h"
#include "transport/repository_transport.h"
#include "transport/transport_paths.h"

namespace norvik {

namespace {

const std::string kXmlExt = ".xml";
const std::string::size_type kLabelSize = 10;

// One candidate of a rotation.
struct PrefixFileList {
  std::string label;     // the ten-character date label of the backup
  std::string fileName;  // as listed
  std::string groupKey;  // files of one backup share it ("" in structured)
};

using Candidates = std::list<PrefixFileList>;

// Oldest first; equal labels keep the listing order.
void SortByLabel(Candidates& candidates) {
  candidates.sort([](const PrefixFileList& a, const PrefixFileList& b) {
    return a.label < b.label;
  });
}

// The number of runs of equal group key.
size_t CountBackups(const Candidates& candidates) {
  size_t runs = 0;
  const std::string* previous = nullptr;
  for (const PrefixFileList& candidate : candidates) {
    if (!previous || *previous != candidate.groupKey) ++runs;
    previous = &candidate.groupKey;
  }
  return runs;
}

// The text from the last "." of name, the "." included ("" when none).
std::string LastExtension(const std::string& name) {
  const std::string::size_type dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Logs an entry of a listing that is not a plain name of the directory
// (".", "..", a name with a path): it is never deleted.
bool SkipForeignEntry(const std::string& prefix, const std::string& entry) {
  if (IsSafeEntryName(entry)) return false;
  LogMsg(prefix + "Rotation: the entry '" + entry +
         "' is not a file name of the directory; skipped");
  return true;
}

// Deletes one backup of a rotation through remove(). A failure is logged and
// passed on: one of the family's ExTraceable kind as a plain ExTraceable
// copy, anything else unchanged. cannot = the start of the failure line.
template <class Remove>
void RemoveOrReport(const std::string& cannot, const std::string& path,
                    Remove remove) {
  try {
    remove();
  } catch (const ExTraceable& ex) {
    LogMsg(ex);
    LogMsg(cannot + path + "'due to errors above");
    throw ExTraceable(ex);
  } catch (...) {
    LogError(cannot + path + "'due to unknown error");
    throw;
  }
}

// Where and by what names a rotation of exported files looks: the pattern
// dir/<base><date>.<ext> stands for every dir/<base><label>.<ext>*.
struct FileRotationMask {
  std::string dir;
  std::string base;  // the name up to the date after its last "_"
  std::string ext;   // from the last ".", the "." included
};

FileRotationMask ParseFileRotationPattern(const std::string& pattern) {
  FileRotationMask mask;
  mask.dir = GetParentPath(pattern);
  std::string name = GetLastComponent(pattern);
  mask.ext = LastExtension(name);
  name.erase(name.size() - mask.ext.size());
  const std::string::size_type underscore = name.rfind('_');
  const std::string date =
      underscore == std::string::npos ? "" : name.substr(underscore + 1);
  mask.base = name.substr(0, name.size() - date.size());
  return mask;
}

// Adds the listed file as a candidate when its name is the mask's base, a
// ten-character label and an extension beginning with the mask's; other
// entries are logged and left out. Files of one backup (its parts) share the
// group key, their name up to the extension.
void AddFileCandidate(const std::string& prefix, const FileRotationMask& mask,
                      const std::string& file, Candidates& candidates) {
  if (SkipForeignEntry(prefix, file)) return;
  const std::string fileExt = LastExtension(file);
  const std::string::size_type extStart = file.size() - fileExt.size();
  if (!boost::algorithm::starts_with(file, mask.base) ||
      !boost::algorithm::starts_with(fileExt, mask.ext) ||
      extStart < mask.base.size()) {
    LogMsg(prefix + "Rotation: the file '" + file + "' does not satisfy mask");
    return;
  }
  const std::string middle =
      file.substr(mask.base.size(), extStart - mask.base.size());
  if (middle.size() != kLabelSize) {
    LogMsg(prefix + "Rotation: the file '" + file +
           "' has invalid rotation prefix '" + middle + "'");
    return;
  }
  candidates.push_back({middle, file, file.substr(0, extStart)});
  LogMsg(prefix + "Found backup: '" + middle + "', file '" + file + "'");
}

// Deletes the files of the oldest backups of the sorted candidates, a whole
// group at a time, until count backups are left. The first failure is logged
// and passed on (RemoveOrReport).
void DeleteOldestFileBackups(const std::string& prefix,
                             tRepositoryTransport& transport,
                             const std::string& dir, int count,
                             Candidates& candidates) {
  while (CountBackups(candidates) > static_cast<size_t>(count)) {
    const std::string key = candidates.front().groupKey;
    for (auto it = candidates.begin(); it != candidates.end();) {
      if (it->groupKey != key) {
        ++it;
        continue;
      }
      const std::string path = JoinPath(dir, it->fileName);
      LogVerboseMsg(prefix + "Rotation: Remove backup:" + path);
      RemoveOrReport(prefix + "Rotation: Cannot delete backup '", path,
                     [&] { transport.Delete(path); });
      LogMsg(prefix + "Rotation: The backup '" + path + "'have been remove");
      it = candidates.erase(it);
    }
  }
}

// Adds the listed file of dir as a candidate when it is an info XML named
// base + label + ".xml", its backup belongs to the owner guid and its
// remembered verdict, if any, includes OK. Other entries are logged and left
// out; errors of the names and the transport pass to the caller.
void AddStructuredCandidate(tRepository& repo, const std::string& guid,
                            const std::string& dir, const std::string& base,
                            const std::string& file, Candidates& candidates) {
  const std::string& prefix = repo.GetMessagePrefix();
  if (file == DISCOVERED_DIR || !boost::algorithm::ends_with(file, kXmlExt)) {
    return;
  }
  if (SkipForeignEntry(prefix, file)) return;
  if (!boost::algorithm::starts_with(file, base)) {
    LogMsg(prefix + "Rotation: the file '" + file + "' does not satisfy mask");
    return;
  }
  const std::string stem = file.substr(0, file.size() - kXmlExt.size());
  const std::string ownerItem = JoinPath(
      JoinPath(JoinPath(dir, DISCOVERED_DIR), stem), D_ITEM_OWNER + "_" + guid);
  if (!repo.GetTransport().IsExist(ownerItem)) {
    LogMsg(prefix + "File '" + file + "' is not backup of owner " + guid);
    return;
  }
  const std::vector<std::string> statuses =
      repo.GetDiscoveredItems(dir, stem, D_ITEM_STATUS);
  const std::string ok = GetBackupStatusStr(BackupStatusOK);
  if (!statuses.empty() &&
      std::find(statuses.begin(), statuses.end(), ok) == statuses.end()) {
    LogMsg(prefix + "The backup : " + file + " is not valid!");
    return;
  }
  const std::string label = GetInfoXmlsLabel(file);
  candidates.push_back({label, file, ""});
  LogMsg(prefix + "Found backup: " + label + ", file " + file);
}

}  // namespace

void tRepository::RotateFileBackup(const std::string& /*guid*/,
                                   const std::string& pattern, int count) {
  LogStep(prefix_ + "Rotate file backups is started");
  CheckPathInsideStorage(pattern);
  const FileRotationMask mask = ParseFileRotationPattern(pattern);
  LogMsg(prefix_ + "Find list of backups by mask '" + mask.base +
         "_YYMMDDHHMM" + mask.ext + "*'");
  LogMsg(prefix_ + "List files from " + mask.dir);
  std::vector<std::string> files;
  active_->ListDir(mask.dir, files);

  Candidates candidates;
  for (const std::string& file : files) {
    AddFileCandidate(prefix_, mask, file, candidates);
  }
  SortByLabel(candidates);
  DeleteOldestFileBackups(prefix_, *active_, mask.dir, count, candidates);
  LogVerboseMsg(prefix_ + "Rotate file backups is finished");
}

void tRepository::RotateStructuredBackup(const std::string& guid,
                                         const std::string& pattern,
                                         int count) {
  LogStep(prefix_ + "Rotate structured backups is started for owner " + guid);
  CheckPathInsideStorage(pattern);
  GetInfoXmlsLabel(pattern);
  const std::string dir = GetParentPath(pattern);
  std::string name = GetLastComponent(pattern);
  if (!boost::algorithm::ends_with(name, kXmlExt)) {
    throw KMX_REPO_EXC(RepositoryStatusNone) %
        ("file name '" + pattern + "' not ends with '.xml'");
  }
  name.erase(name.size() - kXmlExt.size());
  const std::string::size_type underscore = name.rfind('_');
  const std::string date =
      underscore == std::string::npos ? name : name.substr(underscore + 1);
  if (date.size() != kLabelSize) {
    throw KMX_REPO_EXC(RepositoryStatusNone) %
        ("file name '" + pattern + "' has invalid date prefix '" + date + "'");
  }
  const std::string base = name.substr(0, name.size() - kLabelSize);

  LogMsg(prefix_ + "Find list of backups by mask '" + base + "_YYMMDDHHMM" +
         kXmlExt + "' in the directory '" + dir + "'");
  std::vector<std::string> files;
  active_->ListDir(dir, files);

  Candidates candidates;
  for (const std::string& file : files) {
    try {
      AddStructuredCandidate(*this, guid, dir, base, file, candidates);
    } catch (const ExTraceable& ex) {
      LogMsg(ex);
      LogMsg(prefix_ + "The file '" + file +
             "' is not valid backup file name!");
    } catch (const RepoLoggableException<ExTraceable>& ex) {
      LogMsg(ex.LoggablePart());
      LogMsg(prefix_ + "The file '" + file +
             "' is not valid backup file name!");
    }
  }
  SortByLabel(candidates);
  if (candidates.empty()) {
    LogVerboseMsg(prefix_ + "The backup list is empty. Nothing to rotate.");
    return;
  }
  if (candidates.size() <= static_cast<size_t>(count)) {
    LogVerboseMsg(prefix_ +
                  "The backups count is less then rotation count. Nothing to "
                  "rotate.");
    return;
  }
  while (candidates.size() > static_cast<size_t>(count)) {
    const std::string path = JoinPath(dir, candidates.front().fileName);
    LogVerboseMsg(prefix_ + "Rotation: Remove backup:" + path);
    RemoveOrReport(prefix_ + "Rotation:Cannot delete backup '", path,
                   [&] { DeleteBackup(path); });
    LogMsg(prefix_ + "Rotation:The backup '" + path + "'have been remove");
    candidates.pop_front();
  }
  LogStep(prefix_ + "Rotate structured backups is finished for owner " + guid);
}

}  // namespace norvik
