// Real FTP servers on 127.0.0.1 for the tests: pyftpdlib (Unix or Windows
// style listings) and vsftpd. Each serves one user whose root is a fresh
// temporary home directory; the server process is stopped, by its own pid,
// when the object goes.
#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>

namespace kmxtest {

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

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The directory the user sees as "/".
  const std::string& home() const { return home_; }
  // "ftp://127.0.0.1:<port>" followed by "/" + path when a path is given.
  std::string Url(const std::string& path = std::string()) const;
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
  // stderr to the log, in a process group of its own.
  pid_t Spawn(const char* const argv[], int stdoutFd);
  // Polls until the port accepts a TCP connection or the child dies.
  bool WaitForPort(std::string* reason);

  pid_t pid_ = -1;
  int port_ = 0;
  std::string home_;
  bool missingHere_ = false;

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
  enum Variant { kUnixListing, kWindowsListing, kForeignNames };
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

 protected:
  bool Launch(std::string* reason) override;

 private:
  Variant variant_;
  long throttle_ = 0;
  long abortUploadsAfter_ = 0;
  std::string listReply_;
  bool endlessList_ = false;
};

// vsftpd with a local system user that exists only inside a private mount
// namespace, where copies of /etc/passwd and /etc/shadow with the extra user
// are bound over the real ones. The user is chrooted into its home, which
// carries a default ACL giving the user full rights on everything the tests
// create there as root.
class VsFtpServer : public FtpServer {
 public:
  explicit VsFtpServer(const std::string& user = "kmxvsftp",
                       const std::string& password = "vs-s3cr@t%pw");
  std::string Name() const override { return "vsftpd"; }

 protected:
  bool Launch(std::string* reason) override;

 private:
  bool WriteAccountFiles(unsigned uid, std::string* reason);
  bool WriteConfig(std::string* reason);
  bool GrantHome(unsigned uid, std::string* reason);
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FindFreePort();

enum class FtpServerKind { kPyUnix, kPyWindows, kPyForeignNames, kVsftpd };

// One server of the kind for the whole test program, started on first use
// and stopped when the program ends; null (with *reason set) when it does
// not start, *missingHere telling whether the machine lacks what it needs.
// Tests share it, each working in a directory of its own.
FtpServer* SharedFtpServer(FtpServerKind kind, std::string* reason,
                           bool* missingHere);

// SharedFtpServer for a test body or fixture SetUp: when the server does not
// start, the current test is skipped (the machine lacks what the server
// needs) or fails fatally, and null is returned; the caller then returns.
FtpServer* RequireSharedFtpServer(FtpServerKind kind);

// A server kind and transfer mode: the parameter of tests run against each.
struct FtpServerCase {
  const char* name;
  FtpServerKind kind;
  bool passive;
};
std::ostream& operator<<(std::ostream& os, const FtpServerCase& c);

}  // namespace kmxtest
