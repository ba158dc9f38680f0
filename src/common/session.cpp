/*
 * Creates the session directory and its archives subdirectory, holds the process-wide session
 * object and logs the start and end of a run. SessionLifetimeController sets theSession for as
 * long as it lives. StartStopLogger writes its lines only when theDebugLog exists.
 */
#include "common/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/make_dir.h"
#include "common/panel_db.h"
#include "common/sh_quote.h"

namespace norvik {

SessionFiles* theSession = nullptr;

namespace {

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ensureDirectory(const std::string& path, const char* failure) {
  if (!isDirectory(path)) {
    make_dir(path, 0, get_user_id("zonadm"), 0750);
  }
  // The directory is checked again instead of trusting make_dir, so a file with that name, or any
  // failed creation, throws with the given text.
  if (!isDirectory(path)) throw KMX_EXC(UnableToCreateSession) % failure;
}

}  // namespace

SessionFiles::SessionFiles(const std::string& path) : path_(path) {
  ensureDirectory(path_, "Unable to create session directory");
  // Made after path_, which contains it.
  ensureDirectory(path_ + "/archives",
                  "Unable to create session archives directory");
}

SessionLifetimeController::SessionLifetimeController(const std::string& path) {
  theSession = new SessionFiles(path);
}

SessionLifetimeController::~SessionLifetimeController() {
  delete theSession;
  // Cleared so that later code sees no session.
  theSession = nullptr;
}

StartStopLogger::StartStopLogger(const std::string& name,
                                 const std::vector<std::string>& args)
    : name_(name), pid_(::getpid()) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    // An empty argument is written as '', because sh_quote leaves it empty and it would vanish
    // from the line.
    line += arg.empty() ? std::string("''") : sh_quote(arg);
  }
  if (theDebugLog) theDebugLog->log(name_ + " started : " + line);
}

StartStopLogger::~StartStopLogger() {
  // -1 means setExitCode was not called, or was called with -1.
  const std::string code = exitCode_ == -1
                               ? std::string(" (exit code is not reported)")
                               : "Exit code: " + std::to_string(exitCode_);
  if (theDebugLog) theDebugLog->log(name_ + " finished. " + code);
}

}  // namespace norvik
