#include "support/ftp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/test_files.h"

namespace fs = boost::filesystem;

namespace kmxtest {

namespace {

constexpr int kStartTimeoutMs = 20000;

bool WriteWholeFile(const std::string& path, const std::string& text,
                    mode_t mode, std::string* reason) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out || ::chmod(path.c_str(), mode) != 0) {
    *reason = "cannot write " + path;
    return false;
  }
  return true;
}

// Runs argv and returns its standard output; false when it fails.
bool RunCapture(const char* const argv[], std::string* output) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  char buffer[512];
  ssize_t n;
  output->clear();
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    output->append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string TrimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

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

bool FtpServer::Start(std::string* reason) {
  Stop();
  missingHere_ = false;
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
  if (!Launch(reason)) {
    Stop();
    return false;
  }
  return true;
}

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
    pid_ = -1;
  }
  if (!workDir_.empty()) {
    boost::system::error_code ec;
    fs::remove_all(workDir_, ec);
    workDir_.clear();
  }
  port_ = 0;
}

void FtpServer::Kill() {
  if (pid_ <= 0) return;
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string FtpServer::Url(const std::string& path) const {
  std::string url = "ftp://127.0.0.1:" + std::to_string(port_);
  if (!path.empty()) url += "/" + path;
  return url;
}

std::string FtpServer::LogText() const { return ReadFile(logPath_); }

pid_t FtpServer::Spawn(const char* const argv[], int stdoutFd) {
  int logFd =
      ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // The server must not outlive a test program that dies abruptly.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int nullFd = ::open("/dev/null", O_RDONLY);
    ::dup2(nullFd, STDIN_FILENO);
    ::dup2(stdoutFd >= 0 ? stdoutFd : logFd, STDOUT_FILENO);
    ::dup2(logFd, STDERR_FILENO);
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  if (pid > 0) ::setpgid(pid, pid);
  ::close(logFd);
  return pid;
}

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
    default:
      return "pyftpdlib";
  }
}

bool PyFtpServer::Launch(std::string* reason) {
  const std::string script =
      std::string(KMX_SOURCE_DIR) + "/tests/support/ftp_server.py";
  const std::string listing = variant_ == kWindowsListing ? "windows" : "unix";
  std::vector<const char*> argv = {
      "/usr/bin/python3", script.c_str(), "--home",     home_.c_str(),
      "--user",           user().c_str(), "--password", password().c_str(),
      "--listing",        listing.c_str()};
  if (variant_ == kForeignNames) argv.push_back("--foreign-names");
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
  argv.push_back(nullptr);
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
  if (line.compare(0, 5, "PORT ") != 0) {
    *reason = "pyftpdlib did not report its port: " + LogText();
    return false;
  }
  port_ = std::atoi(line.c_str() + 5);
  return port_ > 0 && WaitForPort(reason);
}

// ------------------------------------------------------------------ vsftpd

VsFtpServer::VsFtpServer(const std::string& user, const std::string& password)
    : FtpServer(user, password) {}

bool VsFtpServer::WriteAccountFiles(unsigned uid, std::string* reason) {
  const char* hashArgv[] = {"/usr/bin/openssl", "passwd", "-6",
                            password().c_str(), nullptr};
  std::string hash;
  if (!RunCapture(hashArgv, &hash)) {
    *reason = "openssl passwd failed";
    return false;
  }
  hash = TrimLineEnd(hash);
  const unsigned gid = 65534;  // nogroup
  const std::string passwd = ReadFile("/etc/passwd") + user() +
                             ":x:" + std::to_string(uid) + ":" +
                             std::to_string(gid) + "::" + home_ + ":/bin/sh\n";
  const std::string shadow =
      ReadFile("/etc/shadow") + user() + ":" + hash + ":19000:0:99999:7:::\n";
  if (!WriteWholeFile(workDir() + "/passwd", passwd, 0644, reason) ||
      !WriteWholeFile(workDir() + "/shadow", shadow, 0600, reason)) {
    return false;
  }
  if (::chown(home_.c_str(), uid, gid) != 0) {
    *reason = std::string("chown home: ") + std::strerror(errno);
    return false;
  }
  return GrantHome(uid, reason);
}

// Access and default ACL: owner, the served user and the mask rwx; group
// and others r-x. Files and directories the tests create inherit it.
bool VsFtpServer::GrantHome(unsigned uid, std::string* reason) {
  struct Acl {
    posix_acl_xattr_header header;
    posix_acl_xattr_entry entries[5];
  } acl;
  const unsigned undefined = ACL_UNDEFINED_ID;
  acl.header.a_version = POSIX_ACL_XATTR_VERSION;
  acl.entries[0] = {ACL_USER_OBJ, 7, undefined};
  acl.entries[1] = {ACL_USER, 7, uid};
  acl.entries[2] = {ACL_GROUP_OBJ, 5, undefined};
  acl.entries[3] = {ACL_MASK, 7, undefined};
  acl.entries[4] = {ACL_OTHER, 5, undefined};
  for (const char* name :
       {"system.posix_acl_access", "system.posix_acl_default"}) {
    if (::setxattr(home_.c_str(), name, &acl, sizeof acl, 0) != 0) {
      missingHere_ = errno == ENOTSUP;
      *reason = std::string("cannot set ACL on the home directory: ") +
                std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool VsFtpServer::WriteConfig(std::string* reason) {
  const std::string empty = workDir() + "/empty";
  if (::mkdir(empty.c_str(), 0555) != 0) {
    *reason = std::string("mkdir empty: ") + std::strerror(errno);
    return false;
  }
  std::ostringstream conf;
  conf << "listen=YES\n"
       << "listen_ipv6=NO\n"
       << "listen_address=127.0.0.1\n"
       << "listen_port=" << port_ << "\n"
       << "background=NO\n"
       << "anonymous_enable=NO\n"
       << "local_enable=YES\n"
       << "write_enable=YES\n"
       << "local_umask=022\n"
       << "chroot_local_user=YES\n"
       << "allow_writeable_chroot=YES\n"
       << "pam_service_name=vsftpd\n"
       << "userlist_enable=NO\n"
       << "secure_chroot_dir=" << empty << "\n"
       << "seccomp_sandbox=NO\n"
       << "isolate=NO\n"
       << "isolate_network=NO\n"
       << "pasv_enable=YES\n"
       << "port_enable=YES\n"
       << "connect_from_port_20=NO\n"
       << "delay_failed_login=0\n"
       << "use_localtime=YES\n"
       << "xferlog_enable=YES\n"
       << "log_ftp_protocol=YES\n"
       << "vsftpd_log_file=" << logPath() << "\n";
  return WriteWholeFile(workDir() + "/vsftpd.conf", conf.str(), 0600, reason);
}

namespace {

unsigned FreeUid() {
  std::set<unsigned> used;
  std::ifstream in("/etc/passwd");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, ':')) fields.push_back(field);
    if (fields.size() > 2)
      used.insert(std::strtoul(fields[2].c_str(), nullptr, 10));
  }
  unsigned uid = 42420;
  while (used.count(uid)) ++uid;
  return uid;
}

}  // namespace

bool VsFtpServer::Launch(std::string* reason) {
  if (::geteuid() != 0) {
    missingHere_ = true;
    *reason = "vsftpd needs root for its private mount namespace";
    return false;
  }
  if (::access("/usr/sbin/vsftpd", X_OK) != 0 ||
      ::access("/usr/bin/unshare", X_OK) != 0) {
    missingHere_ = true;
    *reason = "vsftpd or unshare is not installed";
    return false;
  }
  port_ = FindFreePort();
  if (port_ <= 0) {
    *reason = "no free port";
    return false;
  }
  if (!WriteAccountFiles(FreeUid(), reason) || !WriteConfig(reason)) {
    return false;
  }
  const std::string passwd = workDir() + "/passwd";
  const std::string shadow = workDir() + "/shadow";
  const std::string conf = workDir() + "/vsftpd.conf";
  // The account exists only for this server: the copies are bound over the
  // machine's files inside a mount namespace of its own.
  const char* script =
      "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/shadow && "
      "exec /usr/sbin/vsftpd \"$3\"";
  const char* argv[] = {"/usr/bin/unshare",
                        "--mount",
                        "--propagation",
                        "private",
                        "--",
                        "/bin/sh",
                        "-c",
                        script,
                        "sh",
                        passwd.c_str(),
                        shadow.c_str(),
                        conf.c_str(),
                        nullptr};
  pid_ = Spawn(argv, -1);
  if (pid_ < 0) {
    *reason = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  return WaitForPort(reason);
}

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
    switch (kind) {
      case FtpServerKind::kPyUnix:
        slot.server.reset(new PyFtpServer(PyFtpServer::kUnixListing));
        break;
      case FtpServerKind::kPyWindows:
        slot.server.reset(new PyFtpServer(PyFtpServer::kWindowsListing));
        break;
      case FtpServerKind::kPyForeignNames:
        slot.server.reset(new PyFtpServer(PyFtpServer::kForeignNames));
        break;
      case FtpServerKind::kVsftpd:
        slot.server.reset(new VsFtpServer());
        break;
    }
    if (!slot.server->Start(&slot.failure)) {
      slot.missing = slot.server->missingHere();
      slot.server.reset();
    }
    found = servers.find(kind);
  }
  if (!found->second.server) {
    *reason = found->second.failure;
    *missingHere = found->second.missing;
  }
  return found->second.server.get();
}

namespace {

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
  return server;
}

std::ostream& operator<<(std::ostream& os, const FtpServerCase& c) {
  return os << c.name;
}

}  // namespace kmxtest
