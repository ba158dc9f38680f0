#include "cli/kmx_ras.h"

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/failure_handlers.h"
#include "cli/options.h"
#include "common/debug_log.h"
#include "common/session.h"
#include "transport/storage_address.h"

using namespace norvik;

namespace {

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
  StartStopLogger startStop("kmx-ras", LoggableArguments(argc, argv));
  const CommandContext context{options,
                               IsGiven(options, "use-ftp-passive-mode"),
                               IsGiven(options, "with-feedback")};
  const int code = HandleCommandFailures(
      [&] {
        const Command* command = FindCommand(options);
        if (!command) {
          PrintHelp(table.visible());
          return static_cast<int>(kExitSuccess);
        }
        return command->run(context);
      },
      startStop);
  startStop.setExitCode(code);
  return code;
}

}  // namespace

int KmxRasMain(int argc, char* argv[]) {
  return HandleFatalFailures([&] { return Run(argc, argv); });
}

namespace norvik {

std::vector<std::string> LoggableArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(MaskAddressPasswords(argv[i]));
  return args;
}

}  // namespace norvik
