/*
 * Implements the storage transport over a local directory. Each repository path is mapped through
 * GetFullPath and handled with POSIX calls or Boost.Filesystem. Failures become TransportException
 * with TransportStatusNotFound or TransportStatusNone. ListDir, ListDirKinds and ListDirEx all
 * read through ReadDir, so they report a missing path or a non-directory in the same way. ENOENT
 * and ENOTDIR count as absence for existence checks and deletions, while other errors such as
 * permission denied are raised. The local-copy and receiving calls return the storage paths
 * themselves.
 */
#include "transport/local_transport.h"

#include <dirent.h>
#include <sys/stat.h>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/regular_file.h"
#include "common/status_exceptions.h"
#include "transport/storage_address.h"
#include "transport/transport_paths.h"

namespace fs = boost::filesystem;

namespace norvik {

namespace {

// ENOTDIR covers a path below a regular file, such as "plain/x", which is then treated like one
// that does not exist.
bool IsMissing(const boost::system::error_code& ec) {
  return ec == boost::system::errc::no_such_file_or_directory ||
         ec == boost::system::errc::not_a_directory;
}

// The status of a path; a missing path is file_not_found, any other failure
// to stat it raises TransportStatusNone.
fs::file_status StatusOf(const std::string& full, const std::string& path) {
  boost::system::error_code ec;
  fs::file_status st = fs::status(full, ec);
  // Boost sets ec for a missing path too; only other errors, for example EACCES below an
  // unreadable directory, are raised, so an unreadable path is never reported as absent.
  if (ec && !IsMissing(ec)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("Unable to check path " + path + ": " + ec.message());
  }
  return st;
}

// Raises the failure of listing a directory that could not be opened or
// read: TransportStatusNotFound when it does not exist.
[[noreturn]] void ThrowListFailure(const std::string& full,
                                   const std::string& path, int error) {
  struct stat st;
  // ENOTDIR is ambiguous. For "plain/below" the stat of the full path fails as well, so the result
  // is not found. For "plain" itself the stat succeeds, so the result is "Not a directory" with
  // TransportStatusNone.
  const bool missing =
      error == ENOENT || (error == ENOTDIR && ::stat(full.c_str(), &st) != 0);
  if (missing) {
    throw KMX_TRANSPORT_EXC(TransportStatusNotFound) %
        ("Dir is not exists " + path);
  }
  throw KMX_TRANSPORT_EXC(TransportStatusNone) %
      ("Unable to list dir " + path + ": " + std::strerror(error));
}

// The kind of an entry whose type the listing did not give (a symbolic
// link, or a file system without d_type): one stat, following links.
void StatKind(int dir, const std::string& path, DirEntry& entry) {
  struct stat st;
  // The flags are 0, so fstatat follows symbolic links and a link to a directory counts as a
  // directory; the name is resolved relative to the open directory.
  if (::fstatat(dir, entry.name.c_str(), &st, 0) == 0) {
    entry.isDir = S_ISDIR(st.st_mode);
    return;
  }
  // A dangling link gives ENOENT: the entry stays in the listing, marked as not existing, while
  // any other error raises.
  if (errno != ENOENT && errno != ENOTDIR) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("Unable to check path " + JoinPath(path, entry.name) + ": " +
         std::strerror(errno));
  }
  entry.exists = false;
}

// Reads the entries of a directory in the order it yields them, without
// "." and "..". With kinds, each entry's kind comes from readdir's d_type,
// and from a stat only where that says nothing definite.
void ReadDir(const std::string& full, const std::string& path, bool kinds,
             std::vector<DirEntry>& entries) {
  DIR* dir = ::opendir(full.c_str());
  if (!dir) ThrowListFailure(full, path, errno);
  // Closes the directory also when StatKind or ThrowListFailure throws partway through the loop.
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno before each call lets the
    // check after the loop tell the two apart.
    errno = 0;
    const dirent* found = ::readdir(dir);
    if (!found) break;
    DirEntry entry;
    entry.name = found->d_name;
    if (entry.name == "." || entry.name == "..") continue;
    if (kinds) {
      if (found->d_type == DT_DIR) {
        entry.isDir = true;
      } else if (found->d_type == DT_LNK || found->d_type == DT_UNKNOWN) {
        StatKind(::dirfd(dir), path, entry);
      }
    }
    entries.push_back(std::move(entry));
  }
  if (errno != 0) ThrowListFailure(full, path, errno);
}

}  // namespace

void tLocalInStream::open() {
  // Only a regular file is read, never waited on (a FIFO) or followed out of
  // the storage (a symbolic link); the stream opens the descriptor's file.
  FdGuard fd(OpenRegularFile(path_));
  // A refused or failed open sets failbit instead of throwing, so callers must check the stream
  // state.
  if (fd.get() < 0) {
    setstate(std::ios_base::failbit);
    return;
  }
  // The stream reopens the checked file through its descriptor link while the guard still holds it
  // open; the guard's own descriptor is closed when open returns.
  std::ifstream::open("/proc/self/fd/" + std::to_string(fd.get()),
                      std::ios_base::in | std::ios_base::binary);
}

void tLocalOutStream::open() {
  // trunc empties an existing file; a missing parent directory leaves the stream failed without
  // throwing.
  std::ofstream::open(
      path_, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
}

tRepositoryLocal::tRepositoryLocal(const std::string& dir)
    : tRepositoryTransport(dir) {}

void tRepositoryLocal::Init(const std::string& login, const std::string&, bool,
                            unsigned long) {
  LogStep("Transport: Init credentials for user '" + MaskLoginPassword(login) +
          "'");
}

std::unique_ptr<irepostream> tRepositoryLocal::GetFile(
    const std::string& path) {
  LogStep("Transport: Get file " + path);
  // Any exception here, with its message kept, becomes TransportStatusNone naming the repository
  // path.
  try {
    auto stream = std::make_unique<tLocalInStream>(GetFullPath(path));
    stream->open();
    return stream;
  } catch (const std::exception& e) {
    LogCaughtException(e);
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("unable to read file " + path + ": " + e.what());
  }
}

std::unique_ptr<orepostream> tRepositoryLocal::PutFile(
    const std::string& path) {
  LogStep("Transport: Put file " + path);
  try {
    // Parents are created first so that a file in a new subdirectory can be opened; this failure
    // gets its own message, separate from a failure to open.
    CreateParentDirs(path);
  } catch (const std::exception& e) {
    LogCaughtException(e);
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("Unable to create parent dirs for '" + path + "': " + e.what());
  }
  try {
    auto stream = std::make_unique<tLocalOutStream>(GetFullPath(path));
    stream->open();
    return stream;
  } catch (const std::exception& e) {
    LogCaughtException(e);
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("unable to write file " + path + ": " + e.what());
  }
}

void tRepositoryLocal::Delete(const std::string& path) {
  LogStep("Transport: Delete file " + path);
  boost::system::error_code ec;
  // fs::remove deletes a file or an empty directory; a non-empty directory fails with "Directory
  // not empty" and is raised.
  fs::remove(GetFullPath(path), ec);
  if (ec && !IsMissing(ec)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("Unable to delete file " + path + ": " + ec.message());
  }
}

void tRepositoryLocal::CreateDir(const std::string& path) {
  LogStep("Transport: Create dir " + path);
  boost::system::error_code ec;
  // An existing directory is no error, but an existing file ("File exists") or a missing parent
  // is.
  fs::create_directory(GetFullPath(path), ec);
  if (ec) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("Unable to create dir " + path + ": " + ec.message());
  }
}

void tRepositoryLocal::DeleteDir(const std::string& path) {
  LogStep("Transport: Delete dir " + path);
  boost::system::error_code ec;
  fs::remove_all(GetFullPath(path), ec);
  if (ec && !IsMissing(ec)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("Unable to delete dir " + path + ": " + ec.message());
  }
}

void tRepositoryLocal::ListDir(const std::string& path,
                               std::vector<std::string>& names) {
  LogStep("Transport: List dir " + path);
  std::vector<DirEntry> entries;
  // Entries go to a local vector and reach names only after ReadDir succeeded, so a failed listing
  // leaves names unchanged.
  ReadDir(GetFullPath(path), path, false, entries);
  for (DirEntry& entry : entries) names.push_back(std::move(entry.name));
}

void tRepositoryLocal::ListDirKinds(const std::string& path,
                                    std::vector<DirEntry>& entries) {
  LogStep("Transport: List dir " + path);
  std::vector<DirEntry> found;
  ReadDir(GetFullPath(path), path, true, found);
  // Appended after whatever entries already holds, and only once the whole listing was read.
  entries.insert(entries.end(), found.begin(), found.end());
}

void tRepositoryLocal::ListDirEx(const std::string& path,
                                 std::vector<FileInfo>& entries) {
  LogStep("Transport: List extended dir " + path);
  const std::string full = GetFullPath(path);
  std::vector<DirEntry> listed;
  // Listed without kinds: the kind, date and size come from status calls for each entry below.
  ReadDir(full, path, false, listed);
  std::vector<fs::path> found;
  for (const DirEntry& entry : listed)
    found.push_back(fs::path(full) / entry.name);
  // Every call that takes ec resets it, so a failure of one entry does not carry over to the next.
  boost::system::error_code ec;
  for (const fs::path& entry : found) {
    // An entry may vanish or become unreadable after the directory was read.
    const fs::file_status st = fs::status(entry, ec);
    // status follows links, so a dangling link or an entry removed after the listing fails here;
    // the date stays 0, the size is not asked, and the entry is skipped below.
    const std::time_t date = ec ? 0 : fs::last_write_time(entry, ec);
    kmxrepo_int64_t size = 0;
    // Directories get size 0, since file_size would fail on them.
    if (!ec && !fs::is_directory(st)) {
      size = static_cast<kmxrepo_int64_t>(fs::file_size(entry, ec));
    }
    if (ec) {
      LogError("Unable to get size of file: " + ec.message());
      continue;
    }
    FileInfo info;
    info.name = entry.filename().string();
    info.path = JoinPath(path, info.name);
    info.date.SetDateTime(static_cast<long>(date));
    info.isDir = fs::is_directory(st);
    info.size = size;
    entries.push_back(info);
  }
}

bool tRepositoryLocal::IsExist(const std::string& path) {
  const std::string full = GetFullPath(path);
  const fs::file_status st = StatusOf(full, path);
  // Only an existing non-directory counts: a regular file, a FIFO, or a link to one of them.
  const bool result = fs::exists(st) && !fs::is_directory(st);
  // Logged after the status check and with the full path, so a check that raises logs nothing.
  LogStep("Transport: Check exist file " + full + ": " +
          (result ? "True" : "False"));
  return result;
}

bool tRepositoryLocal::IsDirExist(const std::string& path) {
  LogStep("Transport: Check exist dir " + path);
  return fs::is_directory(StatusOf(GetFullPath(path), path));
}

const std::string& tRepositoryLocal::GetReceivingDir() { return GetUrl(); }

void tRepositoryLocal::ReceiveDir(const std::string&) {}

long tRepositoryLocal::GetCreationDate(const std::string& path) {
  boost::system::error_code ec;
  const std::time_t date = fs::last_write_time(GetFullPath(path), ec);
  if (ec) {
    // A missing path gives TransportStatusNotFound; any other failure gives TransportStatusNone.
    throw KMX_TRANSPORT_EXC(IsMissing(ec) ? TransportStatusNotFound
                                          : TransportStatusNone) %
        ("Unable to get creation date of " + path + ": " + ec.message());
  }
  return static_cast<long>(date);
}

std::string tRepositoryLocal::GetLocalFile(const std::string& path) {
  LogStep("Transport: get local file '" + path + "'");
  // Goes through IsExist, so a directory is reported as not found and an unreadable path raises
  // before the full path is returned.
  if (!IsExist(path)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNotFound) %
        ("File '" + path + "' not found");
  }
  return GetFullPath(path);
}

std::string tRepositoryLocal::GetLocalDirFiles(
    const std::string& path, const std::vector<std::string>*) {
  // IsExist runs first, so a permission failure raises from it before IsDirExist is tried.
  if (!IsExist(path) && !IsDirExist(path)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNotFound) %
        ("File or dir " + path + " not exists");
  }
  return GetFullPath(path);
}

kmxrepo_int64_t tRepositoryLocal::GetFileSize(const std::string& path) {
  LogStep("Transport: get file size of '" + path + "'");
  boost::system::error_code ec;
  // file_size fails on a directory as well as on a missing path, so both give 0.
  const boost::uintmax_t size = fs::file_size(GetFullPath(path), ec);
  if (ec) {
    LogError("Error: " + ec.message());
    return 0;
  }
  return static_cast<kmxrepo_int64_t>(size);
}

std::string tRepositoryLocal::GetDirectLocalPath(const std::string& path) {
  LogStep("Transport: Get file " + path);
  return GetFullPath(path);
}

}  // namespace norvik
