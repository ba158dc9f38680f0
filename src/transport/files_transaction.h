// Files and directories created in a storage by one command, so that a
// failed command can remove them again.
#pragma once

#include <string>
#include <vector>

namespace norvik {

class tRepositoryTransport;

// not started --Begin--> started --Commit or Rollback--> not started.
// Paths are recorded only while started. The destructor neither commits nor
// rolls back.
class tFilesTransaction {
 public:
  // Code name "tRepository::StreamPipeError", text "Transaction error: %1%".
  static const char* TransactionError(bool code);

  // transport is not owned; Rollback deletes through it.
  explicit tFilesTransaction(tRepositoryTransport* transport)
      : transport_(transport) {}

  bool IsStarted() const { return started_; }
  // Raises TransactionError "transaction already started" when started.
  void Begin();
  // Forgets the recorded paths; raises TransactionError "transaction not
  // started" when not started.
  void Commit();
  // Deletes the recorded files, then (recursively) the recorded directories,
  // each in recording order; a failing deletion is logged and the others go
  // on. Raises TransactionError "transaction not started" when not started.
  void Rollback();
  // Record a path while started; do nothing otherwise.
  void AddCreatedFile(const std::string& path);
  void AddCreatedDir(const std::string& path);

  const std::vector<std::string>& CreatedFiles() const { return files_; }
  const std::vector<std::string>& CreatedDirs() const { return dirs_; }

 private:
  tRepositoryTransport* transport_;
  std::vector<std::string> files_;
  std::vector<std::string> dirs_;
  bool started_ = false;
};

}  // namespace norvik
