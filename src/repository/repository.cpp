/*
 * Builds a repository over a chain of transports. The base transport is made from the URL, a
 * rooting decorator is added when a sub-directory is given, and decorators stacked by
 * InterposeTransport go in front of both. active_ always points at the outermost transport, and
 * the files transaction is rebuilt over it whenever the chain grows. Most members just forward to
 * active_ or to the transaction. The factories pick the URL parts, the sub-directory and the FTP
 * mode.
 */
#include "repository/repository.h"

#include <boost/algorithm/string/predicate.hpp>

#include "archive/archive_format.h"
#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/panel_config.h"
#include "transport/files_transaction.h"
#include "transport/ftp_tls.h"
#include "transport/repository_transport.h"
#include "transport/storage_address.h"
#include "transport/transport_factory.h"

namespace norvik {

KMX_DEFINE_TAG(tRepository::StreamError, "tRepository::StreamError",
               "Stream error: %1%")
KMX_DEFINE_TAG(tRepository::ArchiverError, "tRepository::StreamError",
               "Archiver error: %1%")
KMX_DEFINE_TAG(tRepository::StreamPipeError, "tRepository::StreamPipeError",
               "Unable to copy streams: %1%")

unsigned long tRepository::s_requestTimeout = 0;

tRepository::tRepository(const std::string& url, const std::string& login,
                         const std::string& password, const std::string& subDir,
                         bool passive)
    : prefix_("Repository '" + url + (subDir.empty() ? "" : "/" + subDir) +
              "': ") {
  LogVerboseMsg("Repository '" + url + "' initialising...");
  base_ = MakeTransport(url);
  // The timeout is read once here, so a later SetRequestTimeout reaches only repositories
  // constructed after it.
  base_->Init(login, password, passive, s_requestTimeout);
  if (!subDir.empty()) {
    rooted_ = MakeChrootTransport(base_.get(), subDir);
    active_ = rooted_.get();
  } else {
    active_ = base_.get();
  }
  // The transaction works through active_, so the paths it records are relative to the
  // sub-directory when rooted.
  transaction_.reset(new tFilesTransaction(active_));
  LogVerboseMsg(prefix_ + "Initialized");
}

tRepository::~tRepository() {
  // The transaction and the decorator refer to the base transport: they go
  // first.
  transaction_.reset();
  while (!interposed_.empty()) interposed_.pop_back();
  rooted_.reset();
  base_.reset();
}

void tRepository::InterposeTransport(
    const std::function<
        std::unique_ptr<tRepositoryTransport>(tRepositoryTransport*)>& wrap) {
  // wrap receives the current active transport, which stays owned by its earlier holder; the new
  // decorator becomes the active one.
  interposed_.push_back(wrap(active_));
  active_ = interposed_.back().get();
  // The new transaction sends its file operations through the decorator. Whatever the old
  // transaction had recorded is dropped along with it.
  transaction_.reset(new tFilesTransaction(active_));
}

void tRepository::SetRequestTimeout(unsigned long seconds) {
  s_requestTimeout = seconds;
}

unsigned long tRepository::GetRequestTimeout() { return s_requestTimeout; }

const std::string& tRepository::GetReceivingDir() {
  return active_->GetReceivingDir();
}

void tRepository::ReceiveDir(const std::string& dir) {
  active_->ReceiveDir(dir);
}

std::string tRepository::GetLocalFile(const std::string& path) {
  return active_->GetLocalFile(path);
}

void tRepository::GetFileParts(const std::string& name,
                               std::vector<std::string>& parts) {
  ::norvik::GetFileParts(*active_, name, parts);
}

void tRepository::CreateDir(const std::string& path) {
  LogVerboseMsg(prefix_ + "Create dir " + path);
  active_->CreateDir(path);
}

void tRepository::DeleteDir(const std::string& path) {
  LogVerboseMsg(prefix_ + "Delete dir " + path);
  active_->DeleteDir(path);
}

void tRepository::BeginTransaction() { transaction_->Begin(); }

void tRepository::CommitTransaction() { transaction_->Commit(); }

void tRepository::RollbackTransaction() { transaction_->Rollback(); }

bool tRepository::IsTransactionStarted() const {
  return transaction_->IsStarted();
}

void tRepository::AddFilesToTransaction(const std::string& prefix,
                                        const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    // Example: prefix "/tmp/x/" turns "/tmp/x/a.xml" into "a.xml", while "b.xml" is recorded
    // unchanged.
    if (boost::algorithm::starts_with(file, prefix)) {
      transaction_->AddCreatedFile(file.substr(prefix.size()));
    } else {
      transaction_->AddCreatedFile(file);
    }
  }
}

// Because this is empty, structured and unstructured repositories get no rooting and behave alike.
std::string GetRepositorySubDir() { return ""; }

std::unique_ptr<tRepository> GetRepository(const std::string& url,
                                           const std::string& password,
                                           bool passive, bool structured) {
  return std::make_unique<tRepository>(
      GetUrlPlace(url), GetUrlLogin(url), password,
      structured ? GetRepositorySubDir() : "", passive);
}

std::unique_ptr<tRepository> GetLocalRepository(bool structured) {
  return GetCustomLocalRepository(GetLocalRepoPath(), structured);
}

// A panel repository on an FTP server is used in active mode, except over
// TLS where libcurl cannot protect active data connections: passive mode
// is then the only one that works.
std::unique_ptr<tRepository> GetCustomLocalRepository(const std::string& path,
                                                      bool structured) {
  // Plain FTP and local paths give false (active mode). Only an FTPS address on a libcurl without
  // active FTPS gives true.
  const bool passive = IsFtpsAddress(path) && !LibcurlDoesActiveFtps();
  return std::make_unique<tRepository>(
      path, "", "", structured ? GetRepositorySubDir() : "", passive);
}

}  // namespace norvik
