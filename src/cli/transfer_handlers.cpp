#include "cli/transfer_handlers.h"

#include <iostream>
#include <vector>

#include "cli/exit_codes.h"
#include "common/status_exceptions.h"
#include "repository/backup_delete.h"
#include "repository/repository.h"
#include "transport/ftp_tls.h"
#include "transport/storage_address.h"

using norvik::DumpImportResult;
using norvik::ImportException;
using norvik::ValidationResult;

namespace {

// Verdicts that leave an imported backup usable.
bool IsAcceptable(const ValidationResult& result) {
  return result.status == norvik::BackupStatusOK ||
         result.status == norvik::BackupStatusSignError;
}

}  // namespace

int DumpImport(norvik::tRepository& source, const std::string& name,
               norvik::tRepository& destination, const std::string& type,
               const std::string& guid) {
  try {
    const DumpImportResult result =
        destination.ImportFromRepo(source, name, type, guid);
    if (result.status == 0) {
      std::cout << result.name << std::endl;
      const std::vector<ValidationResult> results =
          destination.CheckDumpObject(result.name, type, guid);
      for (const ValidationResult& verdict : results) {
        if (!IsAcceptable(verdict)) return norvik::kExitRepositoryWrongFormat;
      }
      return norvik::kExitSuccess;
    }
    if (result.status == 1) {
      std::cout << result.name << std::endl;
      return norvik::kExitImportTargetExists;
    }
    return norvik::kExitFailure;
  } catch (const ImportException& e) {
    std::cout << e.what() << std::endl;
    if (e.status() == 2) return norvik::kExitImportObjectMismatch;
    if (e.status() == 3) return norvik::kExitImportDecryptionFailed;
    return norvik::kExitFailure;
  }
}

void DumpExport(norvik::tRepository& source, const std::string& infoXmlPath,
                norvik::tRepository& target, const std::string& fileName) {
  norvik::CheckPathInsideStorage(infoXmlPath);
  std::vector<std::string> files;
  source.ExportToRepo(infoXmlPath, target, "", fileName, "", 1, -1, &files,
                      nullptr);
  for (const std::string& file : files) std::cout << file << "\n";
  std::cout << std::flush;
}

void FileExport(norvik::tRepository& source, const std::string& name,
                const std::string& fileTo, bool passive) {
  norvik::CheckPathInsideStorage(name);
  const std::string password = norvik::GetEnvPasswd("DUMP_STORAGE_PASSWD_DST");
  source.PackedExport(name, fileTo, password,
                      passive && norvik::IsFtpsAddress(fileTo));
}

void ConvertLocalDump(norvik::tRepository& repository,
                      const std::string& infoXmlPath) {
  norvik::CheckPathInsideStorage(infoXmlPath);
  repository.ConvertLocalDumpToCurrentPanelVersion(infoXmlPath);
}
