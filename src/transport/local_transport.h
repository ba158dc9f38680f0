// The transport of a storage in a local directory.
#pragma once

#include <string>
#include <vector>

#include "transport/repository_transport.h"

namespace norvik {

// Reads a local file; open() opens it for binary reading. A directory does
// not open (failbit).
class tLocalInStream : public irepostream {
 public:
  explicit tLocalInStream(const std::string& path) : path_(path) {}
  void open() override;

 private:
  std::string path_;
};

// Writes a local file; open() creates or truncates it for binary writing.
class tLocalOutStream : public orepostream {
 public:
  explicit tLocalOutStream(const std::string& path) : path_(path) {}
  void open() override;

 private:
  std::string path_;
};

// Every path is GetFullPath(path) on the local file system. Failures raise
// TransportException; statuses are given with each operation of
// tRepositoryTransport.
class tRepositoryLocal : public tRepositoryTransport {
 public:
  explicit tRepositoryLocal(const std::string& dir);

  using tRepositoryTransport::PutFile;

  // Logs the login; nothing else is used.
  void Init(const std::string& login, const std::string& password, bool passive,
            unsigned long timeout) override;
  std::unique_ptr<irepostream> GetFile(const std::string& path) override;
  std::unique_ptr<orepostream> PutFile(const std::string& path) override;
  // Removes a file or an empty directory; a missing path is no error.
  void Delete(const std::string& path) override;
  void CreateDir(const std::string& path) override;
  // Recursive; a missing path is no error.
  void DeleteDir(const std::string& path) override;
  void ListDir(const std::string& path,
               std::vector<std::string>& names) override;
  // Kinds from readdir's d_type; a stat only for symbolic links and where
  // the file system gives no type.
  void ListDirKinds(const std::string& path,
                    std::vector<DirEntry>& entries) override;
  // Directories are listed with size 0; an entry whose size cannot be read
  // is logged and left out.
  void ListDirEx(const std::string& path,
                 std::vector<FileInfo>& entries) override;
  bool IsExist(const std::string& path) override;
  bool IsDirExist(const std::string& path) override;
  // The base URL itself: files staged there already are in the storage.
  const std::string& GetReceivingDir() override;
  // Nothing to do.
  void ReceiveDir(const std::string& dir) override;
  // Modification time; a missing path raises TransportStatusNotFound.
  long GetCreationDate(const std::string& path) override;
  // The full path itself (no copy is made).
  std::string GetLocalFile(const std::string& path) override;
  // The full path itself; names are not used.
  std::string GetLocalDirFiles(const std::string& path,
                               const std::vector<std::string>* names) override;
  // 0 (after logging) when the size cannot be read.
  kmxrepo_int64_t GetFileSize(const std::string& path) override;
  // The full path.
  std::string GetDirectLocalPath(const std::string& path) override;
};

}  // namespace norvik
