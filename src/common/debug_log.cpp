#include "common/debug_log.h"

#include <cstdlib>
#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/PropertyConfigurator.hh>

#include "common/panel_config.h"
#include "common/session.h"

namespace norvik {

DebugLog* theDebugLog = nullptr;

namespace {

bool log4cppInitialized = false;
// Live DebugOnlySteps objects.
int debugOnlySteps = 0;

log4cpp::Category& logger() {
  static log4cpp::Category& category = log4cpp::Category::getInstance("p.log");
  return category;
}

// Gives an environment variable a value for the lifetime of the object and
// then puts back what the process had: the value or its absence.
class ScopedEnvVariable {
 public:
  ScopedEnvVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      hadValue_ = true;
      oldValue_ = old;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvVariable() {
    if (hadValue_) {
      ::setenv(name_, oldValue_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvVariable(const ScopedEnvVariable&) = delete;
  ScopedEnvVariable& operator=(const ScopedEnvVariable&) = delete;

 private:
  const char* name_;
  bool hadValue_ = false;
  std::string oldValue_;
};

}  // namespace

void initializeLog4Cpp(bool debug) {
  if (log4cppInitialized) return;
  const std::string logFileName =
      theSession ? theSession->getLogFileName() : std::string("migration.log");
  const std::string path =
      ReadConfigValue("PRODUCT_ROOT_D") + "/KMX" + "/log4cpp.properties";
  {
    // log4cpp fills in ${LOG_FILE_NAME} from the environment while it reads
    // the file (after cutting comments, and without reading the value again
    // for references). The variable holds the session's log file only for
    // that read: child programs inherit the environment the tool was given.
    ScopedEnvVariable logFile("LOG_FILE_NAME", logFileName);
    log4cpp::PropertyConfigurator::configure(path);
  }
  if (!debug) {
    log4cpp::Category& root = log4cpp::Category::getRoot();
    if (log4cpp::Appender* a2 = root.getAppender("A2")) root.removeAppender(a2);
  }
  log4cppInitialized = true;
}

void Log4cppDebugLog::log(const std::string& text) {
  logger().log(log4cpp::Priority::INFO, text);
}

void Log4cppDebugLog::log(const boost::format& text) { log(text.str()); }

void Log4cppDebugLog::log(const ExTraceable& ex) {
  log(formatPlainTextMessage(ex));
}

DebugLogLifetimeController::DebugLogLifetimeController(bool verbose,
                                                       bool debug) {
  initializeLog4Cpp(debug);
  theDebugLog = new Log4cppDebugLog(verbose && !debug, debug);
}

DebugLogLifetimeController::~DebugLogLifetimeController() {
  delete theDebugLog;
  theDebugLog = nullptr;
}

bool StepsWritten() {
  return theDebugLog && (debugOnlySteps == 0 || theDebugLog->isDebugMode());
}

DebugOnlySteps::DebugOnlySteps() { ++debugOnlySteps; }

DebugOnlySteps::~DebugOnlySteps() { --debugOnlySteps; }

void LogStep(const std::string& text) {
  if (StepsWritten()) theDebugLog->log(text);
}

void LogVerboseMsg(const std::string& text) {
  if (StepsWritten()) theDebugLog->log(text);
}

void LogError(const std::string& text) {
  if (theDebugLog) theDebugLog->log(text);
}

void LogMsg(const std::string& text) {
  if (theDebugLog && theDebugLog->isDebugMode()) theDebugLog->log(text);
}

void LogMsg(const boost::format& text) {
  if (theDebugLog && theDebugLog->isDebugMode()) theDebugLog->log(text);
}

void LogMsg(const ExTraceable& ex) {
  if (theDebugLog) theDebugLog->log(ex);
}

void LogMsg(const RepositoryException& ex) { LogMsg(ex.LoggablePart()); }
void LogMsg(const TransportException& ex) { LogMsg(ex.LoggablePart()); }
void LogMsg(const ImportException& ex) { LogMsg(ex.LoggablePart()); }
void LogMsg(const CurlException& ex) { LogMsg(ex.LoggablePart()); }

}  // namespace norvik
