/*
 * Records paths created while a transaction is started; Rollback deletes them through the
 * transport, and Commit only forgets them.
 */
#include "transport/files_transaction.h"

#include "common/debug_log.h"
#include "common/exceptions.h"
#include "transport/repository_transport.h"

namespace norvik {

KMX_DEFINE_TAG(tFilesTransaction::TransactionError,
               "tRepository::StreamPipeError", "Transaction error: %1%")

void tFilesTransaction::Begin() {
  if (started_) {
    throw KMX_EXC(tFilesTransaction::TransactionError) %
        "transaction already started";
  }
  started_ = true;
}

void tFilesTransaction::Commit() {
  if (!started_) {
    throw KMX_EXC(tFilesTransaction::TransactionError) %
        "transaction not started";
  }
  files_.clear();
  dirs_.clear();
  started_ = false;
}

void tFilesTransaction::Rollback() {
  if (!started_) {
    throw KMX_EXC(tFilesTransaction::TransactionError) %
        "transaction not started";
  }
  // Files go before directories, and each deletion catches and logs its own failure so the rest
  // are still attempted.
  for (const std::string& file : files_) {
    try {
      transport_->Delete(file);
    } catch (const std::exception& e) {
      LogCaughtException(e);
    }
  }
  files_.clear();
  for (const std::string& dir : dirs_) {
    try {
      transport_->DeleteDir(dir);
    } catch (const std::exception& e) {
      LogCaughtException(e);
    }
  }
  dirs_.clear();
  // The lists are cleared and the state reset even when deletions failed, so a later Begin starts
  // empty.
  started_ = false;
}

void tFilesTransaction::AddCreatedFile(const std::string& path) {
  // Paths added before Begin are dropped, not kept for a later transaction.
  if (started_) files_.push_back(path);
}

void tFilesTransaction::AddCreatedDir(const std::string& path) {
  if (started_) dirs_.push_back(path);
}

}  // namespace norvik
