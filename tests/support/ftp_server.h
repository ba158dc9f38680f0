// Real FTP servers on 127.0.0.1 for the tests: pyftpdlib (Unix or Windows
// style listings), vsftpd, proftpd and pure-ftpd. Each serves one user whose
// root is a fresh temporary home directory; the server process is stopped,
// by its own pid, when the object goes. proftpd and pure-ftpd run from the
// tree scripts/install-ftp-servers.sh unpacks into tests/servers/root.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/tls_certificate.h"

namespace kmxtest {

// How a server wants FTP over TLS: not at all, explicitly (AUTH TLS on the
// FTP port, then TLS required for the login and every data connection), or
// implicitly (TLS from the first byte of every connection).
enum class FtpTls { kNone, kExplicit, kImplicit };

class FtpServer {
 public:
  FtpServer(const std::string& user, const std::string& password);
  virtual ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  // Starts the server and waits until it accepts connections. Returns false
  // with the reason when it does not start; missingHere() then tells whether
  // the machine lacks what the server needs (not a fault of the code).
  bool Start(std::string* reason);
  bool missingHere() const { return missingHere_; }
  // Stops the server (if running) and removes its directories.
  void Stop();
  // Kills the server at once with SIGKILL, as a crash would, and waits for
  // it; its home and log stay until Stop() or the destructor.
  void Kill();
  // Starts the server again after Kill() on the same home and files, as a
  // server restarted after a crash; the port may change.
  bool Restart(std::string* reason);

  // Serves FTP over TLS (set before Start()): Start() makes a self-signed
  // certificate for 127.0.0.1 in the server's work directory. Only the
  // Debian servers serve TLS.
  void SetTls(FtpTls tls) { tls_ = tls; }
  FtpTls tls() const { return tls_; }
  // The server's certificate: the CA file a client needs to trust it
  // (empty paths without TLS).
  const TlsCertificate& certificate() const { return certificate_; }

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The directory the user sees as "/".
  const std::string& home() const { return home_; }
  // "<scheme>://127.0.0.1:<port>" followed by "/" + path when a path is
  // given.
  std::string Url(const std::string& path = std::string()) const;
  // Url(path) with "<login>@" after the scheme: a storage address.
  std::string Address(const std::string& login,
                      const std::string& path = std::string()) const;
  // The scheme of the server's addresses: "ftp", or "ftps" for a TLS
  // server (implicit TLS is asked for through ClientConfig()), unless a
  // server says other.
  virtual std::string Scheme() const;
  // The panel configuration values and environment variables a client of
  // the tool needs to reach this server besides its address and password:
  // for a TLS server the CA file of its certificate (FTPS_CA_FILE) and, for
  // implicit TLS, FTPS_TLS_MODE; none for plain FTP.
  virtual std::map<std::string, std::string> ClientConfig() const;
  virtual std::map<std::string, std::string> ClientEnv() const { return {}; }
  // ClientConfig() as lines of a panel configuration file, "NAME value\n"
  // each.
  std::string ClientConfigText() const;
  // What the server wrote to its log so far.
  std::string LogText() const;
  virtual std::string Name() const = 0;

 protected:
  // Prepares the files of the server under workDir() and launches it;
  // sets pid_ and port_.
  virtual bool Launch(std::string* reason) = 0;
  const std::string& workDir() const { return workDir_; }
  const std::string& logPath() const { return logPath_; }
  // Forks and execs argv with stdout going to stdoutFd (-1: the log) and
  // stderr to the log, in a process group of its own, with the environment
  // env (null: this process's).
  pid_t Spawn(const char* const argv[], int stdoutFd,
              const char* const* env = nullptr);
  // Polls until the port accepts a TCP connection or the child dies.
  bool WaitForPort(std::string* reason);
  // For servers that cannot bind port 0 and report it: picks a free port,
  // calls spawn (which writes the configuration for port_ and sets pid_)
  // and waits until the child itself listens there. When another process
  // took the port in between, the child fails to bind: it is stopped and
  // the whole start repeated on another port.
  // The port LaunchOnFreePort tries next (FindFreePort()).
  virtual int PickPort();
  bool LaunchOnFreePort(const std::function<bool(std::string*)>& spawn,
                        std::string* reason);
  // Waits until pid_ owns a socket listening on 127.0.0.1:port_. Returns
  // false when the child exits or the time runs out; *portTaken then tells
  // whether some other process holds the port.
  bool WaitForOwnListener(bool* portTaken, std::string* reason);
  // Gives the user uid the home directory: owner, and an access and default
  // ACL with full rights for it, so that what the tests create there as
  // root stays writable by the server's user.
  bool GrantHome(unsigned uid, std::string* reason);
  // A uid that no account of /etc/passwd uses.
  static unsigned FreeUid();
  // SHA-512 crypt(3) form of the password, as /etc/shadow holds it.
  bool CryptPassword(std::string* hash, std::string* reason) const;

  pid_t pid_ = -1;
  int port_ = 0;
  std::string home_;
  bool missingHere_ = false;
  FtpTls tls_ = FtpTls::kNone;
  TlsCertificate certificate_;

 private:
  std::string user_;
  std::string password_;
  std::string workDir_;
  std::string logPath_;
};

// pyftpdlib run by /usr/bin/python3 with tests/support/ftp_server.py.
class PyFtpServer : public FtpServer {
 public:
  // kForeignNames: Unix listings, and NLST adds ".", ".." and names with a
  // path to the entries of the directory.
  // kHiddenDots: Unix listings without the entries whose name begins
  // with ".", as most servers are configured by default.
  enum Variant { kUnixListing, kWindowsListing, kForeignNames, kHiddenDots };
  explicit PyFtpServer(Variant variant = kUnixListing,
                       const std::string& user = "kmxuser",
                       const std::string& password = "s3cr@t/pa%ss");
  std::string Name() const override;

  // Faults to serve, set before Start(): transfers limited to about
  // bytesPerSecond in either direction (0: no limit); uploads whose data
  // connection the server drops, answering 426, once it has received
  // bytes (0: never).
  void SetThrottle(long bytesPerSecond) { throttle_ = bytesPerSecond; }
  void SetAbortUploadsAfter(long bytes) { abortUploadsAfter_ = bytes; }
  // LIST answers with the bytes of the file at path (for listings no real
  // server sends), or with file lines that never end.
  void SetListReply(const std::string& path) { listReply_ = path; }
  void SetEndlessList() { endlessList_ = true; }
  // MLSD sends the first half of its reply and then breaks the transfer
  // off (426).
  void SetBrokenMlsd() { brokenMlsd_ = true; }

 protected:
  bool Launch(std::string* reason) override;

 private:
  Variant variant_;
  long throttle_ = 0;
  long abortUploadsAfter_ = 0;
  std::string listReply_;
  bool endlessList_ = false;
  bool brokenMlsd_ = false;
};

// vsftpd with a local system user that exists only inside a private mount
// namespace, where copies of /etc/passwd and /etc/shadow with the extra user
// are bound over the real ones. The user is chrooted into its home, which
// carries a default ACL giving the user full rights on everything the tests
// create there as root.
// Its packaged defaults hide dot files from listings; with showDotFiles the
// configuration sets force_dot_files.
class VsFtpServer : public FtpServer {
 public:
  explicit VsFtpServer(bool showDotFiles = false,
                       const std::string& user = "kmxvsftp",
                       const std::string& password = "vs-s3cr@t%pw");
  std::string Name() const override;

 protected:
  bool Launch(std::string* reason) override;

 private:
  bool WriteAccountFiles(unsigned uid, std::string* reason);
  bool WriteConfig(std::string* reason);

  bool showDotFiles_;
};

// proftpd with a virtual user of an AuthUserFile. The configuration is the
// packaged one where it matters to a client (ListOptions "-l", so dot files
// stay hidden; no DefaultRoot, so the user is not jailed; DenyFilter of
// "*.*/"); with showDotFiles, ListOptions is "-a".
class ProFtpServer : public FtpServer {
 public:
  explicit ProFtpServer(bool showDotFiles = false,
                        const std::string& user = "kmxpro",
                        const std::string& password = "pro-s3cr@t%pw");
  std::string Name() const override;

 protected:
  bool Launch(std::string* reason) override;

 private:
  bool WriteConfig(unsigned uid, std::string* reason);

  bool showDotFiles_;
};

// pure-ftpd with a virtual user of a PureDB made by pure-pw, run with the
// options of the packaged configuration (every user chrooted, no anonymous
// login, minimum uid 1000, UTF-8 names; dot files hidden); with
// showDotFiles it adds --displaydotfiles.
class PureFtpServer : public FtpServer {
 public:
  explicit PureFtpServer(bool showDotFiles = false,
                         const std::string& user = "kmxpure",
                         const std::string& password = "pure-s3cr@t%pw");
  std::string Name() const override;

 protected:
  bool Launch(std::string* reason) override;

 private:
  bool WriteUserDb(unsigned uid, std::string* reason);

  bool showDotFiles_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FindFreePort();

// The directory scripts/install-ftp-servers.sh unpacks the servers into.
std::string UnpackedServersRoot();

// The Py kinds list dot files unless their name says they hide them; the
// kinds of the Debian servers hide them (their packaged defaults) unless
// their name ends in Dots.
enum class FtpServerKind {
  kPyUnix,
  kPyWindows,
  kPyForeignNames,
  kPyHiddenDots,
  kVsftpd,
  kVsftpdDots,
  kProftpd,
  kProftpdDots,
  kPureFtpd,
  kPureFtpdDots,
  kSftp,     // OpenSSH, password login
  kSftpKey,  // OpenSSH, login with a passphrase-protected private key
  // The packaged configurations with FTP over TLS required.
  kVsftpdTls,
  kVsftpdImplicitTls,
  kProftpdTls,
  kPureFtpdTls,
};

// One server of the kind for the whole test program, started on first use
// and stopped when the program ends; null (with *reason set) when it does
// not start, *missingHere telling whether the machine lacks what it needs.
// Tests share it, each working in a directory of its own.
FtpServer* SharedFtpServer(FtpServerKind kind, std::string* reason,
                           bool* missingHere);

// A server of the kind, not started: for a test that stops or kills it.
std::unique_ptr<FtpServer> MakeFtpServer(FtpServerKind kind);

// SharedFtpServer for a test body or fixture SetUp: when the server does not
// start, the current test is skipped (the machine lacks what the server
// needs) or fails fatally, and null is returned; the caller then returns.
// Null is also returned, the test skipped, when the test is known to fail
// on this server (support/ftp_known_faults.h).
FtpServer* RequireSharedFtpServer(FtpServerKind kind);

// A server kind and transfer mode: the parameter of tests run against each.
struct FtpServerCase {
  const char* name;
  FtpServerKind kind;
  bool passive;
};
std::ostream& operator<<(std::ostream& os, const FtpServerCase& c);

// Every server kind in both transfer modes except the pyftpdlib variants
// made for one fault (Windows listings, foreign names), named
// <Server><Passive|Active>.
std::vector<FtpServerCase> AllFtpServerCases();
// The SFTP server with a password login and with a key login (no transfer
// modes there: passive is true), named Sftp<Password|Key>.
std::vector<FtpServerCase> SftpServerCases();
// The TLS servers in both transfer modes, named <Server><Passive|Active>:
// the FTP tests over FTP over TLS. Active mode only where libcurl can do it
// over TLS (norvik::LibcurlDoesActiveFtps()).
std::vector<FtpServerCase> TlsFtpServerCases();
// Name generator for INSTANTIATE_TEST_SUITE_P over FtpServerCase.
std::string FtpServerCaseName(
    const ::testing::TestParamInfo<FtpServerCase>& info);

}  // namespace kmxtest
