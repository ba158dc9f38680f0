/*
 * Tests the listing, description and validation of packed backups against a storage that the
 * BackupStorageTest fixture provides. The fixture builds archives with GNU tar from a scratch
 * directory, puts them into the storage and can cut a stored file into numbered parts. Each test
 * opens a fresh repository with Open() per call, so nothing carries over between calls except the
 * storage files. Log output is captured with CapturedLog to check which lines appear in debug mode
 * and which appear outside it. Refused archives are built with a helper script, and each test
 * checks that the temporary directory is left empty.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "common/sh_quote.h"
#include "common/status_exceptions.h"
#include "repository/backup_info.h"
#include "repository/repository.h"
#include "support/backup_storage.h"
#include "support/capture_log.h"
#include "support/fault_transport.h"

namespace norvik {
namespace {

namespace fs = boost::filesystem;
using kmxtest::BackupStorageTest;
using kmxtest::Cid;
using kmxtest::FullNames;
using kmxtest::InfoXmlText;
using kmxtest::Words;

typedef std::vector<std::string> Strings;

class PackedBackupsTest : public BackupStorageTest {
 protected:
  // Makes an archive of the files (relative name -> content) with GNU tar
  // and puts it into the storage as rel. With dotSlash the entries are
  // named "./name", as "tar -C dir ." names them.
  std::string PutArchive(const std::string& rel,
                         const std::map<std::string, std::string>& files,
                         bool gzip = true, bool dotSlash = true) {
    kmxtest::ScratchDir src;
    std::string names;
    for (const auto& f : files) {
      src.write(f.first, f.second);
      names += " " + sh_quote(f.first);
    }
    fs::create_directories(fs::path(Disk(rel)).parent_path());
    // With dotSlash the command is "tar -czf <disk path> -C <scratch> .", which packs the whole
    // scratch directory so every entry starts with "./". Without it, the quoted names are listed
    // one by one, so the entries carry bare names.
    const std::string command =
        std::string("tar ") + (gzip ? "-czf " : "-cf ") + sh_quote(Disk(rel)) +
        " -C " + sh_quote(src.path()) + (dotSlash ? " ." : names);
    // EXPECT rather than ASSERT: rel is still returned, and the checks that read the archive then
    // fail with the command shown here.
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    return rel;
  }
  // A packed backup of a client whose content file has the given content.
  std::string PutPackedBackup(const std::string& rel,
                              const std::string& content) {
    // The info XML lists one content file, and that file's content is what validation judges:
    // "data" passes, while an empty content gives CONTENT-ERROR in the validation test.
    return PutArchive(
        rel, {{"backup_info_1012031530.xml",
               InfoXmlText("client", {{"", {"backup_data_1012031530.tgz"}}})},
              {"backup_data_1012031530.tgz", content}});
  }
  // Cuts a storage file into parts rel, rel + "1", ... of size bytes each.
  Strings Split(const std::string& rel, size_t size) {
    const std::string data = kmxtest::ReadFile(Disk(rel));
    Strings parts;
    // Example: 10 bytes cut at size 4 give rel with bytes 0..3, rel + "1" with 4..7 and rel + "2"
    // with 8..9. Empty data gives no parts.
    for (size_t offset = 0, n = 0; offset < data.size(); offset += size, ++n) {
      // The first part keeps the bare name and overwrites the original file with its first slice,
      // which is why that file's size then drops below the total.
      const std::string part = rel + (n ? std::to_string(n) : "");
      Put(part, data.substr(offset, size));
      parts.push_back(part);
    }
    return parts;
  }
  std::uint64_t DiskSize(const std::string& rel) {
    return fs::file_size(Disk(rel));
  }
};

TEST_F(PackedBackupsTest, ListingTakesFilesByMaskAndNamingRule) {
  // The ".tgz1" file looks like a split part and "notes.txt" has no date label. The directory
  // below is left out of every case because its listing entry is marked isDir.
  Put("backup_1012031530.tgz", "0123456789");
  Put("backup_1012031530.tgz1", "01234");
  Put("Backup_1012041530.TAR", "0");
  Put("notes.txt", "n");
  fs::create_directories(Disk("backup_1012051530.tgz"));
  struct Case {
    const char* mask;
    bool ftpNames;
    Strings expected;
  };
  // The mask must match the whole name, so "notes" takes nothing. The naming rule keeps the
  // upper-case ".TAR" name but drops the part, the text file and, after "notes.*" matched,
  // notes.txt as well.
  const Case cases[] = {
      {"",
       false,
       {"Backup_1012041530.TAR", "backup_1012031530.tgz",
        "backup_1012031530.tgz1", "notes.txt"}},
      {"", true, {"Backup_1012041530.TAR", "backup_1012031530.tgz"}},
      // The whole name must match the basic regular expression.
      {"backup_.*", false, {"backup_1012031530.tgz", "backup_1012031530.tgz1"}},
      {"backup_[0-9]\\{10\\}\\.tgz", false, {"backup_1012031530.tgz"}},
      {"notes", false, {}},
      {"notes.*", true, {}},
  };
  for (const Case& c : cases) {
    std::vector<BackupInfo> out;
    Open()->PackedBackupsList("", c.mask, c.ftpNames, out);
    Strings names = FullNames(out);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(c.expected, names) << c.mask << " " << c.ftpNames;
    for (const BackupInfo& b : out) {
      // A listing never validates: records carry no verdicts, and their size comes from the
      // listing entry and equals the file on disk.
      EXPECT_TRUE(b.validationResults.empty());
      EXPECT_EQ(DiskSize(b.fullName), b.size) << b.name;
    }
  }
}

TEST_F(PackedBackupsTest, ListedRecordsCarryNamesDatesAndSizes) {
  Put("exports/backup_1012031530.tgz", "0123456789");
  Put("exports/notes.txt", "n");
  std::vector<BackupInfo> out;
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  std::unique_ptr<tRepository> repo = Open();
  repo->PackedBackupsList("exports", "", false, out);
  EXPECT_TRUE(log.Contains(repo->GetMessagePrefix() +
                           "List packed backups at exports"));
  ASSERT_EQ(2u, out.size());
  std::sort(
      out.begin(), out.end(),
      [](const BackupInfo& a, const BackupInfo& b) { return a.name < b.name; });
  EXPECT_EQ("backup_1012031530.tgz", out[0].name);
  EXPECT_EQ("exports/backup_1012031530.tgz", out[0].fullName);
  // The date comes from the label in the name; a name without one, like notes.txt below, gives
  // "0000000000".
  EXPECT_EQ("1012031530", out[0].GetDateTimeStr());
  EXPECT_EQ(10u, out[0].size);
  EXPECT_EQ("exports/notes.txt", out[1].fullName);
  EXPECT_EQ("0000000000", out[1].GetDateTimeStr());
}

TEST_F(PackedBackupsTest, ListingWritesLinesPerFileInDebugModeOnly) {
  PutPackedBackup("exports/backup_1012031530.tgz", "data");
  Put("exports/backup_1012041530.tgz", "1");
  // A name with a control byte fails IsSafeEntryName. It is counted as skipped and yields no
  // record, so only two records come back.
  Put("exports/bad\x01name", "2");
  const std::string perFile = "Get backup info from file";
  for (const bool debug : {false, true}) {
    kmxtest::CapturedLog log(debug);
    std::unique_ptr<tRepository> repo = Open();
    std::vector<BackupInfo> out;
    repo->PackedBackupsList("exports", "", false, out);
    EXPECT_EQ(2u, out.size());
    const std::string prefix = repo->GetMessagePrefix();
    // The filter writes the per-file line of GetBackupInfoFromFile only in debug mode, once for
    // each of the two records.
    EXPECT_EQ(debug ? 2 : 0, log.Count(prefix + perFile)) << log.All();
    // The step of the listing and the count of skipped names are written
    // in either mode.
    EXPECT_TRUE(log.HasLine(prefix + "List packed backups at exports"));
    EXPECT_TRUE(log.Contains("Skipped 1 entries of 'exports'")) << log.All();
  }
  // Describing one packed file still says so outside debug mode.
  kmxtest::CapturedLog log(false);
  std::unique_ptr<tRepository> repo = Open();
  repo->GetPackedBackupInfo("exports/backup_1012031530.tgz");
  EXPECT_EQ(1, log.Count(repo->GetMessagePrefix() + perFile)) << log.All();
}

TEST_F(PackedBackupsTest, AListingAskedAgainGivesEachBackupOnce) {
  Put("exports/backup_1012031530.tgz", "0123456789");
  Put("exports/backup_1012041530.tgz", "01234");
  Put("exports/bad\x01name", "2");
  std::vector<BackupInfo> expected;
  Open()->PackedBackupsList("exports", "", false, expected);
  ASSERT_EQ(2u, expected.size());

  kmxtest::CapturedLog log(false);
  std::unique_ptr<tRepository> repo = Open();
  // The fault makes ListDirEx deliver the listing again. PackedBackupFilter::Restart resets the
  // skipped count and BackupCollector::Restart drops what was taken, so the second pass is the one
  // that counts.
  repo->InterposeTransport([](tRepositoryTransport* active) {
    auto fault = std::make_unique<kmxtest::tFaultTransport>(active);
    kmxtest::TransportFault again;
    again.operation = "ListDirEx";
    again.kind = kmxtest::TransportFault::kListAgain;
    fault->AddFault(again);
    return fault;
  });
  // The caller's vector already holds one record. PackedBackupsList appends the collector's
  // backups only after the listing ends, so a restart never touches what the caller had.
  std::vector<BackupInfo> out{expected.front()};
  repo->PackedBackupsList("exports", "", false, out);
  out.erase(out.begin());  // what the caller had stays
  EXPECT_EQ(FullNames(expected), FullNames(out));
  // The skipped name is counted once, for the listing that counts.
  EXPECT_EQ(1, log.Count("Skipped 1 entries of 'exports' that are not plain "
                         "file names"))
      << log.All();
}

TEST_F(PackedBackupsTest, ListingFailures) {
  std::vector<BackupInfo> out;
  try {
    // "[" is an unterminated bracket, so CompileMask throws with RepositoryStatusNone once the
    // filter compiles the mask, at the first entry or in Finish.
    Open()->PackedBackupsList("", "[", false, out);
    FAIL() << "a broken mask was accepted";
  } catch (const RepositoryException& ex) {
    EXPECT_EQ(RepositoryStatusNone, ex.status());
  }
  // A missing directory fails in the transport listing with TransportException. Nothing has been
  // appended to out by then.
  EXPECT_THROW(Open()->PackedBackupsList("missing", "", false, out),
               TransportException);
  EXPECT_TRUE(out.empty());
}

TEST_F(PackedBackupsTest, PackedBackupIsValidatedFromItsUnpackedCopy) {
  struct Case {
    const char* name;
    std::string content;
    Strings words;
  };
  // Both archives name the same content file; only its content differs between the two cases.
  const Case cases[] = {
      {"backup_1012031530.tgz", "data", {"OK"}},
      {"backup_1012041530.tgz", "", {"CONTENT-ERROR"}},
  };
  for (const Case& c : cases) {
    PutPackedBackup(c.name, c.content);
    // Each call unpacks the archive into a new temporary directory and validates that copy. The
    // storage keeps no remembered verdict of it, so the second call below judges the archive
    // afresh.
    const BackupInfo info = Open()->GetPackedBackupInfo(c.name);
    EXPECT_EQ(c.words, Words(info.validationResults)) << c.name;
    EXPECT_EQ(c.name, info.fullName);
    // For a single part, the size summed from the local copies equals the stored file's size.
    EXPECT_EQ(DiskSize(c.name), info.size);
    EXPECT_EQ(c.words, Words(Open()->ValidatePackedBackup(c.name))) << c.name;
  }
  // The verdict's details name the content file from the info XML. Both cases share one file name,
  // so the bad backup reports "backup_data_1012031530.tgz".
  const BackupInfo bad = Open()->GetPackedBackupInfo("backup_1012041530.tgz");
  EXPECT_EQ(Strings{"backup_data_1012031530.tgz"},
            bad.validationResults.at(0).details);
  // Nothing is left in the temporary directory or in the storage.
  EXPECT_TRUE(kmxtest::listDir(product_.tmp()).empty());
  EXPECT_EQ((Strings{"backup_1012031530.tgz", "backup_1012041530.tgz"}),
            Entries(""));
}

// The inspection extracts under the import's rules into a private
// directory: a status entry that is a link to a place outside, a FIFO
// standing for the info XML or a device are refused naming the member; the
// outside place is not written to and nothing is left behind.
TEST_F(PackedBackupsTest, InspectionRefusesLinksDevicesAndFifos) {
  kmxtest::ScratchDir outside;
  outside.write("keep", "outside");
  // A status entry path under ".discovered". In the first case below it is made a link that points
  // outside the extraction directory.
  const std::string item = ".discovered/backup_info_1012031530";
  const struct {
    std::vector<std::string> members;
    std::string refusal;
  } cases[] = {
      {{"d:.discovered", "l:" + item + ":" + outside.path(),
        "f:backup_info_1012031530.xml:<x/>"},
       "member '" + item + "' is a symbolic link"},
      {{"p:backup_info_1012031530.xml"},
       "member 'backup_info_1012031530.xml' is a FIFO"},
      {{"c:backup_data_1012031530.tgz", "f:backup_info_1012031530.xml:<x/>"},
       "member 'backup_data_1012031530.tgz' is a character device"},
  };
  ::alarm(60);  // an inspection that waits on the FIFO ends the test run
  for (const auto& c : cases) {
    // The helper script rewrites the same storage file in each case from member specs. Each spec
    // begins with a kind letter and a name, and the kind is the one the expected refusal names.
    std::string command = "/usr/bin/python3 " +
                          sh_quote(std::string(KMX_SOURCE_DIR) +
                                   "/tests/support/craft_archive.py") +
                          " " + sh_quote(Disk("backup_1012031530.tgz"));
    for (const std::string& m : c.members) command += " " + sh_quote(m);
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    try {
      Open()->ValidatePackedBackup("backup_1012031530.tgz");
      ADD_FAILURE() << c.refusal << ": accepted";
    } catch (const ArchiveException& e) {
      // The refusal names the member; the message is "Archive error: " followed by that reason.
      EXPECT_EQ("Archive error: " + c.refusal, std::string(e.what()));
    }
    // The outside directory must still hold only its one file with its old content, so the link
    // was never followed for writing.
    EXPECT_EQ((std::map<std::string, std::string>{{"keep", "outside"}}),
              kmxtest::Snapshot(outside.path()));
    EXPECT_TRUE(kmxtest::listDir(product_.tmp()).empty());
  }
  ::alarm(0);
}

TEST_F(PackedBackupsTest, ArchivesOfOtherShapes) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool gzip;
    bool dotSlash;
    Strings words;
  };
  // Without any ".xml" entry, the validation loop finds nothing to check and appends a single OK.
  // A sub-directory info XML is validated by its path relative to the unpacked root. Unparsable
  // XML gives WRONG-FORMAT.
  const Case cases[] = {
      {"no info xml", {{"readme.txt", "r"}}, true, true, {"OK"}},
      {"plain tar, bare names",
       {{"backup_info_1012031530.xml", InfoXmlText("client", {})}},
       false,
       false,
       {"OK"}},
      {"info xml in a sub-directory",
       {{"clients/john/backup_info_1012031530.xml",
         InfoXmlText("client", {{"", {"backup_x_1012031530.tgz"}}})},
        {"clients/john/backup_x_1012031530.tgz", "x"}},
       true,
       true,
       {"OK"}},
      {"broken info xml",
       {{"backup_info_1012031530.xml", "<migration-dump>"}},
       true,
       true,
       {"WRONG-FORMAT"}},
  };
  for (const Case& c : cases) {
    PutArchive("backup_1012031530.tgz", c.files, c.gzip, c.dotSlash);
    EXPECT_EQ(c.words,
              Words(Open()->ValidatePackedBackup("backup_1012031530.tgz")))
        << c.name;
  }
}

TEST_F(PackedBackupsTest, SplitArchiveIsValidatedFromAllItsParts) {
  std::string data;
  // Forty thousand numbers make an archive large enough to cut into exactly three parts; the
  // ASSERT below guards that count.
  for (int i = 0; i < 40000; ++i) data += std::to_string(i * 7919 % 10007);
  PutPackedBackup("backup_1012031530.tgz", data);
  const std::uint64_t total = DiskSize("backup_1012031530.tgz");
  // Cutting at total / 3 + 1 gives three parts. For example, a total of 3000 gives size 1001 and
  // parts of 1001, 1001 and 998 bytes.
  const Strings parts = Split("backup_1012031530.tgz", total / 3 + 1);
  ASSERT_EQ(3u, parts.size());
  EXPECT_LT(DiskSize("backup_1012031530.tgz"), total);

  // Here the parts come from the directory listing (PartsFromListing) and the size is their sum,
  // so it equals the whole archive. ValidatePackedBackup below finds them through GetFileParts
  // instead.
  const BackupInfo info = Open()->GetPackedBackupInfo("backup_1012031530.tgz");
  EXPECT_EQ(Strings{"OK"}, Words(info.validationResults));
  EXPECT_EQ(total, info.size);
  EXPECT_EQ(Strings{"OK"},
            Words(Open()->ValidatePackedBackup("backup_1012031530.tgz")));
}

TEST_F(PackedBackupsTest, BadPackedFiles) {
  // The extraction rejects the text, which gives WrongFormat; the exact message is not pinned
  // down.
  Put("notes_1012031530.tgz", "this is not an archive at all");
  // A directory named like a backup is skipped by the name search because its entry isDir, so it
  // is reported as not found.
  fs::create_directories(Disk("backup_1012041530.tgz"));
  struct Case {
    const char* path;
    RepositoryOperationStatus status;
    const char* message;
  };
  const Case cases[] = {
      {"notes_1012031530.tgz", RepositoryStatusWrongFormat, nullptr},
      {"missing.tgz", RepositoryStatusNotFound,
       "Repository error: File 'missing.tgz' not found"},
      {"backup_1012041530.tgz", RepositoryStatusNotFound,
       "Repository error: File 'backup_1012041530.tgz' not found"},
  };
  for (const Case& c : cases) {
    try {
      Open()->GetPackedBackupInfo(c.path);
      ADD_FAILURE() << c.path << " was described";
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(c.status, ex.status()) << c.path;
      if (c.message) {
        EXPECT_EQ(c.message, std::string(ex.what()));
      }
    }
  }
  EXPECT_THROW(Open()->ValidatePackedBackup("notes_1012031530.tgz"),
               RepositoryException);
  // The parent directory is listed before any name is compared, so the transport failure leaves as
  // it is.
  EXPECT_THROW(Open()->GetPackedBackupInfo("nodir/backup_1012031530.tgz"),
               TransportException);
  EXPECT_TRUE(kmxtest::listDir(product_.tmp()).empty());
}

}  // namespace
}  // namespace norvik
