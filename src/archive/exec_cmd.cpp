/*
 * Runs external programs in forked children and collects what they print. ExecCmd gathers the
 * program, an ArgList argv, input, extra environment and a target user, and execCmdLine hands them
 * to forkExecvGetInOutErrSuidEnv. That function forks through forkExecvPipes and runChild, drives
 * three non-blocking pipes with select until the child's output streams close, and then waits for
 * the exit status. exec turns a non-zero status into an Exc<&ExecCmd::Failed> built from the
 * stored streams, and tLogExecCmd wraps both exec forms with debug log lines. FileStatusPreserver
 * and chownToAccount hand files to another account and later restore their mode and ownership.
 */
#include "archive/exec_cmd.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/format.hpp>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/debug_log.h"
#include "common/messlog.h"
#include "common/panel_db.h"
#include "common/system_error.h"

namespace norvik {

// ---------------------------------------------------------------- ArgList

ArgList::ArgList(const ArgList& other) : items_{nullptr} {
  // Starts from a lone null terminator and copies each string through push_back, so the copy owns
  // separate heap strings and stays null-terminated.
  for (size_t i = 0; i < other.size(); ++i) push_back(other[i]);
}

ArgList& ArgList::operator=(const ArgList& other) {
  if (this != &other) {
    // Copy-and-swap: the temporary takes the old strings and frees them in its destructor, and a
    // copy that fails part way leaves this list unchanged.
    ArgList copy(other);
    std::swap(items_, copy.items_);
  }
  return *this;
}

ArgList::~ArgList() { clear(); }

void ArgList::push_back(const std::string& arg) {
  char* copy = ::strdup(arg.c_str());
  if (!copy) throw std::bad_alloc();
  // Inserts before the trailing null so data() always ends with a null entry; after "tar" and "-f"
  // the vector is {tar, -f, null} and size() is 2.
  items_.insert(items_.end() - 1, copy);
}

void ArgList::clear() {
  for (char* item : items_) std::free(item);
  // Leaves only the terminator, the same state the constructors start from.
  items_.assign(1, nullptr);
}

// ---------------------------------------------------------------- ExecCmd

KMX_DEFINE_TAG(ExecCmd::Failed, "ExecCmd::ExFailed",
               "Execution of %1% failed with return code %2%.\n%3%%4%%5%")

ExecCmd::ExecCmd(const std::string& cmd) : command(cmd) { args.push_back(cmd); }

ExecCmd& ExecCmd::operator<<(const std::string& arg) {
  args.push_back(arg);
  return *this;
}

void ExecCmd::setEnv(const std::string& name, const std::string& value) {
  env[name] = value;
}

int ExecCmd::execCmdLine() {
  // launched is set before the run; finished and returnCode are only set when no system failure
  // threw out of the call.
  launched = true;
  returnCode = forkExecvGetInOutErrSuidEnv(input, output, errors, command, args,
                                           runAsUser, env);
  // errno is read straight after the call, so lastErrno holds whatever the last system call of the
  // run left.
  lastErrno = errno;
  finished = true;
  return returnCode;
}

int ExecCmd::exec(std::nothrow_t) { return execCmdLine(); }

int ExecCmd::exec() {
  execCmdLine();
  // Any non-zero code throws, including the -1 of a child killed by a signal; reportError never
  // returns.
  if (returnCode != 0) reportError();
  return returnCode;
}

std::string ExecCmd::getString() const {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    const std::string arg = args[i];
    // sh_quote gives nothing for an empty string, so an empty argument is written as '' to keep
    // its place; args[0] is the command itself, pushed by the constructor.
    line += arg.empty() ? std::string("''") : sh_quote(arg);
  }
  return line;
}

namespace {

// "<label> is\n<text>" with a final newline; nothing for an empty text.
std::string section(const char* label, const std::string& text) {
  if (text.empty()) return "";
  // Adds a newline only when the text lacks one: "in" gives "Stdin is\nin\n", while "err\n" gives
  // "Stderr is\nerr\n".
  const char* newline = text.back() == '\n' ? "" : "\n";
  return (boost::format("%1% is\n%2%%3%") % label % text % newline).str();
}

}  // namespace

void ExecCmd::reportError() const {
  // The three sections fill %3% to %5% back to back; an empty stream gives an empty string, so a
  // run with no captured text ends the message right after the code line.
  throw KMX_EXC(ExecCmd::Failed) % getString() % returnCode %
      section("Stdin", input) % section("Stdout", output) %
      section("Stderr", errors);
}

std::string getReport(const ExecCmd& cmd) {
  std::string report = "The return code was " + std::to_string(cmd.returnCode);
  if (cmd.output.empty()) {
    report += " \nNo output on STDOUT were performed by the utility";
  } else {
    report += " \nThe output on STDOUT was: \n" + cmd.output;
  }
  if (cmd.errors.empty()) {
    report += " \nNo output on STDERR were performed by the utility";
  } else {
    report += " \nThe output on STDERR was: \n" + cmd.errors;
  }
  return report;
}

// ------------------------------------------------------------ tLogExecCmd

namespace {

void logLine(const std::string& text) {
  // The line is dropped when no debug log is installed.
  if (theDebugLog) theDebugLog->log(text);
}

}  // namespace

int tLogExecCmd::exec() {
  // Entries come out in key order, the map's order, not in the order setEnv was called.
  for (const auto& entry : env) {
    logLine("ENV[" + entry.first + "]=" + entry.second);
  }
  logLine("Executing utility: " + getString());
  // When ExecCmd::exec throws for a non-zero code, the two lines below are never written.
  const int code = ExecCmd::exec();
  logLine("The utility succesfully executed.");
  logLine(getReport(*this));
  return code;
}

int tLogExecCmd::exec(std::nothrow_t) {
  // Unlike exec(), this form logs no environment lines, and the report is added only for a
  // non-zero code.
  logLine("Executing utility: " + getString());
  const int code = ExecCmd::exec(std::nothrow);
  logLine("The utility executed with the return code " + std::to_string(code));
  if (code != 0) logLine(getReport(*this));
  return code;
}

// ----------------------------------------------------- file ownership

FileStatusPreserver::FileStatusPreserver(const std::string& path)
    : path_(path) {
  struct stat st;
  // Throws before any field is recorded, so a file that cannot be examined never gets a preserver.
  if (::stat(path_.c_str(), &st) != 0) {
    throw KMX_EXC(CantStatFile) % path_ % std::strerror(errno);
  }
  mode_ = st.st_mode;
  uid_ = st.st_uid;
  gid_ = st.st_gid;
}

// Only the permission bits of the saved mode are passed back to chmod; mode is restored before
// owner and group.
FileStatusPreserver::~FileStatusPreserver() {
  // Best effort: the file may be gone by now.
  if (::chmod(path_.c_str(), mode_ & 07777) != 0) {
  }
  if (::chown(path_.c_str(), uid_, gid_) != 0) {
  }
}

void chownToAccount(const std::string& path, const std::string& owner) {
  // The group argument of -1 leaves the file's group as it is; only the owner changes.
  const uid_t uid = get_user_id(owner.c_str());
  if (::chown(path.c_str(), uid, static_cast<gid_t>(-1)) != 0) {
  }
}

// ------------------------------------------------------ process primitives

namespace {

// Reports like messlog2 in a forked child, without touching the parent's
// stdio buffers or exit handlers, and ends the child with status 1.
[[noreturn]] void childFatal(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // Loops over short writes and retries on EINTR; any other failure or a zero-byte write gives
    // up quietly.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += n;
  }
}

void childFatal(const char* format, ...) {
  // Saved first, because va_start and messlogText may change errno.
  const int savedErrno = errno;
  va_list args;
  va_start(args, format);
  const std::string text = messlogText(savedErrno, format, args);
  va_end(args);
  // Standard error first, then standard output; by now both are the pipes to the parent, so
  // callers find the text in both captured strings.
  writeAll(2, text);
  writeAll(1, text);
  ::_exit(1);
}

void closeFromThree() {
  // close_range closes every descriptor from 3 upwards in one call; when it fails, the loop closes
  // each one up to the table size, ignoring those not open.
  if (::close_range(3, ~0U, 0) == 0) return;
  const int limit = ::getdtablesize();
  for (int fd = 3; fd < limit; ++fd) ::close(fd);
}

// Gives the child the identity of user unless that is root or unknown.
void switchToUser(const std::string& user) {
  // An empty user or one whose id comes out as 0 leaves the child as the caller; the tests show an
  // unknown name lands here too, after a message on both streams.
  if (user.empty() || get_user_id(user.c_str()) == 0) return;
  // Cleared so that a null result from getpwnam, which need not set errno, is reported without a
  // stale code.
  errno = 0;
  struct passwd* pw = ::getpwnam(user.c_str());
  if (!pw) childFatal("User %s not found", user.c_str());
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  // Copied because later library calls may reuse the buffer the passwd entry lives in.
  const std::string home = pw->pw_dir ? pw->pw_dir : "";
  // The directory change happens while the child is still privileged, before any identity switch.
  if (::chdir(home.c_str()) != 0) {
    childFatal("Cannot chdir to %s homedir %s", user.c_str(), home.c_str());
  }
  if (uid == 0) childFatal("Cannot run as forbidden uid: %d\n", int(uid));
  // Order matters: supplementary groups and the group id can only be changed while the process
  // still has root's uid, so setuid comes last.
  if (::initgroups(user.c_str(), gid) != 0) {
    childFatal("Unable to init new groups for user %s: %s", user.c_str(),
               std::strerror(errno));
  }
  if (::setgid(gid) != 0) childFatal("Failed to setgid: %d\n", int(gid));
  if (::setuid(uid) != 0) childFatal("Failed to setuid: %d\n", int(uid));
}

// The child runs the program with the default SIGPIPE action, whatever the
// parent does with it.
void restoreSigpipe() {
  ::signal(SIGPIPE, SIG_DFL);
  // Both an ignored disposition and a blocked mask survive execvp, so without this reset a SIGPIPE
  // ignored or blocked in the parent would reach the program.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

[[noreturn]] void runChild(int inFd, int outFd, int errFd,
                           const std::string& command, const ArgList& args,
                           const std::string& user,
                           const std::map<std::string, std::string>& env) {
  // Every exception is caught here, because unwinding out of runChild would carry the child back
  // into the parent's code.
  try {
    // The pipe ends are moved onto 0, 1 and 2 before everything above two is closed, so only the
    // standard streams reach the program.
    dup2Custom(inFd, 0);
    dup2Custom(outFd, 1);
    dup2Custom(errFd, 2);
    closeFromThree();
    // Runs after the redirection, so its failure messages land in the captured streams.
    switchToUser(user);
    for (const auto& entry : env) {
      if (::setenv(entry.first.c_str(), entry.second.c_str(), 1) != 0) {
        throwSystemError("forkExecvPipes: setenv() falied", errno);
      }
    }
    restoreSigpipe();
    ::execvp(command.c_str(), args.data());
    // execvp returns only on failure; the child then exits with status 1 after printing the
    // reason.
    childFatal("forkExecvPipes: execv() failed: %s\n", std::strerror(errno));
  } catch (const std::exception& e) {
    // errno is cleared so the exception text alone forms the reason.
    errno = 0;
    childFatal("%s", e.what());
  } catch (...) {
    errno = 0;
    childFatal("forkExecvPipes: child set-up failed");
  }
}

// A descriptor closed when its owner goes.
class Fd {
 public:
  Fd() = default;
  ~Fd() { close(); }
  // Not copyable, so each descriptor has exactly one owner and is closed once.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Any descriptor already held is closed before the new one is taken.
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Both ends of one pipe; ends the parent (status 1) when none can be made.
void makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe(fds) != 0) messlog2(1, 0, "forkExecvGetOutErr: pipe() failed");
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
}

void setNonBlocking(const Fd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    messlog2(1, 0, "forkExecvGetOutErr: fcntl(O_NONBLOCK) failed");
  }
}

// Ignores SIGPIPE while it exists, so a write to a pipe whose reader has
// gone fails with EPIPE instead of ending the process.
class SigpipeIgnored {
 public:
  // The previous action goes into saved_ so the destructor can put it back.
  SigpipeIgnored() {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved_);
  }
  ~SigpipeIgnored() { ::sigaction(SIGPIPE, &saved_, nullptr); }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

 private:
  struct sigaction saved_;
};

int waitForChild(pid_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result <= 0) return -1;
  // waitpid is retried on EINTR; a failed wait or a child that did not exit normally, such as one
  // killed with kill -9, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void dup2Custom(int fd, int target) {
  // A descriptor already in place is left open as it is.
  if (fd == target) return;
  // -1 stands for /dev/null, which is opened afresh; when it lands on target already, nothing more
  // is needed.
  if (fd == -1) {
    fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) throwSystemError("dup2Custom failed", errno);
    if (fd == target) return;
  }
  ::dup2(fd, target);
  ::close(fd);
}

void writeFromString(int fd, std::string& data) {
  while (!data.empty()) {
    ssize_t written;
    int err;
    {
      // The guard lives only for the write, and errno is saved inside it because restoring the
      // signal action could change errno.
      SigpipeIgnored guard;
      written = ::write(fd, data.data(), data.size());
      err = errno;
    }
    if (written >= 0) {
      // Only what was written is erased, so a partial write leaves the rest for the next round.
      data.erase(0, written);
      continue;
    }
    if (err == EINTR) continue;
    // The pipe is full: the function returns with data left, and the select loop waits until the
    // pipe is writable again.
    if (err == EAGAIN || err == EWOULDBLOCK) return;
    if (err == EPIPE) {
      // The child stopped reading: nothing more can be delivered.
      data.clear();
      return;
    }
    throwSystemError("writeToString failed", err);
  }
}

bool readToString(int fd, std::string& data) {
  char chunk[4096];
  for (;;) {
    // Drains everything available: reads repeat until EAGAIN, which returns true because the
    // writer is still open, or end-of-file, which returns false.
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n > 0) {
      data.append(chunk, n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    throwSystemError("readToString failed", errno);
  }
}

int forkExecvPipes(int inFd, int outFd, int errFd, const std::string& command,
                   const ArgList& args, const std::string& user,
                   const std::map<std::string, std::string>& env) {
  // Whatever stdio holds now must not be written a second time by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  // A fork failure throws in the parent; runChild never returns, so only the parent reaches the
  // return.
  if (pid < 0) throwSystemError("forkExecvPipes: fork() failed", errno);
  if (pid == 0) runChild(inFd, outFd, errFd, command, args, user, env);
  return pid;
}

// input is a copy that writeFromString drains, so ExecCmd::input keeps its text.
int forkExecvGetInOutErrSuidEnv(std::string input, std::string& out,
                                std::string& err, const std::string& command,
                                const ArgList& args, const std::string& user,
                                const std::map<std::string, std::string>& env) {
  Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  makePipe(inRead, inWrite);
  makePipe(outRead, outWrite);
  makePipe(errRead, errWrite);
  // The parent's ends are non-blocking, so a write or read that select allowed cannot stall the
  // loop while the child waits on another pipe.
  setNonBlocking(inWrite);
  setNonBlocking(outRead);
  setNonBlocking(errRead);
  // Computed once; closed ends are simply left out of the sets.
  const int maxFd = std::max({inWrite.get(), outRead.get(), errRead.get()});

  const pid_t pid = forkExecvPipes(inRead.get(), outWrite.get(), errWrite.get(),
                                   command, args, user, env);
  // The parent drops its copies of the child's ends; otherwise the output pipes would never report
  // end-of-file and the child would never see the end of its input.
  inRead.close();
  outWrite.close();
  errWrite.close();

  // All three pipes are serviced in one loop, so a child that fills its output pipes while still
  // reading input does not deadlock with the parent.
  while (inWrite.open() || outRead.open() || errRead.open()) {
    fd_set readSet, writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    if (outRead.open()) FD_SET(outRead.get(), &readSet);
    if (errRead.open()) FD_SET(errRead.get(), &readSet);
    if (inWrite.open()) FD_SET(inWrite.get(), &writeSet);
    if (::select(maxFd + 1, &readSet, &writeSet, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      throwSystemError("forkExecvGetOutErr: select() failed", errno);
    }
    if (inWrite.open() && FD_ISSET(inWrite.get(), &writeSet)) {
      writeFromString(inWrite.get(), input);
      // Closing once input is drained gives the child end-of-file; empty input closes on the first
      // pass, and so does input cleared after EPIPE.
      if (input.empty()) inWrite.close();
    }
    if (outRead.open() && FD_ISSET(outRead.get(), &readSet)) {
      if (!readToString(outRead.get(), out)) outRead.close();
    }
    if (errRead.open() && FD_ISSET(errRead.get(), &readSet)) {
      if (!readToString(errRead.get(), err)) errRead.close();
    }
  }
  // The wait begins only after both output pipes have reached end-of-file.
  return waitForChild(pid);
}

}  // namespace norvik
