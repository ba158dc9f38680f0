// The commands of kmx-ras and their dispatch. Each command branch checks the
// options it needs, builds the storages of the command (owned by the branch
// and deleted when it ends), calls the command's handler and returns the
// exit code. Failures leave a branch as exceptions.
#pragma once

#include <boost/program_options.hpp>
#include <string>
#include <vector>

#include "common/exceptions.h"

namespace norvik {

namespace po = boost::program_options;

struct CommandContext {
  const po::variables_map& options;
  bool passive;       // --use-ftp-passive-mode
  bool withFeedback;  // --with-feedback
};

using CommandRunner = int (*)(const CommandContext& context);

struct Command {
  const char* name;
  CommandRunner run;
};

// Every command in dispatch order.
const std::vector<Command>& CommandTable();
// The first command of CommandTable() present in the map, or null when the
// map holds none. The returned object is static.
const Command* FindCommand(const po::variables_map& options);

// The value of --dump-rotation; throws Exc<&UnexpectedValueError> for a
// value below 1. The option must be in the map.
int CheckedDumpRotation(const po::variables_map& options);

int RunGetDumpList(const CommandContext& context);
int RunGetFtpDumpList(const CommandContext& context);
int RunGetDumpInfo(const CommandContext& context);
int RunGetFtpDumpInfo(const CommandContext& context);
int RunExportDumpAsFile(const CommandContext& context);
int RunCheckDump(const CommandContext& context);
int RunConvertLocalDump(const CommandContext& context);
int RunImportFileAsDump(const CommandContext& context);
int RunDeleteDump(const CommandContext& context);
int RunDeleteExportedDump(const CommandContext& context);
int RunRotateDump(const CommandContext& context);
int RunGetDumpsStorageCredentials(const CommandContext& context);
int RunGetDomainDumpsDiscUsage(const CommandContext& context);
int RunExportFileAsFile(const CommandContext& context);

}  // namespace norvik
