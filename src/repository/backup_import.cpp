// Import of a backup file into the directory of its object, unpacking of
// archives into a storage, and the in-place conversion of a local backup.
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <set>

#include "archive/archive_extract.h"
#include "archive/exec_cmd.h"
#include "archive/untrusted_extract.h"
#include "common/debug_log.h"
#include "common/panel_config.h"
#include "common/status_exceptions.h"
#include "common/temp_files.h"
#include "repository/converters.h"
#include "repository/dump_search.h"
#include "repository/import_staging.h"
#include "repository/repository.h"
#include "repository/repository_layout.h"
#include "transport/files_transaction.h"
#include "transport/repository_transport.h"
#include "transport/transport_paths.h"

namespace norvik {

namespace fs = boost::filesystem;

namespace {

// The panel's backup encryption utility (an executable script).
tLogExecCmd getBackupEncryptCommand() {
  return tLogExecCmd(JoinPath(ReadConfigValue("PRODUCT_ROOT_D"),
                              "admin/nlib/api-cli/backup_encrypt.php"));
}

// A name printed by tar that stays inside the extraction directory.
bool IsInsideName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

// Paths of dir (relative to the storage root) in the order a rollback can
// remove them: files first, then directories, deeper ones before their
// parents (a rollback deletes a directory recorded as a file only when it
// is empty, so one that held other files stays).
std::vector<std::string> RollbackOrder(const std::string& dir,
                                       const std::vector<std::string>& files,
                                       std::vector<std::string> dirs) {
  std::vector<std::string> ordered;
  for (const std::string& file : files) ordered.push_back(JoinPath(dir, file));
  std::sort(dirs.rbegin(), dirs.rend());
  for (const std::string& sub : dirs) ordered.push_back(JoinPath(dir, sub));
  return ordered;
}

// Entries below root, relative to it; directories end with "/".
std::set<std::string> ListLocalTree(const fs::path& root) {
  std::set<std::string> entries;
  boost::system::error_code ec;
  if (!fs::is_directory(root, ec)) return entries;
  const size_t skip = root.string().size() + 1;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().string().substr(skip);
    if (fs::is_directory(it->symlink_status())) rel += "/";
    entries.insert(rel);
  }
  if (ec) LogError("Error: " + root.string() + ": " + ec.message());
  return entries;
}

// The first level of dir (relative to the storage root) that is not a
// directory of the storage, or "" when all are.
std::string FirstMissingLevel(tRepositoryTransport& transport,
                              const std::string& dir) {
  std::string level;
  for (const auto& part : fs::path(dir)) {
    level = JoinPath(level, part.string());
    if (!transport.IsDirExist(level)) return level;
  }
  return "";
}

}  // namespace

void tRepository::AddDirToTransaction(const std::string& dir) {
  const std::vector<std::string>& dirs = transaction_->CreatedDirs();
  if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
    transaction_->AddCreatedDir(dir);
  }
}

// ------------------------------------------------------------- unpacking

void tRepository::UnpackToRepo(const std::vector<std::string>& parts,
                               tRepository& target, const std::string& dir,
                               const std::string& owner,
                               std::vector<std::string>* files,
                               const std::vector<std::string>& includes,
                               const std::vector<std::string>& excludes) {
  LogVerboseMsg("Unpack from " + boost::algorithm::join(parts, ", ") + " to " +
                target.GetTransport().GetUrl() + "/" + dir);
  std::vector<std::string> local;
  for (const std::string& part : parts) {
    local.push_back(active_->GetLocalFile(part));
  }
  const std::string destDir = JoinPath(target.GetReceivingDir(), dir);
  const std::string newLevel = FirstMissingLevel(target.GetTransport(), dir);
  const bool created = SafeCreateDir(destDir);
  if (!newLevel.empty() &&
      fs::is_directory(JoinPath(target.GetReceivingDir(), newLevel))) {
    target.AddDirToTransaction(newLevel);
  }
  if (!created) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        (" unable to create directory " + destDir);
  }

  // What tar extracted is recorded also when it fails, so that a rollback
  // removes a partial extraction.
  auto record = [&](const std::vector<std::string>& entries) {
    std::vector<std::string> names, dirs;
    for (const std::string& entry : entries) {
      if (!IsInsideName(entry)) {
        LogMsg("Not recording extracted entry '" + entry + "'");
      } else if (boost::algorithm::ends_with(entry, "/")) {
        dirs.push_back(entry.substr(0, entry.size() - 1));
      } else {
        names.push_back(entry);
      }
    }
    target.AddFilesToTransaction(destDir, RollbackOrder(dir, names, dirs));
  };
  std::vector<std::string> extracted;
  try {
    ExtractArchive(local, destDir, owner, extracted, includes, excludes);
  } catch (const ArchiveException& e) {
    record(e.extracted);
    throw;
  }
  record(extracted);
  target.ReceiveDir(dir);
  if (files) *files = extracted;
}

void tRepository::UnpackToRepo(const std::vector<std::string>& parts,
                               tRepository& target, const std::string& dir,
                               std::vector<std::string>* files,
                               const std::vector<std::string>& includes,
                               const std::vector<std::string>& excludes) {
  UnpackToRepo(parts, target, dir, "", files, includes, excludes);
}

void tRepository::UnpackToRepo(const std::string& name, tRepository& target,
                               const std::string& dir, const std::string& owner,
                               std::vector<std::string>* files) {
  UnpackToRepo(std::vector<std::string>{name}, target, dir, owner, files, {},
               {});
}

void tRepository::Unpack(const std::string& name, const std::string& destDir,
                         std::vector<std::string>* files) {
  LogVerboseMsg("Unpack from " + name + " to " + destDir);
  std::vector<std::string> extracted;
  ExtractUntrusted({active_->GetLocalFile(name)}, destDir, extracted);
  if (files) *files = extracted;
}

void tRepository::InstallStaged(tImportStaging& staging,
                                const std::string& dir) {
  LogVerboseMsg("Install extracted backup into " + GetTransport().GetUrl() +
                "/" + dir);
  const std::string newLevel = FirstMissingLevel(GetTransport(), dir);
  std::vector<std::string> files, dirs;
  staging.Install(dir, files, dirs);
  if (!newLevel.empty()) AddDirToTransaction(newLevel);
  AddFilesToTransaction("", RollbackOrder(dir, files, dirs));
  ReceiveDir(dir);
}

// ---------------------------------------------------------------- import

namespace {

// Runs the conversion into importDir of the destination and records in its
// transaction whatever appeared under that directory, also when the
// converter fails: converters that run external utilities do not list what
// they create.
bool ConvertRecorded(tRepository& destination, IConverter& converter,
                     const std::string& importDir,
                     std::vector<std::string>& files) {
  const std::string newLevel =
      FirstMissingLevel(destination.GetTransport(), importDir);
  const fs::path localDir = JoinPath(destination.GetReceivingDir(), importDir);
  const std::set<std::string> before = ListLocalTree(localDir);
  auto record = [&] {
    std::vector<std::string> names, dirs;
    // What the converter lists was recorded where it was extracted.
    const std::set<std::string> listed(files.begin(), files.end());
    for (const std::string& entry : ListLocalTree(localDir)) {
      if (before.count(entry) || listed.count(entry)) continue;
      if (boost::algorithm::ends_with(entry, "/")) {
        dirs.push_back(entry.substr(0, entry.size() - 1));
      } else {
        names.push_back(entry);
      }
    }
    if (!newLevel.empty() &&
        fs::is_directory(JoinPath(destination.GetReceivingDir(), newLevel))) {
      destination.AddDirToTransaction(newLevel);
    }
    destination.AddFilesToTransaction("",
                                      RollbackOrder(importDir, names, dirs));
  };
  bool converted = false;
  try {
    converted = converter.convert(importDir, files);
  } catch (...) {
    record();
    throw;
  }
  record();
  return converted;
}

}  // namespace

DumpImportResult tRepository::ImportFromRepo(tRepository& source,
                                             const std::string& name,
                                             const std::string& type,
                                             const std::string&) {
  LogStep("Import from " + source.GetTransport().GetUrl() + "/" + name);
  errorReport_.setOperation("ImportFromRepo");
  std::unique_ptr<IConverter> converter =
      ConverterManager::getConverter(source, *this, name);
  if (!converter) {
    throw KMX_REPO_EXC(RepositoryStatusWrongFormat) %
        ("Unknown archive type. Could not get converter for specified dump "
         "file '" +
         name + "'");
  }
  std::string objectType = converter->getObjectType();
  if (objectType.empty()) objectType = "server";
  const std::string objectId = converter->getObjectId();
  const std::string xmlName = converter->getXmlFileName();
  // The guid is not needed: the object is placed by its type and id, and
  // the info XML inside the dump names its guid itself.
  converter->getObjectGuid();

  if (!type.empty() && type != "server") {
    LogMsg("Checking dump type match to " + type);
    CheckObjectType(objectType, type);
  }
  // The name comes from the dump (or a utility reading it): it must not
  // lead out of the object's directory.
  if (!IsSafeEntryName(xmlName)) {
    throw KMX_REPO_EXC(RepositoryStatusWrongFormat) %
        ("info XML name '" + xmlName + "' of dump file '" + name +
         "' is not a file name");
  }
  const std::string importDir = GetObjectImportingDir(objectType, objectId);
  const std::string target = JoinPath(importDir, xmlName);
  if (active_->IsExist(target)) return DumpImportResult{target, 1};

  std::vector<std::string> files;
  const bool converted = ConvertRecorded(*this, *converter, importDir, files);
  LogMsg(boost::algorithm::join(files, ", "));
  if (!converted) {
    // A dump that was not (completely) converted is not imported; what the
    // converter wrote goes with the rollback.
    throw KMX_REPO_EXC(RepositoryStatusWrongFormat) %
        ("unable to convert dump file '" + name + "'");
  }

  // The map goes on every way out, a failed decryption included.
  TempFileGuard map(GetTempFilePath());
  GenerateXmlForBackupEncrypt(map.path(), files,
                              GetReceivingDir() + "/" + importDir);
  tLogExecCmd encrypt = getBackupEncryptCommand();
  encrypt << "--encrypt-by-norvik"
          << "-backup-files-map" << map.path();
  if (encrypt.exec(std::nothrow) != 0) {
    try {
      encrypt.reportError();
    } catch (const ExTraceable& failure) {
      ImportException ex(3, KMX_PLACE);
      ex % (" Unable to decrypt backup by specified key. Backup was kept in "
            "repository with name " +
            target);
      ex.withInner(failure);
      throw ex;
    }
  }
  return DumpImportResult{target, 0};
}

// ------------------------------------------------------------ conversion

void tRepository::ConvertLocalDumpToCurrentPanelVersion(
    const std::string& name) {
  LogStep("Convert local backup to current Panel version " + name);
  if (name.empty()) {
    throw KMX_REPO_EXC(RepositoryStatusNone) %
        "path to conversion file is empty";
  }
  if (!active_->IsExist(name)) {
    throw KMX_REPO_EXC(RepositoryStatusNotFound) %
        ("file " + name + " not exists");
  }
  std::unique_ptr<ILocalConverter> converter =
      ConverterManager::getLocalConverter(*this, name);
  while (converter && converter->convertLocal()) {
    converter = ConverterManager::getLocalConverter(*this, name);
  }
}

}  // namespace norvik
