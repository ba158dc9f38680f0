#include "common/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include "archive/sh_quote.h"
#include "archive/temp_files.h"
#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/panel_db.h"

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
  if (!isDirectory(path)) throw KMX_EXC(UnableToCreateSession) % failure;
}

}  // namespace

SessionFiles::SessionFiles(const std::string& path) : path_(path) {
  ensureDirectory(path_, "Unable to create session directory");
  ensureDirectory(path_ + "/archives",
                  "Unable to create session archives directory");
}

SessionLifetimeController::SessionLifetimeController(const std::string& path) {
  theSession = new SessionFiles(path);
}

SessionLifetimeController::~SessionLifetimeController() {
  delete theSession;
  theSession = nullptr;
}

namespace {

// A storage address "scheme://login:password@host/..." with the part of the
// login after its first colon (a password typed into the address) masked;
// the login runs up to the last "@". Other arguments are kept.
std::string MaskAddressPassword(const std::string& arg) {
  const std::string::size_type scheme = arg.find("://");
  const std::string::size_type at = arg.rfind('@');
  if (scheme == std::string::npos || at == std::string::npos || at < scheme) {
    return arg;
  }
  const std::string::size_type colon = arg.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return arg;
  return arg.substr(0, colon + 1) + "****" + arg.substr(at);
}

}  // namespace

StartStopLogger::StartStopLogger(const std::string& name, int argc,
                                 const char* const* argv)
    : name_(name), pid_(::getpid()) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    const std::string arg = MaskAddressPassword(argv[i]);
    line += arg.empty() ? std::string("''") : sh_quote(arg);
  }
  if (theDebugLog) theDebugLog->log(name_ + " started : " + line);
}

StartStopLogger::~StartStopLogger() {
  const std::string code = exitCode_ == -1
                               ? std::string(" (exit code is not reported)")
                               : "Exit code: " + std::to_string(exitCode_);
  if (theDebugLog) theDebugLog->log(name_ + " finished. " + code);
}

}  // namespace norvik
