#include "cli/failure_handlers.h"

#include <exception>
#include <iostream>
#include <string>

#include "cli/exit_codes.h"
#include "common/debug_log.h"
#include "common/status_exceptions.h"

namespace norvik {

int HandleCommandFailures(const std::function<int()>& body,
                          StartStopLogger& startStop) {
  try {
    return body();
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

int HandleFatalFailures(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& ex) {
    if (theDebugLog) theDebugLog->log(std::string(ex.what()));
    std::cout << "Error: " << ex.what() << std::endl;
  } catch (...) {
    if (theDebugLog) theDebugLog->log(std::string("Unknown error"));
    std::cout << "Unknown error" << std::endl;
  }
  return kExitFailure;
}

}  // namespace norvik
