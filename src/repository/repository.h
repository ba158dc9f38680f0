// tRepository: one dump storage opened for one run of the utility (the
// panel's local dump repository, a custom local directory or an FTP
// directory). It owns the transport through which every file of the storage
// is reached, an optional rooting of that transport under a sub-directory and
// the transaction that records what a command created. Every operation on
// backups is a member of this class and works only through its transport.
#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "repository/backup_info.h"
#include "repository/dump_naming.h"
#include "repository/error_report.h"
#include "transport/repository_transport.h"

namespace norvik {

class tRepositoryTransport;
class tFilesTransaction;
class TarArchiveMeta;
class tImportStaging;

// Compression level handed to packing (1: fastest).
typedef int CompressionLevel;

// Outcome of an import: the imported info XML's path in the destination, and
// 0 (imported) or 1 (a backup of that name exists there; nothing imported).
// Takes the backups of a listing one at a time (PackedBackupsEach).
class BackupSink {
 public:
  virtual ~BackupSink() = default;
  // The next backup. What it throws ends the listing and leaves
  // PackedBackupsEach as it was thrown.
  virtual void Take(BackupInfo&& backup) = 0;
  // The listing starts over: every backup taken so far is void.
  virtual void Restart() = 0;
};

struct DumpImportResult {
  std::string name;
  int status = 0;
};

class tRepository {
 public:
  // "tRepository::StreamError", "Stream error: %1%".
  static const char* StreamError(bool code);
  // Code name "tRepository::StreamError" (sic), "Archiver error: %1%".
  static const char* ArchiverError(bool code);
  // "tRepository::StreamPipeError", "Unable to copy streams: %1%".
  static const char* StreamPipeError(bool code);

  // Opens the storage at url (a local directory, "local:" + directory, or an
  // "ftp://" place without login) and initialises its transport with the
  // credentials and the class-wide request timeout. A non-empty subDir roots
  // every path under that sub-directory. Transport failures (unknown host,
  // refused login, empty url) leave as TransportException.
  tRepository(const std::string& url, const std::string& login,
              const std::string& password, const std::string& subDir,
              bool passive);
  // Neither commits nor rolls back an open transaction.
  ~tRepository();
  tRepository(const tRepository&) = delete;
  tRepository& operator=(const tRepository&) = delete;

  // Request timeout in seconds (0: none) used by transports of repositories
  // constructed afterwards; only the FTP transport uses it.
  static void SetRequestTimeout(unsigned long seconds);
  static unsigned long GetRequestTimeout();

  // "Repository '" + url [+ "/" + subDir] + "': ", the start of every log
  // line of this repository.
  const std::string& GetMessagePrefix() const { return prefix_; }
  // The transport all operations use (the rooted one when rooted); owned by
  // the repository.
  tRepositoryTransport& GetTransport() const { return *active_; }
  // The transport of the storage URL itself (the storage root).
  tRepositoryTransport& GetBaseTransport() const { return *base_; }
  // Puts the decorator that wrap makes from the active transport in front of
  // every later operation, the transaction's included (call it before
  // BeginTransaction); the repository owns the decorator. Tests inject
  // storage failures this way (tFaultTransport).
  void InterposeTransport(
      const std::function<
          std::unique_ptr<tRepositoryTransport>(tRepositoryTransport*)>& wrap);

  // When enabled, a backup found WRONG-FORMAT is also sent as an error
  // report. Disabled after construction.
  bool IsErrorReportsEnabled() const { return errorReportsEnabled_; }
  void SetErrorReportsEnabled(bool enabled) { errorReportsEnabled_ = enabled; }
  ErrorReportSender& GetErrorReportSender() { return errorReport_; }

  // ---- Forwarding to the transport ----

  const std::string& GetReceivingDir();
  void ReceiveDir(const std::string& dir);
  // A local file with the content of the storage file; see the transport.
  std::string GetLocalFile(const std::string& path);
  // Appends the paths of all parts of the split file name on this storage,
  // in part order. An empty name throws RepositoryException (status 0), a
  // missing file RepositoryException (status 1).
  void GetFileParts(const std::string& name, std::vector<std::string>& parts);

  // ---- Tar archive metadata ----

  // Lists the archive made of the storage files parts (one file, or split
  // parts in part order) with "tar -tv" through their local copies. Tar
  // failures throw the archiver error; a file that is neither gzip nor tar
  // throws RepositoryException (status 2).
  boost::shared_ptr<TarArchiveMeta> getTarArchiveMeta(
      const std::vector<std::string>& parts);
  // Appends the "tar -tv" lines of local files (one archive or its parts).
  static void getTarArchiveInfos(const std::vector<std::string>& parts,
                                 std::vector<std::string>& lines);
  // Log, then create one directory level / remove a tree. Only
  // TransportException leaves them.
  void CreateDir(const std::string& path);
  void DeleteDir(const std::string& path);

  // ---- Transaction ----

  // Only tFilesTransaction::TransactionError leaves these three.
  void BeginTransaction();
  void CommitTransaction();
  void RollbackTransaction();
  bool IsTransactionStarted() const;
  // Records each path as a created file; a path that begins with prefix is
  // recorded without it.
  void AddFilesToTransaction(const std::string& prefix,
                             const std::vector<std::string>& files);

  // ---- Info XML helpers ----

  // Reads the description and the verification string of an info XML
  // through the info XML reader; reader errors pass to the caller.
  static void ReadPropsFromXml(tRepositoryTransport& transport,
                               const std::string& infoXmlPath,
                               std::string& description,
                               std::string& verificationString);
  // Writes, atomically, the list of files for the encryption step: root
  // "dump-files" with attribute "source-directory", one "file" element per
  // entry of files that ends with ".xml", in order.
  static void GenerateXmlForBackupEncrypt(const std::string& targetPath,
                                          const std::vector<std::string>& files,
                                          const std::string& sourceDirectory);

  // ---- Discovered items and the repository index ----
  // Properties of a backup are entries key + "_" + value of its item
  // directory dir/.discovered/item (item = info XML name without ".xml");
  // the index is ".discovered/" + GUID + "_" + name at the storage root.
  // Names are written only when they are single file names: an item, key or
  // value that would make a path ("/", "\", "..") throws RepositoryException
  // with status 2.

  // Writes data as the whole content of the file and records it in the
  // transaction. Stream failures throw Exc<&StreamError>.
  void PutInfo(const std::string& path, const std::string& data);
  // The whole content of the file. Stream failures throw Exc<&StreamError>.
  std::string GetInfo(const std::string& path);
  // Creates the item with its size, owner, owner type, GUID and object id
  // properties, and the index entry GUID + "_" + object id.
  void CreateDiscovered(const std::string& dir, const std::string& item,
                        unsigned long long size, const std::string& owner,
                        const std::string& ownerType, const std::string& guid,
                        const std::string& objectId);
  // Adds one property (other values of the key are kept), creating the
  // ".discovered" and item directories when missing.
  void SetDiscoveredItem(const std::string& dir, const std::string& item,
                         const std::string& key, const std::string& value,
                         const std::string& data);
  void SetDiscoveredItem(const std::string& infoXmlPath, const std::string& key,
                         const std::string& value, const std::string& data);
  void SetDiscoveredItem(const std::string& infoXmlPath, const std::string& key,
                         const std::string& value);
  // The values of a key in listing order; empty when the item is missing.
  std::vector<std::string> GetDiscoveredItems(const std::string& dir,
                                              const std::string& item,
                                              const std::string& key);
  std::vector<std::string> GetDiscoveredItems(const std::string& infoXmlPath,
                                              const std::string& key);
  // Value -> stored data, ordered by value; empty when the item is missing.
  std::map<std::string, std::string> GetDiscoveredItemsWithData(
      const std::string& dir, const std::string& item, const std::string& key);
  std::map<std::string, std::string> GetDiscoveredItemsWithData(
      const std::string& infoXmlPath, const std::string& key);
  // Creates the empty index file ".discovered/" + entry at the storage root
  // (through the base transport, also when rooted) unless it exists. Not
  // recorded in the transaction.
  void CreateRepositoryIndex(const std::string& entry);
  // Index entries from the discovered GUID_ and objectid_ files among the
  // paths of imported files.
  void CreateRepositoryIndexFromImported(const std::vector<std::string>& paths);

  // ---- Backup listing and information ----
  // Records in backup_info.h. Transport failures pass to the caller, as do
  // the RepositoryExceptions of validation that are not verdicts.

  // Appends one BackupInfo per backup visible for the object (type "server",
  // "reseller", "client", "domain", or "" for all types; names from the index
  // entries of guid plus name when not empty). Nothing is appended when a
  // failure leaves. With shortInfo no info XML is opened: names, dates, owner
  // data and sizes only; otherwise also description, verification string and
  // the verdicts of ValidateBackup(path, false).
  void BackupsList(const std::string& type, const std::string& guid,
                   const std::string& name, std::vector<BackupInfo>& out,
                   bool shortInfo);
  // The description of one structured backup with its verdicts
  // (ValidateBackup(path, checkSign)). Reader failures of the info XML pass
  // to the caller.
  BackupInfo GetBackupInfo(const std::string& infoXmlPath, bool checkSign);
  // Owner GUID, owner type, object id and size from the properties of a
  // discovered item directory; a size that is not a number is logged and
  // gives 0; a missing directory gives an empty record.
  BackupInfoUtil GetInitialBackupInfo(const std::string& discoveredDir);
  // Appends one BackupInfo (no verdicts) per file of dir whose name matches
  // the mask (a POSIX basic regular expression over the whole name; "" for
  // any) and, with ftpNamesOnly, the exported-dump naming rule. A mask that
  // does not compile throws RepositoryException (status 0).
  void PackedBackupsList(const std::string& dir, const std::string& mask,
                         bool ftpNamesOnly, std::vector<BackupInfo>& out);
  // The backups of PackedBackupsList, in its order, handed to sink one at
  // a time while the listing still arrives (ListDirEach). Fails as
  // PackedBackupsList; the sink may have taken backups by then.
  void PackedBackupsEach(const std::string& dir, const std::string& mask,
                         bool ftpNamesOnly, BackupSink& sink);
  // The description of one packed file from its listing entry; withProps
  // adds the verdicts of GetPackedBackupProps and takes the size of the
  // local copy.
  BackupInfo GetBackupInfoFromFile(const FileInfo& file, bool withProps,
                                   const std::vector<FileInfo>& listing);
  // The description of a packed file with its verdicts. A file not in its
  // directory's listing throws RepositoryException (status 1).
  BackupInfo GetPackedBackupInfo(const std::string& path);
  // Total size of the object's backups (owner GUID: only backups of that
  // owner; skipServerBackups: not those that are part of a server backup).
  kmxrepo_int64_t GetDiskUsage(const std::string& type, const std::string& guid,
                               const std::string& ownerGuid,
                               bool skipServerBackups);

  // ---- Backup validation ----
  // Verdicts that are found never throw: they are returned and remembered in
  // the "status" property of the backup. A check that cannot be made throws
  // RepositoryException "unable to check xml validity: " + the cause (status
  // 0, or 2 for errors of the XML library and reader); TransportException
  // passes unchanged.

  // The remembered verdict, or signature (when checkSign), schema and
  // content checks of the backup of the info XML.
  std::vector<ValidationResult> ValidateBackup(const std::string& infoXmlPath,
                                               bool checkSign);
  // The same; content directories already in badDirs are not checked again
  // and failing ones are appended to it.
  std::vector<ValidationResult> ValidateBackup(
      const std::string& infoXmlPath, std::vector<std::string>& badDirs,
      bool checkSign);
  // GetPackedBackupProps over this storage's file.
  std::vector<ValidationResult> ValidatePackedBackup(const std::string& path);
  // Checks a backup just imported into this storage: object type against
  // wantedType ("" and "server": no check; a mismatch throws ImportException
  // with status 2), files that do not belong to it (RepositoryException
  // status 2), deletes remembered verdicts brought along, indexes it and
  // returns ValidateBackup(infoXmlPath, false). guid is not read.
  std::vector<ValidationResult> CheckDumpObject(const std::string& infoXmlPath,
                                                const std::string& wantedType,
                                                const std::string& guid);

  // ---- Deletion and rotation ----
  // Paths are relative to the storage; a path with a ".." component is
  // refused with RepositoryException (status 0) before anything is removed.
  // Files are removed one by one through the active transport: a failure
  // ends the operation, what was removed stays removed and the rest stays.

  // Removes the structured backup of the info XML: when an info XML of the
  // same prefix and label lies two (four, ...) levels up, the backup is part
  // of that one and only its info XML and discovered item go; otherwise its
  // files in the directory and below it (nested backups of the same run
  // included) go. Transport and name errors pass unchanged.
  void DeleteBackup(const std::string& infoXmlPath);
  // Removes an exported backup file and all its split parts, in part order.
  // An empty path gives RepositoryException status 0, a missing file status
  // 1; Transport and Repository exceptions pass unchanged, other failures
  // become RepositoryException (status 0) "unable to delete packed dump: ".
  void DeletePackedBackup(const std::string& path);
  // Keeps the count newest backups named like the exported file pattern (same
  // name before the date label, same extension, ten-character label) in its
  // directory and removes the older ones; the files of one date label (the
  // split parts) form one backup. guid is not used. A failure of a family
  // exception (ExTraceable) is passed on as a plain ExTraceable copy; other
  // failures (TransportException, RepositoryException, ...) pass unchanged.
  void RotateFileBackup(const std::string& guid, const std::string& pattern,
                        int count);
  // Keeps the count newest valid backups of the owner guid among the info
  // XMLs named like pattern in its directory and removes the older ones with
  // DeleteBackup. Backups of other owners and backups with a remembered
  // verdict other than OK are neither counted nor removed. A malformed pattern
  // throws RepositoryException before anything is listed; failures while
  // deleting are passed on as by RotateFileBackup.
  void RotateStructuredBackup(const std::string& guid,
                              const std::string& pattern, int count);

  // ---- Export and packing ----

  // Copies the exported file name of this storage (joining its split parts)
  // to fileTo, a storage address ending with the target file name, opened
  // with password (passive: FTP passive mode). A target that cannot be
  // opened throws TransportException "unable to connect to repository ...";
  // otherwise as PackedExportToRepo.
  void PackedExport(const std::string& name, const std::string& fileTo,
                    const std::string& password, bool passive);
  // Joins the parts of name, in part order, into fileName of target. Throws
  // RepositoryException: status 0 for an empty name or fileName and for a
  // copy that fails ("unable to export file: ..."), 1 for a missing source,
  // 3 when target already holds fileName (left untouched);
  // TransportException passes. A failed copy leaves nothing under fileName.
  void PackedExportToRepo(const std::string& name, tRepository& target,
                          const std::string& fileName);
  // Prepares packing the backup whose info XML is infoXmlPath into target (its
  // files, the signed info XML, the archive name: fileName, or prefix_label +
  // ".tgz" when empty) and hands it to target.PackFromRepo, which always throws
  // Exc<&ArchiverError> "Multivolume packing not implemented".
  void ExportToRepo(const std::string& infoXmlPath, tRepository& target,
                    const std::string& dir, const std::string& fileName,
                    const std::string& ext, CompressionLevel level,
                    kmxrepo_int64_t splitSize, std::vector<std::string>* files,
                    std::vector<long>* sizes);
  // Fetches local copies of the source files, then throws
  // Exc<&ArchiverError> "Multivolume packing not implemented": packing into
  // archives is not available. Nothing is written to this storage.
  void PackFromRepo(tRepository& source, const std::string& srcDir,
                    const std::vector<std::string>* files,
                    const std::map<std::string, std::string>& substitutions,
                    const std::string& dstDir, const std::string& name,
                    const std::string& ext, CompressionLevel level,
                    kmxrepo_int64_t splitSize,
                    std::vector<std::string>* outFiles,
                    std::vector<long>* outSizes);

  // ---- Import and unpacking ----

  // Imports the backup file name of source into the directory of its object
  // in this storage through the converter that recognises it, then runs the
  // panel's encryption utility over its info XML files. type "" or "server"
  // skips the object type check; guid is not read. Throws
  // RepositoryException status 2 for a file no converter accepts or whose
  // conversion fails, ImportException status 2 for a type mismatch and 3
  // when the utility fails (the imported files are kept). Created files are
  // recorded in this storage's transaction. A backup of that name already
  // here gives status 1 and changes nothing.
  DumpImportResult ImportFromRepo(tRepository& source, const std::string& name,
                                  const std::string& type,
                                  const std::string& guid);
  // Extracts the archive made of parts (files of this storage) into dir of
  // target (created when missing) and takes it into target's storage; files
  // (when given) receives the entry names tar printed, relative to dir.
  // Everything created, also by an extraction that fails, is recorded in
  // target's transaction, as paths relative to its root. A directory that
  // cannot be created throws TransportException; a failing tar
  // ArchiveException.
  void UnpackToRepo(const std::vector<std::string>& parts, tRepository& target,
                    const std::string& dir, const std::string& owner,
                    std::vector<std::string>* files,
                    const std::vector<std::string>& includes,
                    const std::vector<std::string>& excludes);
  void UnpackToRepo(const std::vector<std::string>& parts, tRepository& target,
                    const std::string& dir, std::vector<std::string>* files,
                    const std::vector<std::string>& includes,
                    const std::vector<std::string>& excludes);
  void UnpackToRepo(const std::string& name, tRepository& target,
                    const std::string& dir, const std::string& owner,
                    std::vector<std::string>* files);
  // Extracts the archive name of this storage, made by anybody, into the
  // private local directory destDir under the rules of ExtractUntrusted
  // (only regular files and directories, no special mode bits; a refused
  // member throws ArchiveException naming it).
  void Unpack(const std::string& name, const std::string& destDir,
              std::vector<std::string>* files);
  // Moves what staging extracted into dir of this storage (Install), records
  // what was created in the files transaction and takes dir into the
  // storage (ReceiveDir).
  void InstallStaged(tImportStaging& staging, const std::string& dir);
  // Raises the local backup name one panel version at a time while the
  // current-format utility can convert it. Throws RepositoryException status
  // 0 for an empty name, 1 for a missing file; the utility's failures pass.
  void ConvertLocalDumpToCurrentPanelVersion(const std::string& name);
  // Records dir (relative to the root) as a directory created by the
  // command, removed with everything in it by a rollback.
  void AddDirToTransaction(const std::string& dir);

 private:
  // Creates dir/.discovered/item when missing; returns the item directory.
  std::string MakeDiscoveredItemDir(const std::string& dir,
                                    const std::string& item);
  // The verdicts remembered in the backup's "status" properties.
  std::vector<ValidationResult> RememberedVerdicts(
      const std::string& infoXmlPath);
  // Signature, schema and content checks; appends and remembers verdicts.
  void CheckBackup(const std::string& infoXmlPath,
                   std::vector<std::string>& badDirs, bool checkSign,
                   std::vector<ValidationResult>& results);

  static unsigned long s_requestTimeout;

  std::unique_ptr<tRepositoryTransport> base_;
  // The rooting decorator, when a sub-directory was given.
  std::unique_ptr<tRepositoryTransport> rooted_;
  // Decorators put in front by InterposeTransport, innermost first.
  std::vector<std::unique_ptr<tRepositoryTransport>> interposed_;
  tRepositoryTransport* active_ = nullptr;
  std::unique_ptr<tFilesTransaction> transaction_;
  std::string prefix_;
  bool errorReportsEnabled_ = false;
  ErrorReportSender errorReport_;
};

// The storage sub-directory of structured repositories: "" in this system.
std::string GetRepositorySubDir();

// Factories; each returns a new repository owned by the caller.
// Splits url into place and login (GetUrlPlace, GetUrlLogin).
std::unique_ptr<tRepository> GetRepository(const std::string& url,
                                           const std::string& password,
                                           bool passive, bool structured);
// The panel's local dump repository (configuration value DUMP_D).
std::unique_ptr<tRepository> GetLocalRepository(bool structured);
// A repository over a local directory given by the caller.
std::unique_ptr<tRepository> GetCustomLocalRepository(const std::string& path,
                                                      bool structured);

}  // namespace norvik
