// Child processes with captured standard output and error, optional input,
// extra environment and another user's identity.
#pragma once

#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "common/sh_quote.h"

namespace norvik {

class CmdLine {
 public:
  virtual ~CmdLine() = default;
  virtual CmdLine& operator<<(const std::string& arg) = 0;
  virtual void setEnv(const std::string& name, const std::string& value) = 0;
};

// argv for execvp: owned C strings ending with a null entry.
class ArgList {
 public:
  ArgList() : items_{nullptr} {}
  ArgList(const ArgList& other);
  ArgList& operator=(const ArgList& other);
  ~ArgList();
  void push_back(const std::string& arg);
  char* const* data() const { return items_.data(); }
  size_t size() const { return items_.size() - 1; }
  const char* operator[](size_t i) const { return items_[i]; }

 private:
  void clear();
  std::vector<char*> items_;
};

class ExecCmd : public CmdLine {
 public:
  static const char* Failed(bool code);  // "ExecCmd::ExFailed"

  explicit ExecCmd(const std::string& command);
  ExecCmd& operator<<(const std::string& arg) override;
  void setEnv(const std::string& name, const std::string& value) override;
  // Runs the child; a non-zero code throws Exc<&ExecCmd::Failed>. Output and
  // errors are appended to what the strings already hold.
  virtual int exec();
  // Runs the child; a non-zero code is returned. System failures still throw.
  virtual int exec(std::nothrow_t);
  virtual int execCmdLine();

  // The command line as a shell reads it.
  std::string getString() const;
  // Throws Exc<&ExecCmd::Failed> with the command line, the code and the
  // non-empty streams.
  [[noreturn]] void reportError() const;

  ArgList args;
  std::string command;
  std::string input;
  std::map<std::string, std::string> env;
  std::string output;
  std::string errors;
  bool launched = false;
  bool finished = false;
  int lastErrno = 0;
  int returnCode = 0;
  std::string runAsUser;
};

// "The return code was N" with the captured output and errors.
std::string getReport(const ExecCmd& cmd);

// Logs the command line and its outcome to the debug log.
class tLogExecCmd : public ExecCmd {
 public:
  explicit tLogExecCmd(std::string command) : ExecCmd(command) {}
  int exec() override;
  int exec(std::nothrow_t) override;
};

// Restores a file's mode, owner and group when destroyed. Throws
// Exc<&CantStatFile> when the file cannot be examined.
class FileStatusPreserver {
 public:
  explicit FileStatusPreserver(const std::string& path);
  ~FileStatusPreserver();
  FileStatusPreserver(const FileStatusPreserver&) = delete;
  FileStatusPreserver& operator=(const FileStatusPreserver&) = delete;

 private:
  std::string path_;
  unsigned mode_, uid_, gid_;
};

// Gives files handed to the child to another account; their status is
// restored when the last copy of the command goes.
template <class Base>
class ChownedArgsCmd : public Base {
 public:
  explicit ChownedArgsCmd(const std::string& command) : Base(command) {}
  void chown(const std::string& path);
  std::string owner;

 private:
  std::vector<std::shared_ptr<FileStatusPreserver>> preservers_;
};

// chown(path, uid of owner, group unchanged); an unknown owner gives uid 0.
// The result is not checked.
void chownToAccount(const std::string& path, const std::string& owner);

template <class Base>
void ChownedArgsCmd<Base>::chown(const std::string& path) {
  preservers_.push_back(std::make_shared<FileStatusPreserver>(path));
  chownToAccount(path, owner);
}

// Process primitives.
// Runs command with args in a child fed with input; appends its standard
// output and error to out and err. Returns the exit status, or -1 when the
// child was killed by a signal or could not be waited for. A child that
// stops reading early does not end the caller: the rest of input is dropped.
int forkExecvGetInOutErrSuidEnv(std::string input, std::string& out,
                                std::string& err, const std::string& command,
                                const ArgList& args, const std::string& user,
                                const std::map<std::string, std::string>& env);
// Forks a child with inFd, outFd and errFd as its standard streams (-1 means
// /dev/null), optionally as user, with env added; returns its process id.
// A child that cannot start reports why on its streams and exits with 1.
int forkExecvPipes(int inFd, int outFd, int errFd, const std::string& command,
                   const ArgList& args, const std::string& user,
                   const std::map<std::string, std::string>& env);
void dup2Custom(int fd, int target);
// Writes what the non-blocking fd takes and erases it from data. When the
// reader has gone (EPIPE) the rest of data is dropped; SIGPIPE is ignored
// during the write.
void writeFromString(int fd, std::string& data);
// True while more data may come; false at end-of-file.
bool readToString(int fd, std::string& data);

}  // namespace norvik
