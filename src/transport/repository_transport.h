// The transport interface: one set of file operations over a storage location
// (a local directory or a directory on an FTP server), addressed by paths
// relative to the storage root. Also the listing record, the streams the
// transports return and the small path and stream helpers they share.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// The time formatted in local time as "%y%m%d%H%M" (ten digits, the form of
// the date label of dump names); "" when formatting fails.
std::string GetDateString(long time);

// A date held either as seconds since the epoch or as a date text.
class CreationDateMixin {
 public:
  // Stores the time and clears the text.
  void SetDateTime(long time);
  // Copies both the time and the text.
  void SetDateTime(const CreationDateMixin& other);
  // Stores the text and sets the time to 0.
  void SetDateTimeStr(const std::string& text);
  long GetDateTime() const { return time_; }
  // The text when there is one, otherwise GetDateString(GetDateTime()).
  std::string GetDateTimeStr() const;

 private:
  long time_ = 0;
  std::string text_;
};

// One entry of an extended listing.
struct FileInfo {
  CreationDateMixin date;    // local listings set the time, FTP the text
  std::string name;          // the entry's own name
  std::string path;          // listed directory joined with the name
  kmxrepo_int64_t size = 0;  // 0 for directories
  bool isDir = false;        // a directory (FTP listings hold none)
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

// Removes one trailing "/" or "\" (dir// gives dir/). Throws
// TransportException for an empty URL.
std::string NormalizeRepoUrl(const std::string& url);

// A joined with B: B when A is empty, A when B is empty, plain concatenation
// when B begins with "/" or A ends with "/", otherwise A + "/" + B.
std::string JoinPath(const std::string& a, const std::string& b);

// A login as it may be logged: anything after a ':' (a password written into
// the storage address) is replaced with "****".
std::string LoggableLogin(const std::string& login);

// Copies in to out through a 10240-byte buffer until the end of in. Throws
// InputStreamException when in fails before its end, OutputStreamException
// when out fails. An empty input writes nothing.
void Pipe(std::istream& in, std::ostream& out);

// Logs an exception caught by a transport operation: one of the program's
// family with LogMsg, any other standard exception with LogError of prefix
// followed by its text.
void LogCaughtException(const std::exception& e,
                        const std::string& prefix = "");

// Every failure of an operation leaves it as TransportException (with a
// TransportOperationStatus); the stream operations may also raise
// Exc<&tRepositoryTransport::StreamError>, and GetLocalFile,
// GetLocalDirFiles and ReceiveDir
// Exc<&tRepositoryTransport::PathIsAbsoluteError>. Derived classes that
// override one PutFile must bring the other into scope with "using
// tRepositoryTransport::PutFile;".
class tRepositoryTransport {
 public:
  // "tRepositoryTransport::StreamError", "Stream error: %1%".
  static const char* StreamError(bool code);
  // "tRepositoryTransport::PathIsAbsoluteError", "Path is absolute: %1%".
  static const char* PathIsAbsoluteError(bool code);

  // The transport for a storage URL: tRepositoryFtp for "ftp://" addresses,
  // otherwise tRepositoryLocal (a "local:" prefix is dropped).
  static std::unique_ptr<tRepositoryTransport> Get(const std::string& url);
  // A decorator that roots every path under subdir of transport. The
  // decorator does not own transport, which must outlive it.
  static std::unique_ptr<tRepositoryTransport> Chroot(
      tRepositoryTransport* transport, const std::string& subdir);

  virtual ~tRepositoryTransport() = default;
  tRepositoryTransport(const tRepositoryTransport&) = delete;
  tRepositoryTransport& operator=(const tRepositoryTransport&) = delete;

  // Called once before any other operation.
  virtual void Init(const std::string& login, const std::string& password,
                    bool passive, unsigned long timeout) = 0;
  // A new read stream, already opened, owned by the caller. A file that
  // cannot be opened gives a stream in failed state (local) or a
  // TransportException (FTP, whose open downloads the file).
  virtual std::unique_ptr<irepostream> GetFile(const std::string& path) = 0;
  // A new write stream, already opened, owned by the caller; the data are
  // stored when the caller calls close(). Missing parent directories are
  // created. A file that cannot be created gives a stream in failed state.
  virtual std::unique_ptr<orepostream> PutFile(const std::string& path) = 0;
  // Copies the stream into the storage file. Stream failures raise
  // StreamError with path + ":\n" + the reason.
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
  // Copies a file of this storage to dstPath of dst (which may be this).
  virtual void Copy(const std::string& src, tRepositoryTransport& dst,
                    const std::string& dstPath);
  // Deletes a file (local: also an empty directory; a missing path is no
  // error for the local transport).
  virtual void Delete(const std::string& path) = 0;
  // Copy, then Delete(src); the source stays when the copy fails.
  virtual void Move(const std::string& src, tRepositoryTransport& dst,
                    const std::string& dstPath);
  // Creates one directory level; an existing directory is no error.
  virtual void CreateDir(const std::string& path) = 0;
  // Removes a directory with everything in it (local: a missing path is no
  // error).
  virtual void DeleteDir(const std::string& path) = 0;
  // Appends the entry names of a directory. A missing directory raises
  // TransportStatusNotFound (local) and leaves names untouched.
  virtual void ListDir(const std::string& path,
                       std::vector<std::string>& names) = 0;
  // Appends one FileInfo per entry (FTP lists files only). A missing
  // directory raises TransportStatusNotFound (local).
  virtual void ListDirEx(const std::string& path,
                         std::vector<FileInfo>& entries) = 0;
  // True if a non-directory exists at path.
  virtual bool IsExist(const std::string& path) = 0;
  // True if a directory exists at path.
  virtual bool IsDirExist(const std::string& path) = 0;
  // The local directory in which callers stage a tree for ReceiveDir.
  virtual const std::string& GetReceivingDir() = 0;
  // Takes dir (relative to the receiving directory) into the storage at the
  // same relative path.
  virtual void ReceiveDir(const std::string& dir) = 0;
  // Seconds since the epoch (local: modification time; FTP: always 0).
  virtual long GetCreationDate(const std::string& path) = 0;
  // A local file with the content of the storage file; valid while the
  // transport lives. A missing file raises TransportStatusNotFound.
  virtual std::string GetLocalFile(const std::string& path) = 0;
  // A local copy of a file or directory (only the listed names when names is
  // not null). Neither file nor directory raises TransportStatusNotFound.
  virtual std::string GetLocalDirFiles(
      const std::string& path, const std::vector<std::string>* names) = 0;
  // Size in bytes (local: 0 after logging when it cannot be read; FTP:
  // always raises TransportStatusNone).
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
