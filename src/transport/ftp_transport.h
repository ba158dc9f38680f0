// The transport of a storage in a directory on an FTP server.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "transport/ftp_connection.h"
#include "transport/ftp_dir_cache.h"
#include "transport/repository_transport.h"

namespace norvik {

// Every operation points its one connection (one login for the run) at
// GetFullPath(path) and performs its FTP actions. What the server told about
// a directory (its full listing, a probe's answer) is kept for the run and
// kept up to date by the transport's own changes, so existence tests, sizes
// and listings ask about each directory once. Names the storage uses that a
// server may hide from listings (".discovered") are probed directly. Reads and
// writes go through temporary local files; local copies live in a private
// receiving directory that is removed with the transport;
// ReadFileInto and WriteFileFrom move the bytes without a local copy. libcurl
// failures become TransportException with the status GetTransportStatus(libcurl
// code); other failures TransportStatusNone. Init must be called before any
// other operation.
class tRepositoryFtp : public tRepositoryTransport {
 public:
  // url begins with "ftp://", "ftps://" or "sftp://"; login and password come
  // with Init. On SFTP, as on FTP, the address's path is relative to the login
  // directory (SftpBaseUrl).
  explicit tRepositoryFtp(const std::string& url);
  // Removes the receiving directory with everything in it.
  ~tRepositoryFtp() override;

  using tRepositoryTransport::PutFile;

  // Dates are the server's text, the missing-file cases raise, CreateDir
  // makes parents and PutFile does not, listings are kept for the run.
  TransportTraits Traits() const override;
  void Init(const std::string& login, const std::string& password, bool passive,
            unsigned long timeout) override;
  // Downloads the file before returning (not one that the listing of its
  // directory shows empty); a failed download raises.
  std::unique_ptr<irepostream> GetFile(const std::string& path) override;
  // The upload happens in close(); a failed upload sets failbit. Parent
  // directories are not created.
  std::unique_ptr<orepostream> PutFile(const std::string& path) override;
  // Streams the download into sink; a failed download raises "unable to
  // read file".
  void ReadFileInto(const std::string& path, const DataSink& sink) override;
  // Streams the upload from source; a failed upload raises "unable to write
  // file" and leaves what the server kept. Parent directories are not
  // created.
  void WriteFileFrom(const std::string& path,
                     const DataSource& source) override;
  bool IsRemote() const override { return true; }
  // Uploads a local file to a storage path (not a virtual operation).
  void PutFile(const std::string& localFile, const std::string& remotePath);
  // One DELE; a missing file raises.
  void Delete(const std::string& path) override;
  // An existing directory is no error; missing parents are created.
  void CreateDir(const std::string& path) override;
  // Removes the directory with everything in it, hidden entries included,
  // files first, so a deletion cut short can be repeated to finish it. A
  // missing directory is no error.
  void DeleteDir(const std::string& path) override;
  // A missing directory raises (status of libcurl's "access denied").
  void ListDir(const std::string& path,
               std::vector<std::string>& names) override;
  // Files and directories (isDir set, size 0) with the server's date text.
  void ListDirEx(const std::string& path,
                 std::vector<FileInfo>& entries) override;
  // The entries of ListDirEx, handed over as the listing's lines arrive
  // when the directory is not listed yet.
  void ListDirEach(const std::string& path, ListingSink& sink) override;
  // True for a file; a directory of that name, or a missing directory on
  // the way, answers false. An empty path raises.
  bool IsExist(const std::string& path) override;
  bool IsDirExist(const std::string& path) override;
  // A private temporary directory, created on first use.
  const std::string& GetReceivingDir() override;
  // Uploads the tree staged under the receiving directory at dir, creating
  // its sub-directories on the server, and empties the staged tree.
  void ReceiveDir(const std::string& dir) override;
  // The server's modification time (MDTM); 0 when it does not tell.
  long GetCreationDate(const std::string& path) override;
  // Downloads into the receiving directory once (a file listed empty is
  // created, not downloaded); later calls return the copy. A failed download
  // leaves no copy behind.
  std::string GetLocalFile(const std::string& path) override;
  // A local copy of a file, or of a directory tree (only the listed names
  // when names is not null). Neither raises TransportStatusNotFound.
  std::string GetLocalDirFiles(const std::string& path,
                               const std::vector<std::string>* names) override;
  // From the listing of the file's directory when it is known, otherwise
  // from SIZE; the second file asked for in a directory has the directory
  // listed. A missing file gives 0 after logging an error, as for a
  // local storage; a failed conversation with the server raises.
  kmxrepo_int64_t GetFileSize(const std::string& path) override;

 private:
  tFtpConnection& Connection();
  // The URL the connection is given for a storage path: GetFullPath(path)
  // on FTP, the path below SftpBaseUrl of the address on SFTP.
  std::string RemoteUrl(const std::string& path) const;
  // Logs in over TLS once at Init: TLS failures raise there.
  void OpenTlsSession();
  // True when the listing of its directory shows path as an empty file:
  // reading it needs no download.
  bool KnownEmpty(const std::string& path) const;
  // Points the connection at the full URL of path.
  void Point(const std::string& path);
  // The local place of a storage path under the receiving directory;
  // raises when the path would lead out of it.
  std::string LocalPathOf(const std::string& path);
  // The cached listing of a directory, fetched when not known yet; null
  // when the server refuses to go there (the directory is missing).
  // An observer is told of the entries of a listing fetched now.
  const FtpListing* ListingOf(const std::string& dirKey,
                              FtpListingObserver* observer = nullptr);
  // ListingOf, raising "unable to list directory" for a missing directory.
  const FtpListing& RequireListing(const std::string& path,
                                   FtpListingObserver* observer = nullptr);
  // What is at key, asking the server only what the cache cannot answer. A
  // discovered item (an entry of ".discovered") is listed rather than
  // probed: its entries are what the caller reads next.
  tFtpDirCache::Known Resolve(const std::string& key, bool wantDir);
  void DeleteTree(const std::string& key);
  void CreateDirKey(const std::string& key);

  std::unique_ptr<tFtpConnection> connection_;
  const bool sftp_;
  std::string login_;
  std::string password_;
  std::unique_ptr<std::string> receivingDir_;
  tFtpDirCache cache_;
  // Directories in which GetFileSize asked the server about a file.
  std::set<std::string> sizeAsked_;
};

// Uploads every entry of root/relativeDir to relativeDir of the transport
// (sub-directories are created and filled recursively) and removes each
// local entry once it is stored; root/relativeDir itself stays.
void SendDirToFtp(tRepositoryFtp& transport, const std::string& root,
                  const std::string& relativeDir);

}  // namespace norvik
