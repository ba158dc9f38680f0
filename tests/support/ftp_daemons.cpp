// The FTP servers of Debian (vsftpd installed, proftpd and pure-ftpd
// unpacked into tests/servers/root), each run as a foreground child with a
// configuration of its own on a free loopback port.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/ftp_server.h"
#include "support/test_files.h"

namespace kmxtest {

namespace {

// Time WaitForOwnListener allows one started server to show its own listening socket; it polls
// every 20 ms until then.
constexpr int kStartTimeoutMs = 20000;
// Ports LaunchOnFreePort tries before it gives up, used only when each chosen port turns out to be
// taken by another process.
constexpr int kPortAttempts = 8;
// Group id of every served user, also written into proftpd's group file under the name nogroup.
constexpr unsigned kNoGroup = 65534;

// Truncates and writes the text, closes, then sets the mode. Closing before the check lets a
// failed flush count, and the chmod is skipped once the write has failed. Both failures give the
// same reason.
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

// Runs argv with the environment env (null: this process's) and returns
// its standard output; false when it fails.
bool RunCapture(const char* const argv[], std::string* output,
                const char* const* env = nullptr) {
  // dup2 clears close-on-exec on the copy, so the child's stdout survives exec while the original
  // ends close there; the parent closes its write end below, so read sees end of file once the
  // child's stdout closes.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  // execv and execve do no PATH search, so argv[0] must be an absolute path; if exec fails,
  // _exit(127) makes the status nonzero and the caller gets false.
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    if (env) {
      ::execve(argv[0], const_cast<char* const*>(argv),
               const_cast<char* const*>(env));
    } else {
      ::execv(argv[0], const_cast<char* const*>(argv));
    }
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
  // True only for a normal exit with status 0; on failure output still holds whatever was read.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Strips only trailing CR and LF characters, so a line ending in a CR LF pair loses both.
std::string TrimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// Inode of the socket listening on 127.0.0.1:port, 0 when there is none.
unsigned long ListeningInode(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char wanted[32];
  // The file writes the local address as hex address:port, with the port as four uppercase hex
  // digits: port 2121 is matched as 0100007F:0849.
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retrans, uid,
        timeout;
    unsigned long inode = 0;
    // The inode is the tenth column; the state column must read 0A, the listening state, so
    // accepted connections on the same port are skipped.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retrans >>
        uid >> timeout >> inode;
    if (local == wanted && state == "0A") return inode;
  }
  return 0;
}

bool ProcessHoldsSocket(pid_t pid, unsigned long inode) {
  // Socket descriptors appear in /proc/<pid>/fd as symlinks reading socket:[inode]. readlink adds
  // no terminator, so the compare uses its length n and needs an exact match. An unreadable
  // directory, as for a process already gone, yields false.
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  DIR* fds = ::opendir(dir.c_str());
  if (!fds) return false;
  bool found = false;
  while (dirent* entry = ::readdir(fds)) {
    char link[64];
    const std::string path = dir + "/" + entry->d_name;
    ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n > 0 && target.compare(0, std::string::npos, link,
                                static_cast<size_t>(n)) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

std::string ServersRootFile(const std::string& rel) {
  return UnpackedServersRoot() + "/" + rel;
}

// LD_LIBRARY_PATH=<the libraries unpacked with the servers>.
std::string LibraryPathVariable() {
  // Given as the only environment entry to the unpacked servers and to pure-pw, so they load the
  // libraries unpacked beside them.
  return "LD_LIBRARY_PATH=" + ServersRootFile("usr/lib/x86_64-linux-gnu") +
         ":" + ServersRootFile("lib/x86_64-linux-gnu");
}

// True, with *missingHere set and a reason, when the process is not root or the program is not
// executable under the unpacked root; false when launching may go ahead.
bool MissingUnpacked(const std::string& program, bool* missingHere,
                     std::string* reason) {
  if (::geteuid() != 0) {
    *missingHere = true;
    *reason = program + " needs root to switch to its user";
    return true;
  }
  if (::access(ServersRootFile(program).c_str(), X_OK) != 0) {
    *missingHere = true;
    *reason = ServersRootFile(program) +
              " is not there: run scripts/install-ftp-servers.sh";
    return true;
  }
  return false;
}

}  // namespace

std::string UnpackedServersRoot() {
  // KMX_SOURCE_DIR is a compile-time string the build supplies.
  return std::string(KMX_SOURCE_DIR) + "/tests/servers/root";
}

// ------------------------------------------------- shared start-up helpers

bool FtpServer::WaitForOwnListener(bool* portTaken, std::string* reason) {
  *portTaken = false;
  // Success needs a socket listening on port_ that the child holds; a listener owned only by some
  // other process keeps the loop waiting until the child exits or the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(kStartTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Until it execs, the child shares this process's sockets: one this
    // process holds too is not the server's.
    const unsigned long inode = ListeningInode(port_);
    if (inode != 0 && ProcessHoldsSocket(pid_, inode) &&
        !ProcessHoldsSocket(::getpid(), inode)) {
      return true;
    }
    // WNOHANG reaps an exited child without blocking. pid_ becomes -1 so callers see it is gone,
    // and the port counts as taken when something still listens there or the log says the address
    // is in use.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *portTaken = ListeningInode(port_) != 0 ||
                   LogText().find("in use") != std::string::npos;
      *reason = Name() + " exited at start: " + LogText();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *reason = Name() + " did not start listening: " + LogText();
  // At the deadline pid_ is left set, which LaunchOnFreePort reads as a live server that does not
  // listen, so it does not retry.
  return false;
}

// A port free at look-up time can still be taken before the server binds it; LaunchOnFreePort
// handles that race.
int FtpServer::PickPort() { return FindFreePort(); }

// Each attempt sets port_ before calling spawn, so spawn must build any port-dependent
// configuration inside the callback. Only a child that exited on a taken port is retried; a spawn
// failure, an exit for another reason or a child still running at the deadline ends the launch.
// After eight taken ports, the last exit reason gets the suffix below.
bool FtpServer::LaunchOnFreePort(const std::function<bool(std::string*)>& spawn,
                                 std::string* reason) {
  for (int attempt = 1; attempt <= kPortAttempts; ++attempt) {
    port_ = PickPort();
    if (port_ <= 0) {
      *reason = "no free port";
      return false;
    }
    if (!spawn(reason)) return false;
    bool portTaken = false;
    if (WaitForOwnListener(&portTaken, reason)) return true;
    if (pid_ > 0) return false;  // still running, yet not listening
    if (!portTaken) return false;
    // Another process took the port between the look-up and the bind.
    std::ofstream(logPath(), std::ios::app)
        << "port " << port_ << " taken, retrying\n";
  }
  *reason += " (no port could be bound after several attempts)";
  return false;
}

// chown gives the home to the served uid and kNoGroup, then the same five-entry ACL is written as
// both the access and the default ACL. The struct puts the header straight before the entries, as
// the xattr format lays them out: 4 + 5 × 8 = 44 bytes.
bool FtpServer::GrantHome(unsigned uid, std::string* reason) {
  if (::chown(home_.c_str(), uid, kNoGroup) != 0) {
    *reason = std::string("chown home: ") + std::strerror(errno);
    return false;
  }
  // Access and default ACL: owner, the served user and the mask rwx; group
  // and others r-x. Files and directories the tests create inherit it.
  struct Acl {
    posix_acl_xattr_header header;
    posix_acl_xattr_entry entries[5];
  } acl;
  const unsigned undefined = ACL_UNDEFINED_ID;
  acl.header.a_version = POSIX_ACL_XATTR_VERSION;
  // ACL_UNDEFINED_ID fills the id of each entry that names no particular user; the mask of 7
  // leaves the named user's rwx fully effective.
  acl.entries[0] = {ACL_USER_OBJ, 7, undefined};
  acl.entries[1] = {ACL_USER, 7, uid};
  acl.entries[2] = {ACL_GROUP_OBJ, 5, undefined};
  acl.entries[3] = {ACL_MASK, 7, undefined};
  acl.entries[4] = {ACL_OTHER, 5, undefined};
  for (const char* name :
       {"system.posix_acl_access", "system.posix_acl_default"}) {
    if (::setxattr(home_.c_str(), name, &acl, sizeof acl, 0) != 0) {
      // Only ENOTSUP, a filesystem without ACL support, marks the server as missing here; any
      // other errno is a plain failure.
      missingHere_ = errno == ENOTSUP;
      *reason = std::string("cannot set ACL on the home directory: ") +
                std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Collects every uid in the third field of /etc/passwd and returns the first unused one from 42420
// up: with 42420 and 42421 taken, it returns 42422. Lines with fewer than three fields are
// skipped.
unsigned FtpServer::FreeUid() {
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

bool FtpServer::CryptPassword(std::string* hash, std::string* reason) const {
  // openssl passwd -6 prints a SHA-512 crypt hash of the password followed by a newline, which is
  // trimmed below.
  const char* argv[] = {"/usr/bin/openssl", "passwd", "-6", password().c_str(),
                        nullptr};
  if (!RunCapture(argv, hash)) {
    *reason = "openssl passwd failed";
    return false;
  }
  *hash = TrimLineEnd(*hash);
  return true;
}

// ------------------------------------------------------------------ vsftpd

VsFtpServer::VsFtpServer(bool showDotFiles, const std::string& user,
                         const std::string& password)
    : FtpServer(user, password), showDotFiles_(showDotFiles) {}

std::string VsFtpServer::Name() const {
  return showDotFiles_ ? "vsftpd (dot files listed)" : "vsftpd";
}

bool VsFtpServer::WriteAccountFiles(unsigned uid, std::string* reason) {
  std::string hash;
  if (!CryptPassword(&hash, reason)) return false;
  // Copies of the machine's passwd and shadow with the test user appended: its uid, kNoGroup,
  // home_ and /bin/sh, and its hash. Launch checks for root before this, and reading /etc/shadow
  // normally needs root.
  const std::string passwd =
      ReadFile("/etc/passwd") + user() + ":x:" + std::to_string(uid) + ":" +
      std::to_string(kNoGroup) + "::" + home_ + ":/bin/sh\n";
  const std::string shadow =
      ReadFile("/etc/shadow") + user() + ":" + hash + ":19000:0:99999:7:::\n";
  // The passwd copy is world-readable and the shadow copy owner-only; the home is granted only
  // after both are written.
  return WriteWholeFile(workDir() + "/passwd", passwd, 0644, reason) &&
         WriteWholeFile(workDir() + "/shadow", shadow, 0600, reason) &&
         GrantHome(uid, reason);
}

bool VsFtpServer::WriteConfig(std::string* reason) {
  const std::string empty = workDir() + "/empty";
  // EEXIST is accepted because each port attempt calls WriteConfig again and reuses the directory.
  if (::mkdir(empty.c_str(), 0555) != 0 && errno != EEXIST) {
    *reason = std::string("mkdir empty: ") + std::strerror(errno);
    return false;
  }
  std::ostringstream conf;
  // listen_port takes port_, which is why this runs again on each port attempt; background=NO
  // keeps vsftpd in the foreground so the spawned pid is the server.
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
       << "force_dot_files=" << (showDotFiles_ ? "YES" : "NO") << "\n"
       << "xferlog_enable=YES\n"
       << "log_ftp_protocol=YES\n"
       << "vsftpd_log_file=" << logPath() << "\n";
  if (tls_ != FtpTls::kNone) {
    // TLS required for the login and every data connection; the data
    // connections must resume the control connection's TLS session
    // (require_ssl_reuse, the packaged default, spelled out).
    conf << "ssl_enable=YES\n"
         << "implicit_ssl=" << (tls_ == FtpTls::kImplicit ? "YES" : "NO")
         << "\n"
         << "allow_anon_ssl=NO\n"
         << "force_local_logins_ssl=YES\n"
         << "force_local_data_ssl=YES\n"
         << "require_ssl_reuse=YES\n"
         << "ssl_ciphers=HIGH\n"
         << "debug_ssl=YES\n"
         << "rsa_cert_file=" << certificate_.certFile << "\n"
         << "rsa_private_key_file=" << certificate_.keyFile << "\n";
  }
  return WriteWholeFile(workDir() + "/vsftpd.conf", conf.str(), 0600, reason);
}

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
  // The account files are written once, with one free uid, before any port is tried; only the
  // config is rewritten for each port.
  if (!WriteAccountFiles(FreeUid(), reason)) return false;
  const std::string passwd = workDir() + "/passwd";
  const std::string shadow = workDir() + "/shadow";
  const std::string conf = workDir() + "/vsftpd.conf";
  return LaunchOnFreePort(
      [&](std::string* why) {
        if (!WriteConfig(why)) return false;
        // The account exists only for this server: the copies are bound
        // over the machine's files inside a mount namespace of its own.
        // unshare and sh exec the server, which so keeps the child's pid.
        const char* script =
            "mount --bind \"$1\" /etc/passwd && "
            "mount --bind \"$2\" /etc/shadow && exec /usr/sbin/vsftpd \"$3\"";
        // "sh" becomes $0 of the script, so passwd, shadow and conf arrive as $1, $2 and $3.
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
        // pid_ must hold the child's pid before returning: WaitForOwnListener looks for the socket
        // among that pid's descriptors.
        pid_ = Spawn(argv, -1, nullptr);
        if (pid_ < 0) *why = std::string("fork: ") + std::strerror(errno);
        return pid_ > 0;
      },
      reason);
}

// ----------------------------------------------------------------- proftpd

ProFtpServer::ProFtpServer(bool showDotFiles, const std::string& user,
                           const std::string& password)
    : FtpServer(user, password), showDotFiles_(showDotFiles) {}

std::string ProFtpServer::Name() const {
  return showDotFiles_ ? "proftpd (dot files listed)" : "proftpd";
}

// Writes proftpd's own user and group files, then the config. /bin/false as the shell is accepted
// because RequireValidShell is off, and the group file gives kNoGroup the name nogroup, which the
// Group directive uses.
bool ProFtpServer::WriteConfig(unsigned uid, std::string* reason) {
  std::string hash;
  if (!CryptPassword(&hash, reason)) return false;
  const std::string users = workDir() + "/ftpd.passwd";
  const std::string groups = workDir() + "/ftpd.group";
  if (!WriteWholeFile(users,
                      user() + ":" + hash + ":" + std::to_string(uid) + ":" +
                          std::to_string(kNoGroup) + "::" + home_ +
                          ":/bin/false\n",
                      0600, reason) ||
      !WriteWholeFile(groups, "nogroup:x:" + std::to_string(kNoGroup) + ":\n",
                      0644, reason)) {
    return false;
  }
  // The packaged proftpd.conf, less what concerns the machine (logs, pid
  // and scoreboard files go to the work directory; IPv4 loopback only) and
  // mod_delay, whose login delays would only slow the tests down.
  std::ostringstream conf;
  // Port takes port_, so this whole file is rewritten on every port attempt.
  conf << "ServerType standalone\n"
       << "ServerName \"kmx-ras test\"\n"
       << "UseIPv6 off\n"
       << "DefaultAddress 127.0.0.1\n"
       << "SocketBindTight on\n"
       << "Port " << port_ << "\n"
       << "User nobody\n"
       << "Group nogroup\n"
       << "PidFile " << workDir() << "/proftpd.pid\n"
       << "ScoreboardFile " << workDir() << "/proftpd.scoreboard\n"
       << "SystemLog " << logPath() << "\n"
       << "TransferLog NONE\n"
       << "WtmpLog off\n"
       << "UseReverseDNS off\n"
       << "DelayEngine off\n"
       << "AuthOrder mod_auth_file.c\n"
       << "AuthUserFile " << users << "\n"
       << "AuthGroupFile " << groups << "\n"
       << "RequireValidShell off\n"
       << "DeferWelcome off\n"
       << "ShowSymlinks on\n"
       << "ListOptions \"" << (showDotFiles_ ? "-a" : "-l") << "\"\n"
       << "DenyFilter \\*.*/\n"
       << "Umask 022 022\n"
       << "AllowOverwrite on\n"
       << "MaxInstances 30\n";
  // mod_tls is loaded from the unpacked root; Launch checks that it exists before any attempt.
  if (tls_ != FtpTls::kNone) {
    // mod_tls as Debian's tls.conf sets it up, TLS required on the control
    // and the data connections, which must reuse the control connection's
    // TLS session (mod_tls's default).
    conf << "ModulePath " << ServersRootFile("usr/lib/proftpd") << "\n"
         << "LoadModule mod_tls.c\n"
         << "TLSEngine on\n"
         << "TLSLog " << workDir() << "/tls.log\n"
         << "TLSProtocol TLSv1.2 TLSv1.3\n"
         << "TLSRSACertificateFile " << certificate_.certFile << "\n"
         << "TLSRSACertificateKeyFile " << certificate_.keyFile << "\n"
         << "TLSVerifyClient off\n"
         << "TLSRequired on\n";
  }
  return WriteWholeFile(workDir() + "/proftpd.conf", conf.str(), 0600, reason);
}

bool ProFtpServer::Launch(std::string* reason) {
  const std::string program = "usr/sbin/proftpd";
  if (MissingUnpacked(program, &missingHere_, reason)) return false;
  // mod_tls.so is checked only when TLS is requested, and if it is absent the server is marked
  // missing, as for a missing binary.
  if (tls_ != FtpTls::kNone &&
      ::access(ServersRootFile("usr/lib/proftpd/mod_tls.so").c_str(), R_OK) !=
          0) {
    missingHere_ = true;
    *reason = ServersRootFile("usr/lib/proftpd/mod_tls.so") +
              " is not there: run scripts/install-ftp-servers.sh";
    return false;
  }
  // The uid and the home are set up once; each port attempt then rewrites the config for the new
  // port and spawns.
  const unsigned uid = FreeUid();
  if (!GrantHome(uid, reason)) return false;
  const std::string binary = ServersRootFile(program);
  const std::string conf = workDir() + "/proftpd.conf";
  const std::string libraries = LibraryPathVariable();
  return LaunchOnFreePort(
      [&](std::string* why) {
        if (!WriteConfig(uid, why)) return false;
        // --nodaemon keeps proftpd in the foreground, so pid_ is the server itself.
        const char* argv[] = {binary.c_str(), "--nodaemon", "--config",
                              conf.c_str(), nullptr};
        const char* env[] = {libraries.c_str(), nullptr};
        pid_ = Spawn(argv, -1, env);
        if (pid_ < 0) *why = std::string("fork: ") + std::strerror(errno);
        return pid_ > 0;
      },
      reason);
}

// --------------------------------------------------------------- pure-ftpd

PureFtpServer::PureFtpServer(bool showDotFiles, const std::string& user,
                             const std::string& password)
    : FtpServer(user, password), showDotFiles_(showDotFiles) {}

std::string PureFtpServer::Name() const {
  return showDotFiles_ ? "pure-ftpd (dot files listed)" : "pure-ftpd";
}

// A crypt(3) hash in the passwd file rather than pure-pw's own argon2
// default, whose cost would make every login take a good part of a second.
bool PureFtpServer::WriteUserDb(unsigned uid, std::string* reason) {
  std::string hash;
  if (!CryptPassword(&hash, reason)) return false;
  // One passwd-style line with the uid, kNoGroup and home_, followed by the remaining empty
  // fields; pure-pw mkdb turns it into the .pdb file that Launch hands to the server with -l.
  const std::string passwd = workDir() + "/pureftpd.passwd";
  if (!WriteWholeFile(passwd,
                      user() + ":" + hash + ":" + std::to_string(uid) + ":" +
                          std::to_string(kNoGroup) + "::" + home_ +
                          "/./::::::::::::\n",
                      0600, reason)) {
    return false;
  }
  const std::string tool = ServersRootFile("usr/bin/pure-pw");
  const std::string db = workDir() + "/pureftpd.pdb";
  const std::string libraries = LibraryPathVariable();
  const char* argv[] = {tool.c_str(), "mkdb",         db.c_str(),
                        "-f",         passwd.c_str(), nullptr};
  const char* env[] = {libraries.c_str(), nullptr};
  std::string output;
  // pure-pw runs with the unpacked libraries too; on failure its standard output is added to the
  // reason.
  if (!RunCapture(argv, &output, env)) {
    *reason = "pure-pw mkdb failed: " + output;
    return false;
  }
  return true;
}

bool PureFtpServer::Launch(std::string* reason) {
  const std::string program = "usr/sbin/pure-ftpd";
  if (MissingUnpacked(program, &missingHere_, reason)) return false;
  const unsigned uid = FreeUid();
  // GrantHome runs before the user database is built; either failure ends the launch before any
  // port is tried.
  if (!GrantHome(uid, reason) || !WriteUserDb(uid, reason)) return false;
  const std::string binary = ServersRootFile(program);
  const std::string db = "puredb:" + workDir() + "/pureftpd.pdb";
  const std::string altLog = "clf:" + workDir() + "/transfer.log";
  const std::string libraries = LibraryPathVariable();
  return LaunchOnFreePort(
      [&](std::string* why) {
        // Built inside the callback because port_ changes on each attempt.
        const std::string bind = "127.0.0.1," + std::to_string(port_);
        // The packaged settings: chroot everyone, no anonymous login,
        // minimum uid 1000, 50 clients, a transfer log; no syslog, and
        // host names not resolved.
        std::vector<const char*> argv = {
            binary.c_str(), "-S", bind.c_str(), "-l",  db.c_str(), "-A",
            "-E",           "-u", "1000",       "-c",  "50",       "-O",
            altLog.c_str(), "-H", "-f",         "none"};
        if (showDotFiles_) argv.push_back("-D");
        // TLS required for the login and the data connections.
        const std::string certificate = certificate_.bothFile;
        if (tls_ != FtpTls::kNone) {
          for (const char* arg : {"-Y", "3", "-2"}) argv.push_back(arg);
          argv.push_back(certificate.c_str());
        }
        // The null terminator goes last, after the optional flags.
        argv.push_back(nullptr);
        const char* env[] = {libraries.c_str(), nullptr};
        pid_ = Spawn(argv.data(), -1, env);
        if (pid_ < 0) *why = std::string("fork: ") + std::strerror(errno);
        return pid_ > 0;
      },
      reason);
}

}  // namespace kmxtest
