// The transport interface: one set of file operations over a storage location
// (a local directory or a directory on an FTP server), addressed by paths
// relative to the storage root, with the guarantees every transport keeps
// and the declared traits in which transports may differ. Also the listing
// records, the streams the transports return and the stream helpers they
// share. Building a transport: transport_factory.h.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/status_exceptions.h"
#include "transport/creation_date.h"

namespace norvik {

typedef std::int64_t kmxrepo_int64_t;

// Thrown by Pipe when the source stream fails before its end.
class InputStreamException : public std::runtime_error {
 public:
  InputStreamException() : std::runtime_error("Input stream error") {}
};

// Thrown by Pipe when the destination stream fails.
class OutputStreamException : public std::runtime_error {
 public:
  OutputStreamException() : std::runtime_error("Output stream error") {}
};

// One entry of an extended listing.
struct FileInfo {
  CreationDateMixin date;    // see TransportTraits::datesAreModTimes
  std::string name;          // the entry's own name
  std::string path;          // listed directory joined with the name
  kmxrepo_int64_t size = 0;  // 0 for directories
  bool isDir = false;        // a directory
};

// One entry of a directory listing with its kind, as IsDirExist and IsExist
// would tell it (symbolic links followed).
struct DirEntry {
  std::string name;    // the entry's own name
  bool isDir = false;  // a directory or a link to one
  bool exists = true;  // false for a symbolic link that leads nowhere
};

// Takes the entries of an extended listing one at a time, as ListDirEach
// delivers them.
class ListingSink {
 public:
  virtual ~ListingSink() = default;
  // The next entry. What it throws ends the listing and leaves ListDirEach
  // as it was thrown.
  virtual void Take(FileInfo&& entry) = 0;
  // The listing starts over: every entry taken so far is void.
  virtual void Restart() = 0;
};

// Read stream returned by GetFile. Created closed with what it needs to open;
// open() opens it, close() closes it. A failed open or close sets failbit and
// throws nothing. Destroying the object closes the file without the close()
// step of the subclass.
class irepostream : public std::ifstream {
 public:
  ~irepostream() override = default;
  virtual void close() { std::ifstream::close(); }
  virtual void open() = 0;
  virtual bool is_open() const { return std::ifstream::is_open(); }
};

// Write stream returned by PutFile(path). The data reach the storage only
// when close() is called: an FTP stream destroyed without close() uploads
// nothing.
class orepostream : public std::ofstream {
 public:
  ~orepostream() override = default;
  virtual void close() { std::ofstream::close(); }
  virtual void open() = 0;
  virtual bool is_open() const { return std::ofstream::is_open(); }
};

// Copies in to out through a 10240-byte buffer until the end of in. Throws
// InputStreamException when in fails before its end, OutputStreamException
// when out fails. An empty input writes nothing.
void Pipe(std::istream& in, std::ostream& out);

// Logs an exception caught by a transport operation: one of the program's
// family with LogMsg, any other standard exception with LogError of prefix
// followed by its text.
void LogCaughtException(const std::exception& e,
                        const std::string& prefix = "");

// Where transports may differ. Each transport declares its traits
// (tRepositoryTransport::Traits); the defaults are those of a local
// directory. Every other behaviour stated by tRepositoryTransport holds for
// every transport.
struct TransportTraits {
  // Listing dates (FileInfo::date) hold the modification time, which is
  // also what GetCreationDate gives; a missing path makes GetCreationDate
  // raise TransportStatusNotFound. Otherwise listing dates hold the date
  // text the storage reported, and GetCreationDate gives the time the
  // storage tells, 0 when it tells none (a missing file included).
  bool datesAreModTimes = true;
  // GetFile of a missing file or of a directory raises TransportException
  // (the stream is filled before GetFile returns) instead of giving a
  // stream in failed state.
  bool missingGetFileThrows = false;
  // Delete of a missing path raises TransportException instead of doing
  // nothing.
  bool missingDeleteIsError = false;
  // CreateDir creates missing parent directories first, instead of raising.
  bool createDirCreatesParents = false;
  // PutFile(path) creates missing parent directories; otherwise the write
  // fails (the stream ends in failed state on close()) and the caller calls
  // CreateParentDirs first.
  bool putFileCreatesParents = true;
  // What a listing told is kept for the transport's life, kept up to date
  // by the transport's own changes only: a file removed behind its back
  // still exists for IsExist.
  bool keepsListings = false;
  // Status of ListDir / ListDirEx / ListDirKinds of a missing directory.
  TransportOperationStatus missingListStatus = TransportStatusNotFound;
  // Status of GetLocalFile of a missing file.
  TransportOperationStatus missingLocalFileStatus = TransportStatusNotFound;
};

// Paths. Every path names a place relative to the storage root, with "/"
// between names. Leading "/" and "\" characters are dropped, so "/a/b" and
// "a/b" name the same file (GetFullPath); "" names the root itself, for
// the operations on directories (ListDir, ListDirEx, ListDirKinds,
// IsDirExist, GetLocalDirFiles). A ".." component is not accepted: callers
// build paths from names they have checked. The transports do not check
// for it everywhere (a local storage hands it to the file system, which may
// lead out of the storage), so a path with ".." has no defined meaning; the
// operations that write local files from storage paths (ReceiveDir,
// GetLocalDirFiles) may refuse it.
//
// Failures. Every failure of an operation leaves it as TransportException
// (with a TransportOperationStatus); the stream operations may also raise
// Exc<&tRepositoryTransport::StreamError>, and GetLocalFile,
// GetLocalDirFiles and ReceiveDir
// Exc<&tRepositoryTransport::PathIsAbsoluteError>.
//
// Objects. Streams and transports returned as std::unique_ptr are owned by
// the caller; a stream must not outlive the transport that made it.
// References and local paths a transport returns stay valid while it lives.
// Derived classes that override one PutFile must bring the other into scope
// with "using tRepositoryTransport::PutFile;".
class tRepositoryTransport {
 public:
  // "tRepositoryTransport::StreamError", "Stream error: %1%".
  static const char* StreamError(bool code);
  // "tRepositoryTransport::PathIsAbsoluteError", "Path is absolute: %1%".
  static const char* PathIsAbsoluteError(bool code);

  virtual ~tRepositoryTransport() = default;
  tRepositoryTransport(const tRepositoryTransport&) = delete;
  tRepositoryTransport& operator=(const tRepositoryTransport&) = delete;

  // How this transport differs from a local directory; the same answer for
  // the transport's whole life. The default: TransportTraits().
  virtual TransportTraits Traits() const;

  // Called once before any other operation.
  virtual void Init(const std::string& login, const std::string& password,
                    bool passive, unsigned long timeout) = 0;

  // ---- reading and writing files

  // A new read stream of the file, already opened. A missing file or a
  // directory gives no data: a stream in failed state, or
  // TransportException (missingGetFileThrows).
  virtual std::unique_ptr<irepostream> GetFile(const std::string& path) = 0;
  // A new write stream, already opened; the data are stored when the caller
  // calls close(), replacing an existing file. A stream destroyed without
  // close() may store nothing. Missing parent directories: see
  // putFileCreatesParents. Where no file can be stored (a directory of that
  // name, a file on the way) the stream ends in failed state or the call
  // raises, and what is there stays.
  virtual std::unique_ptr<orepostream> PutFile(const std::string& path) = 0;
  // Copies the stream into the storage file, as PutFile(path) does. Stream
  // failures raise StreamError with path + ":\n" + the reason.
  virtual void PutFile(std::istream& in, const std::string& path);

  // Receives a file's bytes in order; may throw.
  using DataSink = std::function<void(const char* data, size_t size)>;
  // Gives up to size bytes of a file into buffer and returns how many; 0 at
  // the end. May throw.
  using DataSource = std::function<size_t(char* buffer, size_t size)>;
  // Hands the content of the storage file to sink, in order, as it is read
  // (FTP: as it arrives, nothing staged locally). A file that cannot be
  // read raises as GetFile does (InputStreamException for a read that fails
  // half way); an exception of sink passes unchanged.
  virtual void ReadFileInto(const std::string& path, const DataSink& sink);
  // Stores as the storage file what source gives until it returns 0 (FTP:
  // straight to the server, nothing staged locally). A failed store raises
  // as PutFile does; an exception of source passes unchanged. What a failed
  // store leaves at path is the caller's to remove.
  virtual void WriteFileFrom(const std::string& path, const DataSource& source);
  // True when the storage is not on this machine, so that a file prepared
  // in the receiving directory must still be uploaded.
  virtual bool IsRemote() const { return false; }
  // Copies a file of this storage to dstPath of dst (which may be this),
  // replacing a file there. A source that cannot be read raises and leaves
  // the destination untouched.
  virtual void Copy(const std::string& src, tRepositoryTransport& dst,
                    const std::string& dstPath);
  // Copy, then Delete(src); the source stays when the copy fails.
  virtual void Move(const std::string& src, tRepositoryTransport& dst,
                    const std::string& dstPath);
  // Deletes a file. A directory with entries raises and stays; a missing
  // path: see missingDeleteIsError.
  virtual void Delete(const std::string& path) = 0;

  // ---- directories

  // Creates one directory level; an existing directory is no error, a file
  // of that name or on the way raises. Missing parents: see
  // createDirCreatesParents.
  virtual void CreateDir(const std::string& path) = 0;
  // Removes a directory with everything in it; a missing directory is no
  // error.
  virtual void DeleteDir(const std::string& path) = 0;
  // Appends the entry names of a directory (files and directories, no "."
  // or ".."), after what names holds. A missing directory raises
  // TransportException (missingListStatus) and leaves names untouched.
  virtual void ListDir(const std::string& path,
                       std::vector<std::string>& names) = 0;
  // Appends the entries of a directory with their kinds, in the order of
  // ListDir and with its failures; logged as ListDir. The default asks
  // IsDirExist of every entry and takes every listed entry as existing; the
  // local transport takes the kinds from the directory listing itself.
  virtual void ListDirKinds(const std::string& path,
                            std::vector<DirEntry>& entries);
  // Appends one FileInfo per entry: files with their sizes, directories
  // with isDir set and size 0; dates: see datesAreModTimes. Fails as
  // ListDir.
  virtual void ListDirEx(const std::string& path,
                         std::vector<FileInfo>& entries) = 0;
  // The entries of ListDirEx, in its order, handed to sink one at a time;
  // a transport may hand them over while the listing still arrives. Fails
  // as ListDirEx; the sink may have taken entries by then. The default
  // lists with ListDirEx first.
  virtual void ListDirEach(const std::string& path, ListingSink& sink);
  // True if a non-directory exists at path; false for a directory or when a
  // directory on the way is missing. See keepsListings.
  virtual bool IsExist(const std::string& path) = 0;
  // True if a directory exists at path.
  virtual bool IsDirExist(const std::string& path) = 0;

  // ---- local copies

  // The local directory in which callers stage a tree for ReceiveDir.
  virtual const std::string& GetReceivingDir() = 0;
  // Takes dir (relative to the receiving directory) into the storage at the
  // same relative path.
  virtual void ReceiveDir(const std::string& dir) = 0;
  // A local file with the content of the storage file. A missing file
  // raises TransportException (missingLocalFileStatus); a directory raises.
  virtual std::string GetLocalFile(const std::string& path) = 0;
  // A local copy of a file or directory (only the listed names when names is
  // not null). Neither file nor directory raises TransportStatusNotFound.
  virtual std::string GetLocalDirFiles(
      const std::string& path, const std::vector<std::string>* names) = 0;
  // The local file that already holds the storage file's bytes, for callers
  // that read it themselves instead of through GetFile (logged as GetFile);
  // "" when the storage has no such file at hand (the default), and the
  // caller then reads GetFile's stream. The file may be missing.
  virtual std::string GetDirectLocalPath(const std::string& path);

  // ---- facts about a file

  // Seconds since the epoch; see datesAreModTimes.
  virtual long GetCreationDate(const std::string& path) = 0;
  // Size in bytes; 0, after logging an error, when the file is missing. A
  // storage that cannot be asked raises.
  virtual kmxrepo_int64_t GetFileSize(const std::string& path) = 0;

  // The base URL, normalised.
  virtual const std::string& GetUrl() const { return url_; }

  // Base URL + "//" + path without its leading "/" and "\" characters.
  std::string GetFullPath(const std::string& path) const;
  // Calls CreateDir for every directory above the last component of path,
  // one level at a time (a/b/c.tar creates a, then a/b).
  void CreateParentDirs(const std::string& path);

 protected:
  // Stores NormalizeRepoUrl(url) as the base URL.
  explicit tRepositoryTransport(const std::string& url);
  struct RawUrl {};
  // Stores url unchanged as the base URL.
  tRepositoryTransport(const std::string& url, RawUrl) : url_(url) {}

 private:
  std::string url_;
};

}  // namespace norvik
