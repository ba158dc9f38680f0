// The transport of a storage in a directory on an FTP server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transport/ftp_connection.h"
#include "transport/repository_transport.h"

namespace norvik {

// Every operation points its one connection at GetFullPath(path) and
// performs one FTP action. Reads and writes go through temporary local files;
// local copies live in a private receiving directory that is removed with
// the transport. libcurl failures become TransportException with the status
// GetTransportStatus(libcurl code); other failures TransportStatusNone.
// Init must be called before any other operation.
class tRepositoryFtp : public tRepositoryTransport {
 public:
  // url begins with "ftp://"; login and password come with Init.
  explicit tRepositoryFtp(const std::string& url);
  // Removes the receiving directory with everything in it.
  ~tRepositoryFtp() override;

  using tRepositoryTransport::PutFile;

  void Init(const std::string& login, const std::string& password, bool passive,
            unsigned long timeout) override;
  // Downloads the file before returning; a failed download raises.
  std::unique_ptr<irepostream> GetFile(const std::string& path) override;
  // The upload happens in close(); a failed upload sets failbit. Parent
  // directories are not created.
  std::unique_ptr<orepostream> PutFile(const std::string& path) override;
  // Uploads a local file to a storage path (not a virtual operation).
  void PutFile(const std::string& localFile, const std::string& remotePath);
  // A missing file raises.
  void Delete(const std::string& path) override;
  // An existing directory or a missing parent raises.
  void CreateDir(const std::string& path) override;
  // Removes an empty directory; anything else raises.
  void DeleteDir(const std::string& path) override;
  // A missing directory raises (status of libcurl's "access denied").
  void ListDir(const std::string& path,
               std::vector<std::string>& names) override;
  // Files only, with the server's date text; directories are left out.
  void ListDirEx(const std::string& path,
                 std::vector<FileInfo>& entries) override;
  // Looks the name up in the listing of its directory; a directory of that
  // name answers false. A missing directory raises (the listing fails); an
  // empty path raises.
  bool IsExist(const std::string& path) override;
  bool IsDirExist(const std::string& path) override;
  // A private temporary directory, created on first use.
  const std::string& GetReceivingDir() override;
  // Uploads the tree staged under the receiving directory at dir, creating
  // its sub-directories on the server, and empties the staged tree.
  void ReceiveDir(const std::string& dir) override;
  // Always 0: the date of an FTP file is not known.
  long GetCreationDate(const std::string& path) override;
  // Downloads into the receiving directory once; later calls return the
  // copy. A failed download leaves no copy behind.
  std::string GetLocalFile(const std::string& path) override;
  // A local copy of a file, or of a directory tree (only the listed names
  // when names is not null). Neither raises TransportStatusNotFound.
  std::string GetLocalDirFiles(const std::string& path,
                               const std::vector<std::string>* names) override;
  // Always raises TransportStatusNone.
  kmxrepo_int64_t GetFileSize(const std::string& path) override;

 private:
  tFtpConnection& Connection();
  // Points the connection at the full URL of path.
  void Point(const std::string& path);
  // The local place of a storage path under the receiving directory;
  // raises when the path would lead out of it.
  std::string LocalPathOf(const std::string& path);

  std::unique_ptr<tFtpConnection> connection_;
  std::string login_;
  std::string password_;
  std::unique_ptr<std::string> receivingDir_;
};

// Uploads every entry of root/relativeDir to relativeDir of the transport
// (sub-directories are created and filled recursively) and removes each
// local entry once it is stored; root/relativeDir itself stays.
void SendDirToFtp(tRepositoryFtp& transport, const std::string& root,
                  const std::string& relativeDir);

}  // namespace norvik
