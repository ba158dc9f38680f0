// A private file-system world for running the built kmx-ras (or any other
// program) as the panel would: the binary sees ROOT/etc-zon as /etc/zon and
// ROOT/var-zendor as /var/zendor (through run-sandboxed.sh, a private mount
// namespace), finds a "zonadm" system user, and reads a zon.conf whose
// DUMP_D, DUMP_TMP_D and PRODUCT_ROOT_D point into ROOT. Nothing of the
// machine's own /etc/zon, /var/zendor, /opt/zon or /var/lib/zon is read or
// written. Needs root.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kmxtest {

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int code = -1;    // exit code; 128 + signal number when killed
};

class Sandbox {
 public:
  // Creates ROOT under /tmp with etc-zon/zon.conf, etc-zon/.zon.shadow,
  // var-zendor/, a copy of the repository's product-root/, dumps/, tmp/ and
  // work/. Throws std::runtime_error when it cannot.
  Sandbox();
  // Removes ROOT (kept when the environment has KMX_KEEP_SANDBOX set).
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  // ROOT + "/" + relative.
  std::string path(const std::string& relative) const;
  std::string etcZonDir() const { return path("etc-zon"); }
  std::string varZendorDir() const { return path("var-zendor"); }
  std::string productRoot() const { return path("product-root"); }
  std::string dumpDir() const { return path("dumps"); }  // DUMP_D
  std::string tmpDir() const { return path("tmp"); }     // DUMP_TMP_D
  // The default working directory of a run, and so (with the default
  // --session-path ".") the session directory holding migration.log.
  std::string workDir() const { return path("work"); }

  // zon.conf: setConfigValue/removeConfigValue rewrite the file from the
  // current values; writeConfig replaces the file with the text as given.
  void setConfigValue(const std::string& name, const std::string& value);
  void removeConfigValue(const std::string& name);
  void writeConfig(const std::string& text) const;
  void writeShadow(const std::string& password) const;

  // Variables added to the environment of every later run (passwords,
  // MYSQL_UNIX_PORT, ...). The runs otherwise get only PATH.
  void setEnv(const std::string& name, const std::string& value);
  void unsetEnv(const std::string& name);
  // setConfigValue for each of config, setEnv for each of env (what a
  // storage server's clients need, FtpServer::ClientConfig and ClientEnv).
  void setClientSettings(const std::map<std::string, std::string>& config,
                         const std::map<std::string, std::string>& env) {
    for (const auto& value : config) setConfigValue(value.first, value.second);
    for (const auto& value : env) setEnv(value.first, value.second);
  }

  // Runs the built kmx-ras with the arguments in workDir() / in cwd.
  RunResult run(const std::vector<std::string>& args) const;
  RunResult runIn(const std::string& cwd,
                  const std::vector<std::string>& args) const;
  // Runs any program inside the sandbox. Throws std::runtime_error when the
  // sandbox cannot be set up. A run still going after timeLimit() seconds
  // is killed with its whole process group and fails the current test with
  // its command line; the result then has code 128 + SIGKILL.
  RunResult runProgram(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::string& cwd) const;

  // The time limit of every later run, in seconds (default 120).
  void setTimeLimit(int seconds) { timeLimitSeconds_ = seconds; }
  int timeLimit() const { return timeLimitSeconds_; }

  // workDir()/migration.log, "" when there is none.
  std::string readLog() const;

  // Whole content of a file, "" when it cannot be read.
  static std::string readFile(const std::string& path);
  // Creates or replaces the file; throws std::runtime_error on failure.
  static void writeFile(const std::string& path, const std::string& content);

 private:
  void rewriteConfig() const;

  std::string root_;
  std::map<std::string, std::string> config_;
  std::map<std::string, std::string> env_;
  mutable int runs_ = 0;
  int timeLimitSeconds_ = 120;
};

}  // namespace kmxtest
