#include "cli/commands.h"

#include "cli/exit_codes.h"
#include "cli/handlers.h"
#include "cli/options.h"
#include "cli/reading_handlers.h"
#include "cli/storage_address.h"
#include "cli/storage_factories.h"
#include "cli/transfer_handlers.h"

namespace norvik {

KMX_DEFINE_TAG(NotImplementedError, "NotImplementedError",
               "Command --%1% is not implemented in this build")

const std::vector<Command>& CommandTable() {
  static const std::vector<Command> kTable = {
      {"get-dump-list", RunGetDumpList},
      {"get-ftp-dump-list", RunGetFtpDumpList},
      {"get-dump-info", RunGetDumpInfo},
      {"get-ftp-dump-info", RunGetFtpDumpInfo},
      {"export-dump-as-file", RunExportDumpAsFile},
      {"check-dump", RunCheckDump},
      {"convert-local-dump", RunConvertLocalDump},
      {"import-file-as-dump", RunImportFileAsDump},
      {"delete-dump", RunDeleteDump},
      {"delete-exported-dump", RunDeleteExportedDump},
      {"rotate-dump", RunRotateDump},
      {"get-dumps-storage-credentials", RunGetDumpsStorageCredentials},
      {"get-domain-dumps-disc-usage", RunGetDomainDumpsDiscUsage},
      {"export-file-as-file", RunExportFileAsFile},
  };
  return kTable;
}

const Command* FindCommand(const po::variables_map& options) {
  for (const Command& command : CommandTable()) {
    if (IsGiven(options, command.name)) return &command;
  }
  return nullptr;
}

void ThrowNotImplemented(const std::string& command) {
  throw KMX_EXC(NotImplementedError) % command;
}

int CheckedDumpRotation(const po::variables_map& options) {
  const int count = options["dump-rotation"].as<int>();
  if (count < 1) {
    throw KMX_EXC(UnexpectedValueError) % "dump-rotation" % count;
  }
  return count;
}

// The branches below that end in ThrowNotImplemented wait for the storage
// factories and the command handlers; the comment of each names the storage
// it builds and the handler it calls.

// Local repository (GetLocalRepository); GetDumpList(repo, type, guid, id,
// name).
int RunGetDumpList(const CommandContext& context) {
  std::unique_ptr<tRepository> repository = GetLocalRepository(false);
  GetDumpList(*repository, StringOption(context.options, "type"),
              StringOption(context.options, "guid"),
              context.options["id"].as<int>(),
              StringOption(context.options, "name"));
  return kExitSuccess;
}

// GetRepository(options) checks dump-storage; GetFtpDumpList(repo, mask,
// !no-default-mask).
int RunGetFtpDumpList(const CommandContext& context) {
  CheckOption(context.options, "dump-storage");
  ThrowNotImplemented("get-ftp-dump-list");
}

// GetMaybeLocalRepository, error reports on with --with-feedback;
// DumpInfo(repo, dump-file-specification, !check-sign).
int RunGetDumpInfo(const CommandContext& context) {
  CheckOption(context.options, "dump-file-specification");
  std::unique_ptr<tRepository> repository =
      GetMaybeLocalRepository(context.options, false);
  if (IsGiven(context.options, "with-feedback")) {
    repository->SetErrorReportsEnabled(true);
  }
  DumpInfo(*repository, PathOption(context.options, "dump-file-specification"),
           !IsGiven(context.options, "check-sign"));
  return kExitSuccess;
}

// GetRepositoryFromUrl(dump-storage, "DUMP_STORAGE_PASSWD");
// FtpDumpInfo(repo, dump-file-specification).
int RunGetFtpDumpInfo(const CommandContext& context) {
  CheckOption(context.options, "dump-file-specification");
  CheckOption(context.options, "dump-storage");
  ThrowNotImplemented("get-ftp-dump-info");
}

// Source GetMaybeLocalRepository; target from dump-file-specification (a
// value ending in "/" is the target storage itself); DumpExport.
int RunExportDumpAsFile(const CommandContext& context) {
  CheckOption(context.options, "dump-specification");
  CheckOption(context.options, "dump-file-specification");
  std::unique_ptr<tRepository> source =
      GetMaybeLocalRepository(context.options, false);
  const std::string spec =
      PathOption(context.options, "dump-file-specification");
  std::string address = spec, fileName;
  if (spec.empty() || spec.back() != '/') DecomposeUrl(spec, address, fileName);
  std::unique_ptr<tRepository> target = GetRepositoryFromUrl(
      address, context.passive, false, "DUMP_STORAGE_PASSWD");
  DumpExport(*source, PathOption(context.options, "dump-specification"),
             *target, fileName);
  return kExitSuccess;
}

// GetCustomLocalRepository(directory of dump-file-specification);
// CheckDumpObject(repo, file name, type, guid) gives the exit code.
int RunCheckDump(const CommandContext& context) {
  CheckOption(context.options, "dump-file-specification");
  ThrowNotImplemented("check-dump");
}

// GetCustomLocalRepository(dump-storage as a plain directory);
// ConvertLocalDump(repo, dump-specification).
int RunConvertLocalDump(const CommandContext& context) {
  CheckOption(context.options, "dump-specification");
  CheckOption(context.options, "dump-storage");
  std::unique_ptr<tRepository> repository = GetCustomLocalRepository(
      PathOption(context.options, "dump-storage"), false);
  ConvertLocalDump(*repository,
                   PathOption(context.options, "dump-specification"));
  return kExitSuccess;
}

// Source from dump-file-specification, destination GetMaybeLocalRepository;
// DumpImport inside the destination's transaction gives the exit code. What
// the import created is removed again when an exception leaves it.
int RunImportFileAsDump(const CommandContext& context) {
  CheckOption(context.options, "dump-file-specification");
  std::string address, fileName;
  DecomposeUrl(PathOption(context.options, "dump-file-specification"), address,
               fileName);
  std::unique_ptr<tRepository> source = GetRepositoryFromUrl(
      address, context.passive, false, "DUMP_STORAGE_PASSWD");
  std::unique_ptr<tRepository> destination =
      GetMaybeLocalRepository(context.options, false);
  source->SetErrorReportsEnabled(true);
  destination->SetErrorReportsEnabled(true);
  try {
    destination->BeginTransaction();
    const int code = DumpImport(*source, fileName, *destination,
                                StringOption(context.options, "type"),
                                StringOption(context.options, "guid"));
    destination->CommitTransaction();
    return code;
  } catch (...) {
    destination->RollbackTransaction();
    throw;
  }
}

// GetMaybeLocalRepository; DumpDelete(repo, dump-specification).
int RunDeleteDump(const CommandContext& context) {
  CheckOption(context.options, "dump-specification");
  ThrowNotImplemented("delete-dump");
}

// GetRepository(options) checks dump-storage; PackedDumpDelete(repo,
// dump-file-specification).
int RunDeleteExportedDump(const CommandContext& context) {
  CheckOption(context.options, "dump-file-specification");
  CheckOption(context.options, "dump-storage");
  ThrowNotImplemented("delete-exported-dump");
}

// GetMaybeLocalRepository, then CheckedDumpRotation; DumpRotate(repo, guid,
// dump-specification, count, storage-structured).
int RunRotateDump(const CommandContext& context) {
  CheckOption(context.options, "dump-specification");
  CheckOption(context.options, "dump-rotation");
  CheckOption(context.options, "guid");
  ThrowNotImplemented("rotate-dump");
}

int RunGetDumpsStorageCredentials(const CommandContext& context) {
  DumpsStorageCredentials(StringOption(context.options, "storage-type"));
  return kExitSuccess;
}

// GetLocalRepository; DomainDiscUsage(repo, domain-guid, owner-guid or "",
// skip-server-dumps).
int RunGetDomainDumpsDiscUsage(const CommandContext& context) {
  CheckOption(context.options, "domain-guid");
  std::unique_ptr<tRepository> repository = GetLocalRepository(false);
  const std::string ownerGuid =
      IsGiven(context.options, "owner-guid")
          ? StringOption(context.options, "owner-guid")
          : std::string();
  DomainDiscUsage(*repository, StringOption(context.options, "domain-guid"),
                  ownerGuid, IsGiven(context.options, "skip-server-dumps"));
  return kExitSuccess;
}

// Source from file-from with "DUMP_STORAGE_PASSWD_SRC"; FileExport(source,
// file name, file-to).
int RunExportFileAsFile(const CommandContext& context) {
  CheckOption(context.options, "file-from");
  CheckOption(context.options, "file-to");
  std::string address, fileName;
  DecomposeUrl(PathOption(context.options, "file-from"), address, fileName);
  std::unique_ptr<tRepository> source = GetRepositoryFromUrl(
      address, context.passive, false, "DUMP_STORAGE_PASSWD_SRC");
  FileExport(*source, fileName, PathOption(context.options, "file-to"));
  return kExitSuccess;
}

}  // namespace norvik
