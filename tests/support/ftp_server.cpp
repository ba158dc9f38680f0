/*
 * Runs real FTP server processes on loopback for the tests. Start makes a temporary work directory
 * with a home and, for TLS, a self-signed certificate. It then calls the subclass's Launch, which
 * starts the process through Spawn (own process group, output to a log) and waits with
 * WaitForPort. Stop ends the process group and deletes the work directory, while Kill leaves the
 * files so that Restart can launch again on the same home. SharedFtpServer keeps one lazily
 * started server per kind in a static map, and RequireSharedFtpServer turns start failures and
 * known faults into gtest skips or failures.
 */
#include "support/ftp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ftp_known_faults.h"
#include "support/sftp_server.h"
#include "support/test_files.h"
#include "transport/ftp_tls.h"

namespace fs = boost::filesystem;

namespace kmxtest {

namespace {

// Each wait gets this limit separately: a pyftpdlib start can spend up to 20 s waiting for its
// port line and another 20 s in WaitForPort.
constexpr int kStartTimeoutMs = 20000;

// A plain blocking connect to loopback: true as soon as anything accepts on the port, not
// necessarily our child; a refused connection fails at once.
bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Binding port 0 lets the kernel choose a port, which getsockname reads back. The socket is closed
// before returning, so another process can take the port before the server binds it. Any failure
// gives 0.
int FindFreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

FtpServer::FtpServer(const std::string& user, const std::string& password)
    : user_(user), password_(password) {}

FtpServer::~FtpServer() { Stop(); }

// Stop comes first, so calling Start again discards the previous process and work directory. Then
// the steps run in order: work directory, home, certificate, Launch.
bool FtpServer::Start(std::string* reason) {
  Stop();
  // Reset so that the flag from an earlier failed Start does not carry over.
  missingHere_ = false;
  // mkdtemp overwrites the XXXXXX in this buffer, so templ then holds the created path.
  char templ[] = "/tmp/kmx-ftp-XXXXXX";
  if (!::mkdtemp(templ)) {
    *reason = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  workDir_ = templ;
  // The server may switch to the user; it must reach the home below.
  ::chmod(workDir_.c_str(), 0755);
  home_ = workDir_ + "/home";
  logPath_ = workDir_ + "/server.log";
  if (::mkdir(home_.c_str(), 0755) != 0) {
    *reason = std::string("mkdir home: ") + std::strerror(errno);
    return false;
  }
  // A certificate failure counts as the machine's lack only when /usr/bin/openssl is not
  // executable; any other cause is reported as a real failure.
  if (tls_ != FtpTls::kNone &&
      !MakeSelfSignedCertificate(workDir_, "server", &certificate_, reason)) {
    missingHere_ = ::access("/usr/bin/openssl", X_OK) != 0;
    Stop();
    return false;
  }
  if (!Launch(reason)) {
    Stop();
    return false;
  }
  return true;
}

namespace {

// The processes below pid, read from /proc.
std::vector<pid_t> Descendants(pid_t pid) {
  // Maps every parent pid to its children, using each numeric /proc entry. A process that exits
  // between the listing and the read of its stat fails getline and is skipped.
  std::map<pid_t, std::vector<pid_t>> children;
  boost::system::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path().string() + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const std::string::size_type close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid) children[ppid].push_back(std::stoi(name));
  }
  std::vector<pid_t> found;
  // Depth-first walk over the map. The result holds every descendant but not pid itself, in no
  // particular order.
  std::vector<pid_t> pending = {pid};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    for (pid_t child : children[parent]) {
      found.push_back(child);
      pending.push_back(child);
    }
  }
  return found;
}

}  // namespace

// Sends SIGTERM to the group, then polls up to 100 × 50 ms = 5 s for the exit. If the server has
// not exited, it sends SIGKILL and does a blocking wait. On an object that never started, this
// only clears the port.
void FtpServer::Stop() {
  if (pid_ > 0) {
    // The server leads its own process group (sessions of vsftpd included).
    if (::kill(-pid_, SIGTERM) != 0) ::kill(pid_, SIGTERM);
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 100 && !reaped; ++i) {
      reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!reaped) {
      if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    } else {
      ::kill(-pid_, SIGKILL);  // leftover session processes, if any
    }
    // Marks the object as not running only after the child has been reaped, so no zombie stays
    // behind.
    pid_ = -1;
  }
  if (!workDir_.empty()) {
    boost::system::error_code ec;
    fs::remove_all(workDir_, ec);
    workDir_.clear();
  }
  port_ = 0;
}

// Descendants are collected before the kill, because once the server dies its orphaned children
// are reparented and no longer show up below pid_. The work directory stays for Restart.
void FtpServer::Kill() {
  if (pid_ <= 0) return;
  // Session processes may leave the server's process group (vsftpd's do):
  // they go too, found as its descendants.
  const std::vector<pid_t> sessions = Descendants(pid_);
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  for (pid_t session : sessions) ::kill(session, SIGKILL);
  int status = 0;
  // Retries only on EINTR; any other waitpid error ends the wait.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// Needs a server that was killed but not stopped: pid_ <= 0 and the work directory still present.
// Launch reuses home_, the log path and the certificate, and the new output is appended to the
// same log.
bool FtpServer::Restart(std::string* reason) {
  if (running() || workDir_.empty()) {
    *reason = "the server is running or was never started";
    return false;
  }
  return Launch(reason);
}

std::string FtpServer::Url(const std::string& path) const {
  return Address("", path);
}

std::string FtpServer::Address(const std::string& login,
                               const std::string& path) const {
  std::string url = Scheme() + "://";
  if (!login.empty()) url += login + "@";
  url += "127.0.0.1:" + std::to_string(port_);
  if (!path.empty()) url += "/" + path;
  return url;
}

std::string FtpServer::Scheme() const {
  return tls_ == FtpTls::kNone ? "ftp" : "ftps";
}

// Explicit TLS gives only the CA file; implicit TLS also adds the mode.
std::map<std::string, std::string> FtpServer::ClientConfig() const {
  std::map<std::string, std::string> config;
  if (tls_ == FtpTls::kNone) return config;
  config["FTPS_CA_FILE"] = certificate_.certFile;
  if (tls_ == FtpTls::kImplicit) config["FTPS_TLS_MODE"] = "implicit";
  return config;
}

// std::map iterates in key order, so FTPS_CA_FILE comes before FTPS_TLS_MODE.
std::string FtpServer::ClientConfigText() const {
  std::string text;
  for (const auto& value : ClientConfig()) {
    text += value.first + " " + value.second + "\n";
  }
  return text;
}

std::string FtpServer::LogText() const { return ReadFile(logPath_); }

// The log is opened with O_APPEND, so output from a Restart adds to what the first run wrote. It
// returns -1 when the log cannot be opened or fork fails.
pid_t FtpServer::Spawn(const char* const argv[], int stdoutFd,
                       const char* const* env) {
  int logFd =
      ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) return -1;
  pid_t pid = ::fork();
  // Both the child (setpgid(0,0)) and the parent call setpgid. This way the group exists whichever
  // one runs first, and a kill on -pid right after Spawn reaches it.
  if (pid == 0) {
    ::setpgid(0, 0);
    // The server must not outlive a test program that dies abruptly.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // dup2 clears close-on-exec on the new descriptors, so stdout and stderr survive the exec
    // while the O_CLOEXEC originals are closed.
    int nullFd = ::open("/dev/null", O_RDONLY);
    ::dup2(nullFd, STDIN_FILENO);
    ::dup2(stdoutFd >= 0 ? stdoutFd : logFd, STDOUT_FILENO);
    ::dup2(logFd, STDERR_FILENO);
    // If exec fails, the child exits with 127, which WaitForPort then reports as an exit at start,
    // together with the log.
    if (env) {
      ::execve(argv[0], const_cast<char* const*>(argv),
               const_cast<char* const*>(env));
    } else {
      ::execv(argv[0], const_cast<char* const*>(argv));
    }
    ::_exit(127);
  }
  if (pid > 0) ::setpgid(pid, pid);
  ::close(logFd);
  return pid;
}

// Checks for the child's exit before each connect attempt, so a dead server is reported at once
// with its log instead of waiting out the full limit.
bool FtpServer::WaitForPort(std::string* reason) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(kStartTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *reason = Name() + " exited at start: " + LogText();
      return false;
    }
    if (CanConnect(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *reason = Name() + " did not start listening: " + LogText();
  return false;
}

// ---------------------------------------------------------------- pyftpdlib

PyFtpServer::PyFtpServer(Variant variant, const std::string& user,
                         const std::string& password)
    : FtpServer(user, password), variant_(variant) {}

std::string PyFtpServer::Name() const {
  switch (variant_) {
    case kWindowsListing:
      return "pyftpdlib (Windows listing)";
    case kForeignNames:
      return "pyftpdlib (foreign names)";
    case kHiddenDots:
      return "pyftpdlib (dot files hidden)";
    default:
      return "pyftpdlib";
  }
}

// The argv pointers point into local strings that live until Launch returns. This is long enough,
// because fork copies them into the child before Spawn returns.
bool PyFtpServer::Launch(std::string* reason) {
  const std::string script =
      std::string(KMX_SOURCE_DIR) + "/tests/support/ftp_server.py";
  const std::string listing = variant_ == kWindowsListing ? "windows" : "unix";
  std::vector<const char*> argv = {
      "/usr/bin/python3", script.c_str(), "--home",     home_.c_str(),
      "--user",           user().c_str(), "--password", password().c_str(),
      "--listing",        listing.c_str()};
  if (variant_ == kForeignNames) argv.push_back("--foreign-names");
  if (variant_ == kHiddenDots) argv.push_back("--hide-dot-files");
  // Built even when unused, so that the c_str() pointers pushed below stay valid.
  const std::string throttle = std::to_string(throttle_);
  const std::string abortAfter = std::to_string(abortUploadsAfter_);
  if (throttle_ > 0) {
    argv.push_back("--throttle");
    argv.push_back(throttle.c_str());
  }
  if (abortUploadsAfter_ > 0) {
    argv.push_back("--abort-uploads-after");
    argv.push_back(abortAfter.c_str());
  }
  if (!listReply_.empty()) {
    argv.push_back("--list-reply");
    argv.push_back(listReply_.c_str());
  }
  if (endlessList_) argv.push_back("--endless-list");
  if (brokenMlsd_) argv.push_back("--broken-mlsd");
  argv.push_back(nullptr);
  // The parent closes the write end after Spawn. A read then returns 0 once the child closes its
  // stdout or dies, and the loop ends early.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *reason = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  pid_ = Spawn(argv.data(), fds[1]);
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    *reason = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  // The script announces the port it bound as its first output line.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(kStartTimeoutMs);
  // Reads until a newline arrives or the time runs out, polling in 200 ms steps; an end of file or
  // read error stops the loop.
  while (line.find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fds[0], POLLIN, 0};
    if (::poll(&pfd, 1, 200) <= 0) continue;
    char buffer[64];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // For "PORT 40123\n", atoi reads from offset 5 and stops at the newline, giving 40123. Any other
  // first output, including none, fails here.
  if (line.compare(0, 5, "PORT ") != 0) {
    *reason = "pyftpdlib did not report its port: " + LogText();
    return false;
  }
  port_ = std::atoi(line.c_str() + 5);
  // On failure pid_ can still name a live child; Start's Stop then ends it.
  return port_ > 0 && WaitForPort(reason);
}

namespace {

// Sets the TLS mode before Start, which is when the certificate is made.
std::unique_ptr<FtpServer> WithTls(std::unique_ptr<FtpServer> server,
                                   FtpTls tls) {
  server->SetTls(tls);
  return server;
}

}  // namespace

// An enum value without a case here gives nullptr.
std::unique_ptr<FtpServer> MakeFtpServer(FtpServerKind kind) {
  switch (kind) {
    case FtpServerKind::kPyUnix:
      return std::make_unique<PyFtpServer>(PyFtpServer::kUnixListing);
    case FtpServerKind::kPyWindows:
      return std::make_unique<PyFtpServer>(PyFtpServer::kWindowsListing);
    case FtpServerKind::kPyForeignNames:
      return std::make_unique<PyFtpServer>(PyFtpServer::kForeignNames);
    case FtpServerKind::kPyHiddenDots:
      return std::make_unique<PyFtpServer>(PyFtpServer::kHiddenDots);
    case FtpServerKind::kVsftpd:
      return std::make_unique<VsFtpServer>(false);
    case FtpServerKind::kVsftpdDots:
      return std::make_unique<VsFtpServer>(true);
    case FtpServerKind::kProftpd:
      return std::make_unique<ProFtpServer>(false);
    case FtpServerKind::kProftpdDots:
      return std::make_unique<ProFtpServer>(true);
    case FtpServerKind::kPureFtpd:
      return std::make_unique<PureFtpServer>(false);
    case FtpServerKind::kPureFtpdDots:
      return std::make_unique<PureFtpServer>(true);
    case FtpServerKind::kSftp:
      return std::make_unique<SftpServer>(SftpServer::kPasswordLogin);
    case FtpServerKind::kSftpKey:
      return std::make_unique<SftpServer>(SftpServer::kKeyLogin);
    case FtpServerKind::kVsftpdTls:
      return WithTls(std::make_unique<VsFtpServer>(false), FtpTls::kExplicit);
    case FtpServerKind::kVsftpdImplicitTls:
      return WithTls(std::make_unique<VsFtpServer>(false), FtpTls::kImplicit);
    case FtpServerKind::kProftpdTls:
      return WithTls(std::make_unique<ProFtpServer>(false), FtpTls::kExplicit);
    case FtpServerKind::kPureFtpdTls:
      return WithTls(std::make_unique<PureFtpServer>(false), FtpTls::kExplicit);
  }
  return nullptr;
}

// The static map lives until the program ends. Its destruction destroys the servers, whose
// destructors call Stop. A failed start is cached: the kind is never retried, and each later call
// gets the same reason.
FtpServer* SharedFtpServer(FtpServerKind kind, std::string* reason,
                           bool* missingHere) {
  struct Slot {
    std::unique_ptr<FtpServer> server;
    std::string failure;
    bool missing = false;
  };
  static std::map<FtpServerKind, Slot> servers;
  auto found = servers.find(kind);
  if (found == servers.end()) {
    Slot& slot = servers[kind];
    slot.server = MakeFtpServer(kind);
    if (!slot.server->Start(&slot.failure)) {
      slot.missing = slot.server->missingHere();
      slot.server.reset();
    }
    found = servers.find(kind);
  }
  // The outputs are written only on failure; on success the caller's values are left untouched.
  if (!found->second.server) {
    *reason = found->second.failure;
    *missingHere = found->second.missing;
  }
  return found->second.server.get();
}

namespace {

// GTEST_SKIP and FAIL return only from this helper. The caller must stop on its own, which is why
// RequireSharedFtpServer returns null.
void ReportUnavailable(const std::string& reason, bool missingHere) {
  if (missingHere) GTEST_SKIP() << reason;
  FAIL() << "FTP server did not start: " << reason;
}

}  // namespace

FtpServer* RequireSharedFtpServer(FtpServerKind kind) {
  std::string reason;
  bool missing = false;
  FtpServer* server = SharedFtpServer(kind, &reason, &missing);
  if (!server) ReportUnavailable(reason, missing);
  // Known faults are checked only for a server that did start.
  if (server && SkipKnownFtpFault(kind)) return nullptr;
  return server;
}

std::ostream& operator<<(std::ostream& os, const FtpServerCase& c) {
  return os << c.name;
}

namespace {

using NamedKind = std::pair<const char*, FtpServerKind>;

// Each kind in passive and in active mode. The names outlive every test:
// they are kept for the whole program.
std::vector<FtpServerCase> BothModes(const std::vector<NamedKind>& kinds) {
  // A deque keeps its existing elements in place on push_back, so the c_str() pointers handed out
  // earlier stay valid. Each call adds names that are never freed.
  static std::deque<std::string> names;
  std::vector<FtpServerCase> cases;
  for (const NamedKind& kind : kinds) {
    // For {"Vsftpd", kVsftpd}, this gives "VsftpdPassive" (passive true), then "VsftpdActive".
    for (bool passive : {true, false}) {
      names.push_back(std::string(kind.first) +
                      (passive ? "Passive" : "Active"));
      cases.push_back({names.back().c_str(), kind.second, passive});
    }
  }
  return cases;
}

}  // namespace

std::vector<FtpServerCase> TlsFtpServerCases() {
  // Built once per program, so LibcurlDoesActiveFtps is asked only once. The filter keeps the
  // passive cases in their original order.
  static const std::vector<FtpServerCase> cases = [] {
    std::vector<FtpServerCase> both = BothModes({
        {"VsftpdTls", FtpServerKind::kVsftpdTls},
        {"VsftpdImplicitTls", FtpServerKind::kVsftpdImplicitTls},
        {"ProftpdTls", FtpServerKind::kProftpdTls},
        {"PureFtpdTls", FtpServerKind::kPureFtpdTls},
    });
    if (norvik::LibcurlDoesActiveFtps()) return both;
    // This libcurl cannot protect active data connections; the tool
    // refuses active mode over TLS (tested on its own).
    std::vector<FtpServerCase> passive;
    for (const FtpServerCase& c : both) {
      if (c.passive) passive.push_back(c);
    }
    return passive;
  }();
  return cases;
}

// Eight kinds times two modes gives 16 cases. The Windows and foreign-name pyftpdlib kinds, SFTP
// and the TLS kinds are left out.
std::vector<FtpServerCase> AllFtpServerCases() {
  static const std::vector<FtpServerCase> cases = BothModes({
      {"Pyftpdlib", FtpServerKind::kPyUnix},
      {"PyftpdlibHiddenDots", FtpServerKind::kPyHiddenDots},
      {"Vsftpd", FtpServerKind::kVsftpd},
      {"VsftpdDots", FtpServerKind::kVsftpdDots},
      {"Proftpd", FtpServerKind::kProftpd},
      {"ProftpdDots", FtpServerKind::kProftpdDots},
      {"PureFtpd", FtpServerKind::kPureFtpd},
      {"PureFtpdDots", FtpServerKind::kPureFtpdDots},
  });
  return cases;
}

std::vector<FtpServerCase> SftpServerCases() {
  return {{"SftpPassword", FtpServerKind::kSftp, true},
          {"SftpKey", FtpServerKind::kSftpKey, true}};
}

// gtest uses the name as the test's parameter suffix.
std::string FtpServerCaseName(
    const ::testing::TestParamInfo<FtpServerCase>& info) {
  return info.param.name;
}

}  // namespace kmxtest
