/*
 * Tests, against a scratch local directory, how tRepository writes and reads info files, the
 * discovered items of a backup, and the root index of GUID_name entries, and how
 * GetDiscoveredNames reads that index back. A discovered item is a file named key_value in a
 * directory under .discovered beside the info XML. Each fixture builds a fresh storage holding one
 * info XML, so the tests share no state. Captured logs check both which messages appear and their
 * order, using the positions IndexOf returns. Several tests also check that names which would form
 * a path are refused or skipped, and that nothing lands outside the storage.
 */
#include "repository/repository_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <functional>

#include "common/status_exceptions.h"
#include "repository/repository.h"
#include "support/capture_log.h"
#include "support/transport_helpers.h"
#include "transport/local_transport.h"

namespace norvik {
namespace {

namespace fs = boost::filesystem;
using kmxtest::BinaryContent;
using kmxtest::ReadFile;
using kmxtest::ScratchDir;
using kmxtest::WriteFile;
using V = std::vector<std::string>;
using M = std::map<std::string, std::string>;
using StreamErrorException = Exc<&tRepository::StreamError>;

// GUID-shaped values used as the object GUID and the owner. The all-names read in AllNames accepts
// entries built from them but logs the shorter short_x as malformed.
const char kGuid[] = "0c5b2a4e-1f3d-4c6b-8a9e-7d2f1b3c4a5e";
const char kOwner[] = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
const char kInfoXml[] = "clients/john/backup_info_1012031530.xml";
const char kItemDir[] = "clients/john/.discovered/backup_info_1012031530";

// Takes its argument by value and returns the sorted copy, for results whose order the code does
// not fix.
V Sorted(V v) {
  std::sort(v.begin(), v.end());
  return v;
}

// directory_iterator yields entries in no fixed order, so the names are sorted before they are
// compared. A missing dir makes the iterator throw.
V DirEntries(const std::string& dir) {
  V names;
  for (fs::directory_iterator it(dir), end; it != end; ++it) {
    names.push_back(it->path().filename().string());
  }
  return Sorted(names);
}

// A storage holding the info XML of john's backup 1012031530.
class RepositoryIndexTest : public ::testing::Test {
 protected:
  // Empty login, password and subdirectory, so paths are taken directly under root. The info XML
  // is written to disk after the repository exists.
  RepositoryIndexTest() : repo(root.path(), "", "", "", false) {
    WriteFile(root / kInfoXml, "<migration-dump/>");
  }
  // root is declared before repo, so the scratch directory exists when repo's initializer reads
  // root.path().
  ScratchDir root;
  tRepository repo;
};

// PutInfo replaces the whole content. Writing "" over the 25000 bytes leaves an empty file, and
// GetInfo returns every byte of each version.
TEST_F(RepositoryIndexTest, PutInfoAndGetInfoRoundTrip) {
  const std::string big = BinaryContent(25000);
  repo.PutInfo("clients/john/data.bin", big);
  EXPECT_EQ(big, ReadFile(root / "clients/john/data.bin"));
  EXPECT_EQ(25000u, repo.GetInfo("clients/john/data.bin").size());
  EXPECT_EQ(big, repo.GetInfo("clients/john/data.bin"));

  repo.PutInfo("clients/john/data.bin", "");
  EXPECT_EQ("", repo.GetInfo("clients/john/data.bin"));

  const std::string block(10240, 'b');
  repo.PutInfo("block", block);
  EXPECT_EQ(block, repo.GetInfo("block"));
}

// Both a read of a missing file and a write over a directory raise StreamError. The message names
// the path relative to the storage.
TEST_F(RepositoryIndexTest, StreamFailuresRaiseStreamError) {
  try {
    repo.GetInfo("clients/john/missing");
    FAIL() << "a missing file was read";
  } catch (const StreamErrorException& ex) {
    EXPECT_STREQ("Stream error: Unable to open clients/john/missing",
                 ex.what());
  }
  fs::create_directories(root / "dir");
  try {
    repo.PutInfo("dir", "x");
    FAIL() << "a directory was written as a file";
  } catch (const StreamErrorException& ex) {
    EXPECT_STREQ("Stream error: Unable to open dir", ex.what());
  }
}

// The first item of a backup must create .discovered, then the item directory, then the entry
// file. The log positions pin that order.
TEST_F(RepositoryIndexTest, SetDiscoveredItemCreatesTheDirectoriesInOrder) {
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  repo.SetDiscoveredItem(kInfoXml, D_ITEM_STATUS, "OK");
  EXPECT_EQ(V({"status_OK"}), DirEntries(root / kItemDir));
  EXPECT_EQ("", ReadFile(root / (std::string(kItemDir) + "/status_OK")));

  const std::string& prefix = repo.GetMessagePrefix();
  const int item = log.IndexOf(
      prefix +
      "Create item 'status_OK' for discovered 'backup_info_1012031530' at "
      "path clients/john");
  const int discovered =
      log.IndexOf(prefix + "Create dir clients/john/.discovered");
  const int itemDir = log.IndexOf(prefix + "Create dir " + kItemDir);
  const int entry =
      log.IndexOf(prefix + "Put info to " + kItemDir + "/status_OK");
  // Only item is asserted present. Because each later position must be greater than item (which is
  // at least 0), the comparisons also prove that the other messages were logged.
  ASSERT_GE(item, 0);
  EXPECT_GT(discovered, item);
  EXPECT_GT(itemDir, discovered);
  EXPECT_GT(entry, itemDir);
}

// Each value of a key becomes its own entry, so status collects three values. The data passed with
// a value is returned beside it. The (dir, item name) overload addresses the same item as the info
// XML path.
TEST_F(RepositoryIndexTest, PropertiesAccumulateAndKeepTheirData) {
  repo.SetDiscoveredItem(kInfoXml, D_ITEM_STATUS, "OK");
  repo.SetDiscoveredItem(kInfoXml, D_ITEM_STATUS, "CONTENT-ERROR",
                         "clients/john/backup_john_1012031530.tgz");
  repo.SetDiscoveredItem("clients/john", "backup_info_1012031530",
                         D_ITEM_STATUS, "WRONG-FORMAT",
                         "Line 3 Position 5 fatal error: bad");
  repo.SetDiscoveredItem(kInfoXml, D_ITEM_SIZE, "2048");

  EXPECT_EQ(V({"CONTENT-ERROR", "OK", "WRONG-FORMAT"}),
            Sorted(repo.GetDiscoveredItems(kInfoXml, D_ITEM_STATUS)));
  EXPECT_EQ(V({"2048"}),
            repo.GetDiscoveredItems("clients/john", "backup_info_1012031530",
                                    D_ITEM_SIZE));
  const M withData = repo.GetDiscoveredItemsWithData(kInfoXml, D_ITEM_STATUS);
  EXPECT_EQ(M({{"CONTENT-ERROR", "clients/john/backup_john_1012031530.tgz"},
               {"OK", ""},
               {"WRONG-FORMAT", "Line 3 Position 5 fatal error: bad"}}),
            withData);
  // std::map orders its keys, and 'C' sorts before 'O' and 'W', so CONTENT-ERROR comes first.
  EXPECT_EQ("CONTENT-ERROR", withData.begin()->first);
}

// No item directory, an unrelated directory under .discovered, and items of another key all give
// empty results rather than errors.
TEST_F(RepositoryIndexTest, MissingItemsGiveEmptyResults) {
  EXPECT_EQ(V(), repo.GetDiscoveredItems(kInfoXml, D_ITEM_STATUS));
  EXPECT_EQ(M(), repo.GetDiscoveredItemsWithData(kInfoXml, D_ITEM_STATUS));
  fs::create_directories(root / "clients/john/.discovered/other");
  EXPECT_EQ(V(), repo.GetDiscoveredItems(kInfoXml, D_ITEM_STATUS));
  repo.SetDiscoveredItem(kInfoXml, D_ITEM_OWNER, "x");
  EXPECT_EQ(V(), repo.GetDiscoveredItems(kInfoXml, D_ITEM_STATUS));
  // A key is matched with its "_": "owner" does not take "ownertype_".
  repo.SetDiscoveredItem(kInfoXml, D_ITEM_OWNER_TYPE, "reseller");
  EXPECT_EQ(V({"x"}), repo.GetDiscoveredItems(kInfoXml, D_ITEM_OWNER));
}

// An info XML at the storage root keeps its items in the root .discovered directory, with no group
// path in front.
TEST_F(RepositoryIndexTest, ServerBackupsKeepTheirItemsInTheRoot) {
  repo.SetDiscoveredItem("backup_info_1012031530.xml", D_ITEM_STATUS, "OK");
  EXPECT_TRUE(
      fs::exists(root / ".discovered/backup_info_1012031530/status_OK"));
  EXPECT_EQ(V({"OK"}), repo.GetDiscoveredItems("backup_info_1012031530.xml",
                                               D_ITEM_STATUS));
}

// CreateDiscovered writes five items (GUID, objectid, owner, ownertype, size) and one index entry
// GUID_objectid. The index then maps the GUID back to the object name.
TEST_F(RepositoryIndexTest, CreateDiscoveredWritesTheItemAndTheIndex) {
  repo.CreateDiscovered("clients/john", "backup_info_1012031530", 2048, kOwner,
                        "reseller", kGuid, "john");
  EXPECT_EQ(Sorted({"GUID_" + std::string(kGuid), "objectid_john",
                    "owner_" + std::string(kOwner), "ownertype_reseller",
                    "size_2048"}),
            DirEntries(root / kItemDir));
  EXPECT_EQ(V({std::string(kGuid) + "_john"}),
            DirEntries(root / ".discovered"));
  EXPECT_EQ(V({"john"}), GetDiscoveredNames(repo.GetBaseTransport(), kGuid));
  EXPECT_EQ(V({"2048"}), repo.GetDiscoveredItems(kInfoXml, D_ITEM_SIZE));
}

// The index entry survives rollback while the PutInfo file inside the transaction is removed.
// Writing the same entry twice still leaves a single entry.
TEST_F(RepositoryIndexTest, IndexEntriesAreCreatedOnceAndNotRolledBack) {
  repo.BeginTransaction();
  repo.CreateRepositoryIndex(std::string(kGuid) + "_john");
  repo.PutInfo("clients/john/x", "x");
  repo.CreateRepositoryIndex(std::string(kGuid) + "_john");
  repo.RollbackTransaction();
  EXPECT_EQ(V({std::string(kGuid) + "_john"}),
            DirEntries(root / ".discovered"));
  EXPECT_FALSE(fs::exists(root / "clients/john/x"));
}

// With subdirectory "sub", the items go under sub, but the index entry is written at the root of
// the base storage, and sub gets no .discovered.
TEST_F(RepositoryIndexTest, RootedRepositoryIndexesAtTheStorageRoot) {
  tRepository rooted(root.path(), "", "", "sub", false);
  WriteFile(root / ("sub/" + std::string(kInfoXml)), "x");
  rooted.CreateDiscovered("clients/john", "backup_info_1012031530", 1, kOwner,
                          "client", kGuid, "john");
  EXPECT_TRUE(fs::is_directory(root / ("sub/" + std::string(kItemDir))));
  EXPECT_TRUE(
      fs::exists(root / (".discovered/" + std::string(kGuid) + "_john")));
  EXPECT_FALSE(fs::exists(root / "sub/.discovered"));
}

// Imported paths are grouped by item directory. The GUID_ and objectid_ files of one directory
// make one entry, in either listing order: the domain directory lists objectid first. A directory
// holding only a GUID is logged and skipped. The XML path adds no entry, yet all 7 paths are
// counted in the log.
TEST_F(RepositoryIndexTest, IndexFromImportedFiles) {
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  const std::string dir = "clients/john/.discovered/backup_info_1012031530/";
  const std::string domainDir =
      "clients/john/domains/example.com/.discovered/"
      "backup_example.com_info_1012031530/";
  repo.CreateRepositoryIndexFromImported({
      dir + "GUID_G",
      dir + "size_10",
      dir + "objectid_john",
      domainDir + "objectid_example.com",
      domainDir + "GUID_D",
      "clients/jane/.discovered/backup_info_1012031530/GUID_J",
      "clients/john/backup_info_1012031530.xml",
  });
  EXPECT_EQ(V({"D_example.com", "G_john"}), DirEntries(root / ".discovered"));
  EXPECT_TRUE(
      log.Contains("Object id for object guid 'J' not found. Skipping."));
  EXPECT_TRUE(log.Contains(repo.GetMessagePrefix() +
                           "Create repository index from 7 imported files"));
}

// When no GUID pairs with an object id, not even an empty .discovered directory is created.
TEST_F(RepositoryIndexTest, IndexFromImportedWithOnlyAGuid) {
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  repo.CreateRepositoryIndexFromImported(
      {"clients/john/.discovered/backup_info_1012031530/GUID_G"});
  EXPECT_FALSE(fs::exists(root / ".discovered"));
  EXPECT_TRUE(
      log.Contains("Object id for object guid 'G' not found. Skipping."));
}

// Each call passes a name that would form a path: a value, an item, a GUID, an object id, or an
// index entry. Each must fail with status wrong format.
TEST_F(RepositoryIndexTest, NamesThatWouldMakeAPathAreRefused) {
  struct Case {
    std::function<void()> call;
    const char* what;
  };
  const Case cases[] = {
      {[&] { repo.SetDiscoveredItem(kInfoXml, D_ITEM_GUID, "../../../x"); },
       "value with a path"},
      {[&] {
         repo.SetDiscoveredItem("clients/john", "..", "status", "OK", "");
       },
       "item '..'"},
      {[&] {
         repo.CreateDiscovered("clients/john", "backup_info_1", 1, kOwner,
                               "client", "G/../../..", "john");
       },
       "GUID with a path"},
      {[&] {
         repo.CreateDiscovered("clients/john", "backup_info_1", 1, kOwner,
                               "client", kGuid, "../../outside");
       },
       "object id with a path"},
      {[&] { repo.CreateRepositoryIndex(".."); }, "index entry '..'"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "accepted " << c.what;
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(RepositoryStatusWrongFormat, ex.status()) << c.what;
    }
  }
  // Nothing was written anywhere.
  EXPECT_EQ(V({"clients"}), DirEntries(root.path()));
  EXPECT_EQ(V({"backup_info_1012031530.xml"}),
            DirEntries(root / "clients/john"));
}

// An unsafe pair is logged under its composed entry name and skipped, while the valid pair from
// another directory is still indexed.
TEST_F(RepositoryIndexTest, ImportedIndexEntriesWithPathsAreSkipped) {
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  repo.CreateRepositoryIndexFromImported(
      {"clients/x/.discovered/b_info_1/GUID_G",
       "clients/x/.discovered/b_info_1/objectid_../../../evil",
       "clients/y/.discovered/b_info_1/GUID_H",
       "clients/y/.discovered/b_info_1/objectid_y"});
  EXPECT_EQ(V({"H_y"}), DirEntries(root / ".discovered"));
  EXPECT_TRUE(log.Contains("G_../../../evil"));
  EXPECT_FALSE(fs::exists(root / "../evil"));
}

// For GUID G, the entry G_ with an empty name is logged as malformed, and the directory G_adir is
// not returned. H_jane belongs to another GUID, and a GUID with no entry logs "not found" and
// gives an empty result.
TEST(DiscoveredNamesTest, NamesOfAGuid) {
  ScratchDir root;
  for (const char* f : {"G_john", "G_", "H_jane", "G_john.smith"}) {
    WriteFile(root / (".discovered/" + std::string(f)), "");
  }
  fs::create_directories(root / ".discovered/G_adir");
  tRepositoryLocal transport(root.path());
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  EXPECT_EQ(V({"john", "john.smith"}),
            Sorted(GetDiscoveredNames(transport, "G")));
  EXPECT_TRUE(log.Contains("index item 'G_' for guid 'G' is malformed"));
  EXPECT_EQ(V({"jane"}), GetDiscoveredNames(transport, "H"));
  EXPECT_EQ(V(), GetDiscoveredNames(transport, "K"));
  EXPECT_TRUE(log.Contains("index item for guid 'K' not found"));
}

// An empty GUID returns the names of all well-formed entries, whatever their GUID. short_x is
// logged as malformed and left out.
TEST(DiscoveredNamesTest, AllNames) {
  ScratchDir root;
  const std::string g1 = kGuid, g2 = kOwner;
  for (const std::string& f :
       {g1 + "_john", g2 + "_example.com", std::string("short_x"), g1 + "_"}) {
    WriteFile(root / (".discovered/" + std::string(f)), "");
  }
  tRepositoryLocal transport(root.path());
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  EXPECT_EQ(V({"example.com", "john"}),
            Sorted(GetDiscoveredNames(transport, "")));
  EXPECT_TRUE(log.Contains("index item 'short_x' is malformed"));
}

// A storage with no .discovered directory gives an empty result and a log line. Later, an entry
// whose name is ".." is skipped while a valid one beside it is kept.
TEST(DiscoveredNamesTest, NoIndexAndUnsafeNames) {
  ScratchDir root;
  tRepositoryLocal transport(root.path());
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  EXPECT_EQ(V(), GetDiscoveredNames(transport, "G"));
  EXPECT_TRUE(log.Contains("directory '.discovered' at top level not found"));

  WriteFile(root / ".discovered/G_..", "");
  WriteFile(root / ".discovered/G_ok", "");
  EXPECT_EQ(V({"ok"}), GetDiscoveredNames(transport, "G"));
}

}  // namespace
}  // namespace norvik
