// Packed backups: exported archive files (possibly split into numbered parts)
// listed in a directory, described one by one, and validated by unpacking
// them into a temporary directory.
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>
#include <optional>

#include "archive/archive_extract.h"
#include "archive/archive_format.h"
#include "archive/untrusted_extract.h"
#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "common/temp_files.h"
#include "repository/backup_delete.h"
#include "repository/backup_info.h"
#include "repository/repository.h"
#include "transport/repository_transport.h"
#include "transport/storage_address.h"

namespace norvik {

namespace {

boost::regex CompileMask(const std::string& mask) {
  try {
    return boost::regex(PrepareMaskStr(mask), boost::regex::basic);
  } catch (const boost::regex_error& ex) {
    throw KMX_REPO_EXC(RepositoryStatusNone) %
        ("invalid mask '" + mask + "': " + ex.what());
  }
}

// The paths of the parts of the file, in part order, from the listing of
// its directory; the file alone when the listing shows no other part.
std::vector<std::string> PartsFromListing(
    const FileInfo& file, const std::vector<FileInfo>& listing) {
  std::string dir;
  std::string name;
  DecomposeUrl(file.path, dir, name);
  std::vector<FilePart> found;
  for (const FileInfo& entry : listing) {
    FilePart part;
    if (ParseSplitPartNumber(name, entry.name, part.number)) {
      part.name = entry.name;
      found.push_back(part);
    }
  }
  std::vector<std::string> parts;
  AppendPartPaths(dir, found, parts);
  if (parts.empty()) parts.push_back(file.path);
  return parts;
}

// Entry names printed by tar may begin with "./" (an archive packed with
// "-C dir ."). They are validated without it, so that a backup's verdict
// names its files the same way however its archive was packed.
std::string WithoutDotSlash(const std::string& name) {
  std::string result = name;
  while (boost::algorithm::starts_with(result, "./")) result.erase(0, 2);
  return result;
}

}  // namespace

void GetPackedBackupProps(tRepositoryTransport& transport,
                          const std::vector<std::string>& parts,
                          std::vector<ValidationResult>& results,
                          std::uint64_t& size) {
  LogVerboseMsg("Get packed backup properties from " +
                (parts.empty() ? std::string() : parts.front()));
  std::vector<std::string> localParts;
  size = 0;
  for (const std::string& part : parts) {
    localParts.push_back(transport.GetLocalFile(part));
    size += boost::filesystem::file_size(localParts.back());
  }

  TempDirGuard unpacked(GetTempDirPath());
  std::vector<std::string> extracted;
  // Anybody may have made the archive: it is extracted under the rules for
  // untrusted archives.
  ExtractUntrusted(localParts, unpacked.path(), extracted);

  tRepository inspected(unpacked.path(), "", "", "", false);
  std::vector<std::string> badDirs;
  for (const std::string& entry : extracted) {
    if (!boost::algorithm::ends_with(entry, ".xml")) continue;
    std::vector<ValidationResult> found =
        inspected.ValidateBackup(WithoutDotSlash(entry), badDirs, false);
    if (!found.empty()) {
      results.insert(results.end(), found.begin(), found.end());
      return;
    }
  }
  results.emplace_back(BackupStatusOK, std::vector<std::string>(), "");
}

void GetPackedBackupProps(tRepositoryTransport& transport,
                          const std::string& path,
                          std::vector<ValidationResult>& results,
                          std::uint64_t& size) {
  std::vector<std::string> parts;
  GetFileParts(transport, path, parts);
  GetPackedBackupProps(transport, parts, results, size);
}

namespace {

// Turns the entries of a listing into packed backups for a BackupSink: the
// mask, the name checks, then the record. The mask is compiled at the first
// entry, or at the end of an empty listing, so that a bad mask fails only
// once the storage has been reached, as it always did.
class PackedBackupFilter : public ListingSink {
 public:
  PackedBackupFilter(tRepository& repository, const std::string& dir,
                     const std::string& mask, bool ftpNamesOnly,
                     BackupSink& out)
      : repository_(repository),
        dir_(dir),
        mask_(mask),
        ftpNamesOnly_(ftpNamesOnly),
        out_(out) {}

  void Take(FileInfo&& entry) override {
    // A line for every listed file only in debug mode: a listing may hold
    // thousands of them.
    DebugOnlySteps quiet;
    if (!mask_.empty() && !boost::regex_match(entry.name, Expression())) {
      return;
    }
    if (!IsSafeEntryName(entry.name)) {
      NoteUnsafeEntry(dir_, entry.name, skipped_);
      return;
    }
    if (ftpNamesOnly_ && !IsFtpDumpName(entry.name)) return;
    // The listing tells directories apart; asking the storage again per
    // entry would cost an FTP round trip for every file.
    if (entry.isDir) return;
    out_.Take(repository_.GetBackupInfoFromFile(entry, false, {}));
  }
  void Restart() override {
    skipped_ = 0;
    out_.Restart();
  }
  void Finish() {
    Expression();
    LogUnsafeEntries(dir_, skipped_);
  }

 private:
  const boost::regex& Expression() {
    if (!expression_) expression_ = CompileMask(mask_);
    return *expression_;
  }

  tRepository& repository_;
  const std::string& dir_;
  const std::string& mask_;
  const bool ftpNamesOnly_;
  BackupSink& out_;
  std::optional<boost::regex> expression_;
  size_t skipped_ = 0;
};

// Keeps the backups in a vector.
class BackupCollector : public BackupSink {
 public:
  void Take(BackupInfo&& backup) override {
    backups.push_back(std::move(backup));
  }
  void Restart() override { backups.clear(); }

  std::vector<BackupInfo> backups;
};

}  // namespace

void tRepository::PackedBackupsEach(const std::string& dir,
                                    const std::string& mask, bool ftpNamesOnly,
                                    BackupSink& sink) {
  LogStep(prefix_ + "List packed backups at " + dir);
  PackedBackupFilter filter(*this, dir, mask, ftpNamesOnly, sink);
  active_->ListDirEach(dir, filter);
  filter.Finish();
}

void tRepository::PackedBackupsList(const std::string& dir,
                                    const std::string& mask, bool ftpNamesOnly,
                                    std::vector<BackupInfo>& out) {
  BackupCollector collector;
  PackedBackupsEach(dir, mask, ftpNamesOnly, collector);
  out.insert(out.end(), std::make_move_iterator(collector.backups.begin()),
             std::make_move_iterator(collector.backups.end()));
}

BackupInfo tRepository::GetBackupInfoFromFile(
    const FileInfo& file, bool withProps,
    const std::vector<FileInfo>& listing) {
  // A listing asks this for every file: the line is built only when it is
  // written, and the record is filled in place, not copied from a
  // BackupInfoUtil.
  if (StepsWritten()) LogVerboseMsg(prefix_ + "Get backup info from file");
  BackupInfo info;
  info.size = static_cast<std::uint64_t>(file.size);
  SetBackupNameFromPath(file.path, info);
  SetDateFromPath(info, file.path);
  if (withProps) {
    GetPackedBackupProps(*active_, PartsFromListing(file, listing),
                         info.validationResults, info.size);
  }
  return info;
}

BackupInfo tRepository::GetPackedBackupInfo(const std::string& path) {
  LogStep(prefix_ + "Get packed backup info from file " + path);
  CheckPathInsideStorage(path);
  std::vector<FileInfo> listing;
  active_->ListDirEx(GetParentPath(path), listing);
  const std::string name = GetLastComponent(path);
  for (const FileInfo& entry : listing) {
    if (entry.name == name && !entry.isDir) {
      return GetBackupInfoFromFile(entry, true, listing);
    }
  }
  throw KMX_REPO_EXC(RepositoryStatusNotFound) %
      ("File '" + path + "' not found");
}

std::vector<ValidationResult> tRepository::ValidatePackedBackup(
    const std::string& path) {
  LogStep(prefix_ + "Validate packed backup " + path);
  std::vector<ValidationResult> results;
  std::uint64_t size = 0;
  GetPackedBackupProps(*active_, path, results, size);
  return results;
}

}  // namespace norvik
