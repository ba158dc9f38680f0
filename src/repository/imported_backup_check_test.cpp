/*
 * Tests the check of an imported backup at two levels. CheckImportedFiles runs on plain name
 * lists: every file must share the prefix and label of kName, and status entries are collected for
 * deletion. CheckDumpObject runs on a storage laid out by BackupStorageTest: the imported verdict
 * is replaced by a fresh validation and the object type is matched against the wanted type.
 * Expected messages pin the exact error text.
 */
#include <gtest/gtest.h>

#include "common/status_exceptions.h"
#include "repository/backup_info.h"
#include "repository/repository.h"
#include "support/backup_storage.h"
#include "support/capture_log.h"

namespace norvik {
namespace {

namespace fs = boost::filesystem;
using kmxtest::BackupStorageTest;
using kmxtest::InfoXmlText;
using kmxtest::Words;

typedef std::vector<std::string> Strings;

// The error messages below show this name's prefix as "backup" and its label as "1012031530".
const char kName[] = "clients/john/backup_info_1012031530.xml";

TEST(CheckImportedFilesTest, FilesOfTheBackupPassAndRememberedVerdictsGo) {
  // Seven entries, which is the count the log must report.
  const Strings files = {
      "backup_info_1012031530.xml",
      "backup_example.com_data_1012031530.tgz",
      "domains/example.com/backup_example.com_info_1012031530.xml",
      ".discovered/backup_info_1012031530/GUID_G",
      ".discovered/backup_info_1012031530/status_OK",
      "domains/example.com/.discovered/backup_example.com_info_1012031530/"
      "status_WRONG-FORMAT",
      ".discovered/backup_info_1012031530/objectid_john"};
  // Starts non-empty to show that the function appends.
  Strings toDelete = {"kept"};
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  CheckImportedFiles(kName, files, D_ITEM_STATUS, toDelete);
  // Only the status entries are collected, both at the top and under domains/example.com. The GUID
  // and objectid entries are not.
  EXPECT_EQ((Strings{"kept", ".discovered/backup_info_1012031530/status_OK",
                     "domains/example.com/.discovered/"
                     "backup_example.com_info_1012031530/status_WRONG-FORMAT"}),
            toDelete);
  EXPECT_TRUE(log.Contains(
      std::string("Check 7 exported files match to name ") + kName));
  EXPECT_TRUE(log.Contains(std::string("All files match to name ") + kName));
}

TEST(CheckImportedFilesTest, FilesOfOtherBackupsAreRefused) {
  struct Case {
    const char* file;
    const char* message;
  };
  // Each case pairs the good info XML with one file. The label cases differ only in 1012041530
  // against 1012031530.
  const Case cases[] = {
      {"backup_data_1012041530.tgz",
       "Dump has wrong format. Archive file 'backup_data_1012041530.tgz' does "
       "not match to dump label '1012031530'"},
      {"sub/other_data_1012031530.tgz",
       "Dump has wrong format. Archive file 'sub/other_data_1012031530.tgz' "
       "does not match to dump prefix 'backup'"},
      // The prefix is checked first.
      {"other_data_1012041530.tgz",
       "Dump has wrong format. Archive file 'other_data_1012041530.tgz' does "
       "not match to dump prefix 'backup'"},
      {".discovered/other_info_1012031530/status_OK",
       "Dump has wrong format. Discovered dir 'other_info_1012031530' does not "
       "match to dump prefix 'backup'"},
      {".discovered/backup_info_1012041530/size_1",
       "Dump has wrong format. Discovered dir 'backup_info_1012041530' does "
       "not match to dump label '1012031530'"},
  };
  for (const Case& c : cases) {
    Strings toDelete;
    try {
      CheckImportedFiles(kName, {"backup_info_1012031530.xml", c.file},
                         D_ITEM_STATUS, toDelete);
      ADD_FAILURE() << c.file << " was accepted";
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(RepositoryStatusWrongFormat, ex.status());
      EXPECT_EQ(std::string("Repository error: ") + c.message,
                std::string(ex.what()));
    }
  }
  Strings toDelete;
  // With no files the loop never runs, so this exception comes from the name itself.
  EXPECT_THROW(CheckImportedFiles("clients/john/backup_1012031530.xml", {},
                                  D_ITEM_STATUS, toDelete),
               RepositoryException);
}

class CheckDumpObjectTest : public BackupStorageTest {
 protected:
  // A client backup as an import leaves it, with a verdict brought along.
  void PutImported(const std::string& content) {
    // The info XML declares a client object and lists one data archive.
    Put("clients/john/backup_info_1012031530.xml",
        InfoXmlText("client", {{"", {"backup_data_1012031530.tgz"}}}));
    // The archive content decides the fresh verdict. Empty content validates as CONTENT-ERROR,
    // while "data" gives OK.
    Put("clients/john/backup_data_1012031530.tgz", content);
    const std::string item = "clients/john/.discovered/backup_info_1012031530/";
    for (const char* entry : {"GUID_G", "objectid_john", "size_4", "status_OK"})
      Put(item + entry, "");
    // Another backup of the same directory is left alone.
    Put("clients/john/backup_info_1012041530.xml", "x");
    Put("clients/john/.discovered/backup_info_1012041530/status_OK", "");
  }
};

TEST_F(CheckDumpObjectTest, ImportedBackupIsIndexedAndValidatedAfresh) {
  PutImported("");
  std::unique_ptr<tRepository> repo = Open();
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  const std::vector<ValidationResult> results =
      repo->CheckDumpObject(kName, "client", "ignored");
  // The imported status_OK is gone and the new verdict is stored in its place.
  EXPECT_EQ(Strings{"CONTENT-ERROR"}, Words(results));
  EXPECT_EQ(
      (Strings{"GUID_G", "objectid_john", "size_4", "status_CONTENT-ERROR"}),
      Entries("clients/john/.discovered/backup_info_1012031530"));
  EXPECT_EQ(Strings{"status_OK"},
            Entries("clients/john/.discovered/backup_info_1012041530"));
  // The index made from the imported files shows as G_john in the storage's top .discovered.
  EXPECT_EQ(Strings{"G_john"}, Entries(".discovered"));
  EXPECT_TRUE(
      log.Contains(repo->GetMessagePrefix() + "Check imported " + kName));
  EXPECT_TRUE(log.Contains(repo->GetMessagePrefix() +
                           "Checking dump type match to client"));
  EXPECT_TRUE(
      log.Contains("Found files to delete: "
                   ".discovered/backup_info_1012031530/status_OK"));
}

TEST_F(CheckDumpObjectTest, ObjectTypeIsCheckedAgainstTheWantedType) {
  struct Case {
    const char* wanted;
    bool passes;
  };
  // "server" passes because the check is skipped. A client object is accepted for "client" and
  // "reseller" but refused for "domain" and "admin".
  const Case cases[] = {{"", true},        {"server", true},
                        {"client", true},  {"reseller", true},
                        {"domain", false}, {"admin", false}};
  for (const Case& c : cases) {
    // Each case rebuilds the backup, since a passing case rewrites its verdict.
    fs::remove_all(Disk("clients"));
    PutImported("data");
    if (c.passes) {
      EXPECT_EQ(Strings{"OK"},
                Words(Open()->CheckDumpObject(kName, c.wanted, "")))
          << c.wanted;
      continue;
    }
    try {
      Open()->CheckDumpObject(kName, c.wanted, "");
      ADD_FAILURE() << c.wanted << " was accepted";
    } catch (const ImportException& ex) {
      // The expected text keeps the two spaces after "Import error:".
      EXPECT_EQ(2, ex.status());
      EXPECT_EQ(
          std::string("Import error:  Dump does not match to type ") + c.wanted,
          std::string(ex.what()));
    }
    // Nothing was deleted before the refusal.
    EXPECT_TRUE(fs::exists(
        Disk("clients/john/.discovered/backup_info_1012031530/status_OK")));
  }
}

}  // namespace
}  // namespace norvik
