#include "support/sftp_server.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/test_files.h"

namespace kmxtest {

namespace {

// Serves as uid and gid of an added sshd user and as the group of the test user.
constexpr unsigned kNoGroup = 65534;
const char kInstalledSshd[] = "/usr/sbin/sshd";
const char kSshKeygen[] = "/usr/bin/ssh-keygen";
const char kUnshare[] = "/usr/bin/unshare";

// The stream is closed before the check so that a failed flush shows in its state; a chmod failure
// fails the write too.
bool WriteText(const std::string& path, const std::string& text, mode_t mode,
               std::string* reason) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out || ::chmod(path.c_str(), mode) != 0) {
    *reason = "cannot write " + path;
    return false;
  }
  return true;
}

// "<type> <base64>" of an OpenSSH public key file.
std::string KeyOfPublicFile(const std::string& path) {
  // Keeps only the first two whitespace-separated fields, dropping the trailing comment that
  // MakeKey sets to kmx-test.
  std::istringstream in(ReadFile(path));
  std::string type, key;
  in >> type >> key;
  return type + " " + key;
}

// sshd as scripts/install-ftp-servers.sh unpacks it, else an installed one.
std::string SshdProgram() {
  const std::string unpacked = UnpackedServersRoot() + "/usr/sbin/sshd";
  return ::access(unpacked.c_str(), X_OK) == 0 ? unpacked : kInstalledSshd;
}

// The pids whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = ::readdir(proc)) {
    // Names that are not numbers, such as "self", give atoi 0 and are skipped.
    const pid_t candidate = std::atoi(entry->d_name);
    if (candidate <= 0) continue;
    const std::string stat =
        ReadFile("/proc/" + std::string(entry->d_name) + "/stat");
    // "pid (comm) state ppid ...": comm may hold spaces, so the fields are
    // taken after its closing parenthesis.
    const std::string::size_type close = stat.rfind(')');
    // A process that ended after readdir leaves an empty stat and is skipped here.
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == pid) children.push_back(candidate);
  }
  ::closedir(proc);
  return children;
}

}  // namespace

// A key login passes an empty password to FtpServer whatever password was given.
SftpServer::SftpServer(Login login, const std::string& user,
                       const std::string& password)
    : FtpServer(user, login == kKeyLogin ? "" : password), login_(login) {}

SftpServer::~SftpServer() {
  EndSessions();
  Stop();
}

std::string SftpServer::Name() const {
  return login_ == kKeyLogin ? "OpenSSH sftp (key login)" : "OpenSSH sftp";
}

std::string SftpServer::knownHostsPath() const {
  return workDir() + "/known_hosts";
}

std::string SftpServer::clientKey() const { return workDir() + "/client_key"; }

std::string SftpServer::KnownHostsLine(bool genuine) const {
  const std::string key = workDir() + (genuine ? "/host_key" : "/other_key");
  return "[127.0.0.1]:" + std::to_string(port()) + " " +
         KeyOfPublicFile(key + ".pub");
}

std::map<std::string, std::string> SftpServer::ClientConfig() const {
  std::map<std::string, std::string> config = {
      {"DUMP_SFTP_KNOWN_HOSTS", knownHostsPath()}};
  if (login_ == kKeyLogin) config["DUMP_SFTP_PRIVATE_KEY"] = clientKey();
  return config;
}

std::map<std::string, std::string> SftpServer::ClientEnv() const {
  if (login_ != kKeyLogin) return {};
  return {{"DUMP_STORAGE_KEY_PASSPHRASE", passphrase_}};
}

bool SftpServer::MakeKey(const std::string& path, const std::string& passphrase,
                         std::string* reason) {
  const char* argv[] = {
      kSshKeygen, "-q",       "-t", "ed25519",    "-N",   passphrase.c_str(),
      "-C",       "kmx-test", "-f", path.c_str(), nullptr};
  const pid_t pid = Spawn(argv, -1);
  int status = 0;
  // Fails on a spawn failure, a wait returning another pid, a signal or a nonzero exit, and the
  // reason then carries LogText().
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    *reason = "ssh-keygen failed for " + path + ": " + LogText();
    return false;
  }
  return true;
}

bool SftpServer::WriteAccountFiles(unsigned uid, std::string* reason) {
  // No password can match "*" (sshd takes "!" for a locked account).
  std::string hash = "*";
  // Only a password login replaces "*", by letting CryptPassword fill hash.
  if (login_ == kPasswordLogin && !CryptPassword(&hash, reason)) return false;
  std::string passwd = ReadFile("/etc/passwd");
  // sshd's privilege separation user, which only an installed
  // openssh-server creates; nobody's ids serve.
  if (passwd.find("\nsshd:") == std::string::npos &&
      passwd.compare(0, 5, "sshd:") != 0) {
    passwd += "sshd:x:" + std::to_string(kNoGroup) + ":" +
              std::to_string(kNoGroup) + "::/run/sshd:/usr/sbin/nologin\n";
  }
  // The test user is appended after the machine's own accounts, with the uid Launch chose and
  // home_ as its home.
  passwd += user() + ":x:" + std::to_string(uid) + ":" +
            std::to_string(kNoGroup) + "::" + home_ + ":/bin/sh\n";
  const std::string shadow =
      ReadFile("/etc/shadow") + user() + ":" + hash + ":19000:0:99999:7:::\n";
  // Only workDir() copies are written, and each step runs only when the previous one succeeded.
  return WriteText(workDir() + "/passwd", passwd, 0644, reason) &&
         WriteText(workDir() + "/shadow", shadow, 0600, reason) &&
         GrantHome(uid, reason);
}

// No PAM, no shell: the one user gets internal-sftp, in its home directory.
// StrictModes is off because the home carries a group-writable ACL mask.
bool SftpServer::WriteConfig(std::string* reason) {
  const bool keys = login_ == kKeyLogin;
  std::ostringstream conf;
  // WriteConfig runs inside the LaunchOnFreePort callback, so the file takes whatever port_ holds
  // at each attempt.
  conf << "ListenAddress 127.0.0.1:" << port_ << "\n"
       << "HostKey " << workDir() << "/host_key\n"
       << "PidFile none\n"
       << "UsePAM no\n"
       << "StrictModes no\n"
       << "PermitRootLogin no\n"
       << "AllowUsers " << user() << "\n"
       << "PasswordAuthentication " << (keys ? "no" : "yes") << "\n"
       << "KbdInteractiveAuthentication no\n"
       << "PubkeyAuthentication " << (keys ? "yes" : "no") << "\n"
       << "AuthorizedKeysFile " << workDir() << "/authorized_keys\n"
       << "MaxStartups 50\n"
       << "MaxSessions 50\n"
       << "Subsystem sftp internal-sftp\n"
       << "ForceCommand internal-sftp\n"
       << "LogLevel VERBOSE\n";
  // The known-hosts file is rewritten with it because KnownHostsLine embeds port().
  return WriteText(workDir() + "/sshd_config", conf.str(), 0600, reason) &&
         WriteText(knownHostsPath(), KnownHostsLine(true) + "\n", 0644, reason);
}

bool SftpServer::Launch(std::string* reason) {
  // missingHere_ marks a lack in this machine rather than a failure; the SFTP test turns it into a
  // skip.
  if (::geteuid() != 0) {
    missingHere_ = true;
    *reason = "sshd needs root for its private mount namespace";
    return false;
  }
  const std::string sshd = SshdProgram();
  for (const std::string& program :
       {sshd, std::string(kSshKeygen), std::string(kUnshare)}) {
    if (::access(program.c_str(), X_OK) != 0) {
      missingHere_ = true;
      *reason = program +
                " is not there: install openssh-client and run "
                "scripts/install-ftp-servers.sh";
      return false;
    }
  }
  const std::string dir = workDir();
  // host_key is the one sshd announces, while other_key only feeds KnownHostsLine(false). Only the
  // client key has a passphrase, and its public half is authorized before the account files are
  // written with a uid from FreeUid().
  if (!MakeKey(dir + "/host_key", "", reason) ||
      !MakeKey(dir + "/other_key", "", reason) ||
      !MakeKey(clientKey(), passphrase_, reason) ||
      !WriteText(dir + "/authorized_keys",
                 KeyOfPublicFile(clientKey() + ".pub") + "\n", 0644, reason) ||
      !WriteAccountFiles(FreeUid(), reason)) {
    return false;
  }
  // The client derives the public key from the private one.
  ::unlink((clientKey() + ".pub").c_str());
  const std::string passwd = dir + "/passwd";
  const std::string shadow = dir + "/shadow";
  const std::string conf = dir + "/sshd_config";
  const std::string root = UnpackedServersRoot();
  // Lets the unpacked sshd find the libraries unpacked beside it; the child's environment has only
  // PATH and this.
  const std::string libraries = "LD_LIBRARY_PATH=" + root +
                                "/usr/lib/x86_64-linux-gnu:" + root +
                                "/lib/x86_64-linux-gnu";
  const char* env[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", libraries.c_str(),
                       nullptr};
  return LaunchOnFreePort(
      [&](std::string* why) {
        if (!WriteConfig(why)) return false;
        // sshd wants its privilege separation directory under /run: a
        // private tmpfs there keeps the machine's /run untouched. sh execs
        // sshd, which so keeps the child's pid.
        const char* script =
            "mount --bind \"$1\" /etc/passwd && "
            "mount --bind \"$2\" /etc/shadow && "
            "mount -t tmpfs -o mode=0755 kmx-sshd /run && "
            "mkdir -m 0755 /run/sshd && exec \"$4\" -D -e -f \"$3\"";
        // With "sh" as $0, the next four words become $1 to $4 of the script: passwd copy, shadow
        // copy, config and the sshd binary.
        const char* argv[] = {kUnshare,       "--mount",      "--propagation",
                              "private",      "--",           "/bin/sh",
                              "-c",           script,         "sh",
                              passwd.c_str(), shadow.c_str(), conf.c_str(),
                              sshd.c_str(),   nullptr};
        // The spawned pid is sh's, and sh execs sshd, so pid_ names sshd and EndSessions can find
        // its children.
        pid_ = Spawn(argv, -1, env);
        if (pid_ < 0) *why = std::string("fork: ") + std::strerror(errno);
        return pid_ > 0;
      },
      reason);
}

// sshd runs each session in a process of its own session (setsid), out of
// reach of the signal to the server's process group.
void SftpServer::EndSessions() {
  // Nothing to signal before a launch or after a failed spawn.
  if (pid_ <= 0) return;
  // Only direct children of sshd get SIGTERM, and the results of kill are not checked.
  for (pid_t child : ChildrenOf(pid_)) ::kill(child, SIGTERM);
}

}  // namespace kmxtest
