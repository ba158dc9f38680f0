// Records that describe backups and their validation verdicts: what the
// listing and information members of tRepository return and what the result
// XML writers print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport/creation_date.h"
#include "transport/repository_transport.h"

namespace norvik {

// A validity verdict of a backup.
enum BackupStatus : int {
  BackupStatusOK = 0,
  BackupStatusWrongFormat = 1,
  BackupStatusSignError = 2,
  BackupStatusContentError = 3,
};

// "OK", "WRONG-FORMAT", "SIGN-ERROR" or "CONTENT-ERROR". Any other value
// throws RepositoryException (status 0) "status value incorrect: " + value.
std::string GetBackupStatusStr(int status);
// The value of exactly one of the four texts (case matters). Any other text
// throws RepositoryException (status 0) "status string value incorrect: " +
// text.
BackupStatus GetBackupStatusVal(const std::string& text);

// The mutable form of a verdict, used while it is being built.
struct ValidationResultUtil {
  BackupStatus status = BackupStatusOK;
  std::string message;               // free text, "" when none
  std::vector<std::string> details;  // paths concerned (failing content files)
};

// One verdict. A backup is valid when its verdict list holds exactly one
// result, with status OK; otherwise each result is one problem.
struct ValidationResult {
  ValidationResult(BackupStatus status, const std::vector<std::string>& details,
                   const std::string& message)
      : status(status), message(message), details(details) {}
  explicit ValidationResult(const ValidationResultUtil& util)
      : status(util.status), message(util.message), details(util.details) {}

  BackupStatus status;
  std::string message;
  std::vector<std::string> details;
};

typedef std::vector<ValidationResult> ValidationResults;

// The form of a backup description that the listing code fills and copies.
// The CreationDateMixin base holds the date label (or a time).
struct BackupInfoUtil : public CreationDateMixin {
  std::string name;         // file name of the info XML or of the archive
  std::string fullName;     // path relative to the storage root
  std::string description;  // inner XML of the info XML's "description"
  std::uint64_t size = 0;   // bytes
  std::string ownerGuid;
  std::string ownerType;
  std::string objectId;  // the object's name as used for its directory
  std::string verificationString;
  std::vector<ValidationResult> validationResults;  // empty: not validated
};

// One backup, made from a finished BackupInfoUtil.
struct BackupInfo : public CreationDateMixin {
  BackupInfo() = default;
  explicit BackupInfo(const BackupInfoUtil& util)
      : CreationDateMixin(util),
        name(util.name),
        fullName(util.fullName),
        description(util.description),
        size(util.size),
        ownerGuid(util.ownerGuid),
        ownerType(util.ownerType),
        objectId(util.objectId),
        verificationString(util.verificationString),
        validationResults(util.validationResults) {}

  std::string name;
  std::string fullName;
  std::string description;
  std::uint64_t size = 0;
  std::string ownerGuid;
  std::string ownerType;
  std::string objectId;
  std::string verificationString;
  std::vector<ValidationResult> validationResults;
};

typedef std::vector<BackupInfo> BackupInfoList;

// One backup while listing all object types (grouped by date label).
struct DumpStruct {
  std::string prefix;
  std::string dir;
  BackupInfoUtil backup;
  std::string infoXmlPath;
};

// When dir exists, lists it and, in listing order, stores the rest of every
// entry that begins with "owner_", "ownertype_", "GUID_", "objectid_" or
// "size_" in the matching output (a later entry overwrites an earlier one);
// returns true. A missing directory returns false and sets nothing.
// Transport failures pass to the caller.
bool GetBackupParamsFromListing(tRepositoryTransport& transport,
                                const std::string& dir, std::string& owner,
                                std::string& ownerType, std::string& guid,
                                std::string& objectId, std::string& size);

// True when every file of dir is present with a size other than 0; a
// TransportException on the way (a missing file) is logged and gives false.
bool IsValidContentFile(tRepositoryTransport& transport, const std::string& dir,
                        const std::vector<std::string>& files);

// Verdicts and size of a packed backup (an exported archive, possibly split
// into parts path, path + "1", ...): the archive is unpacked into a temporary
// directory that is removed afterwards, and the first info XML inside that
// yields verdicts gives them; an archive without info XML is OK. size is the
// size in bytes of the local copy (all parts). A missing file throws
// RepositoryException (status 1), a file that is not a tar archive
// RepositoryException (status 2); extraction failures leave as
// ArchiveException, transport failures as TransportException, validation
// failures that are not verdicts as from ValidateBackup.
void GetPackedBackupProps(tRepositoryTransport& transport,
                          const std::string& path,
                          std::vector<ValidationResult>& results,
                          std::uint64_t& size);
// The same over the parts of a split archive given in part order (the
// first part's path is the file's path).
void GetPackedBackupProps(tRepositoryTransport& transport,
                          const std::vector<std::string>& parts,
                          std::vector<ValidationResult>& results,
                          std::uint64_t& size);

// Checks that every imported file (paths relative to the info XML's
// directory) belongs to the backup of the info XML name: discovered entries
// must be of an item of the backup's prefix and label, other files must
// match prefix and label. Entries of key statusKey are appended to toDelete.
// A file of another backup throws RepositoryException (status 2) naming it.
void CheckImportedFiles(std::string name, const std::vector<std::string>& files,
                        const std::string& statusKey,
                        std::vector<std::string>& toDelete);

}  // namespace norvik
