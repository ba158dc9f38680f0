/*
 * Checks how the repository describes backups in a storage that the BackupStorageTest fixture lays
 * out on disk. It covers BackupsList per object type or across all types, GetInitialBackupInfo and
 * GetBackupParamsFromListing reading the entries of a discovered directory, GetBackupInfo for one
 * info XML, and GetDiskUsage summing backup sizes. Each backup is an info XML plus a discovered
 * directory whose entry names carry name_value properties. PutIndex maps an object GUID to its
 * directory name, and the List helper opens a fresh repository for each call.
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
using kmxtest::FullNames;
using kmxtest::Props;
using kmxtest::Words;

// Index GUIDs are 36 characters long.
const std::string kJohn = "11111111-2222-3333-4444-000000000001";
// The GUIDs differ only in their last digit; kJo and kJohn are indexed to the client directories
// jo and john, whose names share a prefix.
const std::string kJo = "11111111-2222-3333-4444-000000000002";
const std::string kReseller = "11111111-2222-3333-4444-000000000003";
const std::string kDomain = "11111111-2222-3333-4444-000000000004";
const std::string kServer = "11111111-2222-3333-4444-000000000005";

// Entry names of a discovered directory for a client backup: owner G of type reseller, the given
// object id and size, and a GUID entry. The text after the first underscore is read back, so
// "owner_G" gives ownerGuid "G" and "size_2048" a size of 2048.
Props ClientProps(const std::string& objectId,
                  const std::string& size = "2048") {
  return {"objectid_" + objectId, "owner_G", "ownertype_reseller",
          "size_" + size, "GUID_X"};
}

class BackupsListTest : public BackupStorageTest {
 protected:
  // Opens a repository and returns only what BackupsList appends to an empty vector. With
  // shortInfo true no info XML is opened, as the first test shows.
  std::vector<BackupInfo> List(const std::string& type, const std::string& guid,
                               const std::string& name, bool shortInfo) {
    std::vector<BackupInfo> out;
    Open()->BackupsList(type, guid, name, out, shortInfo);
    return out;
  }
};

TEST_F(BackupsListTest, ClientBackupIsDescribedByItsDiscoveredItem) {
  PutIndex(kJohn, "john");
  const std::string infoXml = PutValidBackup(
      "clients/john", "backup_info_1012031530", ClientProps("john"));

  // The short listing takes name, size, owner and object id from the discovered entries alone.
  const std::vector<BackupInfo> brief = List("client", kJohn, "", true);
  ASSERT_EQ(1u, brief.size());
  const BackupInfo& b = brief[0];
  EXPECT_EQ("backup_info_1012031530.xml", b.name);
  EXPECT_EQ("clients/john/backup_info_1012031530.xml", b.fullName);
  EXPECT_EQ(2048u, b.size);
  EXPECT_EQ("G", b.ownerGuid);
  EXPECT_EQ("reseller", b.ownerType);
  EXPECT_EQ("john", b.objectId);
  // The date label is the ten characters after the last underscore of the item name.
  EXPECT_EQ("1012031530", b.GetDateTimeStr());
  // The short form opens no info XML and validates nothing.
  EXPECT_EQ("", b.description);
  EXPECT_EQ("", b.verificationString);
  EXPECT_TRUE(b.validationResults.empty());
  // The short listing writes nothing: the discovered directory still holds just the five entries
  // of ClientProps.
  EXPECT_EQ(ClientProps("john").size(),
            Entries(GetDiscoveredDir(infoXml)).size());

  // The full listing reads the info XML for description and verification string, and validates the
  // backup.
  const std::vector<BackupInfo> full = List("client", kJohn, "", false);
  ASSERT_EQ(1u, full.size());
  EXPECT_EQ("Weekly", full[0].description);
  EXPECT_EQ("vs-1", full[0].verificationString);
  EXPECT_EQ(std::vector<std::string>{"OK"}, Words(full[0].validationResults));
  // Validation leaves its verdict behind as a status_OK entry in the item's directory.
  EXPECT_TRUE(fs::exists(ItemDir(infoXml) + "/status_OK"));
}

TEST_F(BackupsListTest, ItemsWithoutInfoXmlOrOfAnotherObjectAreSkipped) {
  PutIndex(kJohn, "john");
  // With nullptr no info XML is written, so only the discovered directory exists, as the logged
  // line below confirms.
  PutBackup("clients/john", "backup_info_1012031530", ClientProps("john"),
            nullptr);
  // This backup lies in john's directory, but its objectid entry names jane, so john's listing
  // leaves it out.
  PutValidBackup("clients/john", "backup_info_1012031600", ClientProps("jane"));
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // Neither backup is listed; the missing XML is reported in the log, not thrown.
  EXPECT_TRUE(List("client", kJohn, "", false).empty());
  EXPECT_TRUE(log.Contains(
      "Discovered dir clients/john/.discovered/backup_info_1012031530 exists "
      "but file clients/john/backup_info_1012031530.xml not exists. "
      "Skipping."));
}

TEST_F(BackupsListTest, MissingDiscoveredDirectoryIsOnlyLogged) {
  PutIndex(kJohn, "john");
  // The client's directory exists but has no .discovered subdirectory.
  Put("clients/john/notes.txt", "x");
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // An empty result and a log line, not an exception.
  EXPECT_TRUE(List("client", kJohn, "", false).empty());
  EXPECT_TRUE(log.Contains("'.discovered' directory for 'client' '" + kJohn +
                           "' not found"));
}

TEST_F(BackupsListTest, NameGivenByTheCallerIsSearchedWithoutIndex) {
  PutValidBackup("clients/john", "backup_info_1012031530", ClientProps("john"));
  // Without PutIndex the GUID leads nowhere and nothing is found; a name given by the caller is
  // used as the directory name directly.
  EXPECT_TRUE(List("client", kJohn, "", true).empty());
  EXPECT_EQ(std::vector<std::string>{"clients/john/backup_info_1012031530.xml"},
            FullNames(List("client", kJohn, "john", true)));
}

TEST_F(BackupsListTest, EachObjectTypeListsTheBackupsOfItsDirectories) {
  PutIndex(kReseller, "r1");
  PutIndex(kJohn, "john");
  PutIndex(kDomain, "example.com");
  PutValidBackup("resellers/r1", "backup_info_1012031530", ClientProps("r1"),
                 "reseller");
  PutValidBackup("clients/john", "backup_info_1012031530", ClientProps("john"));
  // A client nested in a reseller's directory also counts as that client's backup.
  PutValidBackup("resellers/r1/clients/john", "backup_info_1012041530",
                 ClientProps("john"));
  PutValidBackup("domains/example.com", "backup_info_1012031530",
                 ClientProps("example.com"), "domain");
  // The server's backups lie in the root, whatever their object id.
  PutValidBackup("", "backup_info_1012051530", ClientProps("anything"),
                 "server");

  struct Case {
    const char* type;
    std::string guid;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"reseller", kReseller, {"resellers/r1/backup_info_1012031530.xml"}},
      {"domain", kDomain, {"domains/example.com/backup_info_1012031530.xml"}},
      {"server", "", {"backup_info_1012051530.xml"}},
  };
  // Each type finds only the backups of its own directory, and the server finds the one in the
  // root.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, FullNames(List(c.type, c.guid, "", true))) << c.type;
  }
  std::vector<std::string> clients = FullNames(List("client", kJohn, "", true));
  // The two client directories may come in either order, so they are sorted before comparing.
  std::sort(clients.begin(), clients.end());
  EXPECT_EQ((std::vector<std::string>{
                "clients/john/backup_info_1012031530.xml",
                "resellers/r1/clients/john/backup_info_1012041530.xml"}),
            clients);
}

TEST_F(BackupsListTest, AllTypesShowsABackupOnceAsItsOutermostBackup) {
  PutIndex(kServer, "srv");
  PutIndex(kReseller, "r1");
  PutIndex(kJohn, "john");
  PutIndex(kJo, "jo");
  // Server backup of 1530 with the client's part of it.
  PutValidBackup("", "backup_info_1012031530", ClientProps("srv"), "server");
  PutValidBackup("clients/john", "backup_info_1012031530", ClientProps("john"));
  // An earlier backup of the client alone.
  PutValidBackup("clients/john", "backup_info_1012011000", ClientProps("john"));
  // Reseller backup with its client's part.
  PutValidBackup("resellers/r1", "backup_info_1012021200", ClientProps("r1"),
                 "reseller");
  PutValidBackup("resellers/r1/clients/john", "backup_info_1012021200",
                 ClientProps("john"));
  // Two clients backed up in the same minute: neither lies in the other,
  // although "clients/jo" is a prefix of "clients/john".
  PutValidBackup("clients/jo", "backup_info_1012041000", ClientProps("jo"));
  // jo's and john's backups share a label; a plain prefix check on the paths would hide one inside
  // the other.
  PutValidBackup("clients/john", "backup_info_1012041000", ClientProps("john"));
  // Another prefix of the same date is a backup of its own.
  PutValidBackup("clients/john", "mybackup_info_1012031530",
                 ClientProps("john"));

  // Type "" lists every type. Of the eight backups made, the nested client parts of the 1530
  // server backup and of the 1200 reseller backup share their outer backup's label and are hidden.
  // That leaves six, ordered by date label: 1012011000, 1012021200, two of 1012031530 and two of
  // 1012041000.
  std::vector<std::string> names = FullNames(List("", "", "", true));
  ASSERT_EQ(6u, names.size());
  EXPECT_EQ("clients/john/backup_info_1012011000.xml", names[0]);
  EXPECT_EQ("resellers/r1/backup_info_1012021200.xml", names[1]);
  // Within one label the order is not checked, so each equal-date pair is sorted first.
  std::vector<std::string> sameDate(names.begin() + 2, names.begin() + 4);
  std::sort(sameDate.begin(), sameDate.end());
  EXPECT_EQ(
      (std::vector<std::string>{"backup_info_1012031530.xml",
                                "clients/john/mybackup_info_1012031530.xml"}),
      sameDate);
  std::vector<std::string> lastDate(names.begin() + 4, names.end());
  std::sort(lastDate.begin(), lastDate.end());
  EXPECT_EQ(
      (std::vector<std::string>{"clients/jo/backup_info_1012041000.xml",
                                "clients/john/backup_info_1012041000.xml"}),
      lastDate);
}

TEST_F(BackupsListTest, EqualDateLabelsKeepTheListingOrder) {
  PutIndex(kJohn, "john");
  const char* items[] = {"backup_info_1012031530", "mybackup_info_1012031530",
                         "other_info_1012031530", "backup_info_1012011000"};
  for (const char* item : items) {
    PutValidBackup("clients/john", item, ClientProps("john"));
  }
  std::unique_ptr<tRepository> repo = Open();
  std::vector<FileInfo> listing;
  repo->GetTransport().ListDirEx("clients/john/.discovered", listing);
  // The expected order comes from the transport's listing of the discovered directory: the oldest
  // label first, then the three equal labels in listing order. This shows the sort by label keeps
  // equal labels in place.
  std::vector<std::string> expected = {
      "clients/john/backup_info_1012011000.xml"};
  for (const FileInfo& entry : listing) {
    if (entry.name != "backup_info_1012011000") {
      expected.push_back("clients/john/" + entry.name + ".xml");
    }
  }
  std::vector<BackupInfo> out;
  repo->BackupsList("", "", "", out, true);
  EXPECT_EQ(expected, FullNames(out));
}

TEST_F(BackupsListTest, MalformedNamesAreDroppedOnlyFromTheAllTypesListing) {
  PutIndex(kJohn, "john");
  // a_info_1 has a one-character date label.
  PutValidBackup("clients/john", "a_info_1", ClientProps("john"));
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // Across all types a malformed label drops the backup with a log line, while the per-client
  // listing below still shows it.
  EXPECT_TRUE(List("", "", "", true).empty());
  EXPECT_TRUE(log.Contains("dump name is malformed"));
  EXPECT_EQ(std::vector<std::string>{"clients/john/a_info_1.xml"},
            FullNames(List("client", kJohn, "", true)));
}

TEST_F(BackupsListTest, ResultsAreAppendedToTheCallersList) {
  PutIndex(kJohn, "john");
  PutValidBackup("clients/john", "backup_info_1012031530", ClientProps("john"));
  // An entry the caller already placed in the list must survive the call.
  std::vector<BackupInfo> out(1);
  out[0].name = "kept";
  Open()->BackupsList("client", kJohn, "", out, true);
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ("kept", out[0].name);
  EXPECT_EQ("backup_info_1012031530.xml", out[1].name);
}

TEST_F(BackupsListTest, ValidationFailuresThatAreNoVerdictsLeaveTheListing) {
  PutIndex(kJohn, "john");
  const std::string infoXml = PutValidBackup(
      "clients/john", "backup_info_1012031530", ClientProps("john"));
  // A status entry whose text is no known verdict.
  Put(GetDiscoveredDir(infoXml) + "/status_FINE", "");
  std::vector<BackupInfo> out;
  // The full listing validates the backup and throws on the unknown verdict, and the caller's list
  // gets no entry from that call.
  EXPECT_THROW(Open()->BackupsList("client", kJohn, "", out, false),
               RepositoryException);
  EXPECT_TRUE(out.empty());
}

TEST_F(BackupStorageTest, InitialInfoReadsTheSizeAsADecimalNumber) {
  struct Case {
    const char* entry;
    std::uint64_t size;
    const char* error;  // logged text, or null
  };
  // Each case adds one entry next to owner and owner type. A size beyond 32 bits parses. Letters,
  // trailing junk, a sign or a value beyond 64 bits leave size 0 with a log line. With no size
  // entry at all, the logged text before the colon is empty.
  const Case cases[] = {
      {"size_2048", 2048, nullptr},
      {"size_9000000000", 9000000000ULL, nullptr},
      {"size_abc", 0,
       "abc: invalid size of dump, cannot be converted to numeric"},
      {"size_12x", 0,
       "12x: invalid size of dump, cannot be converted to numeric"},
      {"size_-5", 0,
       "-5: invalid size of dump, cannot be converted to numeric"},
      {"size_99999999999999999999", 0,
       "99999999999999999999: invalid size of dump, cannot be converted to "
       "numeric"},
      {"objectid_john", 0,
       ": invalid size of dump, cannot be converted to "
       "numeric"},
  };
  for (const Case& c : cases) {
    const std::string dir = ".discovered/backup_info_1012031530";
    // Clears the previous case's entries so exactly one size-like entry is present.
    fs::remove_all(Disk(dir));
    Put(dir + "/owner_O", "");
    Put(dir + "/ownertype_client", "");
    Put(dir + "/" + c.entry, "");
    kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
    // Owner and owner type are read even when the size fails.
    const BackupInfoUtil info = Open()->GetInitialBackupInfo(dir);
    EXPECT_EQ(c.size, info.size) << c.entry;
    EXPECT_EQ("O", info.ownerGuid);
    EXPECT_EQ("client", info.ownerType);
    if (c.error) {
      EXPECT_TRUE(log.Contains(c.error)) << c.entry;
    } else {
      EXPECT_FALSE(log.Contains("invalid size of dump")) << c.entry;
    }
  }
}

TEST_F(BackupStorageTest, BackupParamsFromListing) {
  std::unique_ptr<tRepository> repo = Open();
  std::string owner = "o", type = "t", guid = "g", id = "i", size = "s";
  // A missing directory gives false and leaves every output as it was.
  EXPECT_FALSE(GetBackupParamsFromListing(repo->GetTransport(), "missing",
                                          owner, type, guid, id, size));
  EXPECT_EQ("o|t|g|i|s",
            owner + "|" + type + "|" + guid + "|" + id + "|" + size);

  const std::string dir = "clients/john/.discovered/backup_info_1012031530";
  // Two size entries and a status entry; the status entry feeds none of the outputs.
  for (const char* entry :
       {"owner_R", "ownertype_reseller", "GUID_G_1", "objectid_john", "size_10",
        "size_20", "status_OK"}) {
    Put(dir + "/" + entry, "");
  }
  ASSERT_TRUE(GetBackupParamsFromListing(repo->GetTransport(), dir, owner, type,
                                         guid, id, size));
  EXPECT_EQ("R", owner);
  EXPECT_EQ("reseller", type);
  // Only the first underscore separates name from value, so GUID_G_1 gives G_1.
  EXPECT_EQ("G_1", guid);
  EXPECT_EQ("john", id);
  // Of two values the one listed later wins.
  std::vector<std::string> names;
  repo->GetTransport().ListDir(dir, names);
  // Which size wins depends on the transport's listing order, so the expectation is computed from
  // that listing.
  const bool tenFirst = std::find(names.begin(), names.end(), "size_10") <
                        std::find(names.begin(), names.end(), "size_20");
  EXPECT_EQ(tenFirst ? "20" : "10", size);
}

TEST_F(BackupsListTest, BackupInfoDescribesAndValidatesOneBackup) {
  const std::string infoXml = PutValidBackup(
      "clients/john", "backup_info_1012031530", ClientProps("john", "10240"));
  std::unique_ptr<tRepository> repo = Open();
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // GetBackupInfo reads one info XML by its path, records its operation name for error reports and
  // logs the path it reads.
  const BackupInfo info = repo->GetBackupInfo(infoXml, false);
  EXPECT_EQ("GetBackupInfo", repo->GetErrorReportSender().getOperation());
  EXPECT_TRUE(log.Contains(repo->GetMessagePrefix() + "Get backup info from " +
                           infoXml));
  EXPECT_EQ("backup_info_1012031530.xml", info.name);
  EXPECT_EQ(infoXml, info.fullName);
  EXPECT_EQ("1012031530", info.GetDateTimeStr());
  EXPECT_EQ(10240u, info.size);
  EXPECT_EQ("G", info.ownerGuid);
  EXPECT_EQ("Weekly", info.description);
  EXPECT_EQ("vs-1", info.verificationString);
  EXPECT_EQ(std::vector<std::string>{"OK"}, Words(info.validationResults));

  // Without discovered item the properties are empty.
  const std::string xml = kmxtest::InfoXmlText("client", {});
  Put("clients/jane/backup_info_1012031530.xml", xml);
  const BackupInfo bare =
      repo->GetBackupInfo("clients/jane/backup_info_1012031530.xml", false);
  EXPECT_EQ(0u, bare.size);
  EXPECT_EQ("", bare.ownerGuid);
  EXPECT_EQ(std::vector<std::string>{"OK"}, Words(bare.validationResults));

  // A path with no info XML fails with the transport's exception, not a repository one.
  EXPECT_THROW(
      repo->GetBackupInfo("clients/john/backup_info_1012031531.xml", false),
      TransportException);
}

// Three domain backups: owner O1 with 100, O2 with 200, and O1 again with a size that does not
// parse and so counts as 0.
class DiskUsageTest : public BackupsListTest {
 protected:
  void SetUp() override {
    PutIndex(kDomain, "example.com");
    PutValidBackup("domains/example.com", "backup_info_1012031530",
                   {"objectid_example.com", "owner_O1", "size_100"}, "domain");
    PutValidBackup("domains/example.com", "backup_info_1012041530",
                   {"objectid_example.com", "owner_O2", "size_200"}, "domain");
    PutValidBackup("domains/example.com", "backup_info_1012051530",
                   {"objectid_example.com", "owner_O1", "size_abc"}, "domain");
  }
};

TEST_F(DiskUsageTest, SumsTheSizesOfTheOwnersBackups) {
  struct Case {
    const char* owner;
    kmxrepo_int64_t total;
  };
  // An empty owner sums every backup. Owner matching is case sensitive, so o1 finds nothing.
  const Case cases[] = {{"", 300}, {"O1", 100}, {"O2", 200}, {"o1", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.total, Open()->GetDiskUsage("domain", kDomain, c.owner, true))
        << c.owner;
    // Without a server backup the last argument changes nothing.
    EXPECT_EQ(c.total, Open()->GetDiskUsage("domain", kDomain, c.owner, false))
        << c.owner;
  }
  // A GUID with no index entry gives 0.
  EXPECT_EQ(0, Open()->GetDiskUsage("domain", kJohn, "", true));
}

TEST_F(DiskUsageTest, ServerDumpsAreSkippedWhenAsked) {
  // The domain's 1530 backup of the 3rd is part of a server backup.
  Put("backup_info_1012031530.xml", kmxtest::InfoXmlText("server", {}));
  // Another prefix in the root does not make the 4th a server backup.
  Put("other_info_1012041530.xml", kmxtest::InfoXmlText("server", {}));
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // With skipping on, the 3rd's 100 is dropped because a server info XML of its label lies in the
  // root. The 4th's 200 stays and the 5th adds 0.
  EXPECT_EQ(200, Open()->GetDiskUsage("domain", kDomain, "", true));
  EXPECT_TRUE(log.Contains(
      "Backup 'domains/example.com/backup_info_1012031530.xml' is part of "
      "server backup. Skip its size from calculation of domain dumps disc "
      "usage"));
  // With skipping off, all three backups count again.
  EXPECT_EQ(300, Open()->GetDiskUsage("domain", kDomain, "", false));
  // O1's only backup with a parsable size is the skipped one, so the total is 0.
  EXPECT_EQ(0, Open()->GetDiskUsage("domain", kDomain, "O1", true));
}

}  // namespace
}  // namespace norvik
