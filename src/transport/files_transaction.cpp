#include "transport/files_transaction.h"

#include "common/debug_log.h"
#include "common/exceptions.h"
#include "transport/repository_transport.h"

namespace norvik {

KMX_DEFINE_TAG(tFilesTransaction::TransactionError,
               "tRepository::StreamPipeError", "Transaction error: %1%")

void tFilesTransaction::Begin() {
  if (state_ != 0) {
    throw KMX_EXC(tFilesTransaction::TransactionError) %
        "transaction already started";
  }
  state_ = 1;
}

void tFilesTransaction::Commit() {
  if (state_ == 0) {
    throw KMX_EXC(tFilesTransaction::TransactionError) %
        "transaction not started";
  }
  files_.clear();
  dirs_.clear();
  state_ = 0;
}

void tFilesTransaction::Rollback() {
  if (state_ == 0) {
    throw KMX_EXC(tFilesTransaction::TransactionError) %
        "transaction not started";
  }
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
  state_ = 0;
}

void tFilesTransaction::AddCreatedFile(const std::string& path) {
  if (state_ == 1) files_.push_back(path);
}

void tFilesTransaction::AddCreatedDir(const std::string& path) {
  if (state_ == 1) dirs_.push_back(path);
}

}  // namespace norvik
