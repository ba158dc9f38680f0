// A decorator that makes a sub-directory of another transport look like the
// storage root.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transport/repository_transport.h"

namespace norvik {

// Every path is joined to the root before it reaches the wrapped transport;
// results (FileInfo paths, local paths) come back unchanged, so listing paths
// begin with the root. Failures of the wrapped transport pass through.
// Built by MakeChrootTransport (transport_factory.h); the wrapped transport is
// not owned.
class tRepositoryTransportChroot : public tRepositoryTransport {
 public:
  tRepositoryTransportChroot(tRepositoryTransport* wrapped,
                             const std::string& root);

  // path joined with the root (used for URLs and the receiving directory).
  std::string GetRootedPath(const std::string& path) const;
  // The root joined with path: the wrapped transport's path.
  std::string GetRealPath(const std::string& path) const;
  tRepositoryTransport* Wrapped() const { return wrapped_; }
  const std::string& Root() const { return root_; }

  using tRepositoryTransport::PutFile;

  // Those of the wrapped transport.
  TransportTraits Traits() const override;
  void Init(const std::string& login, const std::string& password, bool passive,
            unsigned long timeout) override;
  std::unique_ptr<irepostream> GetFile(const std::string& path) override;
  std::unique_ptr<orepostream> PutFile(const std::string& path) override;
  void PutFile(std::istream& in, const std::string& path) override;
  void ReadFileInto(const std::string& path, const DataSink& sink) override;
  void WriteFileFrom(const std::string& path,
                     const DataSource& source) override;
  bool IsRemote() const override { return wrapped_->IsRemote(); }
  // Only the source path is rooted.
  void Copy(const std::string& src, tRepositoryTransport& dst,
            const std::string& dstPath) override;
  void Delete(const std::string& path) override;
  // Only the source path is rooted; the rooted source is deleted.
  void Move(const std::string& src, tRepositoryTransport& dst,
            const std::string& dstPath) override;
  void CreateDir(const std::string& path) override;
  void DeleteDir(const std::string& path) override;
  void ListDir(const std::string& path,
               std::vector<std::string>& names) override;
  void ListDirEx(const std::string& path,
                 std::vector<FileInfo>& entries) override;
  void ListDirEach(const std::string& path, ListingSink& sink) override;
  bool IsExist(const std::string& path) override;
  bool IsDirExist(const std::string& path) override;
  // The wrapped receiving directory with the root appended, kept after the
  // first call.
  const std::string& GetReceivingDir() override;
  void ReceiveDir(const std::string& dir) override;
  long GetCreationDate(const std::string& path) override;
  std::string GetLocalFile(const std::string& path) override;
  std::string GetDirectLocalPath(const std::string& path) override;
  void ListDirKinds(const std::string& path,
                    std::vector<DirEntry>& entries) override;
  std::string GetLocalDirFiles(const std::string& path,
                               const std::vector<std::string>* names) override;
  kmxrepo_int64_t GetFileSize(const std::string& path) override;

 private:
  tRepositoryTransport* wrapped_;
  std::string root_;
  std::unique_ptr<std::string> receivingDir_;
};

}  // namespace norvik
