/*
 * Tests tFilesTransaction against a local transport wrapped in a fault transport that logs, counts
 * and can fail operations. tx_ deletes through the wrapper, so the tests can check which deletions
 * were attempted and in what order. They also check that failures are logged without stopping the
 * rollback.
 */
#include "transport/files_transaction.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "support/fault_transport.h"
#include "support/transport_helpers.h"
#include "transport/local_transport.h"

namespace fs = boost::filesystem;

namespace norvik {
namespace {

using kmxtest::CapturedLog;
using kmxtest::ScratchDir;
using kmxtest::tFaultTransport;
using kmxtest::TransportFault;
using kmxtest::WriteFile;

typedef Exc<&tFilesTransaction::TransactionError> TransactionError;

class FilesTransactionTest : public ::testing::Test {
 protected:
  FilesTransactionTest()
      : local_(dir_.path()), faulty_(&local_), tx_(&faulty_) {}

  // Runs the member function on tx_ and returns the message of the TransactionError it raised,
  // after checking its code; otherwise returns "no exception".
  std::string Error(void (tFilesTransaction::*op)()) {
    try {
      (tx_.*op)();
    } catch (const TransactionError& e) {
      EXPECT_EQ("tRepository::StreamPipeError", e.code());
      return e.what();
    }
    return "no exception";
  }

  // Declaration order is construction order: local_ needs dir_'s path, and faulty_ and tx_ take
  // the addresses of the members before them.
  ScratchDir dir_;
  tRepositoryLocal local_;
  tFaultTransport faulty_;
  tFilesTransaction tx_;
};

TEST_F(FilesTransactionTest, StateMachine) {
  EXPECT_FALSE(tx_.IsStarted());
  EXPECT_EQ("Transaction error: transaction not started",
            Error(&tFilesTransaction::Commit));
  EXPECT_EQ("Transaction error: transaction not started",
            Error(&tFilesTransaction::Rollback));
  EXPECT_FALSE(tx_.IsStarted());
  tx_.Begin();
  EXPECT_TRUE(tx_.IsStarted());
  EXPECT_EQ("Transaction error: transaction already started",
            Error(&tFilesTransaction::Begin));
  EXPECT_TRUE(tx_.IsStarted());
  tx_.Commit();
  EXPECT_FALSE(tx_.IsStarted());
  EXPECT_EQ("Transaction error: transaction not started",
            Error(&tFilesTransaction::Commit));
  tx_.Begin();
  tx_.Rollback();
  EXPECT_FALSE(tx_.IsStarted());
}

TEST_F(FilesTransactionTest, RecordsOnlyWhileStarted) {
  WriteFile(dir_ / "early", "x");
  tx_.AddCreatedFile("early");
  tx_.AddCreatedDir("early-dir");
  tx_.Begin();
  // The two calls before Begin left nothing behind, so the rollback has nothing to delete.
  EXPECT_TRUE(tx_.CreatedFiles().empty());
  tx_.Rollback();
  EXPECT_TRUE(fs::exists(dir_ / "early"));
  // Zero Delete calls on the wrapper confirm that Rollback attempted no deletion.
  EXPECT_EQ(0u, faulty_.Calls("Delete"));
}

TEST_F(FilesTransactionTest, RollbackDeletesFilesThenDirsInRecordingOrder) {
  WriteFile(dir_ / "d1/f1", "1");
  WriteFile(dir_ / "d2/f2", "2");
  WriteFile(dir_ / "keep", "k");
  tx_.Begin();
  tx_.AddCreatedDir("d2");
  tx_.AddCreatedFile("d1/f1");
  tx_.AddCreatedDir("d1");
  tx_.AddCreatedFile("d2/f2");
  CapturedLog log(true);
  tx_.Rollback();
  // d2 was recorded before d1 and is deleted first, and both files go before either directory,
  // whatever the interleaving of the Add calls.
  const std::vector<std::string> expected{
      "Transport: Delete file d1/f1", "Transport: Delete file d2/f2",
      "Transport: Delete dir d2", "Transport: Delete dir d1"};
  EXPECT_EQ(expected, log.lines);
  EXPECT_FALSE(fs::exists(dir_ / "d1"));
  EXPECT_FALSE(fs::exists(dir_ / "d2"));
  EXPECT_TRUE(fs::exists(dir_ / "keep"));
  EXPECT_TRUE(tx_.CreatedFiles().empty());
  EXPECT_TRUE(tx_.CreatedDirs().empty());
}

TEST_F(FilesTransactionTest, OneFailingDeletionDoesNotStopTheOthers) {
  WriteFile(dir_ / "a", "a");
  WriteFile(dir_ / "b", "b");
  fs::create_directories(dir_ / "x");
  fs::create_directories(dir_ / "y");
  TransportFault fault;
  fault.operation = "Delete";
  // Matches path "a" only, so deleting "b" goes through.
  fault.pathContains = "a";
  faulty_.AddFault(fault);
  faulty_.FailOperation("DeleteDir", TransportStatusAccessDenied);

  tx_.Begin();
  tx_.AddCreatedFile("a");
  tx_.AddCreatedFile("b");
  tx_.AddCreatedDir("x");
  tx_.AddCreatedDir("y");
  CapturedLog log(true);
  EXPECT_NO_THROW(tx_.Rollback());
  EXPECT_TRUE(fs::exists(dir_ / "a"));
  EXPECT_FALSE(fs::exists(dir_ / "b"));
  // Both DeleteDir calls happened although the first one failed.
  EXPECT_EQ(2u, faulty_.Calls("DeleteDir"));
  EXPECT_TRUE(fs::exists(dir_ / "x"));
  EXPECT_TRUE(fs::exists(dir_ / "y"));
  EXPECT_TRUE(log.Contains("Transport error: injected fault"));
  EXPECT_FALSE(tx_.IsStarted());
}

TEST_F(FilesTransactionTest, CommitAndDestructionKeepTheFiles) {
  WriteFile(dir_ / "made", "m");
  tx_.Begin();
  tx_.AddCreatedFile("made");
  tx_.Commit();
  EXPECT_TRUE(tx_.CreatedFiles().empty());
  EXPECT_TRUE(fs::exists(dir_ / "made"));
  {
    // Left started when it goes out of scope; the file still existing shows the destructor did not
    // roll back.
    tFilesTransaction open(&local_);
    open.Begin();
    open.AddCreatedFile("made");
  }
  EXPECT_TRUE(fs::exists(dir_ / "made"));
  EXPECT_EQ(0u, faulty_.Calls("Delete"));
}

}  // namespace
}  // namespace norvik
