/*
 * Builds a throwaway tree under /tmp holding a copy of product-root, a zon.conf generated from
 * config_, an empty shadow file and work, dump and tmp directories. Each run passes the sandbox
 * root, the working directory and the program to run-sandboxed.sh, forking a child that gets its
 * own process group, the environment from env_ and per-run output files. The parent waits under
 * timeLimitSeconds_, kills the group on timeout, then collects output and exit code. Config
 * setters rewrite zon.conf at once; environment changes apply to later runs. The destructor
 * deletes the tree unless KMX_KEEP_SANDBOX is set.
 */
#include "support/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_files.h"

namespace fs = boost::filesystem;

namespace kmxtest {

namespace {

const char kScript[] = KMX_SOURCE_DIR "/tests/support/run-sandboxed.sh";
// Exit code of a child whose setup or exec failed, and of the script when it reports its own
// error.
const int kSandboxFailure = 99;

// Reads errno when called, so it must follow the failing call directly.
std::runtime_error Failure(const std::string& what) {
  return std::runtime_error("sandbox: " + what + ": " + std::strerror(errno));
}

// The pointers point into the strings themselves, which must stay unchanged until execve; the null
// entry ends the array.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(&s[0]);
  result.push_back(nullptr);
  return result;
}

// Child side of a run: standard output and error go to the files, standard
// input is /dev/null. Never returns.
void ExecChild(std::vector<std::string>& argv, std::vector<std::string>& env,
               const std::string& outFile, const std::string& errFile) {
  // A group of its own, so that a run over its time limit can be killed
  // with everything it started.
  ::setpgid(0, 0);
  // Any failure to open or redirect exits with kSandboxFailure before the program starts.
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      ::dup2(err, 2) < 0) {
    ::_exit(kSandboxFailure);
  }
  std::vector<char*> args = CStrings(argv);
  std::vector<char*> vars = CStrings(env);
  ::execve(args[0], args.data(), vars.data());
  ::_exit(kSandboxFailure);
}

// Arguments holding spaces, tabs or quotes are wrapped in single quotes, so {"a b", "c"} gives "'a
// b' c".
std::string CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    line += arg.find_first_of(" \t'\"") == std::string::npos ? arg
                                                             : "'" + arg + "'";
  }
  return line;
}

// Waits for the child; after limitSeconds kills its process group and
// returns false.
bool WaitWithin(pid_t pid, int limitSeconds, int* status) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  // The pause doubles from 1 ms (1, 2, 4 … 32) and then stays at 50 ms, so short runs are noticed
  // quickly.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) throw Failure("waitpid");
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  ::kill(-pid, SIGKILL);
  // After SIGKILL to the whole group the child is reaped, so status holds the kill signal.
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

}  // namespace

Sandbox::Sandbox() {
  char templ[] = "/tmp/kmx-sandbox-XXXXXX";
  if (!::mkdtemp(templ)) throw Failure("cannot create a directory in /tmp");
  root_ = templ;
  ::chmod(root_.c_str(), 0755);
  for (const char* dir : {"etc-zon", "var-zendor", "dumps", "tmp", "work"}) {
    fs::create_directories(path(dir));
  }
  // mkdtemp made the root new and empty, so this copy starts from a clean product-root.
  fs::copy(fs::path(KMX_SOURCE_DIR) / "product-root", productRoot(),
           fs::copy_options::recursive);
  config_ = {{"DUMP_D", dumpDir()},
             {"DUMP_TMP_D", tmpDir()},
             {"PRODUCT_ROOT_D", productRoot()}};
  rewriteConfig();
  // An empty password writes an empty shadow file.
  writeShadow("");
  const char* pathVar = std::getenv("PATH");
  // PATH is the only variable a child starts with; anything else must come from setEnv().
  env_["PATH"] = pathVar ? pathVar : "/usr/sbin:/usr/bin:/sbin:/bin";
}

Sandbox::~Sandbox() {
  if (std::getenv("KMX_KEEP_SANDBOX")) return;
  boost::system::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string Sandbox::path(const std::string& relative) const {
  return root_ + "/" + relative;
}

void Sandbox::setConfigValue(const std::string& name,
                             const std::string& value) {
  config_[name] = value;
  rewriteConfig();
}

void Sandbox::removeConfigValue(const std::string& name) {
  config_.erase(name);
  rewriteConfig();
}

// The whole file is regenerated from config_, so text written with writeConfig() is lost at the
// next setConfigValue() or removeConfigValue().
void Sandbox::rewriteConfig() const {
  std::string text = "# zon.conf of a test sandbox\n";
  for (const auto& entry : config_) {
    text += entry.first + " " + entry.second + "\n";
  }
  writeConfig(text);
}

void Sandbox::writeConfig(const std::string& text) const {
  writeFile(etcZonDir() + "/zon.conf", text);
}

void Sandbox::writeShadow(const std::string& password) const {
  const std::string file = etcZonDir() + "/.zon.shadow";
  writeFile(file, password.empty() ? "" : password + "\n");
  ::chmod(file.c_str(), 0600);
}

void Sandbox::setEnv(const std::string& name, const std::string& value) {
  env_[name] = value;
}

void Sandbox::unsetEnv(const std::string& name) { env_.erase(name); }

RunResult Sandbox::run(const std::vector<std::string>& args) const {
  return runIn(workDir(), args);
}

RunResult Sandbox::runIn(const std::string& cwd,
                         const std::vector<std::string>& args) const {
  return runProgram(KMX_BINARY, args, cwd);
}

RunResult Sandbox::runProgram(const std::string& program,
                              const std::vector<std::string>& args,
                              const std::string& cwd) const {
  std::vector<std::string> argv = {"/bin/sh", kScript, root_, cwd, program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (const auto& entry : env_)
    env.push_back(entry.first + "=" + entry.second);
  // The counter makes each run's file names unique within this sandbox, for example ".run-3.out".
  const std::string stem = path(".run-" + std::to_string(++runs_));
  const std::string outFile = stem + ".out", errFile = stem + ".err";

  const pid_t pid = ::fork();
  if (pid < 0) throw Failure("fork");
  if (pid == 0) ExecChild(argv, env, outFile, errFile);
  ::setpgid(pid, pid);  // either side may get there first
  int status = 0;
  // On timeout the test is marked failed but output is still collected; a SIGKILL gives code 128 +
  // 9 = 137.
  if (!WaitWithin(pid, timeLimitSeconds_, &status)) {
    ADD_FAILURE() << "killed after " << timeLimitSeconds_
                  << " s: " << CommandLine(argv);
  }
  RunResult result;
  result.out = readFile(outFile);
  result.err = readFile(errFile);
  // A signal death is reported as 128 plus the signal number, as a shell would.
  result.code =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fs::remove(outFile);
  fs::remove(errFile);
  // Exit 99 with stderr starting "run-sandboxed:" is a failure of the script, thrown; a program
  // that itself exits 99 is returned as a normal result.
  if (result.code == kSandboxFailure &&
      result.err.compare(0, 14, "run-sandboxed:") == 0) {
    throw std::runtime_error(result.err);
  }
  return result;
}

// The migration log is read from the default working directory, not from a directory passed to
// runIn().
std::string Sandbox::readLog() const {
  return readFile(workDir() + "/migration.log");
}

std::string Sandbox::readFile(const std::string& path) {
  return ReadFile(path);
}

void Sandbox::writeFile(const std::string& path, const std::string& content) {
  WriteFile(path, content);
}

}  // namespace kmxtest
