/*
 * Maps each command-line command to a function that checks the command's required options, builds
 * the storages it needs and calls its handler, returning the process exit code. FindCommand scans
 * the table in order and picks the first command whose option was given. Each Run function reads
 * the parsed options and the passive and feedback flags from CommandContext. Storages are held in
 * unique_ptr and released when the function returns or throws. check-dump and import-file-as-dump
 * return their handler's code; the rest return kExitSuccess.
 */
#include "cli/commands.h"

#include <memory>

#include "cli/changing_handlers.h"
#include "cli/exit_codes.h"
#include "cli/handlers.h"
#include "cli/options.h"
#include "cli/reading_handlers.h"
#include "cli/storage_factories.h"
#include "cli/transfer_handlers.h"
#include "transport/storage_address.h"

namespace norvik {

const std::vector<Command>& CommandTable() {
  // Built once on the first call; the order of entries matters because FindCommand returns the
  // first match.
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
    // Points into the static table, so the pointer stays valid for the whole run; null means no
    // command option was given.
    if (IsGiven(options, command.name)) return &command;
  }
  return nullptr;
}

int CheckedDumpRotation(const po::variables_map& options) {
  // Counts below one, for example 0 or -3, throw UnexpectedValueError naming the option and the
  // value; callers check that the option is present first.
  const int count = options["dump-rotation"].as<int>();
  if (count < 1) {
    throw KMX_EXC(UnexpectedValueError) % "dump-rotation" % count;
  }
  return count;
}

int RunGetDumpList(const CommandContext& context) {
  const po::variables_map& options = context.options;
  const std::unique_ptr<tRepository> repo = GetLocalRepository(false);
  ::GetDumpList(*repo, StringOption(options, "type"),
                StringOption(options, "guid"), options["id"].as<int>(),
                StringOption(options, "name"));
  return kExitSuccess;
}

int RunGetFtpDumpList(const CommandContext& context) {
  const po::variables_map& options = context.options;
  const std::unique_ptr<tRepository> repo = GetRepository(options, false);
  ::GetFtpDumpList(*repo, StringOption(options, "mask"),
                   !IsGiven(options, "no-default-mask"));
  return kExitSuccess;
}

// The signature is checked unless --check-sign is given.
int RunGetDumpInfo(const CommandContext& context) {
  const po::variables_map& options = context.options;
  CheckOption(options, "dump-file-specification");
  const std::unique_ptr<tRepository> repo =
      GetMaybeLocalRepository(options, false);
  // Error reports are switched on only when the context asks for feedback.
  if (context.withFeedback) repo->SetErrorReportsEnabled(true);
  ::DumpInfo(*repo, PathOption(options, "dump-file-specification"),
             !IsGiven(options, "check-sign"));
  return kExitSuccess;
}

int RunGetFtpDumpInfo(const CommandContext& context) {
  const po::variables_map& options = context.options;
  CheckOption(options, "dump-file-specification");
  CheckOption(options, "dump-storage");
  const std::unique_ptr<tRepository> repo =
      GetRepositoryFromUrl(PathOption(options, "dump-storage"), context.passive,
                           false, "DUMP_STORAGE_PASSWD");
  ::FtpDumpInfo(*repo, PathOption(options, "dump-file-specification"));
  return kExitSuccess;
}

// Source GetMaybeLocalRepository; target from dump-file-specification (a
// value ending in "/" is the target storage itself); DumpExport.
int RunExportDumpAsFile(const CommandContext& context) {
  CheckOption(context.options, "dump-specification");
  CheckOption(context.options, "dump-file-specification");
  std::unique_ptr<tRepository> source =
      GetMaybeLocalRepository(context.options, false);
  const std::string destination =
      PathOption(context.options, "dump-file-specification");
  std::string address = destination, fileName;
  // Otherwise DecomposeUrl splits the value into the address opened below and the file name passed
  // to DumpExport; an empty value also goes through DecomposeUrl.
  if (destination.empty() || destination.back() != '/')
    DecomposeUrl(destination, address, fileName);
  std::unique_ptr<tRepository> target = GetRepositoryFromUrl(
      address, context.passive, false, "DUMP_STORAGE_PASSWD");
  DumpExport(*source, PathOption(context.options, "dump-specification"),
             *target, fileName);
  return kExitSuccess;
}

// The directory of dump-file-specification is opened as a local storage;
// the check of the file there gives the exit code.
int RunCheckDump(const CommandContext& context) {
  const po::variables_map& options = context.options;
  CheckOption(options, "dump-file-specification");
  std::string directory, fileName;
  DecomposeUrl(PathOption(options, "dump-file-specification"), directory,
               fileName);
  const std::unique_ptr<tRepository> repo =
      GetCustomLocalRepository(directory, false);
  // The check's result becomes the exit code instead of kExitSuccess.
  return ::CheckDumpObject(*repo, fileName, StringOption(options, "type"),
                           StringOption(options, "guid"));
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
  // Both storages report errors whatever the feedback flag says.
  source->SetErrorReportsEnabled(true);
  destination->SetErrorReportsEnabled(true);
  try {
    // Because BeginTransaction is inside the try, an exception from it also leads to
    // RollbackTransaction.
    destination->BeginTransaction();
    const int code = DumpImport(*source, fileName, *destination,
                                StringOption(context.options, "type"),
                                StringOption(context.options, "guid"));
    // Commits after DumpImport returns, whatever code it returns; a non-zero code is committed
    // too.
    destination->CommitTransaction();
    return code;
  } catch (...) {
    // Any exception, including one from CommitTransaction, rolls back and is then rethrown
    // unchanged.
    destination->RollbackTransaction();
    throw;
  }
}

int RunDeleteDump(const CommandContext& context) {
  CheckOption(context.options, "dump-specification");
  const std::unique_ptr<tRepository> repository =
      GetMaybeLocalRepository(context.options, false);
  DumpDelete(*repository, PathOption(context.options, "dump-specification"));
  return kExitSuccess;
}

// GetRepository checks dump-storage.
int RunDeleteExportedDump(const CommandContext& context) {
  CheckOption(context.options, "dump-file-specification");
  const std::unique_ptr<tRepository> repository =
      GetRepository(context.options, false);
  // The storage comes from the options; the file specification is only the path inside it.
  PackedDumpDelete(*repository,
                   PathOption(context.options, "dump-file-specification"));
  return kExitSuccess;
}

// The count is checked once the storage is built.
int RunRotateDump(const CommandContext& context) {
  CheckOption(context.options, "dump-specification");
  CheckOption(context.options, "dump-rotation");
  CheckOption(context.options, "guid");
  const std::unique_ptr<tRepository> repository =
      GetMaybeLocalRepository(context.options, false);
  // A bad count therefore fails only after the storage has been built, so storage errors are
  // reported first.
  const int count = CheckedDumpRotation(context.options);
  DumpRotate(*repository, StringOption(context.options, "guid"),
             PathOption(context.options, "dump-specification"), count,
             IsGiven(context.options, "storage-structured"));
  return kExitSuccess;
}

int RunGetDumpsStorageCredentials(const CommandContext& context) {
  ::DumpsStorageCredentials(StringOption(context.options, "storage-type"));
  return kExitSuccess;
}

int RunGetDomainDumpsDiscUsage(const CommandContext& context) {
  const po::variables_map& options = context.options;
  CheckOption(options, "domain-guid");
  const std::unique_ptr<tRepository> repo = GetLocalRepository(false);
  // Without owner-guid, an empty owner is passed on.
  const std::string ownerGuid =
      IsGiven(options, "owner-guid") ? StringOption(options, "owner-guid") : "";
  ::DomainDiscUsage(*repo, StringOption(options, "domain-guid"), ownerGuid,
                    IsGiven(options, "skip-server-dumps"));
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
  // No target storage is built here; file-to goes to FileExport as a plain path, together with the
  // passive flag.
  FileExport(*source, fileName, PathOption(context.options, "file-to"),
             context.passive);
  return kExitSuccess;
}

}  // namespace norvik
