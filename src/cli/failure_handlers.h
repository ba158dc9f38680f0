// The two layers of failure handling of kmx-ras: around the command of a
// run, and around the whole run. Messages go to standard output.
#pragma once

#include <functional>

#include "common/session.h"

namespace norvik {

// Runs the command body and returns its exit code. A TransportException or
// RepositoryException is printed and gives its status-specific code; any
// other ExTraceable is logged (when a debug log exists), printed and gives
// 1. Any other exception records exit code 1 in startStop and propagates.
int HandleCommandFailures(const std::function<int()>& body,
                          StartStopLogger& startStop);

// Runs the whole of a run and returns its exit code. A std::exception that
// escapes is printed as "Error: " + what(), anything else as
// "Unknown error"; both are logged when a debug log exists and give 1.
int HandleFatalFailures(const std::function<int()>& body);

}  // namespace norvik
