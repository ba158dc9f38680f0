/*
 * These gtest cases check backup validation against a storage fixture on disk. Verdicts are kept
 * as files named status_<value> under .discovered/<item>, with the message as the file content.
 * The helpers write such entries by hand and read them back, so a test can prepare a remembered
 * verdict or inspect what a run stored. The cases cover remembered verdicts, content groups and
 * the shared bad-directory list, parse, schema and signature failures, error reports, a schema
 * checker that cannot run, and transaction rollback.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>

#include "common/status_exceptions.h"
#include "repository/backup_info.h"
#include "repository/repository.h"
#include "support/backup_storage.h"
#include "support/capture_log.h"

namespace norvik {
namespace {

namespace fs = boost::filesystem;
using kmxtest::BackupStorageTest;
using kmxtest::Cid;
using kmxtest::InfoXmlText;
using kmxtest::Words;

typedef std::vector<std::string> Strings;

// The item name under which the repository keeps verdicts for kInfoXml; it is the file name
// without ".xml".
const char kItem[] = "backup_info_1012031530";
const char kInfoXml[] = "backup_info_1012031530.xml";

class ValidationTest : public BackupStorageTest {
 protected:
  // An info XML in the storage root with the content groups.
  std::string PutInfo(const std::vector<Cid>& cids) {
    return Put(kInfoXml, InfoXmlText("client", cids));
  }
  // Writes a status entry in the form RememberedVerdicts reads back: the status value in the file
  // name and the text as content.
  void PutStatus(const std::string& value, const std::string& data) {
    Put(std::string(".discovered/") + kItem + "/status_" + value, data);
  }
  // Keeps only names beginning with "status_" (7 characters), ignoring any other entries of the
  // item.
  Strings StatusEntries() {
    Strings entries;
    for (const std::string& e : Entries(std::string(".discovered/") + kItem)) {
      if (e.compare(0, 7, "status_") == 0) entries.push_back(e);
    }
    return entries;
  }
  std::string StatusData(const std::string& value) {
    return kmxtest::ReadFile(
        Disk(std::string(".discovered/") + kItem + "/status_" + value));
  }
  // Uses the two-argument overload, so the bad-directory list starts empty on every call.
  std::vector<ValidationResult> Validate(bool checkSign = false) {
    return Open()->ValidateBackup(kInfoXml, checkSign);
  }
};

TEST_F(ValidationTest, ValidBackupIsOkAndTheVerdictIsRemembered) {
  Put("a.tgz", "a");
  Put("sub/b.tgz", "b");
  PutInfo({{"", {"a.tgz"}}, {"sub", {"b.tgz"}}});
  std::unique_ptr<tRepository> repo = Open();
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  const std::vector<ValidationResult> results =
      repo->ValidateBackup(kInfoXml, false);
  ASSERT_EQ(1u, results.size());
  EXPECT_EQ(BackupStatusOK, results[0].status);
  EXPECT_EQ("", results[0].message);
  EXPECT_TRUE(results[0].details.empty());
  EXPECT_EQ(Strings{"status_OK"}, StatusEntries());
  EXPECT_EQ("", StatusData("OK"));
  // Both log lines are expected: one from the public overload and one from the common phase it
  // delegates to.
  EXPECT_TRUE(
      log.Contains(repo->GetMessagePrefix() + "Validate backup " + kInfoXml));
  EXPECT_TRUE(log.Contains(repo->GetMessagePrefix() +
                           "Validate backup (common phase) " + kInfoXml));
}

TEST_F(ValidationTest, RememberedVerdictIsReturnedWithoutReadingTheXml) {
  // Not even well formed. Any verdict here must come from the stored entry.
  Put(kInfoXml, "<migration-dump><unclosed>");
  PutStatus("OK", "");
  EXPECT_EQ(Strings{"OK"}, Words(Validate()));
  // checkSign=true still returns the remembered OK, since nothing is read.
  EXPECT_EQ(Strings{"OK"}, Words(Validate(true)));
  // Even without any info XML.
  fs::remove(Disk(kInfoXml));
  EXPECT_EQ(Strings{"OK"}, Words(Validate()));
}

// Entries come back ordered by status string, not by the order written, and each keeps its text.
TEST_F(ValidationTest, RememberedVerdictsComeInValueOrderWithTheirTexts) {
  PutStatus("SIGN-ERROR", "");
  PutStatus("CONTENT-ERROR", "");
  PutStatus("WRONG-FORMAT", "Failed to load XML document. x");
  const std::vector<ValidationResult> results = Validate();
  EXPECT_EQ((Strings{"CONTENT-ERROR", "SIGN-ERROR", "WRONG-FORMAT"}),
            Words(results));
  EXPECT_EQ("Failed to load XML document. x", results[2].message);
  EXPECT_TRUE(results[0].details.empty());
}

// The empty-text entry is skipped, so validation runs and adds status_OK, while the stale
// WRONG-FORMAT file stays in place.
TEST_F(ValidationTest, WrongFormatWithoutTextIsNoVerdict) {
  PutInfo({});
  PutStatus("WRONG-FORMAT", "");
  EXPECT_EQ(Strings{"OK"}, Words(Validate()));
  EXPECT_EQ((Strings{"status_OK", "status_WRONG-FORMAT"}), StatusEntries());
}

// Because remembered verdicts are read outside the try, the unknown status reaches the caller as a
// repository error with status None.
TEST_F(ValidationTest, UnknownRememberedStatusIsARepositoryError) {
  PutInfo({});
  PutStatus("BROKEN", "");
  try {
    Validate();
    FAIL() << "an unknown status was accepted";
  } catch (const RepositoryException& ex) {
    EXPECT_EQ(RepositoryStatusNone, ex.status());
    EXPECT_EQ("Repository error: status string value incorrect: BROKEN",
              std::string(ex.what()));
  }
}

TEST_F(ValidationTest, EveryFileOfAFailingContentGroupIsListed) {
  struct Case {
    const char* name;
    std::vector<Cid> cids;
    Strings details;
  };
  // On disk, b.tgz and sub/b.tgz are empty, and missing.tgz does not exist. Details are joined
  // paths, and root-group files carry no directory prefix.
  const Case cases[] = {
      {"empty file in the root group",
       {{"", {"a.tgz", "b.tgz"}}},
       {"a.tgz", "b.tgz"}},
      {"missing file in a sub-directory",
       {{"", {"a.tgz"}}, {"sub", {"a.tgz", "missing.tgz"}}},
       {"sub/a.tgz", "sub/missing.tgz"}},
      {"second bad group of the same directory is skipped",
       {{"sub", {"b.tgz"}}, {"sub", {"missing.tgz"}}},
       {"sub/b.tgz"}},
      {"two bad directories",
       {{"", {"b.tgz"}}, {"sub", {"b.tgz"}}},
       {"b.tgz", "sub/b.tgz"}},
  };
  for (const Case& c : cases) {
    // Without this, the previous case's stored verdict would be returned unchanged.
    fs::remove_all(Disk(".discovered"));
    Put("a.tgz", "a");
    Put("b.tgz", "");
    Put("sub/a.tgz", "a");
    Put("sub/b.tgz", "");
    PutInfo(c.cids);
    const std::vector<ValidationResult> results = Validate();
    ASSERT_EQ(Strings{"CONTENT-ERROR"}, Words(results)) << c.name;
    EXPECT_EQ(c.details, results[0].details) << c.name;
    EXPECT_EQ("", results[0].message) << c.name;
    EXPECT_EQ(Strings{"status_CONTENT-ERROR"}, StatusEntries()) << c.name;
  }
}

TEST_F(ValidationTest, BadDirectoriesAreSharedBetweenCalls) {
  Put("b.tgz", "");
  PutInfo({{"", {"b.tgz"}}});
  Put("other_info_1012031530.xml", InfoXmlText("client", {{"", {"b.tgz"}}}));
  std::unique_ptr<tRepository> repo = Open();
  Strings badDirs;
  EXPECT_EQ(Strings{"CONTENT-ERROR"},
            Words(repo->ValidateBackup(kInfoXml, badDirs, false)));
  // The root directory is recorded as the empty path.
  EXPECT_EQ(Strings{""}, badDirs);
  // The directory already found bad is not checked again.
  EXPECT_EQ(Strings{"OK"}, Words(repo->ValidateBackup(
                               "other_info_1012031530.xml", badDirs, false)));
  EXPECT_EQ(Strings{""}, badDirs);
}

TEST_F(ValidationTest, ContentFilesCheck) {
  Put("d/full.tgz", "x");
  Put("d/empty.tgz", "");
  std::unique_ptr<tRepository> repo = Open();
  struct Case {
    Strings files;
    bool valid;
  };
  // An empty list is valid. A missing file makes the list invalid just as an empty one does.
  const Case cases[] = {{{}, true},
                        {{"full.tgz"}, true},
                        {{"full.tgz", "empty.tgz"}, false},
                        {{"missing.tgz", "full.tgz"}, false}};
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  for (const Case& c : cases) {
    EXPECT_EQ(c.valid, IsValidContentFile(repo->GetTransport(), "d", c.files))
        << c.files.size();
  }
  // The log names all files joined with ", ", even though checking stops at the first bad one.
  EXPECT_TRUE(
      log.Contains("Validate content files full.tgz, empty.tgz at dir d"));
}

TEST_F(ValidationTest, DocumentThatDoesNotParseIsWrongFormat) {
  Put(kInfoXml, "<migration-dump><unclosed></migration-dump>");
  const std::vector<ValidationResult> results = Validate();
  ASSERT_EQ(Strings{"WRONG-FORMAT"}, Words(results));
  EXPECT_EQ(0u, results[0].message.find("Failed to load XML document. "))
      << results[0].message;
  EXPECT_EQ(Strings{"status_WRONG-FORMAT"}, StatusEntries());
  EXPECT_EQ(results[0].message, StatusData("WRONG-FORMAT"));
  // The stored text is the verdict of the next run.
  const std::vector<ValidationResult> again = Validate();
  ASSERT_EQ(Strings{"WRONG-FORMAT"}, Words(again));
  EXPECT_EQ(results[0].message, again[0].message);
}

TEST_F(ValidationTest, DocumentOutsideTheSchemaIsWrongFormat) {
  // Well-formed XML that the schema check rejects, which takes the same WRONG-FORMAT path as a
  // parse failure.
  Put(kInfoXml,
      "<migration-dump><client><cid path=\"\"><content-file/></cid></client>"
      "</migration-dump>");
  const std::vector<ValidationResult> results = Validate();
  ASSERT_EQ(Strings{"WRONG-FORMAT"}, Words(results));
  EXPECT_FALSE(results[0].message.empty());
  EXPECT_EQ(results[0].message, StatusData("WRONG-FORMAT"));
}

class ErrorReportValidationTest : public ValidationTest {
 protected:
  // Reports go to a spool directory named by the environment variable. The marker file appears to
  // gate sending. The unclosed info XML makes every validation here WRONG-FORMAT.
  void SetUp() override {
    spool_ = product_.scratch() / "spool";
    ::setenv("SEND_ERROR_REPORT_SPOOL", spool_.c_str(), 1);
    markers_ = product_.scratch() / "markers";
    fs::create_directories(markers_);
    kmxtest::WriteFile(markers_ + "/feedback-enabled", "");
    Put(kInfoXml, "<migration-dump>");
  }
  void TearDown() override { ::unsetenv("SEND_ERROR_REPORT_SPOOL"); }
  // The report documents the stand-in program received.
  Strings Reports() {
    Strings texts;
    if (!fs::exists(spool_)) return texts;
    for (const std::string& name : kmxtest::listDir(spool_)) {
      if (fs::path(name).extension() == ".xml") {
        texts.push_back(kmxtest::ReadFile(spool_ + "/" + name));
      }
    }
    return texts;
  }
  std::vector<ValidationResult> ValidateWithReports(bool enabled) {
    std::unique_ptr<tRepository> repo = Open();
    repo->GetErrorReportSender().setMarkerDirForTesting(markers_);
    // The operation set here is the one ValidateBackup passes to the report, alongside
    // "Validation" and the error text.
    repo->GetErrorReportSender().setOperation("GetBackupInfo");
    repo->SetErrorReportsEnabled(enabled);
    return repo->ValidateBackup(kInfoXml, false);
  }
  std::string spool_;
  std::string markers_;
};

TEST_F(ErrorReportValidationTest, WrongFormatIsReportedWhenEnabled) {
  const std::vector<ValidationResult> results = ValidateWithReports(true);
  ASSERT_EQ(Strings{"WRONG-FORMAT"}, Words(results));
  const Strings reports = Reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_NE(std::string::npos, reports[0].find("GetBackupInfo"));
  EXPECT_NE(std::string::npos, reports[0].find("Validation"));
  EXPECT_NE(std::string::npos,
            reports[0].find("Failed to load XML document. "));
}

TEST_F(ErrorReportValidationTest, NoReportWhenDisabled) {
  EXPECT_EQ(Strings{"WRONG-FORMAT"}, Words(ValidateWithReports(false)));
  EXPECT_TRUE(Reports().empty());
}

// Each breakage makes the schema check unable to run. Validation must throw a repository error
// with status None and the "unable to check xml validity" prefix, and store nothing.
TEST_F(ValidationTest, SchemaCheckerThatCannotRunIsNoVerdict) {
  PutInfo({});
  const std::string checker = product_.root() + "/admin/sbin/libxml-proxy";
  const std::string schemaCopy = product_.scratch() / "norvik.xsd";
  fs::copy_file(product_.schema(), schemaCopy);
  struct Breakage {
    const char* name;
    std::function<void()> apply;
    std::function<void()> undo;
  };
  const Breakage cases[] = {
      {"schema missing", [&] { fs::remove(product_.schema()); },
       [&] { fs::copy_file(schemaCopy, product_.schema()); }},
      {"checker not executable", [&] { ::chmod(checker.c_str(), 0644); },
       [&] { ::chmod(checker.c_str(), 0755); }},
  };
  for (const Breakage& c : cases) {
    c.apply();
    try {
      Validate();
      ADD_FAILURE() << c.name << ": a verdict was given";
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(RepositoryStatusNone, ex.status()) << c.name;
      EXPECT_EQ(0u, std::string(ex.what()).find(
                        "Repository error: unable to check xml validity: "))
          << ex.what();
    }
    EXPECT_TRUE(StatusEntries().empty()) << c.name;
    c.undo();
    // Once the checker can run, the same backup gets its verdict.
    EXPECT_EQ(Strings{"OK"}, Words(Validate())) << c.name;
    // Clears the OK verdict so the next breakage is actually checked.
    fs::remove_all(Disk(".discovered"));
  }
}

TEST_F(ValidationTest, MissingInfoXmlLeavesAsTransportFailure) {
  // With no info XML, the transport exception passes through and no status is stored.
  EXPECT_THROW(Validate(), TransportException);
  EXPECT_TRUE(StatusEntries().empty());
}

TEST_F(ValidationTest, SignatureIsCheckedOnlyWhenAsked) {
  Put("a.tgz", "a");
  const std::string good = SignedText(InfoXmlText("client", {{"", {"a.tgz"}}}));
  std::string tampered = good;
  // Renaming the first a.tgz breaks the signature, and the body now names the empty b.tgz, so
  // content fails too.
  tampered.replace(tampered.find("a.tgz"), 5, "b.tgz");
  Put("b.tgz", "");

  struct Case {
    const char* name;
    std::string xml;
    bool checkSign;
    Strings words;
  };
  const Case cases[] = {
      {"signed, checked", good, true, {"OK"}},
      {"signed, not checked", good, false, {"OK"}},
      // The tampered body names the empty b.tgz: further verdicts follow.
      {"tampered, checked", tampered, true, {"SIGN-ERROR", "CONTENT-ERROR"}},
      {"tampered, not checked", tampered, false, {"CONTENT-ERROR"}},
      {"unsigned, checked", InfoXmlText("client", {}), true, {"SIGN-ERROR"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(Disk(".discovered"));
    Put(kInfoXml, c.xml);
    EXPECT_EQ(c.words, Words(Validate(c.checkSign))) << c.name;
    Strings stored;
    for (const std::string& w : c.words) stored.push_back("status_" + w);
    // The expected names are sorted to match the listing order, which differs from the verdict
    // order.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, StatusEntries()) << c.name;
  }
}

TEST_F(ValidationTest, SignErrorIsFollowedByWrongFormat) {
  // The signature is checked before the schema, so its verdict stays first when parsing then
  // fails.
  Put(kInfoXml, "<migration-dump>");
  const std::vector<ValidationResult> results = Validate(true);
  EXPECT_EQ((Strings{"SIGN-ERROR", "WRONG-FORMAT"}), Words(results));
  EXPECT_EQ((Strings{"status_SIGN-ERROR", "status_WRONG-FORMAT"}),
            StatusEntries());
}

TEST_F(ValidationTest, VerdictsAreRecordedInTheTransaction) {
  PutInfo({});
  std::unique_ptr<tRepository> repo = Open();
  repo->BeginTransaction();
  EXPECT_EQ(Strings{"OK"}, Words(repo->ValidateBackup(kInfoXml, false)));
  EXPECT_EQ(Strings{"status_OK"}, StatusEntries());
  // Rolling back removes the status entries written during validation but leaves the info XML.
  repo->RollbackTransaction();
  EXPECT_TRUE(StatusEntries().empty());
  EXPECT_TRUE(fs::exists(Disk(kInfoXml)));
}

}  // namespace
}  // namespace norvik
