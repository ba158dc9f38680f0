#include "common/debug_log.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/PropertyConfigurator.hh>
#include <sstream>
#include <stdexcept>

#include "common/panel_config.h"
#include "common/session.h"

namespace norvik {

DebugLog* theDebugLog = nullptr;

namespace {

bool log4cppInitialized = false;

log4cpp::Category& logger() {
  static log4cpp::Category& category = log4cpp::Category::getInstance("p.log");
  return category;
}

// An anonymous in-memory file holding text, closed with the object. log4cpp
// reads its configuration only from a named file: /proc/self/fd/N names it.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& text)
      : fd_(::memfd_create("kmx-log4cpp-properties", MFD_CLOEXEC)) {
    if (fd_ < 0) fail("memfd_create");
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("write");
      done += static_cast<size_t>(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  [[noreturn]] void fail(const char* call) {
    const int err = errno;
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error(std::string("unable to prepare the logging "
                                         "configuration: ") +
                             call + ": " + std::strerror(err));
  }
  int fd_;
};

// The value as a properties text that log4cpp reads back unchanged: "${"
// is written "${${}", which log4cpp turns back into "${". A value with a
// comment sign, a line break or leading white space cannot be written.
std::string LiteralLogValue(const std::string& value) {
  if (value.find_first_of("#\r\n") != std::string::npos ||
      (!value.empty() && std::isspace(static_cast<unsigned char>(value[0])))) {
    throw std::runtime_error(
        "the logging configuration cannot name the log file '" + value + "'");
  }
  std::string literal;
  for (size_t at = 0; at < value.size(); ++at) {
    if (value.compare(at, 2, "${") == 0) {
      literal += "${${}";
      ++at;
    } else {
      literal += value[at];
    }
  }
  return literal;
}

// Configures log4cpp from the properties file with the variables filled in.
// A file that cannot be read is handed to log4cpp as it is, so that its own
// error reports the problem.
void configureFromProperties(const std::string& path,
                             const std::map<std::string, std::string>& vars) {
  std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) {
    log4cpp::PropertyConfigurator::configure(path);
    return;
  }
  const MemoryFile expanded(SubstituteLogVariables(text.str(), vars));
  log4cpp::PropertyConfigurator::configure(expanded.path());
}

}  // namespace

std::string SubstituteLogVariables(
    const std::string& properties,
    const std::map<std::string, std::string>& variables) {
  std::string result = properties;
  for (const auto& variable : variables) {
    const std::string value = LiteralLogValue(variable.second);
    const std::string reference = "${" + variable.first + "}";
    for (size_t at = result.find(reference); at != std::string::npos;
         at = result.find(reference, at + value.size())) {
      result.replace(at, reference.size(), value);
    }
  }
  return result;
}

void initializeLog4Cpp(bool debug) {
  if (log4cppInitialized) return;
  const std::map<std::string, std::string> variables = {
      {"LOG_FILE_NAME", theSession ? theSession->getLogFileName()
                                   : std::string("migration.log")}};
  const std::string path =
      ReadConfigValue("PRODUCT_ROOT_D") + "/KMX" + "/log4cpp.properties";
  // The variables are filled into the text here rather than put into the
  // environment, where log4cpp would also find them: every child program
  // would inherit them, and a value the caller passed would be lost.
  configureFromProperties(path, variables);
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

void LogStep(const std::string& text) {
  if (theDebugLog) theDebugLog->log(text);
}

void LogVerboseMsg(const std::string& text) {
  if (theDebugLog) theDebugLog->log(text);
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
