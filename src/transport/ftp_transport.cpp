/*
 * Implements a repository storage over FTP, FTPS or SFTP through one tFtpConnection. A
 * tFtpDirCache remembers listings and per-key facts (file, directory, not a directory, absent), so
 * many existence, size and emptiness questions need no round trip. Init must run first, because
 * Connection throws until it has. Each direct command is preceded by a Point call that aims the
 * connection at one URL, while streams are given the URL instead. Writes and deletes update the
 * cache so later lookups see them. Failures are logged and rethrown as TransportException, with a
 * libcurl status where there is one. Downloads for local use go into a temporary receiving
 * directory, made on first need and removed by the destructor.
 */
#include "transport/ftp_transport.h"

#include <algorithm>
#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <fstream>
#include <iterator>

#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/status_exceptions.h"
#include "common/temp_files.h"
#include "transport/ftp_streams.h"
#include "transport/ftp_tls.h"
#include "transport/sftp_dialect.h"
#include "transport/storage_address.h"
#include "transport/transport_paths.h"

namespace fs = boost::filesystem;

namespace norvik {

namespace {

// Logs a caught exception the way every operation does and gives the status
// of the TransportException that reports it: the libcurl code of a
// CurlException, no specific status for anything else (a TransportException
// of an inner step included, as when ReceiveDir reports a failed upload).
TransportOperationStatus LogAndStatus(const std::exception& e) {
  // A CurlException is logged as itself and keeps its libcurl code as the status of the wrapping
  // exception.
  if (const auto* curl = dynamic_cast<const CurlException*>(&e)) {
    LogMsg(*curl);
    return GetTransportStatus(*curl);
  }
  LogCaughtException(e, "Error: ");
  return TransportStatusNone;
}

// True when a relative path has a ".." component.
bool LeavesItsRoot(const std::string& path) {
  // Only whole components compare. "a/../b" yields the part ".." and gives true, while "a/..b"
  // gives false.
  for (const fs::path& part : fs::path(path)) {
    if (part == "..") return true;
  }
  return false;
}

using Known = tFtpDirCache::Known;

// Names the storage keeps that a server may leave out of its listings as
// dot files: the directory of the repository index and discovered items.
const char* const kKnownDotNames[] = {".discovered"};

// The root's key is "", so ChildKey("", "a") is "a" and ChildKey("a", "b") is "a/b", with no
// leading slash.
std::string ChildKey(const std::string& dirKey, const std::string& name) {
  return dirKey.empty() ? name : dirKey + "/" + name;
}

// The storage keeps no ".discovered" inside a ".discovered" directory or
// its discovered items: there, a name the listing leaves out is not looked
// for.
bool MayHoldKnownDotNames(const std::string& dirKey) {
  // A known dot name as any component, at any depth, rules the directory out. For example,
  // "x/.discovered/item" gives false.
  for (const fs::path& part : fs::path(dirKey)) {
    for (const char* name : kKnownDotNames) {
      if (part == name) return false;
    }
  }
  return true;
}

// True for a discovered item of a backup: an entry of a ".discovered"
// directory. Whoever asks whether one is there reads what it holds next.
bool IsDiscoveredItem(const std::string& key) {
  return !key.empty() &&
         tFtpDirCache::NameOf(tFtpDirCache::ParentOf(key)) == kKnownDotNames[0];
}

// An empty file with what an input stream of a storage file needs: a file
// known to be empty is not downloaded.
class tEmptyInStream : public irepostream {
 public:
  // Reading /dev/null gives end of file at once, so the caller sees an empty file and no
  // connection is used.
  void open() override {
    std::ifstream::open("/dev/null", std::ios::in | std::ios::binary);
  }
};

// Names in a server's listing that do not name an entry of the directory.
bool IsForeignName(const std::string& name) {
  // "." and ".." name the directory itself and its parent, and a slash would turn a name into a
  // path. Following any of these would loop or leave the directory.
  return name.empty() || name == "." || name == ".." ||
         name.find('/') != std::string::npos;
}

}  // namespace

// sftp_ is fixed here from the URL. For the object's life it chooses between SFTP and TLS settings
// in Init, and between the two URL forms in RemoteUrl.
tRepositoryFtp::tRepositoryFtp(const std::string& url)
    : tRepositoryTransport(url), sftp_(IsSftpUrl(url)) {}

TransportTraits tRepositoryFtp::Traits() const {
  TransportTraits traits;
  traits.datesAreModTimes = false;
  traits.missingGetFileThrows = true;
  traits.missingDeleteIsError = true;
  traits.createDirCreatesParents = true;
  traits.putFileCreatesParents = false;
  traits.keepsListings = true;
  // libcurl cannot change into the directory: "access denied" (9).
  traits.missingListStatus = TransportStatusAccessDenied;
  // The server answers that the file is not there (78).
  traits.missingLocalFileStatus = TransportStatusOtherError;
  return traits;
}

tRepositoryFtp::~tRepositoryFtp() {
  // A destructor must not throw, so each failure while closing the connection or removing the
  // receiving directory is only logged.
  try {
    connection_.reset();
  } catch (const ExTraceable& e) {
    LogMsg(e);
  } catch (const std::exception& e) {
    LogError(e.what());
  } catch (...) {
    LogError("Transport: Unexpected error at deleting FTP connection");
  }
  // receivingDir_ is set only once GetReceivingDir has run, so a transport that never downloaded
  // has nothing to remove.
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
  LogStep("Transport: Init credentials for user '" + MaskLoginPassword(login) +
          "'");
  // The TLS settings are read and the data mode checked before any connection exists. A bad
  // configuration, or active mode the libcurl cannot serve over TLS, therefore fails with nothing
  // opened.
  const FtpTlsSettings tls = ReadFtpTlsSettings(GetUrl());
  CheckFtpsDataMode(tls, passive);
  if (tls.mode != FtpTlsMode::kNone) {
    LogStep(std::string("Transport: FTP over TLS (") +
            (tls.mode == FtpTlsMode::kImplicit ? "implicit" : "explicit") +
            "), server certificate verified against " +
            (tls.caFile.empty() ? "the system CA store" : tls.caFile));
  }
  tFtpConnection::Prepare();
  connection_ = std::make_unique<tFtpConnection>(passive, timeout);
  // An SFTP connection gets its own settings, and only an FTP one gets the TLS settings.
  if (sftp_) {
    connection_->UseSftp(ReadSftpSettings());
  } else {
    connection_->SetTls(tls);
  }
  login_ = login;
  password_ = password;
  // Opening the session here, after the credentials are stored, makes a TLS failure surface from
  // Init rather than from the first file command.
  if (tls.mode != FtpTlsMode::kNone) OpenTlsSession();
}

// A refused certificate, a server without TLS or a failed handshake fail
// the storage's opening, before any command has looked at or moved a file.
void tRepositoryFtp::OpenTlsSession() {
  const std::string& url = GetUrl();
  const std::string::size_type hostEnd = url.find('/', url.find("://") + 3);
  const std::string root =
      (hostEnd == std::string::npos ? url : url.substr(0, hostEnd)) + "/";
  try {
    connection_->OpenTlsSession(root, login_, password_);
  } catch (const CurlException& e) {
    LogMsg(e);
    throw KMX_TRANSPORT_EXC(GetTransportStatus(e)) %
        ("unable to open an FTP over TLS session with " +
         MaskAddressPasswords(root) + ": " + e.what());
  }
}

tFtpConnection& tRepositoryFtp::Connection() {
  // connection_ stays null until Init has made it, so any operation before Init fails here with no
  // specific status.
  if (!connection_) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("FTP transport for " + MaskAddressPasswords(GetUrl()) +
         " is not initialised");
  }
  return *connection_;
}

std::string tRepositoryFtp::RemoteUrl(const std::string& path) const {
  // FTP paths go through GetFullPath. For SFTP, leading slashes and backslashes are dropped, so
  // "/a/b" and "a/b" both give base + "/a/b", and an all-slash path gives base + "/".
  if (!sftp_) return GetFullPath(path);
  const std::string::size_type start = path.find_first_not_of("/\\");
  return SftpBaseUrl(GetUrl()) + "/" +
         (start == std::string::npos ? std::string() : path.substr(start));
}

bool tRepositoryFtp::KnownEmpty(const std::string& path) const {
  const FtpFileInfo* entry = cache_.Entry(tFtpDirCache::Key(path));
  // Only a cached file entry of size 0 counts. An uncached path is never assumed empty, so it is
  // fetched.
  return entry && !entry->directory && entry->size == 0;
}

void tRepositoryFtp::Point(const std::string& path) {
  // Aims the connection at one remote URL with the stored credentials. Each direct command below
  // is preceded by its own call.
  Connection().Init(RemoteUrl(path), login_, password_);
}

std::unique_ptr<irepostream> tRepositoryFtp::GetFile(const std::string& path) {
  LogStep("Transport: Get file " + path);
  // A file the cache knows to be empty is served without opening a transfer.
  if (KnownEmpty(path)) {
    auto stream = std::make_unique<tEmptyInStream>();
    stream->open();
    return stream;
  }
  try {
    auto stream = std::make_unique<tFtpInStream>(&Connection(), RemoteUrl(path),
                                                 login_, password_);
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
    const std::string key = tFtpDirCache::Key(path);
    // The callback lets the stream report the stored size to the cache, under the key computed
    // before the transfer.
    auto stream = std::make_unique<tFtpOutStream>(
        &Connection(), RemoteUrl(path), login_, password_,
        [this, key](kmxrepo_int64_t size) { cache_.FileStored(key, size); });
    stream->open();
    return stream;
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        ("unable to write file " + path + ": " + e.what());
  }
}

void tRepositoryFtp::ReadFileInto(const std::string& path,
                                  const DataSink& sink) {
  LogStep("Transport: Get file " + path);
  bool sinkFailed = false;
  // sinkFailed is true exactly while the sink runs. If the sink throws, the flag stays true and
  // the catch rethrows the sink's exception unchanged, instead of passing it off as a transport
  // failure.
  const DataSink guarded = [&sink, &sinkFailed](const char* data, size_t size) {
    sinkFailed = true;
    sink(data, size);
    sinkFailed = false;
  };
  // An empty file gives the sink no call at all.
  if (KnownEmpty(path)) return;
  try {
    Point(path);
    Connection().DownloadTo(guarded);
  } catch (const std::exception& e) {
    if (sinkFailed) throw;
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        ("unable to read file " + path + ": " + e.what());
  }
}

void tRepositoryFtp::WriteFileFrom(const std::string& path,
                                   const DataSource& source) {
  LogStep("Transport: Put file " + path);
  const std::string key = tFtpDirCache::Key(path);
  bool sourceFailed = false;
  kmxrepo_int64_t sent = 0;
  // Works like the guard in ReadFileInto, and also adds up what the source returned. Calls
  // returning 4096, 1000 and 0 give sent = 5096, which the cache records as the size only after
  // the upload succeeded.
  const DataSource guarded = [&source, &sourceFailed, &sent](char* buffer,
                                                             size_t size) {
    sourceFailed = true;
    const size_t given = source(buffer, size);
    sourceFailed = false;
    sent += static_cast<kmxrepo_int64_t>(given);
    return given;
  };
  try {
    Point(path);
    Connection().UploadFrom(guarded, -1);
  } catch (const std::exception& e) {
    if (sourceFailed) throw;
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        ("unable to write file " + path + ": " + e.what());
  }
  cache_.FileStored(key, sent);
}

void tRepositoryFtp::PutFile(const std::string& localFile,
                             const std::string& remotePath) {
  LogStep("Transport: Put local file " + localFile + " to " + remotePath);
  try {
    Point(remotePath);
    Connection().UploadFile(localFile);
    boost::system::error_code ec;
    // The size is read from the local file. If it cannot be read, the cache gets -1, which
    // GetFileSize treats as unknown and answers with a stat instead.
    const auto size = fs::file_size(localFile, ec);
    cache_.FileStored(tFtpDirCache::Key(remotePath),
                      ec ? -1 : static_cast<kmxrepo_int64_t>(size));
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
    // The cache forgets the file only after the server has deleted it.
    cache_.Removed(tFtpDirCache::Key(path));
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
    CreateDirKey(tFtpDirCache::Key(path));
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to create directory: ") + e.what());
  }
}

// MKD first: when it is refused, the directory may be there already, or
// its parent may be missing and is created first.
void tRepositoryFtp::CreateDirKey(const std::string& key) {
  // A directory already known to exist costs no MKD.
  if (cache_.Lookup(key) == Known::kDir) return;
  try {
    Point(key);
    Connection().CreateDir();
  } catch (const CurlException& e) {
    // Suppose the key is "a/b/c" and only "a" exists on the server. The MKD of "a/b/c" fails, it
    // is not a directory, and neither is "a/b", so "a/b" is created recursively and the MKD is
    // retried. If the parent was there, or the key is the root, a missing parent cannot explain
    // the failure, so the original error is rethrown.
    if (Resolve(key, true) == Known::kDir) return;
    const std::string parent = tFtpDirCache::ParentOf(key);
    if (key.empty() || Resolve(parent, true) == Known::kDir) throw;
    LogMsg(e);
    CreateDirKey(parent);
    Point(key);
    Connection().CreateDir();
  }
  // Recorded after either the first MKD or the retry, so later checks skip the server.
  cache_.DirCreated(key);
}

void tRepositoryFtp::DeleteDir(const std::string& path) {
  LogStep("Transport: Delete dir " + path);
  try {
    DeleteTree(tFtpDirCache::Key(path));
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to delete directory: ") + e.what());
  }
}

// Files go before their directory, sub-directories before their parent.
void tRepositoryFtp::DeleteTree(const std::string& key) {
  // A missing directory is no error, but a file under that key is.
  const FtpListing* found = ListingOf(key);
  if (!found) {
    if (!key.empty() && Resolve(key, false) == Known::kFile) {
      throw KMX_TRANSPORT_EXC(TransportStatusNone) %
          ("'" + key + "' is a file, not a directory");
    }
    LogMsg("Directory '" + key + "' does not exist");
    return;
  }
  // The listing is copied because the loop removes entries from the cache and recurses into
  // ListingOf, either of which may change what the pointer refers to.
  const FtpListing listing = *found;
  for (const FtpFileInfo& entry : listing.entries) {
    const std::string child = ChildKey(key, entry.name);
    if (entry.directory) {
      DeleteTree(child);
    } else {
      Point(child);
      Connection().DeleteFile_();
      cache_.Removed(child);
    }
  }
  // Dot directories that the server may leave out of its listing are probed and emptied as well,
  // so that the RMD of their parent finds nothing left inside.
  for (const char* name : kKnownDotNames) {
    const std::string child = ChildKey(key, name);
    if (MayHoldKnownDotNames(key) && Resolve(child, true) == Known::kDir) {
      DeleteTree(child);
    }
  }
  // The RMD comes last, once every child is gone.
  Point(key);
  Connection().DeleteDir();
  cache_.Removed(key);
}

const FtpListing* tRepositoryFtp::ListingOf(const std::string& dirKey,
                                            FtpListingObserver* observer) {
  // A cached listing wins. A key the cache knows is absent, a file or not a directory gives null
  // with no round trip.
  if (const FtpListing* known = cache_.Listing(dirKey)) return known;
  const Known known = cache_.Lookup(dirKey);
  if (known == Known::kAbsent || known == Known::kFile ||
      known == Known::kNotDir) {
    return nullptr;
  }
  FtpListing listing;
  try {
    Point(dirKey);
    Connection().ListAll(listing, observer);
  } catch (const CurlException& e) {
    // The server refused to change into it (FTP) or to open it (SFTP): no
    // such directory.
    if (e.status() != CURLE_REMOTE_ACCESS_DENIED &&
        e.status() != CURLE_REMOTE_FILE_NOT_FOUND) {
      throw;
    }
    LogMsg(e);
    cache_.SetFact(dirKey, Known::kNotDir);
    return nullptr;
  }
  // The pointer handed back points into the cache, not at the local listing, which is moved away.
  cache_.StoreServerListing(dirKey, std::move(listing));
  return cache_.Listing(dirKey);
}

const FtpListing& tRepositoryFtp::RequireListing(const std::string& path,
                                                 FtpListingObserver* observer) {
  const FtpListing* listing = ListingOf(tFtpDirCache::Key(path), observer);
  // Null covers both a directory the server refused and a key known to be something else. Both
  // report access denied, which matches missingListStatus in Traits.
  if (!listing) {
    throw KMX_TRANSPORT_EXC(TransportStatusAccessDenied) %
        ("unable to list directory: Dir is not exists " + path);
  }
  return *listing;
}

Known tRepositoryFtp::Resolve(const std::string& key, bool wantDir) {
  Known known = cache_.Lookup(key);
  // For a file question, one listing of the parent settles all its siblings as well, so the parent
  // is listed unless already cached. The root has no parent to list.
  if (known == Known::kUnknown && !wantDir && !key.empty() &&
      !cache_.Listing(tFtpDirCache::ParentOf(key))) {
    ListingOf(tFtpDirCache::ParentOf(key));
    known = cache_.Lookup(key);
  }
  // A discovered item is read right after this question, so listing it answers the question and
  // fills the cache for that read.
  if (wantDir && known == Known::kUnknown && IsDiscoveredItem(key)) {
    known = ListingOf(key) ? Known::kDir : Known::kNotDir;
  } else if (wantDir && known == Known::kUnknown) {
    // Any other directory is probed once, and the result is cached whether it is a directory or
    // not.
    Point(key);
    known = Connection().ProbeDir() ? Known::kDir : Known::kNotDir;
    cache_.SetFact(key, known);
  } else if (!wantDir &&
             (known == Known::kUnknown || known == Known::kNotDir)) {
    kmxrepo_int64_t size = -1;
    long time = -1;
    Point(key);
    if (Connection().StatFile(size, time)) {
      known = Known::kFile;
    } else if (known == Known::kNotDir) {
      known = Known::kAbsent;
    }
    if (known != Known::kUnknown) cache_.SetFact(key, known);
  }
  return known;
}

void tRepositoryFtp::ListDir(const std::string& path,
                             std::vector<std::string>& names) {
  LogStep("Transport: List dir " + path);
  try {
    const std::string key = tFtpDirCache::Key(path);
    const FtpListing& listing = RequireListing(path);
    std::vector<std::string> listed;
    // complete is false when some listing lines could not be parsed. The entries are then not
    // trusted and the names are taken from NLST instead.
    if (listing.complete) {
      for (const FtpFileInfo& entry : listing.entries) {
        listed.push_back(entry.name);
      }
    } else {
      // Lines the parser did not understand: take the names from NLST.
      Point(key);
      Connection().List(listed);
      listed.erase(std::remove_if(listed.begin(), listed.end(), IsForeignName),
                   listed.end());
    }
    // Suppose a server hides dot files and lists only "a" and "b" for a directory that does hold
    // ".discovered". The probe finds it and the name is appended. A listing that already shows
    // hidden entries is trusted, and no probe is made.
    for (const char* name : kKnownDotNames) {
      if (std::find(listed.begin(), listed.end(), name) == listed.end() &&
          !cache_.ShowsHidden(listing) && MayHoldKnownDotNames(key) &&
          Resolve(ChildKey(key, name), true) == Known::kDir) {
        listed.push_back(name);
      }
    }
    names.insert(names.end(), listed.begin(), listed.end());
  } catch (const TransportException&) {
    throw;
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to list directory: ") + e.what());
  }
}

namespace {

// The FileInfo of a listed entry; false (logged) when its date cannot be
// read, and the entry is left out.
bool ToFileInfo(const std::string& dir, const FtpFileInfo& item,
                FileInfo& info) {
  try {
    info.date.SetDateTime(item.date);
    info.name = item.name;
    info.path = JoinPath(dir, item.name);
    // Directories report size 0, and a negative (unknown) file size is clamped to 0.
    info.size = item.directory ? 0 : std::max<kmxrepo_int64_t>(item.size, 0);
    info.isDir = item.directory;
    return true;
  } catch (const std::exception& e) {
    LogVerboseMsg("Unable to get full name for file name '" + item.name +
                  "'. Skip.");
    LogStep(std::string("Error was: ") + e.what());
    return false;
  }
}

// Hands the entries of a listing to a sink as they are parsed. What the
// sink throws is kept apart from the transport's own failures.
class SinkRelay : public FtpListingObserver {
 public:
  SinkRelay(const std::string& dir, ListingSink& sink)
      : dir_(dir), sink_(sink) {}

  void Entry(const FtpFileInfo& item) override {
    // told_ counts every entry seen, skipped ones included, so it stays an index into the
    // listing's entries for HandRest.
    ++told_;
    FileInfo info;
    if (!ToFileInfo(dir_, item, info)) return;
    Guarded([this, &info] { sink_.Take(std::move(info)); });
  }
  void Restart() override {
    // A restarted listing is told again from its first entry, so the count and the sink both start
    // over.
    told_ = 0;
    Guarded([this] { sink_.Restart(); });
  }
  // The entries the relay has not seen: all of a listing taken from the
  // cache, none of one fetched now.
  void HandRest(const std::vector<FtpFileInfo>& listed) {
    // After a cache hit told_ is 0 and every entry is handed over. After a fresh fetch told_
    // already equals the entry count, so nothing is repeated.
    for (size_t i = told_; i < listed.size(); ++i) Entry(listed[i]);
  }
  bool sinkFailed() const { return sinkFailed_; }

 private:
  template <typename Call>
  void Guarded(const Call& call) {
    try {
      call();
    } catch (...) {
      sinkFailed_ = true;
      throw;
    }
  }

  // This is a reference, so the caller's string must outlive the relay, as path does in
  // ListDirEach.
  const std::string& dir_;
  ListingSink& sink_;
  size_t told_ = 0;
  bool sinkFailed_ = false;
};

// Keeps the entries of a listing in a vector.
class FileInfoCollector : public ListingSink {
 public:
  void Take(FileInfo&& entry) override { entries.push_back(std::move(entry)); }
  // Drops what a restarted listing had already delivered, so no entry appears twice.
  void Restart() override { entries.clear(); }

  std::vector<FileInfo> entries;
};

}  // namespace

// ListDirEach into a vector.
void tRepositoryFtp::ListDirEx(const std::string& path,
                               std::vector<FileInfo>& entries) {
  FileInfoCollector collected;
  ListDirEach(path, collected);
  // The entries are appended; whatever entries held before is kept.
  entries.reserve(entries.size() + collected.entries.size());
  std::move(collected.entries.begin(), collected.entries.end(),
            std::back_inserter(entries));
}

void tRepositoryFtp::ListDirEach(const std::string& path, ListingSink& sink) {
  LogStep("Transport: List extended dir " + path);
  SinkRelay relay(path, sink);
  const std::vector<FtpFileInfo>* listed = nullptr;
  try {
    // During a fetch, the relay passes entries to the sink as they are parsed. A cached listing
    // passes nothing here and is handed over afterwards.
    listed = &RequireListing(path, &relay).entries;
  } catch (const TransportException&) {
    throw;
  } catch (const std::exception& e) {
    // An exception thrown by the sink passes through unchanged.
    if (relay.sinkFailed()) throw;
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to list directory: ") + e.what());
  }
  relay.HandRest(*listed);
}

bool tRepositoryFtp::IsExist(const std::string& path) {
  LogStep("Transport: Check exist file " + path);
  const std::string key = tFtpDirCache::Key(path);
  // The empty key is the storage root, which is never a file, so the question is refused.
  if (key.empty()) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        ("unable to check file existence: '" + path + "' names no entry");
  }
  try {
    return Resolve(key, false) == Known::kFile;
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to check file existence: ") + e.what());
  }
}

bool tRepositoryFtp::IsDirExist(const std::string& path) {
  LogStep("Transport: Check exist dir " + path);
  try {
    return Resolve(tFtpDirCache::Key(path), true) == Known::kDir;
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to check directory existence: ") + e.what());
  }
}

const std::string& tRepositoryFtp::GetReceivingDir() {
  if (!receivingDir_) {
    try {
      // Made on first need and kept for the object's life. The destructor removes it together with
      // its content.
      receivingDir_ = std::make_unique<std::string>(GetTempDirPath());
    } catch (const std::exception& e) {
      throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
          (std::string("unable to create receiving directory: ") + e.what());
    }
  }
  return *receivingDir_;
}

void tRepositoryFtp::ReceiveDir(const std::string& dir) {
  // Absolute paths and paths with a ".." component are both refused before anything is read from
  // the receiving directory.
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
    // The directory and its missing parents first: the import of a new
    // object sends into a directory the server does not have yet.
    if (!dir.empty()) CreateDir(dir);
    // Each local entry is removed once it has been sent, so the receiving directory empties as the
    // upload proceeds.
    SendDirToFtp(*this, root, dir);
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        (std::string("unable to send directory to repository: ") + e.what());
  } catch (...) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        "unable to send directory to repository: unknown error";
  }
}

long tRepositoryFtp::GetCreationDate(const std::string& path) {
  kmxrepo_int64_t size = -1;
  long time = -1;
  try {
    Point(path);
    // A missing file gives 0. So does a file whose time was not given, that is, time <= 0.
    if (!Connection().StatFile(size, time)) return 0;
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        ("unable to get date of file " + path + ": " + e.what());
  }
  return time > 0 ? time : 0;
}

std::string tRepositoryFtp::LocalPathOf(const std::string& path) {
  // For example, "a/../../etc" has ".." components and is refused before it is joined to the
  // receiving directory.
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
  // An existing local copy is reused without checking the remote file. An error from exists counts
  // as absent.
  if (fs::exists(local, ec)) {
    LogStep("Local file '" + local + "' already exist");
    return local;
  }
  try {
    const fs::path parent = fs::path(local).parent_path();
    // Every missing level: a dump two levels down (clients/john/...) needs
    // both in the receiving directory.
    if (!parent.empty() && !fs::exists(parent)) fs::create_directories(parent);
    if (KnownEmpty(path)) {
      // An empty file is created locally instead of downloaded. The exists check catches a failure
      // the unchecked stream would not report.
      std::ofstream(local, std::ios::out | std::ios::binary | std::ios::trunc);
      if (!fs::exists(local)) {
        throw KMX_TRANSPORT_EXC(TransportStatusNone) %
            ("unable to create local file " + local);
      }
      return local;
    }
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
  // A file is fetched as a single file; only a directory is walked.
  if (IsExist(path)) return GetLocalFile(path);
  if (!IsDirExist(path)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNotFound) %
        ("File or dir '" + path + "' not found");
  }
  const std::string local = LocalPathOf(path);
  try {
    if (!fs::is_directory(local)) fs::create_directories(local);
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        ("Unable to create local directory '" + local + "': " + e.what());
  }
  std::vector<std::string> listed;
  // The caller's names are used at this level only. Every directory below is listed in full.
  if (!names) {
    ListDir(path, listed);
    // Only names of entries of this directory are followed.
    listed.erase(std::remove_if(listed.begin(), listed.end(), IsForeignName),
                 listed.end());
  }
  for (const std::string& name : names ? *names : listed) {
    // Each child is checked again, as a file first and then as a directory.
    GetLocalDirFiles(JoinPath(path, name), nullptr);
  }
  return local;
}

kmxrepo_int64_t tRepositoryFtp::GetFileSize(const std::string& path) {
  LogStep("Transport: get file size of '" + path + "'");
  const std::string key = tFtpDirCache::Key(path);
  // The listing of the directory tells it without a round trip; a second
  // file asked for in the same directory has it listed.
  const FtpFileInfo* entry = cache_.Entry(key);
  const std::string dirKey = tFtpDirCache::ParentOf(key);
  // insert fails only for a directory that was already asked about, so the first size question in
  // a directory is answered by a stat and the second lists the directory. For example, "d/x" is
  // statted; a later "d/y" lists "d", and every other file in "d" is then read from the cache.
  if (!entry && !key.empty() && !cache_.Listing(dirKey) &&
      !sizeAsked_.insert(dirKey).second) {
    try {
      ListingOf(dirKey);
    } catch (const std::exception& e) {
      throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
          ("unable to get size of file " + path + ": " + e.what());
    }
    entry = cache_.Entry(key);
  }
  // A negative cached size means unknown, and falls through to a stat.
  if (entry && !entry->directory && entry->size >= 0) return entry->size;
  kmxrepo_int64_t size = -1;
  long time = -1;
  bool found = false;
  try {
    // A key the cache knows to be absent is not statted.
    if (!entry && cache_.Lookup(key) == Known::kAbsent) {
      found = false;
    } else {
      Point(path);
      found = Connection().StatFile(size, time);
    }
  } catch (const std::exception& e) {
    throw KMX_TRANSPORT_EXC(LogAndStatus(e)) %
        ("unable to get size of file " + path + ": " + e.what());
  }
  // A missing file, or one whose size the stat did not give, logs an error and gives 0 rather than
  // throwing.
  if (!found || size < 0) {
    // As for a local storage: a file that is not there has no size.
    LogError("Error: unable to get size of file " + path + ": no such file");
    return 0;
  }
  return size;
}

void SendDirToFtp(tRepositoryFtp& transport, const std::string& root,
                  const std::string& relativeDir) {
  const std::string localDir = JoinPath(root, relativeDir);
  // Names are collected before any is sent, because the loop removes entries from the directory
  // being iterated.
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
      // A directory is created remotely and then filled recursively. The recursion empties it
      // locally, so the fs::remove below can delete it.
      transport.CreateDir(remote);
      SendDirToFtp(transport, root, remote);
    }
    // This is reached only after the upload or the subtree succeeded. A throw leaves this entry
    // and all unsent ones in place.
    fs::remove(localEntry);
  }
}

}  // namespace norvik
