/*
 * Tests tRepository construction, rooting of paths under a subdirectory, forwarding to the
 * transport, lookup of split parts, file transactions and exception tags. It also tests the
 * factory functions that build repositories from configuration or from a URL. Each test makes its
 * own scratch directory. The factory test resets the loaded configuration right after use, so
 * later tests see none. Log captures also check that passwords never appear.
 */
#include "repository/repository.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "common/panel_config.h"
#include "common/status_exceptions.h"
#include "support/capture_log.h"
#include "support/transport_helpers.h"
#include "transport/files_transaction.h"
#include "transport/repository_transport.h"

namespace norvik {
namespace {

namespace fs = boost::filesystem;
using kmxtest::ReadFile;
using kmxtest::ScratchDir;
using kmxtest::WriteFile;

TEST(RepositoryTest, ConstructionOverALocalDirectory) {
  ScratchDir root;
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  tRepository repo(root.path(), "john", "secret", "", false);
  // The prefix quotes the URL exactly as given.
  EXPECT_EQ("Repository '" + root.path() + "': ", repo.GetMessagePrefix());
  // Without a subdirectory, the transport and the base transport are the same object.
  EXPECT_EQ(&repo.GetTransport(), &repo.GetBaseTransport());
  EXPECT_EQ(root.path(), repo.GetTransport().GetUrl());
  EXPECT_FALSE(repo.IsErrorReportsEnabled());
  EXPECT_FALSE(repo.IsTransactionStarted());

  const int init =
      log.IndexOf("Repository '" + root.path() + "' initialising...");
  const int done = log.IndexOf("Repository '" + root.path() + "': Initialized");
  ASSERT_GE(init, 0);
  EXPECT_GT(done, init);
  EXPECT_FALSE(log.Contains("secret"));
}

TEST(RepositoryTest, SubDirectoryRootsEveryPath) {
  ScratchDir root;
  WriteFile(root / "sub/clients/john/backup_info_1012031530.xml", "x");
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  tRepository repo(root.path() + "/", "", "", "sub", false);
  // The prefix joins the URL as given, trailing slash included, with "/sub", giving "//". The base
  // transport's URL drops that trailing slash.
  EXPECT_EQ("Repository '" + root.path() + "//sub': ", repo.GetMessagePrefix());
  EXPECT_NE(&repo.GetTransport(), &repo.GetBaseTransport());
  EXPECT_EQ(root.path(), repo.GetBaseTransport().GetUrl());
  EXPECT_TRUE(
      repo.GetTransport().IsExist("clients/john/backup_info_1012031530.xml"));

  repo.CreateDir("clients/jane");
  EXPECT_TRUE(fs::is_directory(root / "sub/clients/jane"));
  EXPECT_TRUE(
      log.Contains(repo.GetMessagePrefix() + "Create dir clients/jane"));
  // DeleteDir removes clients with its contents but keeps sub itself.
  repo.DeleteDir("clients");
  EXPECT_FALSE(fs::exists(root / "sub/clients"));
  EXPECT_TRUE(fs::is_directory(root / "sub"));
  EXPECT_TRUE(log.Contains(repo.GetMessagePrefix() + "Delete dir clients"));
}

TEST(RepositoryTest, ConstructionFailuresAreTransportExceptions) {
  // An empty URL fails in the transport, so the exception is a TransportException, not a
  // RepositoryException.
  EXPECT_THROW(tRepository("", "", "", "", false), TransportException);
}

TEST(RepositoryTest, ForwardsToTheTransport) {
  ScratchDir root;
  WriteFile(root / "clients/john/a.xml", "x");
  // The "local:" scheme is accepted, and the transport URL no longer carries it.
  tRepository repo("local:" + root.path(), "", "", "", false);
  EXPECT_EQ(root.path(), repo.GetReceivingDir());
  EXPECT_NO_THROW(repo.ReceiveDir("clients"));
  EXPECT_EQ("x", ReadFile(repo.GetLocalFile("clients/john/a.xml")));
  try {
    repo.GetLocalFile("clients/john/missing.xml");
    FAIL() << "a missing file was found";
  } catch (const TransportException& ex) {
    EXPECT_EQ(TransportStatusNotFound, ex.status());
  }
  // CreateDir makes no missing parents, so a path under absent no/such fails.
  EXPECT_THROW(repo.CreateDir("no/such/parent"), TransportException);
}

TEST(RepositoryTest, GetFilePartsListsSplitPartsInPartOrder) {
  ScratchDir root;
  const std::string base = "backup_john_1012031530.tgz";
  // Only the bare name and purely numeric suffixes count as parts: ".1", "x" and the other file
  // are ignored. Parts are ordered by number, so 9 comes before 10.
  for (const char* suffix : {"", "1", "10", "2", "9", ".1", "x"}) {
    WriteFile(root / ("sub/exports/" + base + suffix), "x");
  }
  WriteFile(root / ("sub/exports/other_1012031530.tgz"), "x");
  tRepository repo(root.path(), "", "", "sub", false);
  std::vector<std::string> parts;
  repo.GetFileParts("exports/" + base, parts);
  EXPECT_EQ(
      std::vector<std::string>(
          {"exports/" + base, "exports/" + base + "1", "exports/" + base + "2",
           "exports/" + base + "9", "exports/" + base + "10"}),
      parts);
  try {
    // Unlike GetLocalFile, a missing base file here raises a RepositoryException with status not
    // found.
    repo.GetFileParts("exports/missing_1012031530.tgz", parts);
    FAIL() << "parts of a missing file";
  } catch (const RepositoryException& ex) {
    EXPECT_EQ(RepositoryStatusNotFound, ex.status());
  }
}

TEST(RepositoryTest, RollbackRemovesTheFilesOfTheCommand) {
  ScratchDir root;
  tRepository repo(root.path(), "", "", "", false);
  WriteFile(root / "kept.xml", "x");
  // Files written before BeginTransaction are not recorded and survive rollback.
  repo.PutInfo("before.txt", "not recorded");

  repo.BeginTransaction();
  EXPECT_TRUE(repo.IsTransactionStarted());
  repo.PutInfo("clients/john/.discovered/b_info_1/status_OK", "");
  // Files staged in the receiving directory are recorded relative to it.
  const std::string staged = repo.GetReceivingDir() + "/";
  WriteFile(root / "clients/john/b_info_1.xml", "x");
  WriteFile(root / "clients/john/b_1.tgz", "x");
  repo.AddFilesToTransaction(
      staged, {staged + "clients/john/b_info_1.xml", "clients/john/b_1.tgz"});
  repo.RollbackTransaction();

  EXPECT_FALSE(repo.IsTransactionStarted());
  EXPECT_FALSE(
      fs::exists(root / "clients/john/.discovered/b_info_1/status_OK"));
  EXPECT_FALSE(fs::exists(root / "clients/john/b_info_1.xml"));
  EXPECT_FALSE(fs::exists(root / "clients/john/b_1.tgz"));
  EXPECT_TRUE(fs::exists(root / "before.txt"));
  EXPECT_TRUE(fs::exists(root / "kept.xml"));
}

TEST(RepositoryTest, CommitKeepsTheFiles) {
  ScratchDir root;
  tRepository repo(root.path(), "", "", "", false);
  repo.BeginTransaction();
  repo.PutInfo("a/b.txt", "data");
  repo.CommitTransaction();
  EXPECT_FALSE(repo.IsTransactionStarted());
  EXPECT_EQ("data", ReadFile(root / "a/b.txt"));
  // A later transaction does not remember the committed file.
  repo.BeginTransaction();
  repo.RollbackTransaction();
  EXPECT_TRUE(fs::exists(root / "a/b.txt"));
}

TEST(RepositoryTest, TransactionMisuseRaisesTransactionError) {
  ScratchDir root;
  tRepository repo(root.path(), "", "", "", false);
  using TransactionError = Exc<&tFilesTransaction::TransactionError>;
  try {
    repo.CommitTransaction();
    FAIL() << "commit without a transaction";
  } catch (const TransactionError& ex) {
    EXPECT_STREQ("Transaction error: transaction not started", ex.what());
  }
  // Rollback without a transaction fails just as commit does.
  EXPECT_THROW(repo.RollbackTransaction(), TransactionError);
  repo.BeginTransaction();
  try {
    repo.BeginTransaction();
    FAIL() << "a second begin was accepted";
  } catch (const TransactionError& ex) {
    EXPECT_STREQ("Transaction error: transaction already started", ex.what());
  }
  // The refused second begin leaves the first transaction running.
  EXPECT_TRUE(repo.IsTransactionStarted());
}

TEST(RepositoryTest, ExceptionTags) {
  // With true each tag function gives an identifying name, with false the message format, where
  // %1% takes the detail.
  EXPECT_STREQ("tRepository::StreamError", tRepository::StreamError(true));
  EXPECT_STREQ("Stream error: %1%", tRepository::StreamError(false));
  EXPECT_STREQ("tRepository::StreamError", tRepository::ArchiverError(true));
  EXPECT_STREQ("Archiver error: %1%", tRepository::ArchiverError(false));
  EXPECT_STREQ("tRepository::StreamPipeError",
               tRepository::StreamPipeError(true));
  EXPECT_STREQ("Unable to copy streams: %1%",
               tRepository::StreamPipeError(false));
}

TEST(RepositoryFactoriesTest, LocalAndCustomRepositories) {
  ScratchDir dumps, custom;
  // DUMP_D sets the local repository's directory. The configuration is reset at once so it reaches
  // no later test.
  zonConfLoadFromString("DUMP_D " + dumps.path() + "\n");
  std::unique_ptr<tRepository> local = GetLocalRepository(false);
  zonConfReset();
  EXPECT_EQ(dumps.path(), local->GetTransport().GetUrl());
  EXPECT_EQ("Repository '" + dumps.path() + "': ", local->GetMessagePrefix());

  std::unique_ptr<tRepository> structured =
      GetCustomLocalRepository(custom.path(), true);
  EXPECT_EQ("", GetRepositorySubDir());
  EXPECT_EQ(&structured->GetTransport(), &structured->GetBaseTransport());
  EXPECT_EQ(custom.path(), structured->GetTransport().GetUrl());
}

TEST(RepositoryFactoriesTest, GetRepositorySplitsTheLogin) {
  ScratchDir root;
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // The prefix keeps the "local:" scheme while the transport URL drops it, and the password
  // argument never reaches the log.
  std::unique_ptr<tRepository> repo =
      GetRepository("local:" + root.path(), "pw-123", false, false);
  EXPECT_EQ("Repository 'local:" + root.path() + "': ",
            repo->GetMessagePrefix());
  EXPECT_EQ(root.path(), repo->GetTransport().GetUrl());
  EXPECT_FALSE(log.Contains("pw-123"));
}

}  // namespace
}  // namespace norvik
