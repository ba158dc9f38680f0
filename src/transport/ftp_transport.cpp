#include "transport/ftp_transport.h"

#include <algorithm>
#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "archive/temp_files.h"
#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/status_exceptions.h"

namespace fs = boost::filesystem;

namespace norvik {

namespace {

// Logs a caught exception the way every operation does and gives the status
// of the TransportException that reports it: the libcurl code of a
// CurlException, no specific status for anything else (a TransportException
// of an inner step included, as when ReceiveDir reports a failed upload).
TransportOperationStatus LogAndStatus(const std::exception& e) {
  if (const auto* curl = dynamic_cast<const CurlException*>(&e)) {
    LogMsg(*curl);
    return GetTransportStatus(*curl);
  }
  LogCaughtException(e, "Error: ");
  return TransportStatusNone;
}

// True when a relative path has a ".." component.
bool LeavesItsRoot(const std::string& path) {
  for (const fs::path& part : fs::path(path)) {
    if (part == "..") return true;
  }
  return false;
}

// Names in a server's listing that do not name an entry of the directory.
bool IsForeignName(const std::string& name) {
  return name.empty() || name == "." || name == ".." ||
         name.find('/') != std::string::npos;
}

}  // namespace

tRepositoryFtp::tRepositoryFtp(const std::string& url)
    : tRepositoryTransport(url) {}

tRepositoryFtp::~tRepositoryFtp() {
  try {
    connection_.reset();
  } catch (const ExTraceable& e) {
    LogMsg(e);
  } catch (const std::exception& e) {
    LogError(e.what());
  } catch (...) {
    LogError("Transport: Unexpected error at deleting FTP connection");
  }
  if (!receivingDir_) return;
  try {
    fs::remove_all(*receivingDir_);
  } catch (const ExTraceable& e) {
    LogMsg(e);
  } catch (const std::exception& e) {
    LogError(e.what());
  } catch (...) {
    LogError("Unexpected error at deleting directory '" + *receivingDir_ + "'");
  }
}

void tRepositoryFtp::Init(const std::string& login, const std::string& password,
                          bool passive, unsigned long timeout) {
  LogStep("Transport: Init credentials for user '" + LoggableLogin(login) +
          "'");
  tFtpConnection::Prepare();
  connection_ = std::make_unique<tFtpConnection>(passive, timeout);
  login_ = login;
  password_ = password;
}

tFtpConnection& tRepositoryFtp::Connection() {
  if (!connection_) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("FTP transport for " + MaskUrlCredentials(GetUrl()) +
         " is not initialised");
  }
  return *connection_;
}

void tRepositoryFtp::Point(const std::string& path) {
  Connection().Init(GetFullPath(path), login_, password_);
}

std::unique_ptr<irepostream> tRepositoryFtp::GetFile(const std::string& path) {
  LogStep("Transport: Get file " + path);
  try {
    auto stream = std::make_unique<tFtpInStream>(
        &Connection(), GetFullPath(path), login_, password_);
    stream->open();
    return stream;
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        ("unable to read file " + path + ": " + e.what());
  }
}

std::unique_ptr<orepostream> tRepositoryFtp::PutFile(const std::string& path) {
  LogStep("Transport: Put file " + path);
  try {
    auto stream = std::make_unique<tFtpOutStream>(
        &Connection(), GetFullPath(path), login_, password_);
    stream->open();
    return stream;
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        ("unable to write file " + path + ": " + e.what());
  }
}

void tRepositoryFtp::PutFile(const std::string& localFile,
                             const std::string& remotePath) {
  LogStep("Transport: Put local file " + localFile + " to " + remotePath);
  try {
    Point(remotePath);
    Connection().UploadFile(localFile);
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        ("unable to put local file " + localFile + " to " + remotePath + ": " +
         e.what());
  }
}

void tRepositoryFtp::Delete(const std::string& path) {
  LogStep("Transport: Delete file " + path);
  try {
    Point(path);
    Connection().DeleteFile_();
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to delete file: ") + e.what());
  } catch (...) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        "unable to delete file: unknown error";
  }
}

void tRepositoryFtp::CreateDir(const std::string& path) {
  LogStep("Transport: Create dir " + path);
  try {
    Point(path);
    Connection().CreateDir();
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to create directory: ") + e.what());
  }
}

void tRepositoryFtp::DeleteDir(const std::string& path) {
  LogStep("Transport: Delete dir " + path);
  try {
    Point(path);
    Connection().DeleteDir();
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to delete directory: ") + e.what());
  }
}

void tRepositoryFtp::ListDir(const std::string& path,
                             std::vector<std::string>& names) {
  LogStep("Transport: List dir " + path);
  try {
    Point(path);
    Connection().List(names);
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to list directory: ") + e.what());
  }
}

void tRepositoryFtp::ListDirEx(const std::string& path,
                               std::vector<FileInfo>& entries) {
  LogStep("Transport: List extended dir " + path);
  std::vector<FtpFileInfo> listed;
  try {
    Point(path);
    Connection().ListEx(listed);
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to list directory: ") + e.what());
  }
  for (const FtpFileInfo& item : listed) {
    try {
      FileInfo info;
      info.date.SetDateTime(item.date);
      info.name = item.name;
      info.path = JoinPath(path, item.name);
      info.size = item.size;
      entries.push_back(info);
    } catch (const std::exception& e) {
      LogVerboseMsg("Unable to get full name for file name '" + item.name +
                    "'. Skip.");
      LogStep(std::string("Error was: ") + e.what());
    }
  }
}

bool tRepositoryFtp::IsExist(const std::string& path) {
  LogStep("Transport: Check exist file " + path);
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty()) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("unable to check file existence: '" + path + "' names no entry");
  }
  const std::string::size_type slash = trimmed.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "" : trimmed.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  try {
    std::vector<std::string> names;
    ListDir(dir, names);
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return false;
    }
    return !IsDirExist(trimmed);
  } catch (const CurlException& e) {
    LogMsg(e);
    throw KMX_TRANSPORT_EXC(GetTransportStatus(e)) %
        (std::string("unable to check file existence: ") + e.what());
  }
}

bool tRepositoryFtp::IsDirExist(const std::string& path) {
  LogStep("Transport: Check exist dir " + path);
  try {
    Point(path);
    return Connection().IsDirExist();
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to check directory existence: ") + e.what());
  }
}

const std::string& tRepositoryFtp::GetReceivingDir() {
  if (!receivingDir_) {
    try {
      receivingDir_ = std::make_unique<std::string>(GetTempDirPath());
    } catch (const std::exception& e) {
      throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
          (std::string("unable to create receiving directory: ") + e.what());
    }
  }
  return *receivingDir_;
}

void tRepositoryFtp::ReceiveDir(const std::string& dir) {
  if (fs::path(dir).has_root_name()) {
    throw KMX_EXC(tRepositoryTransport::PathIsAbsoluteError) % dir;
  }
  if (LeavesItsRoot(dir)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("unable to send directory to repository: '" + dir +
         "' leads out of the receiving directory");
  }
  const std::string& root = GetReceivingDir();
  try {
    SendDirToFtp(*this, root, dir);
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to send directory to repository: ") + e.what());
  } catch (...) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        "unable to send directory to repository: unknown error";
  }
}

long tRepositoryFtp::GetCreationDate(const std::string&) { return 0; }

std::string tRepositoryFtp::LocalPathOf(const std::string& path) {
  if (LeavesItsRoot(path)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("Unable to download remote file '" + path +
         "': the path leads out of the receiving directory");
  }
  return JoinPath(GetReceivingDir(), path);
}

std::string tRepositoryFtp::GetLocalFile(const std::string& path) {
  const std::string local = LocalPathOf(path);
  boost::system::error_code ec;
  if (fs::exists(local, ec)) {
    LogStep("Local file '" + local + "' already exist");
    return local;
  }
  try {
    const fs::path parent = fs::path(local).parent_path();
    // Every missing level: a dump two levels down (clients/john/...) needs
    // both in the receiving directory.
    if (!parent.empty() && !fs::exists(parent)) fs::create_directories(parent);
    Point(path);
    Connection().DownloadFile(local);
  } catch (const std::exception& e) {
    // A partial copy would be taken for the file by the next call.
    fs::remove(local, ec);
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        ("Unable to download remote file '" + path + "': " + e.what());
  }
  return local;
}

std::string tRepositoryFtp::GetLocalDirFiles(
    const std::string& path, const std::vector<std::string>* names) {
  if (IsExist(path)) return GetLocalFile(path);
  if (!IsDirExist(path)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNotFound) %
        ("File or dir '" + path + "' not found");
  }
  const std::string local = LocalPathOf(path);
  try {
    if (!fs::is_directory(local)) fs::create_directory(local);
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        ("Unable to create local directory '" + local + "': " + e.what());
  }
  std::vector<std::string> listed;
  if (!names) {
    ListDir(path, listed);
    // Only names of entries of this directory are followed.
    listed.erase(std::remove_if(listed.begin(), listed.end(), IsForeignName),
                 listed.end());
  }
  for (const std::string& name : names ? *names : listed) {
    GetLocalDirFiles(JoinPath(path, name), nullptr);
  }
  return local;
}

kmxrepo_int64_t tRepositoryFtp::GetFileSize(const std::string& path) {
  LogStep("Transport: get file size of '" + path + "'");
  throw KMX_TRANSPORT_EXC(TransportStatusNone) %
      "tRepositoryFtp::GetFileSize not implemented";
}

void SendDirToFtp(tRepositoryFtp& transport, const std::string& root,
                  const std::string& relativeDir) {
  const std::string localDir = JoinPath(root, relativeDir);
  std::vector<std::string> names;
  for (fs::directory_iterator it(localDir), end; it != end; ++it) {
    names.push_back(it->path().filename().string());
  }
  for (const std::string& name : names) {
    const std::string remote = JoinPath(relativeDir, name);
    const std::string localEntry = JoinPath(localDir, name);
    if (!fs::is_directory(localEntry)) {
      transport.PutFile(localEntry, remote);
    } else {
      transport.CreateDir(remote);
      SendDirToFtp(transport, root, remote);
    }
    fs::remove(localEntry);
  }
}

}  // namespace norvik
