// The debug log: one log4cpp category ("p.log") reached through the
// process-wide pointer theDebugLog. Every logging function does nothing while
// no debug log exists.
#pragma once

#include <boost/format.hpp>
#include <string>

#include "common/exceptions.h"
#include "common/status_exceptions.h"

namespace norvik {

class DebugLog {
 public:
  virtual ~DebugLog() = default;
  virtual void log(const std::string& text) = 0;
  virtual void log(const boost::format& text) = 0;
  virtual void log(const ExTraceable& ex) = 0;
  virtual bool isVerboseMode() const = 0;
  virtual bool isDebugMode() const = 0;
};

class Log4cppDebugLog : public DebugLog {
 public:
  Log4cppDebugLog(bool verbose, bool debug)
      : verbose_(verbose), debug_(debug) {}
  void log(const std::string& text) override;
  void log(const boost::format& text) override;
  void log(const ExTraceable& ex) override;
  bool isVerboseMode() const override { return verbose_; }
  bool isDebugMode() const override { return debug_; }

 private:
  bool verbose_;
  bool debug_;
};

extern DebugLog* theDebugLog;

// Configures log4cpp once per process from
// PRODUCT_ROOT_D/KMX/log4cpp.properties, with ${LOG_FILE_NAME} standing for
// the session's log file; drops appender "A2" unless debug is set. The
// process environment is the same afterwards as before.
void initializeLog4Cpp(bool debug);

// Creates theDebugLog for the lifetime of the object.
class DebugLogLifetimeController {
 public:
  DebugLogLifetimeController(bool verbose, bool debug);
  ~DebugLogLifetimeController();
  DebugLogLifetimeController(const DebugLogLifetimeController&) = delete;
  DebugLogLifetimeController& operator=(const DebugLogLifetimeController&) =
      delete;
};

// While an object of this class lives, LogStep and LogVerboseMsg write only
// in debug mode: walks over a storage use it so that the lines they would
// write for every entry of it appear with --debug alone. Errors and
// exceptions are written as always. Objects may nest.
class DebugOnlySteps {
 public:
  DebugOnlySteps();
  ~DebugOnlySteps();
  DebugOnlySteps(const DebugOnlySteps&) = delete;
  DebugOnlySteps& operator=(const DebugOnlySteps&) = delete;
};

void LogStep(const std::string& text);
void LogVerboseMsg(const std::string& text);
// Whether LogStep and LogVerboseMsg write their text now: a caller in a loop
// over many entries can skip building a text that would not be written.
bool StepsWritten();
void LogError(const std::string& text);
// Written only in debug mode.
void LogMsg(const std::string& text);
void LogMsg(const boost::format& text);
// Exceptions are always written, as their plain-text rendering.
void LogMsg(const ExTraceable& ex);
void LogMsg(const RepositoryException& ex);
void LogMsg(const TransportException& ex);
void LogMsg(const ImportException& ex);
void LogMsg(const CurlException& ex);

}  // namespace norvik
