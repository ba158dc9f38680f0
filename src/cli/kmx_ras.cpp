#include "cli/kmx_ras.h"

#include <exception>
#include <iostream>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "common/debug_log.h"
#include "common/session.h"

using namespace norvik;

namespace {

// Runs the first command present (or prints the help when there is none)
// and turns the failures of the command into messages and exit codes.
// Failures of other kinds record exit code 1 and continue outward.
int Dispatch(const CommandLineOptions& table, const CommandContext& context,
             StartStopLogger& startStop) {
  try {
    const Command* command = FindCommand(context.options);
    if (!command) {
      PrintHelp(table.visible());
      return kExitSuccess;
    }
    return command->run(context);
  } catch (const TransportException& ex) {
    std::cout << ex.what() << std::endl;
    return GetTransportReturnCode(ex);
  } catch (const RepositoryException& ex) {
    std::cout << ex.what() << std::endl;
    return GetRepositoryReturnCode(ex);
  } catch (const ExTraceable& ex) {
    if (theDebugLog) theDebugLog->log(ex);
    std::cout << ex.what() << std::endl;
    return kExitFailure;
  } catch (...) {
    startStop.setExitCode(kExitFailure);
    throw;
  }
}

int Run(int argc, char* argv[]) {
  const CommandLineOptions table;
  const po::variables_map options = ParseCommandLine(table, argc, argv);
  if (options.empty() || IsGiven(options, "help")) {
    PrintHelp(table.visible());
    return kExitFailure;
  }
  // Created in this order and destroyed in the reverse one, so the finish
  // line is written while the debug log still exists.
  SessionLifetimeController session(PathOption(options, "session-path"));
  DebugLogLifetimeController debugLog(IsGiven(options, "verbose"),
                                      IsGiven(options, "debug"));
  StartStopLogger startStop("kmx-ras", argc, argv);
  const CommandContext context{options,
                               IsGiven(options, "use-ftp-passive-mode"),
                               IsGiven(options, "with-feedback")};
  const int code = Dispatch(table, context, startStop);
  startStop.setExitCode(code);
  return code;
}

}  // namespace

int KmxRasMain(int argc, char* argv[]) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& ex) {
    if (theDebugLog) theDebugLog->log(std::string(ex.what()));
    std::cout << "Error: " << ex.what() << std::endl;
  } catch (...) {
    if (theDebugLog) theDebugLog->log(std::string("Unknown error"));
    std::cout << "Unknown error" << std::endl;
  }
  return kExitFailure;
}
