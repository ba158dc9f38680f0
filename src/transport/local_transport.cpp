#include "transport/local_transport.h"

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/regular_file.h"
#include "common/status_exceptions.h"

namespace fs = boost::filesystem;

namespace norvik {

namespace {

bool IsMissing(const boost::system::error_code& ec) {
  return ec == boost::system::errc::no_such_file_or_directory ||
         ec == boost::system::errc::not_a_directory;
}

// The status of a path; a missing path is file_not_found, any other failure
// to stat it raises TransportStatusNone.
fs::file_status StatusOf(const std::string& full, const std::string& path) {
  boost::system::error_code ec;
  fs::file_status st = fs::status(full, ec);
  if (ec && !IsMissing(ec)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("Unable to check path " + path + ": " + ec.message());
  }
  return st;
}

// Reads the entries of a directory into names; ec is set on failure.
void ReadDir(const std::string& full, std::vector<fs::path>& entries,
             boost::system::error_code& ec) {
  fs::directory_iterator it(full, ec), end;
  while (!ec && it != end) {
    entries.push_back(it->path());
    it.increment(ec);
  }
}

}  // namespace

void tLocalInStream::open() {
  // Only a regular file is read, never waited on (a FIFO) or followed out of
  // the storage (a symbolic link); the stream opens the descriptor's file.
  FdGuard fd(OpenRegularFile(path_));
  if (fd.get() < 0) {
    setstate(std::ios_base::failbit);
    return;
  }
  std::ifstream::open("/proc/self/fd/" + std::to_string(fd.get()),
                      std::ios_base::in | std::ios_base::binary);
}

void tLocalOutStream::open() {
  std::ofstream::open(
      path_, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
}

tRepositoryLocal::tRepositoryLocal(const std::string& dir)
    : tRepositoryTransport(dir) {}

void tRepositoryLocal::Init(const std::string& login, const std::string&, bool,
                            unsigned long) {
  LogStep("Transport: Init credentials for user '" + LoggableLogin(login) +
          "'");
}

std::unique_ptr<irepostream> tRepositoryLocal::GetFile(
    const std::string& path) {
  LogStep("Transport: Get file " + path);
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
  fs::remove(GetFullPath(path), ec);
  if (ec && !IsMissing(ec)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("Unable to delete file " + path + ": " + ec.message());
  }
}

void tRepositoryLocal::CreateDir(const std::string& path) {
  LogStep("Transport: Create dir " + path);
  boost::system::error_code ec;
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
  const std::string full = GetFullPath(path);
  if (!fs::exists(StatusOf(full, path))) {
    throw KMX_TRANSPORT_EXC(TransportStatusNotFound) %
        ("Dir is not exists " + path);
  }
  std::vector<fs::path> entries;
  boost::system::error_code ec;
  ReadDir(full, entries, ec);
  if (ec) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("Unable to list dir " + path + ": " + ec.message());
  }
  for (const fs::path& entry : entries) {
    names.push_back(entry.filename().string());
  }
}

void tRepositoryLocal::ListDirEx(const std::string& path,
                                 std::vector<FileInfo>& entries) {
  LogStep("Transport: List extended dir " + path);
  const std::string full = GetFullPath(path);
  if (!fs::exists(StatusOf(full, path))) {
    throw KMX_TRANSPORT_EXC(TransportStatusNotFound) %
        ("Dir is not exists " + path);
  }
  std::vector<fs::path> found;
  boost::system::error_code ec;
  ReadDir(full, found, ec);
  if (ec) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("Unable to list dir " + path + ": " + ec.message());
  }
  for (const fs::path& entry : found) {
    // An entry may vanish or become unreadable after the directory was read.
    const fs::file_status st = fs::status(entry, ec);
    const std::time_t date = ec ? 0 : fs::last_write_time(entry, ec);
    kmxrepo_int64_t size = 0;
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
  const bool result = fs::exists(st) && !fs::is_directory(st);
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
    throw KMX_TRANSPORT_EXC(IsMissing(ec) ? TransportStatusNotFound
                                          : TransportStatusNone) %
        ("Unable to get creation date of " + path + ": " + ec.message());
  }
  return static_cast<long>(date);
}

std::string tRepositoryLocal::GetLocalFile(const std::string& path) {
  LogStep("Transport: get local file '" + path + "'");
  if (!IsExist(path)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNotFound) %
        ("File '" + path + "' not found");
  }
  return GetFullPath(path);
}

std::string tRepositoryLocal::GetLocalDirFiles(
    const std::string& path, const std::vector<std::string>*) {
  if (!IsExist(path) && !IsDirExist(path)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNotFound) %
        ("File or dir " + path + " not exists");
  }
  return GetFullPath(path);
}

kmxrepo_int64_t tRepositoryLocal::GetFileSize(const std::string& path) {
  LogStep("Transport: get file size of '" + path + "'");
  boost::system::error_code ec;
  const boost::uintmax_t size = fs::file_size(GetFullPath(path), ec);
  if (ec) {
    LogError("Error: " + ec.message());
    return 0;
  }
  return static_cast<kmxrepo_int64_t>(size);
}

}  // namespace norvik
