// The entry point of kmx-ras: parses the command line, runs one command and
// returns the process exit code. Results and error messages go to standard
// output.
#pragma once

#include <string>
#include <vector>

int KmxRasMain(int argc, char* argv[]);

namespace norvik {

// The command-line arguments as the start line logs them: a password typed
// into a storage address is masked (MaskAddressPasswords).
std::vector<std::string> LoggableArguments(int argc, const char* const* argv);

}  // namespace norvik
