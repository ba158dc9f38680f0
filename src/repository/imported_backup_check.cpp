// The check of a backup just imported into a storage: its object type, the
// files that came with it, its index entry and its verdicts.
#include <boost/algorithm/string/join.hpp>

#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "repository/backup_info.h"
#include "repository/dump_search.h"
#include "repository/repository.h"
#include "transport/repository_transport.h"
#include "transport/transport_paths.h"
#include "xml/info_xml_reader.h"

namespace norvik {

namespace {

// Builds "Dump has wrong format. <what> '<name>' does not match to dump <part> '<value>'" with
// RepositoryStatusWrongFormat. The exception's what() text puts "Repository error: " in front of
// it.
[[noreturn]] void ThrowMismatch(const std::string& what,
                                const std::string& name,
                                const std::string& part,
                                const std::string& value) {
  throw KMX_REPO_EXC(RepositoryStatusWrongFormat) %
      ("Dump has wrong format. " + what + " '" + name +
       "' does not match to dump " + part + " '" + value + "'");
}

}  // namespace

// Prefix and label come from name, and the first file that fails throws. toDelete is appended to,
// never cleared, so entries collected before a throw stay in it.
void CheckImportedFiles(std::string name, const std::vector<std::string>& files,
                        const std::string& statusKey,
                        std::vector<std::string>& toDelete) {
  LogMsg("Check " + std::to_string(files.size()) +
         " exported files match to name " + name);
  const std::string prefix = GetDumpPrefix(name);
  const std::string label = GetInfoXmlsLabel(name);
  for (const std::string& file : files) {
    std::string item, key, value;
    // A discovered entry is judged by its item directory, and only an entry whose key equals
    // statusKey is collected. With D_ITEM_STATUS, ".discovered/backup_info_1012031530/status_OK"
    // is collected.
    if (IsAnyDiscoveredPath(file, item, key, value)) {
      if (!FileMatchToPrefix(item, prefix)) {
        ThrowMismatch("Discovered dir", item, "prefix", prefix);
      }
      if (!DirMatchToLabel(item, label)) {
        ThrowMismatch("Discovered dir", item, "label", label);
      }
      if (key == statusKey) toDelete.push_back(file);
      continue;
    }
    // Only the base name is matched. The prefix is checked before the label, so a name failing
    // both reports the prefix.
    const std::string last = GetLastComponent(file);
    if (!FileMatchToPrefix(last, prefix)) {
      ThrowMismatch("Archive file", file, "prefix", prefix);
    }
    if (!FileMatchToLabel(last, label)) {
      ThrowMismatch("Archive file", file, "label", label);
    }
  }
  LogMsg("All files match to name " + name);
}

// The guid argument is unused. The type is checked before anything is deleted, so a refused type
// leaves the imported verdicts in place.
std::vector<ValidationResult> tRepository::CheckDumpObject(
    const std::string& infoXmlPath, const std::string& wantedType,
    const std::string& /*guid*/) {
  LogStep(prefix_ + "Check imported " + infoXmlPath);
  std::unique_ptr<tInfoXmlReader> reader =
      InfoXmlReaderFactory.get(active_, infoXmlPath);
  const std::string fileName = GetLastComponent(infoXmlPath);
  const std::string label = GetInfoXmlsLabel(fileName);
  const std::string dumpPrefix = GetDumpPrefix(fileName);
  reader->ReadObject();
  // An empty wanted type or "server" skips the type check.
  if (!wantedType.empty() && wantedType != "server") {
    LogMsg(prefix_ + "Checking dump type match to " + wantedType);
    CheckObjectType(reader->GetObjectType(), wantedType);
  }

  const std::string dir = GetParentPath(infoXmlPath);
  std::vector<std::string> files;
  FindBackupFiles(*active_, dir, dumpPrefix, label, "", files, false);
  std::vector<std::string> toDelete;
  // The remembered status entries are deleted before ValidateBackup, so the fresh validation
  // writes the only verdict.
  CheckImportedFiles(infoXmlPath, files, D_ITEM_STATUS, toDelete);
  LogMsg("Found files to delete: " + boost::algorithm::join(toDelete, ", "));
  for (const std::string& file : toDelete) {
    active_->Delete(JoinPath(dir, file));
  }
  CreateRepositoryIndexFromImported(files);
  return ValidateBackup(infoXmlPath, false);
}

}  // namespace norvik
