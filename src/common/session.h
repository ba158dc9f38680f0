// The session directory (log file and "archives") and the start/stop record.
#pragma once

#include <string>
#include <vector>

namespace norvik {

class SessionFiles {
 public:
  // Creates the directory and its "archives" sub-directory when missing;
  // throws Exc<&UnableToCreateSession> when either cannot be made.
  explicit SessionFiles(const std::string& path);
  const std::string& path() const { return path_; }
  std::string getLogFileName() const { return path_ + "/migration.log"; }

 private:
  std::string path_;
};

extern SessionFiles* theSession;

class SessionLifetimeController {
 public:
  explicit SessionLifetimeController(const std::string& path);
  ~SessionLifetimeController();
  SessionLifetimeController(const SessionLifetimeController&) = delete;
  SessionLifetimeController& operator=(const SessionLifetimeController&) =
      delete;
};

// Logs "<name> started : <args>" now, each argument quoted for the shell,
// and "<name> finished. ..." when destroyed. The caller hands over the
// arguments as they may be logged (no password in them).
class StartStopLogger {
 public:
  StartStopLogger(const std::string& name,
                  const std::vector<std::string>& args);
  ~StartStopLogger();
  StartStopLogger(const StartStopLogger&) = delete;
  StartStopLogger& operator=(const StartStopLogger&) = delete;
  void setExitCode(int code) { exitCode_ = code; }

 private:
  std::string name_;
  int pid_;
  int exitCode_ = -1;
};

}  // namespace norvik
