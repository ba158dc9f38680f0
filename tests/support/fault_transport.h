// A transport decorator that makes chosen operations of another transport
// fail, so that the layers above can be tested against storage failures.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/status_exceptions.h"
#include "transport/repository_transport.h"

namespace kmxtest {

// One injected failure.
struct TransportFault {
  enum Kind {
    kThrow,         // the call raises TransportException(status, message)
    kFailedStream,  // GetFile/PutFile(path): a stream that did not open
    kBreakStream,   // GetFile/PutFile(path): the stream fails after
                    // breakAfterBytes bytes; a broken write stream still
                    // stores what was written before the break on close()
    kFailOnClose,   // PutFile(path): a write stream that accepts every byte
                    // and then fails on close() storing nothing, as a failed
                    // upload does
    kListAgain,     // ListDirEx (ListDirEach): the sink is handed the whole
                    // listing, told to restart and handed it again, as when
                    // a listing broken off at its end is asked again
  };
  // Operation name as in tRepositoryTransport: "Init", "GetFile", "PutFile"
  // (both forms), "Copy", "Delete", "Move", "CreateDir", "DeleteDir",
  // "ListDir", "ListDirEx", "IsExist", "IsDirExist", "GetReceivingDir",
  // "ReceiveDir", "GetCreationDate", "GetLocalFile", "GetLocalDirFiles",
  // "GetFileSize".
  std::string operation;
  // Only calls whose path argument contains this text count ("" = all).
  std::string pathContains;
  // Matching calls that succeed before the first failure.
  unsigned after = 0;
  // Failures before the fault heals; 0 = it never heals.
  unsigned times = 0;
  Kind kind = kThrow;
  norvik::TransportOperationStatus status = norvik::TransportStatusOtherError;
  std::string message = "injected fault";
  std::streamsize breakAfterBytes = 0;
};

// Passes every operation to the wrapped transport (not owned) unless a fault
// matches. Copy and Move run the interface's own algorithm over this
// decorator, so faults of GetFile, PutFile and Delete apply inside them.
class tFaultTransport : public norvik::tRepositoryTransport {
 public:
  explicit tFaultTransport(norvik::tRepositoryTransport* wrapped);

  void AddFault(const TransportFault& fault);
  // Shorthand: operation raises TransportException(status) after `after`
  // successful calls.
  void FailOperation(const std::string& operation,
                     norvik::TransportOperationStatus status =
                         norvik::TransportStatusOtherError,
                     unsigned after = 0);
  void ClearFaults() { faults_.clear(); }
  // Calls of an operation seen so far (failed ones included).
  unsigned Calls(const std::string& operation) const;
  // Calls that were made to fail.
  unsigned Injected() const { return injected_; }

  using norvik::tRepositoryTransport::PutFile;

  // Those of the wrapped transport.
  norvik::TransportTraits Traits() const override;
  void Init(const std::string& login, const std::string& password, bool passive,
            unsigned long timeout) override;
  std::unique_ptr<norvik::irepostream> GetFile(
      const std::string& path) override;
  std::unique_ptr<norvik::orepostream> PutFile(
      const std::string& path) override;
  void PutFile(std::istream& in, const std::string& path) override;
  void Copy(const std::string& src, norvik::tRepositoryTransport& dst,
            const std::string& dstPath) override;
  void Delete(const std::string& path) override;
  void Move(const std::string& src, norvik::tRepositoryTransport& dst,
            const std::string& dstPath) override;
  void CreateDir(const std::string& path) override;
  void DeleteDir(const std::string& path) override;
  void ListDir(const std::string& path,
               std::vector<std::string>& names) override;
  void ListDirEx(const std::string& path,
                 std::vector<norvik::FileInfo>& entries) override;
  // Fails as "ListDirEx"; see kListAgain.
  void ListDirEach(const std::string& path, norvik::ListingSink& sink) override;
  bool IsExist(const std::string& path) override;
  bool IsDirExist(const std::string& path) override;
  const std::string& GetReceivingDir() override;
  void ReceiveDir(const std::string& dir) override;
  long GetCreationDate(const std::string& path) override;
  std::string GetLocalFile(const std::string& path) override;
  std::string GetLocalDirFiles(const std::string& path,
                               const std::vector<std::string>* names) override;
  norvik::kmxrepo_int64_t GetFileSize(const std::string& path) override;

 private:
  struct ActiveFault {
    TransportFault fault;
    unsigned seen = 0;
    unsigned failed = 0;
  };
  // Counts the call; returns the fault that applies to it, or null.
  const TransportFault* Match(const std::string& operation,
                              const std::string& path);
  // Counts the call and raises when a throwing fault applies.
  void Check(const std::string& operation, const std::string& path);

  norvik::tRepositoryTransport* wrapped_;
  std::vector<ActiveFault> faults_;
  std::map<std::string, unsigned> calls_;
  unsigned injected_ = 0;
};

}  // namespace kmxtest
