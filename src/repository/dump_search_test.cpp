/*
 * Checks the dump searches against a local storage built in a scratch directory. The storage holds
 * a client directory with one run's info XML, content files and discovered item, a nested domain
 * backup, a second run and a file of another prefix. Two transport subclasses override ListDir:
 * one adds entries that would leave the directory, the other records which directories get listed.
 * Results follow listing order, so lists are sorted before they are compared. SafeCreateDir is
 * tested on its own against the real file system.
 */
#include "repository/dump_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>

#include "support/capture_log.h"
#include "support/transport_helpers.h"
#include "transport/local_transport.h"

namespace norvik {
namespace {

using kmxtest::ScratchDir;
using kmxtest::WriteFile;
using V = std::vector<std::string>;

// Takes v by value, so the result under test is left as produced and its sorted copy can be
// compared with an expected list written in any order.
V Sorted(V v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A local storage whose listings also carry the entries an FTP server may
// send: ".", ".." and a name with a path in it.
class NoisyListingTransport : public tRepositoryLocal {
 public:
  using tRepositoryLocal::tRepositoryLocal;
  void ListDir(const std::string& path, V& names) override {
    tRepositoryLocal::ListDir(path, names);
    // The extra names go in front of the real entries, so every search meets them first.
    names.insert(names.begin(), {".", "..", "../backup_x_1012031530.tgz"});
  }
};

// A local storage that records the directories it lists.
class RecordingTransport : public tRepositoryLocal {
 public:
  using tRepositoryLocal::tRepositoryLocal;
  void ListDir(const std::string& path, V& names) override {
    // The path is recorded before listing, so a directory whose listing throws is still recorded.
    listed.push_back(path);
    tRepositoryLocal::ListDir(path, names);
  }
  V listed;
};

// clients/john holds the backup 1012031530 of prefix "backup" (info XML,
// content file and its second part, discovered item), a nested domain
// backup of the same run, another backup of john and a file of another
// prefix.
class DumpSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {
             "clients/john/backup_info_1012031530.xml",
             "clients/john/backup_john_1012031530.tgz",
             "clients/john/backup_john_1012031530.tgz1",
             "clients/john/.discovered/backup_info_1012031530/GUID_G",
             "clients/john/.discovered/backup_info_1012031530/objectid_john",
             "clients/john/.discovered/backup_info_1012031530/status_OK",
             "clients/john/backup_info_1012031531.xml",
             "clients/john/.discovered/backup_info_1012031531/GUID_G",
             "clients/john/other_info_1012031530.xml",
             "clients/john/domains/example.com/"
             "backup_example.com_info_1012031530.xml",
             "clients/john/domains/example.com/"
             "backup_example.com_1012031530.tgz",
             "clients/john/domains/example.com/.discovered/"
             "backup_example.com_info_1012031530/size_10",
         }) {
      WriteFile(root / f, "x");
    }
    // A directory whose name matches prefix and label the way a file would. The searches must go
    // into it, not report it, and the recording test shows it being listed.
    boost::filesystem::create_directories(
        root / "clients/john/backup_dir_1012031530.xml");
    // Fixture tests read through this transport; tests that need another listing behaviour build
    // their own transport on root.path().
    transport.reset(new tRepositoryLocal(root.path()));
  }

  ScratchDir root;
  std::unique_ptr<tRepositoryTransport> transport;
};

TEST_F(DumpSearchTest, HasInfoXml) {
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // "backup" with 1012031530 matches "backup_info_1012031530.xml". The label 1012031599 and the
  // prefix "nope" match nothing.
  EXPECT_TRUE(HasInfoXml(*transport, "clients/john", "backup", "1012031530"));
  EXPECT_TRUE(
      log.Contains("Check info xml by label 1012031530 in dir clients/john"));
  EXPECT_TRUE(HasInfoXml(*transport, "clients/john", "other", "1012031530"));
  EXPECT_FALSE(HasInfoXml(*transport, "clients/john", "backup", "1012031599"));
  EXPECT_FALSE(HasInfoXml(*transport, "clients/john", "nope", "1012031530"));
  // The root holds no info XML of the run.
  EXPECT_FALSE(HasInfoXml(*transport, "", "backup", "1012031530"));
  // Listing a missing directory throws TransportException, and HasInfoXml lets it pass to the
  // caller.
  EXPECT_THROW(HasInfoXml(*transport, "clients/nobody", "backup", "1"),
               TransportException);
}

TEST_F(DumpSearchTest, HasInfoXmlIgnoresADirectoryNamedLikeOne) {
  WriteFile(root / "d/x", "x");
  boost::filesystem::create_directories(root / "d/backup_info_1012031530.xml");
  // "d" holds only "x" and a directory named like an info XML, and IsExist rejects that directory.
  EXPECT_FALSE(HasInfoXml(*transport, "d", "backup", "1012031530"));
}

TEST_F(DumpSearchTest, FindDiscoveredTakesTheFirstMatchingItem) {
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // The result starts non-empty to show that the search appends and keeps what was already there.
  V result{"kept"};
  FindDiscovered(*transport, "clients/john/.discovered", "backup", "1012031530",
                 "rel/.discovered", result);
  EXPECT_EQ(V({"kept", "rel/.discovered/backup_info_1012031530"}), result);
  EXPECT_TRUE(
      log.Contains("Found discovered dir rel/.discovered/backup_info_"
                   "1012031530"));

  result.clear();
  // No item of prefix "other" is under ".discovered", although "other_info_1012031530.xml" sits
  // beside it.
  FindDiscovered(*transport, "clients/john/.discovered", "other", "1012031530",
                 "", result);
  EXPECT_EQ(V(), result);
}

TEST_F(DumpSearchTest, FindBackupFilesCollectsTheWholeRun) {
  V result;
  // Nine paths: the three entries of the run's discovered item, the run's three files and the
  // domain's three. The 1012031531 run and the "other" file are left out.
  FindBackupFiles(*transport, "clients/john", "backup", "1012031530", "",
                  result, false);
  EXPECT_EQ(
      Sorted({".discovered/backup_info_1012031530/GUID_G",
              ".discovered/backup_info_1012031530/objectid_john",
              ".discovered/backup_info_1012031530/status_OK",
              "backup_info_1012031530.xml", "backup_john_1012031530.tgz",
              "backup_john_1012031530.tgz1",
              "domains/example.com/.discovered/"
              "backup_example.com_info_1012031530/size_10",
              "domains/example.com/backup_example.com_1012031530.tgz",
              "domains/example.com/backup_example.com_info_1012031530.xml"}),
      Sorted(result));

  result.clear();
  // With relativeDir "clients/john", every path starts with it. skipContentFiles drops both ".tgz"
  // files but keeps "backup_john_1012031530.tgz1".
  FindBackupFiles(*transport, "clients/john", "backup", "1012031530",
                  "clients/john", result, true);
  EXPECT_EQ(
      Sorted({"clients/john/.discovered/backup_info_1012031530/GUID_G",
              "clients/john/.discovered/backup_info_1012031530/objectid_john",
              "clients/john/.discovered/backup_info_1012031530/status_OK",
              "clients/john/backup_info_1012031530.xml",
              "clients/john/backup_john_1012031530.tgz1",
              "clients/john/domains/example.com/.discovered/"
              "backup_example.com_info_1012031530/size_10",
              "clients/john/domains/example.com/"
              "backup_example.com_info_1012031530.xml"}),
      Sorted(result));
}

TEST_F(DumpSearchTest, FindInfoXmlAndDiscoveredForAStandaloneBackup) {
  V result;
  // "domains" inherits false for discovered lookup, which the recursion turns back on for
  // "example.com". That is why the domain's item is found.
  FindInfoXmlAndDiscovered(*transport, "clients/john", "backup", "1012031530",
                           "", true, result, false, true, true, false);
  // Below the top level discovered items are looked for again one level
  // further down (the domain's own directory).
  EXPECT_EQ(
      Sorted({".discovered/backup_info_1012031530",
              "backup_info_1012031530.xml", "backup_john_1012031530.tgz",
              "backup_john_1012031530.tgz1",
              "domains/example.com/.discovered/"
              "backup_example.com_info_1012031530",
              "domains/example.com/backup_example.com_1012031530.tgz",
              "domains/example.com/backup_example.com_info_1012031530.xml"}),
      Sorted(result));
}

// Discovered items are asked for by name, so that a remote storage lists
// the item it finds (whose entries are read next) instead of the whole
// ".discovered" directory of every object.
TEST_F(DumpSearchTest, FindInfoXmlAndDiscoveredListsNoDiscoveredDirectory) {
  RecordingTransport recording(root.path());
  V result;
  FindInfoXmlAndDiscovered(recording, "clients/john", "backup", "1012031530",
                           "", true, result, false, true, true, false);
  // The same seven results as the standalone search.
  EXPECT_EQ(7u, result.size());
  for (const std::string& dir : recording.listed) {
    EXPECT_EQ(std::string::npos, dir.find(".discovered")) << dir;
  }
  // The listed directories are the client directory, the directory named
  // "backup_dir_1012031530.xml", "domains" and "example.com"; none of them is a ".discovered"
  // directory.
  EXPECT_EQ(V({"clients/john", "clients/john/backup_dir_1012031530.xml",
               "clients/john/domains", "clients/john/domains/example.com"}),
            Sorted(recording.listed));
}

TEST(DiscoveredItemNamesTest, InfoXmlNamesInListingOrderThenTheUsualName) {
  // In the third case, "backup_site_info_1012031530.xml" is kept because it has the prefix
  // "backup". The wrong label, the wrong prefix and the ".xml.tgz" name are dropped. No second
  // "backup_info_1012031530" is added, because that entry already gave it.
  const struct {
    V entries;
    V names;
  } cases[] = {
      {{}, {"backup_info_1012031530"}},
      {{"backup_info_1012031530.xml", "backup_x_1012031530.tgz"},
       {"backup_info_1012031530"}},
      {{"backup_site_info_1012031530.xml", "backup_info_1101010000.xml",
        "other_info_1012031530.xml", "backup_info_1012031530.xml",
        "backup_a_info_1012031530.xml", "backup_info_1012031530.xml.tgz"},
       {"backup_site_info_1012031530", "backup_info_1012031530",
        "backup_a_info_1012031530"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.names, DiscoveredItemNames(c.entries, "backup", "1012031530"));
  }
}

// The first name of the list that is an item of the directory is found;
// the listing order of the directory does not matter.
TEST_F(DumpSearchTest, FindNamedDiscoveredTakesTheFirstNameThatIsThere) {
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  V result{"kept"};
  // "backup_x_info_1012031530" is absent, and "backup_info_1012031531" comes before
  // "backup_info_1012031530" in the list, so it wins although both exist.
  FindNamedDiscovered(*transport, "clients/john/.discovered",
                      {"backup_x_info_1012031530", "backup_info_1012031531",
                       "backup_info_1012031530"},
                      "rel/.discovered", result);
  EXPECT_EQ(V({"kept", "rel/.discovered/backup_info_1012031531"}), result);
  EXPECT_TRUE(
      log.Contains("Found discovered dir rel/.discovered/backup_info_"
                   "1012031531"));
  result.clear();
  // Neither the absent name nor ".." nor the empty name yields a result.
  FindNamedDiscovered(*transport, "clients/john/.discovered",
                      {"backup_x_info_1012031530", "..", ""}, "", result);
  EXPECT_EQ(V(), result);
}

TEST_F(DumpSearchTest, FindInfoXmlAndDiscoveredFlags) {
  struct Case {
    bool skipContent, recurse, collect, skipXml;
    V expected;
  };
  const Case cases[] = {
      // Part of another backup: content files stay, no descent.
      {true,
       false,
       true,
       false,
       {".discovered/backup_info_1012031530", "backup_info_1012031530.xml",
        "backup_john_1012031530.tgz1"}},
      // Export: every file but the info XML files, discovered items included.
      {false,
       true,
       true,
       true,
       {".discovered/backup_info_1012031530", "backup_john_1012031530.tgz",
        "backup_john_1012031530.tgz1",
        "domains/example.com/.discovered/backup_example.com_info_1012031530",
        "domains/example.com/backup_example.com_1012031530.tgz",
        "domains/example.com/backup_example.com_info_1012031530.xml"}},
      // Only the discovered item.
      {false, false, false, false, {".discovered/backup_info_1012031530"}},
  };
  // In the export case, skipXml drops "backup_info_1012031530.xml" at the top, but the domain's
  // info XML stays because recursive calls keep ".xml" files.
  for (const Case& c : cases) {
    V result;
    FindInfoXmlAndDiscovered(*transport, "clients/john", "backup", "1012031530",
                             "", true, result, c.skipContent, c.recurse,
                             c.collect, c.skipXml);
    EXPECT_EQ(Sorted(c.expected), Sorted(result))
        << c.skipContent << c.recurse << c.collect << c.skipXml;
  }
}

TEST_F(DumpSearchTest, DiscoveredItemsBelowTopLevelOnlyUnderPhosting) {
  WriteFile(root / "s/backup_info_1012031530.xml", "x");
  WriteFile(root / "s/phosting/.discovered/backup_info_1012031530/a", "x");
  WriteFile(root / "s/sites/.discovered/backup_info_1012031530/b", "x");
  V result;
  // "phosting" keeps discovered lookup on, so its item is found. "sites" turns it off, so its
  // ".discovered" item is not reported.
  FindInfoXmlAndDiscovered(*transport, "s", "backup", "1012031530", "", true,
                           result, false, true, true, false);
  EXPECT_EQ(Sorted({"backup_info_1012031530.xml",
                    "phosting/.discovered/backup_info_1012031530"}),
            Sorted(result));
}

TEST_F(DumpSearchTest, ListingEntriesThatLeaveTheDirectoryAreSkipped) {
  NoisyListingTransport noisy(root.path());
  V result;
  // Every listing gets ".", ".." and "../backup_x_1012031530.tgz" ahead of its real entries. The
  // counts below equal those of the clean runs, so all three were dropped.
  FindBackupFiles(noisy, "clients/john", "backup", "1012031530", "", result,
                  false);
  EXPECT_EQ(9u, result.size());
  for (const std::string& path : result) {
    EXPECT_EQ(std::string::npos, path.find("..")) << path;
    // A result beginning with "./" would mean "." had been joined.
    EXPECT_NE(0u, path.find("./")) << path;
  }
  result.clear();
  FindInfoXmlAndDiscovered(noisy, "clients/john", "backup", "1012031530", "",
                           true, result, false, true, true, false);
  EXPECT_EQ(7u, result.size());
  // The info XML is still found behind the noise at the front of the listing.
  EXPECT_TRUE(HasInfoXml(noisy, "clients/john", "backup", "1012031530"));
}

TEST(SafeCreateDirTest, CreatesMissingParents) {
  ScratchDir tmp;
  // Three missing levels are made by the recursion. The repeat call finds the directory and
  // succeeds without creating anything.
  EXPECT_TRUE(SafeCreateDir(tmp / "a/b/c"));
  EXPECT_TRUE(boost::filesystem::is_directory(tmp / "a/b/c"));
  EXPECT_TRUE(SafeCreateDir(tmp / "a/b/c"));
  EXPECT_TRUE(SafeCreateDir(boost::filesystem::path(tmp / "a/d/")));
  EXPECT_TRUE(boost::filesystem::is_directory(tmp / "a/d"));
  // "/" is already a directory, so the call succeeds at once.
  EXPECT_TRUE(SafeCreateDir(std::string("/")));
}

TEST(SafeCreateDirTest, AFileInTheWayFails) {
  ScratchDir tmp;
  WriteFile(tmp / "file", "x");
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // "file/sub" fails at its parent "file", which is not a directory, so "sub" is never attempted.
  // "file" itself fails the same check.
  EXPECT_FALSE(SafeCreateDir(tmp / "file/sub"));
  EXPECT_FALSE(SafeCreateDir(tmp / "file"));
  EXPECT_TRUE(log.Contains("Error: "));
  EXPECT_FALSE(boost::filesystem::exists(tmp / "file/sub"));
}

TEST(SafeCreateDirTest, CreatesRelativePathsFromTheFirstName) {
  ScratchDir tmp;
  const boost::filesystem::path previous = boost::filesystem::current_path();
  // The working directory is restored before any expectation, so later tests run in the original
  // directory whatever these results are.
  boost::filesystem::current_path(tmp.path());
  const bool single = SafeCreateDir(std::string("single"));
  // "first/second" recurses only to "first", whose parent is empty, so creation starts from the
  // first name.
  const bool nested = SafeCreateDir(std::string("first/second"));
  boost::filesystem::current_path(previous);
  EXPECT_TRUE(single);
  EXPECT_TRUE(nested);
  EXPECT_TRUE(boost::filesystem::is_directory(tmp / "single"));
  EXPECT_TRUE(boost::filesystem::is_directory(tmp / "first/second"));
}

}  // namespace
}  // namespace norvik
