/*
 * Command handlers that read a storage through tRepository and print the result on standard output
 * as a tResultDocument. Each document is built in memory and written only when its closing call
 * prints it. The FTP listing instead feeds a DumpListWriter, which adds each backup as the
 * repository reports it.
 */
#include "cli/reading_handlers.h"

#include <iostream>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/result_xml.h"
#include "common/panel_db.h"
#include "repository/repository.h"

using norvik::BackupInfo;
using norvik::tResultDocument;

void GetDumpList(norvik::tRepository& repository, const std::string& type,
                 const std::string& guid, int id, const std::string& name) {
  std::string nameUsed = name;
  // e.g. id 5 replaces the given name with the name found for that type and id in the panel
  // database, which may be empty.
  if (id > 0) nameUsed = norvik::GetNameFromDB(type, id);
  tResultDocument document;
  std::vector<BackupInfo> list;
  // An id without a name in the database lists nothing.
  if (id < 1 || !nameUsed.empty()) {
    repository.BackupsList(type, guid, nameUsed, list, false);
  }
  document.PrintDumpList(list, false);
}

namespace {

// Writes each backup into the document as it is listed, so that the
// document is built while the rest of the listing still arrives.
class DumpListWriter : public norvik::BackupSink {
 public:
  // The list starts in the constructor, so the writer must exist before the listing begins;
  // PrintDumpListEnd closes and prints it afterwards.
  explicit DumpListWriter(tResultDocument& document) : document_(document) {
    document_.StartDumpList();
  }
  void Take(BackupInfo&& backup) override { document_.AddDump(backup, true); }
  // Reopens the document, which drops every entry added so far, and starts a fresh dump-list.
  void Restart() override { document_.RestartDumpList(); }

 private:
  tResultDocument& document_;
};

}  // namespace

void GetFtpDumpList(norvik::tRepository& repository, const std::string& mask,
                    bool useDefaultMask) {
  tResultDocument document;
  DumpListWriter writer(document);
  repository.PackedBackupsEach("", mask, useDefaultMask, writer);
  document.PrintDumpListEnd();
}

void DumpInfo(norvik::tRepository& repository, const std::string& infoXmlPath,
              bool checkSign) {
  const BackupInfo info = repository.GetBackupInfo(infoXmlPath, checkSign);
  tResultDocument document;
  document.PrintDump(info, false);
}

void FtpDumpInfo(norvik::tRepository& repository, const std::string& path) {
  const BackupInfo info = repository.GetPackedBackupInfo(path);
  tResultDocument document;
  document.PrintDump(info, true);
}

int CheckDumpObject(norvik::tRepository& repository, const std::string& name,
                    const std::string& type, const std::string& guid) {
  for (const norvik::ValidationResult& result :
       repository.CheckDumpObject(name, type, guid)) {
    // SIGN-ERROR counts as passing; the first other verdict ends the check.
    if (result.status != norvik::BackupStatusOK &&
        result.status != norvik::BackupStatusSignError) {
      return norvik::kExitRepositoryWrongFormat;
    }
  }
  return norvik::kExitSuccess;
}

void DomainDiscUsage(norvik::tRepository& repository,
                     const std::string& domainGuid,
                     const std::string& ownerGuid, bool skipServerDumps) {
  const norvik::kmxrepo_int64_t size =
      repository.GetDiskUsage("domain", domainGuid, ownerGuid, skipServerDumps);
  std::cout << size << std::endl;
}
