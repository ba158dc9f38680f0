// Export of backups out of a storage: an exported file (joined from its
// split parts) copied into another storage, and the preparation of packing a
// structured backup into one archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem.hpp>
#include <cerrno>

#include "archive/archive_format.h"
#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "common/system_error.h"
#include "repository/dump_search.h"
#include "repository/repository.h"
#include "transport/file_append.h"
#include "transport/repository_transport.h"
#include "transport/storage_address.h"
#include "transport/transport_paths.h"
#include "xml/info_xml_reader.h"

namespace norvik {

namespace fs = boost::filesystem;

namespace {

[[noreturn]] void ThrowExportFailure(const std::string& detail) {
  throw KMX_REPO_EXC(RepositoryStatusNone) %
      ("unable to export file: " + detail);
}

// The file being written for an export: a hidden name in the destination's
// directory, given the destination name by Commit. Until then the file is
// removed when the object goes, so a failed copy leaves no part of the file
// under the destination name.
class PartialFile {
 public:
  // name: the destination as the target storage knows it (for messages).
  PartialFile(const fs::path& destination, const std::string& name)
      : destination_(destination),
        name_(name),
        path_(destination.parent_path() /
              fs::unique_path("." + destination.filename().string() +
                              ".%%%%%%%%.part")) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) throwSystemError("Unable to create " + path_.string(), errno);
  }
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (committed_) return;
    boost::system::error_code ec;
    fs::remove(path_, ec);
    if (ec)
      LogError("Error: unable to remove " + path_.string() + ": " +
               ec.message());
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Open for writing, without O_APPEND (the kernel-side copies refuse it).
  int fd() const { return fd_; }
  // Closes the file and gives it its destination name; one that appeared
  // meanwhile is not replaced.
  void Commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      throwSystemError("Unable to write " + path_.string(), errno);
    }
    if (fs::exists(destination_)) {
      throw KMX_REPO_EXC(RepositoryStatusAlreadyExists) %
          ("file " + name_ + " exists");
    }
    fs::rename(path_, destination_);
    committed_ = true;
  }

 private:
  fs::path destination_;
  std::string name_;
  fs::path path_;
  int fd_ = -1;
  bool committed_ = false;
};

// Appends one part to the destination: straight from the file when the
// storage has it at hand locally, inside the kernel where it can; as it
// arrives otherwise (an FTP part is not staged).
void AppendPart(tRepositoryTransport& storage, const std::string& part,
                int out) {
  const std::string local = storage.GetDirectLocalPath(part);
  if (local.empty()) {
    storage.ReadFileInto(part, [out, &part](const char* data, size_t size) {
      WriteAll(out, data, size, part);
    });
    return;
  }
  const int in = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw InputStreamException();
  struct stat st;
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(in);
    throw InputStreamException();
  }
  try {
    AppendFile(in, out, part);
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
}

// Parts are numbered from 0 without gaps: a file joined from parts with one
// missing would be useless.
void CheckPartSequence(const std::string& name,
                       const std::vector<std::string>& parts) {
  std::string dir, base;
  DecomposeUrl(name, dir, base);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string partDir, partName;
    DecomposeUrl(parts[i], partDir, partName);
    unsigned number = 0;
    if (!ParseSplitPartNumber(base, partName, number) || number != i) {
      throw KMX_REPO_EXC(RepositoryStatusNotFound) %
          ("part " + std::to_string(i) + " of " + name + " is missing");
    }
  }
}

// Creates the destination's directory when it is missing (one level).
void MakeParentDir(const fs::path& destination) {
  const fs::path parent = destination.parent_path();
  if (!parent.empty() && !fs::exists(parent)) fs::create_directory(parent);
}

// The copy goes to a file beside the destination; a directory standing at
// the destination itself fails here, as opening it for writing does, before
// anything is copied.
void FailIfDestinationIsDirectory(const fs::path& destination) {
  if (!fs::is_directory(destination)) return;
  std::ofstream out;
  out.exceptions(std::ios::failbit | std::ios::badbit);
  out.open(destination.string().c_str(),
           std::ios::out | std::ios::binary | std::ios::app);
}

// True for a path that ends where a file name would begin.
bool NamesNoFile(const std::string& path) {
  return path.empty() || path.back() == '/' || path.back() == '\\';
}

// Gives the bytes of the parts in order, opening each part when the one
// before it is used up.
class PartsSource {
 public:
  PartsSource(tRepositoryTransport& transport,
              const std::vector<std::string>& parts)
      : transport_(transport), parts_(parts) {}

  size_t Read(char* buffer, size_t size) {
    for (;;) {
      if (!in_) {
        if (next_ == parts_.size()) return 0;
        in_ = transport_.GetFile(parts_[next_++]);
      }
      in_->read(buffer, static_cast<std::streamsize>(size));
      if (in_->gcount() > 0) return static_cast<size_t>(in_->gcount());
      if (in_->bad() || !in_->eof()) throw InputStreamException();
      in_->close();
      in_.reset();
    }
  }

 private:
  tRepositoryTransport& transport_;
  const std::vector<std::string>& parts_;
  size_t next_ = 0;
  std::unique_ptr<irepostream> in_;
};

// A storage on this machine: the parts are joined into a hidden file
// beside the destination, which gets its name once it is whole.
void JoinIntoReceivingDir(tRepositoryTransport& source,
                          const std::vector<std::string>& parts,
                          tRepository& target, const std::string& fileName) {
  const fs::path destination =
      fs::path(JoinPath(target.GetReceivingDir(), fileName));
  MakeParentDir(destination);
  FailIfDestinationIsDirectory(destination);
  {
    PartialFile partial(destination, fileName);
    for (const std::string& part : parts) {
      AppendPart(source, part, partial.fd());
    }
    partial.Commit();
  }
  try {
    target.ReceiveDir("");
  } catch (...) {
    // The upload of a staged file may have left a part of it in the
    // target; the name was free before the copy.
    try {
      target.GetTransport().Delete(fileName);
    } catch (const std::exception& e) {
      LogCaughtException(e);
    }
    throw;
  }
}

// A storage on a server, the parts on the local disk: they are sent one
// after the other as a single upload, nothing staged. What the server kept of a
// failed upload is deleted; a failed upload is reported as the upload of a
// staged file always was.
void UploadJoined(tRepositoryTransport& source,
                  const std::vector<std::string>& parts,
                  tRepositoryTransport& target, const std::string& fileName) {
  std::string dir, base;
  DecomposeUrl(fileName, dir, base);
  if (!dir.empty() && !target.IsDirExist(dir)) target.CreateDir(dir);
  PartsSource joined(source, parts);
  try {
    target.WriteFileFrom(fileName, [&joined](char* buffer, size_t size) {
      return joined.Read(buffer, size);
    });
  } catch (...) {
    try {
      target.Delete(fileName);
    } catch (const std::exception& e) {
      LogCaughtException(e);
    }
    try {
      throw;
    } catch (const TransportException& e) {
      LogCaughtException(e);
      throw KMX_TRANSPORT_EXC(TransportStatusNone) %
          (std::string("unable to send directory to repository: ") + e.what());
    }
  }
}

}  // namespace

void tRepository::PackedExport(const std::string& name,
                               const std::string& fileTo,
                               const std::string& password, bool passive) {
  std::string address, fileName;
  DecomposeUrl(fileTo, address, fileName);
  std::unique_ptr<tRepository> target;
  try {
    target = GetRepository(address, password, passive, false);
  } catch (const TransportException& e) {
    // Opening an FTP over TLS storage can fail with a transport status
    // (a refused certificate, a server without TLS): it is kept.
    LogError(std::string("Error: ") + e.what());
    throw KMX_TRANSPORT_EXC(e.status()) %
        ("unable to connect to repository " + address + " " + e.what());
  } catch (const std::exception& e) {
    LogError(std::string("Error: ") + e.what());
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("unable to connect to repository " + address + " " + e.what());
  }
  PackedExportToRepo(name, *target, fileName);
}

void tRepository::PackedExportToRepo(const std::string& name,
                                     tRepository& target,
                                     const std::string& fileName) {
  LogStep(prefix_ + "Export file from " + name + " to " +
          target.GetTransport().GetUrl() + "/" + fileName);
  try {
    if (name.empty()) {
      throw KMX_REPO_EXC(RepositoryStatusNone) %
          "path to exporting file is empty";
    }
    if (fileName.empty()) {
      throw KMX_REPO_EXC(RepositoryStatusNone) %
          "destination path path is empty";
    }
    if (target.GetTransport().IsExist(fileName)) {
      throw KMX_REPO_EXC(RepositoryStatusAlreadyExists) %
          ("file " + fileName + " exists");
    }
    std::vector<std::string> parts;
    GetFileParts(name, parts);
    CheckPartSequence(name, parts);

    // A destination that names no file ("dir/") fails in the staging
    // area, before anything is read, as it always did. Parts that come from
    // a server are staged too: a part fetched while the upload waits would
    // leave the upload's data connection idle for as long as the part takes,
    // which servers end with their data timeout.
    if (target.GetTransport().IsRemote() && !active_->IsRemote() &&
        !NamesNoFile(fileName)) {
      UploadJoined(*active_, parts, target.GetTransport(), fileName);
    } else {
      JoinIntoReceivingDir(*active_, parts, target, fileName);
    }
  } catch (const TransportException&) {
    throw;
  } catch (const RepositoryException&) {
    throw;
  } catch (const ExTraceable& e) {
    LogMsg(e);
    ThrowExportFailure(e.message());
  } catch (const std::exception& e) {
    LogError(std::string("Error: ") + e.what());
    ThrowExportFailure(e.what());
  }
}

void tRepository::ExportToRepo(const std::string& infoXmlPath,
                               tRepository& target, const std::string& dir,
                               const std::string& fileName,
                               const std::string& ext, CompressionLevel level,
                               kmxrepo_int64_t splitSize,
                               std::vector<std::string>* files,
                               std::vector<long>* sizes) {
  LogStep(prefix_ + "Export from " + infoXmlPath + " to " +
          target.GetTransport().GetUrl() + "/" +
          (dir.empty() ? "" : dir + "/") + fileName +
          (ext.empty() ? "" : "." + ext));
  std::unique_ptr<tInfoXmlReader> reader =
      InfoXmlReaderFactory.get(active_, infoXmlPath);
  const std::string srcDir = GetParentPath(infoXmlPath);
  const std::string xmlName = GetLastComponent(infoXmlPath);
  const std::string label = GetInfoXmlsLabel(xmlName);
  const std::string prefix = GetDumpPrefix(xmlName);

  std::vector<std::string> backupFiles;
  FindInfoXmlAndDiscovered(*active_, srcDir, prefix, label, "", true,
                           backupFiles, false, true, true, true);

  std::map<std::string, std::string> substitutions;
  substitutions[reader->Sign()] = xmlName;

  std::string name = fileName;
  if (name.empty()) {
    name = prefix + "_" + label;
    if (ext.empty()) name += ".tgz";
  }
  target.PackFromRepo(*this, srcDir, &backupFiles, substitutions, dir, name,
                      ext, level, splitSize, files, sizes);
}

void tRepository::PackFromRepo(
    tRepository& source, const std::string& srcDir,
    const std::vector<std::string>* files,
    const std::map<std::string, std::string>& substitutions,
    const std::string& dstDir, const std::string& name, const std::string& ext,
    CompressionLevel, kmxrepo_int64_t splitSize, std::vector<std::string>*,
    std::vector<long>*) {
  LogVerboseMsg(
      prefix_ + "Pack" +
      (files ? " " + boost::algorithm::join(*files, ", ") : "") + " from " +
      source.GetTransport().GetUrl() + "/" + srcDir + " to directory " +
      dstDir + " using: filename " + name +
      (ext.empty() ? "" : ", extension " + ext) +
      ". Addditional files count: " + std::to_string(substitutions.size()) +
      ". Split size: " + std::to_string(splitSize));
  const std::string destDir = JoinPath(GetReceivingDir(), dstDir);
  const std::string localDir =
      source.GetTransport().GetLocalDirFiles(srcDir, files);
  LogVerboseMsg(prefix_ + "Files to pack are in " + localDir +
                ", the archive would go to " + destDir);
  throw KMX_EXC(tRepository::ArchiverError) %
      "Multivolume packing not implemented";
}

}  // namespace norvik
