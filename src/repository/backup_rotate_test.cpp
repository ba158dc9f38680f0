/*
 * Drives tRepository's two rotations against storages made on disk in a scratch directory.
 * RotateFileBackup works over exported files matched by a name mask, and RotateStructuredBackup
 * over the info XMLs of one owner. The fixtures build the tree, open a repository and keep the
 * ScriptedTransport that Script returns for it, which can add faults, foreign listing names or
 * reversed listings. Each check compares the whole scratch tree before and after, and tests log
 * lines by text and, through LinePositions and InOrder, by order.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "common/status_exceptions.h"
#include "repository/repository.h"
#include "support/capture_log.h"
#include "support/deletion_fixtures.h"

namespace norvik {
namespace {

using kmxtest::MakeBackup;
using kmxtest::ScratchDir;
using kmxtest::Script;
using kmxtest::ScriptedTransport;
using kmxtest::StorageTree;
using kmxtest::Touch;
using kmxtest::TransportFault;
using kmxtest::Tree;
using kmxtest::Without;
using V = std::vector<std::string>;

// Positions of the lines in the log, in the order given; -1 when missing.
std::vector<int> LinePositions(const kmxtest::CapturedLog& log,
                               const V& lines) {
  // log.IndexOf gives -1 for a line not logged, and that value is kept in the result.
  std::vector<int> positions;
  for (const std::string& line : lines) positions.push_back(log.IndexOf(line));
  return positions;
}

bool InOrder(const std::vector<int>& positions) {
  // True only when every line was found and the positions never decrease.
  return std::find(positions.begin(), positions.end(), -1) == positions.end() &&
         std::is_sorted(positions.begin(), positions.end());
}

// Exported files of four dates in exports/ (two of them split in two
// parts), names that do not fit the mask of backup_<label>.tar, a file of
// the mask in another directory, and a file next to the storage. Listings
// are sorted by name.
struct ExportsStorage {
  // Members initialise in declaration order: scratch, then root (where the files are made), then
  // repo on that root. The storage therefore exists before the repository opens it.
  ExportsStorage()
      : root(MakeFiles(scratch)),
        repo(root, "", "", "", false),
        transport(Script(repo)),
        prefix("Repository '" + root + "': ") {}

  static std::string MakeFiles(const ScratchDir& scratch) {
    const std::string root = scratch / "storage";
    // Four backups fit the mask backup_<label>.tar, and two of them have a .tar1 part. The .tgz,
    // six-digit, other_ and notes names do not fit, and others/ is a directory the rotation never
    // lists.
    Touch(root,
          {"exports/backup_1012031530.tar", "exports/backup_1012031530.tar1",
           "exports/backup_1101010000.tar", "exports/backup_1102020000.tar",
           "exports/backup_1103030000.tar", "exports/backup_1103030000.tar1",
           "exports/backup_1012031530.tgz", "exports/backup_101203.tar",
           "exports/other_1012031530.tar", "exports/notes",
           "others/backup_0001010000.tar"});
    // A file one level above the storage root, the place a path escape would reach.
    Touch(scratch.path(), {"esc0000001.tar"});
    return root;
  }
  Tree All() const { return StorageTree(scratch.path()); }
  // Paths as StorageTree reports them, relative to the scratch directory.
  static V Stored(const V& names) {
    V paths;
    for (const std::string& name : names) {
      paths.push_back("storage/exports/" + name);
    }
    return paths;
  }

  ScratchDir scratch;
  std::string root;
  tRepository repo;
  ScriptedTransport& transport;
  std::string prefix;
  // The log is declared last, so it captures only lines logged after the repository is made.
  kmxtest::CapturedLog log{/*debug=*/true, /*verbose=*/true};
};

TEST(RotateFileBackup, KeepsTheNewestBackupsCountingPartsAsOne) {
  const struct {
    int count;
    V removed;
  } cases[] = {
      {1,
       {"backup_1012031530.tar", "backup_1012031530.tar1",
        "backup_1101010000.tar", "backup_1102020000.tar"}},
      {2,
       {"backup_1012031530.tar", "backup_1012031530.tar1",
        "backup_1101010000.tar"}},
      {3, {"backup_1012031530.tar", "backup_1012031530.tar1"}},
      {4, {}},
      {10, {}},
  };
  // A fresh fixture is made for each count, since each rotation deletes files. With four backups,
  // count 1 removes the three oldest (four files, as the oldest has two parts), and a count of 4
  // or more removes nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    ExportsStorage fixture;
    const Tree before = fixture.All();
    // The guid argument plays no part in the file rotation.
    fixture.repo.RotateFileBackup("ignored-guid",
                                  "exports/backup_1012031530.tar", c.count);
    EXPECT_EQ(Without(before, ExportsStorage::Stored(c.removed)),
              fixture.All());
    V lines;
    // Each removed file must log its remove line and its done line in deletion order, all before
    // the finished line.
    for (const std::string& name : c.removed) {
      lines.push_back(fixture.prefix + "Rotation: Remove backup:exports/" +
                      name);
      lines.push_back(fixture.prefix + "Rotation: The backup 'exports/" + name +
                      "'have been remove");
    }
    lines.push_back(fixture.prefix + "Rotate file backups is finished");
    EXPECT_TRUE(InOrder(LinePositions(fixture.log, lines)));
  }
}

TEST(RotateFileBackup, LogsTheMaskAndTheNamesItLeavesOut) {
  ExportsStorage s;
  s.repo.RotateFileBackup("", "exports/backup_1012031530.tar", 2);
  // The mask shows the base backup_ followed by _YYMMDDHHMM, hence the double underscore. notes
  // has no extension, so it cannot begin with .tar. backup_101203.tar fits base and extension, but
  // its label has only six characters.
  for (const std::string& line : {
           std::string("Rotate file backups is started"),
           std::string("Find list of backups by mask "
                       "'backup__YYMMDDHHMM.tar*'"),
           std::string("List files from exports"),
           std::string("Rotation: the file 'backup_1012031530.tgz' does not "
                       "satisfy mask"),
           std::string("Rotation: the file 'other_1012031530.tar' does not "
                       "satisfy mask"),
           std::string("Rotation: the file 'notes' does not satisfy mask"),
           std::string("Rotation: the file 'backup_101203.tar' has invalid "
                       "rotation prefix '101203'"),
           std::string("Found backup: '1103030000', file "
                       "'backup_1103030000.tar1'"),
       }) {
    EXPECT_TRUE(s.log.Contains(s.prefix + line)) << line;
  }
  // The six-character name never became a candidate.
  EXPECT_FALSE(s.log.Contains("Found backup: '101203'"));
}

TEST(RotateFileBackup, SpecInTheStorageRootListsTheRoot) {
  ExportsStorage s;
  // A pattern with no directory lists the storage root; the exports and others directories there
  // have no extension and are left out.
  Touch(s.root, {"backup_0901010000.tgz", "backup_0902020000.tgz",
                 "backup_0903030000.tgz"});
  const Tree before = s.All();
  // Count 1 keeps only the newest .tgz.
  s.repo.RotateFileBackup("", "backup_0903030000.tgz", 1);
  EXPECT_EQ(Without(before, {"storage/backup_0901010000.tgz",
                             "storage/backup_0902020000.tgz"}),
            s.All());
}

TEST(RotateFileBackup, ForeignListingNamesAreNeverDeleted) {
  ExportsStorage s;
  // A pattern without a name before the extension makes every ".tar" name with
  // ten characters in front a candidate; a server that lists a path would
  // so lead a deletion out of the storage.
  s.transport.foreignNames = {"../../esc0000001.tar", "..", "."};
  Touch(s.root, {"plain/1012031530.tar", "plain/1101010000.tar"});
  const Tree before = s.All();
  // The name .tar is all extension, so the base is empty and any ten characters before .tar form a
  // label.
  s.repo.RotateFileBackup("", "plain/.tar", 1);
  // Only the older of the two real files goes; esc0000001.tar outside the storage stays.
  EXPECT_EQ(Without(before, {"storage/plain/1012031530.tar"}), s.All());
  EXPECT_TRUE(s.log.Contains(s.prefix + "Rotation: the entry "
                                        "'../../esc0000001.tar' is not a file "
                                        "name of the directory; skipped"));
}

TEST(RotateFileBackup, RefusesParentComponentsBeforeListing) {
  ExportsStorage s;
  const Tree before = s.All();
  // CheckPathInsideStorage rejects the '..' component before any listing, so no ListDir call is
  // made and nothing changes.
  EXPECT_THROW(s.repo.RotateFileBackup("", "exports/../../esc0000001.tar", 1),
               RepositoryException);
  EXPECT_EQ(0u, s.transport.Calls("ListDir"));
  EXPECT_EQ(before, s.All());
}

TEST(RotateFileBackup, TransportFailureStopsTheRotationUnchanged) {
  ExportsStorage s;
  // Deleting the 1101010000 backup throws a TransportException with access denied.
  s.transport.AddFault({"Delete", "backup_1101010000", 0, 0,
                        TransportFault::kThrow, TransportStatusAccessDenied,
                        "permission denied"});
  const Tree before = s.All();
  try {
    // The oldest backup's two files go first; the delete of the next backup then fails and stops
    // the loop.
    s.repo.RotateFileBackup("", "exports/backup_1012031530.tar", 1);
    FAIL() << "the failure did not pass";
  } catch (const TransportException& ex) {
    EXPECT_EQ(TransportStatusAccessDenied, ex.status());
  }
  EXPECT_EQ(Without(before, ExportsStorage::Stored({"backup_1012031530.tar",
                                                    "backup_1012031530.tar1"})),
            s.All());
  // A TransportException takes the unknown-error branch of RemoveOrReport and passes on unchanged,
  // its status included.
  EXPECT_TRUE(s.log.Contains(s.prefix +
                             "Rotation: Cannot delete backup "
                             "'exports/backup_1101010000.tar'due to unknown "
                             "error"));
  // The finished line is never logged after a failure.
  EXPECT_FALSE(s.log.Contains("Rotate file backups is finished"));
}

TEST(RotateFileBackup, FamilyFailureIsPassedOnAsPlainExTraceable) {
  ExportsStorage s;
  // The .tar1 part of the oldest backup throws an exception of the ExTraceable family.
  s.transport.throwOnDeleteOf = "backup_1012031530.tar1";
  s.transport.thrower = [] {
    throw KMX_EXC(CantStatFile) % "backup_1012031530.tar1" % "gone";
  };
  const Tree before = s.All();
  try {
    // Count 2 would remove the two oldest backups, starting with the oldest's .tar, which is
    // listed before its .tar1.
    s.repo.RotateFileBackup("", "exports/backup_1012031530.tar", 2);
    FAIL() << "the failure did not pass";
  } catch (const ExTraceable& ex) {
    // The caught object's exact type is ExTraceable, not the thrown subclass, while its text and
    // code are kept.
    EXPECT_EQ(typeid(ExTraceable), typeid(ex));
    EXPECT_STREQ("Cannot stat backup_1012031530.tar1: gone", ex.what());
    EXPECT_EQ("CantStatFile", ex.code());
  }
  // Only the .tar went before the failure.
  EXPECT_EQ(Without(before, ExportsStorage::Stored({"backup_1012031530.tar"})),
            s.All());
  const int logged = s.log.IndexOf("CantStatFile");
  const int cannot = s.log.IndexOf(s.prefix +
                                   "Rotation: Cannot delete backup "
                                   "'exports/backup_1012031530.tar1'due to "
                                   "errors above");
  EXPECT_GE(logged, 0);
  // The exception itself is logged before the "errors above" line.
  EXPECT_GT(cannot, logged);
}

// Backups of clients/john and their owners and remembered verdicts:
//   0901010000  no discovered item
//   1001010000  owner O, OK, with a nested domain backup of the same run
//   1002020000  owner O, no verdict
//   1003030000  owner O, CONTENT-ERROR
//   1004040000  owner O, SIGN-ERROR and OK
//   1005050000  owner P, OK
// plus a "migration" backup of O, a text file, and jane's backups of O.
struct JohnStorage {
  // The comma expression builds the storage before repo is constructed and then passes the root
  // path to it.
  JohnStorage()
      : repo((MakeStorage(root.path()), root.path()), "", "", "", false),
        transport(Script(repo)),
        prefix("Repository '" + root.path() + "': ") {}

  // MakeBackup creates, in the given directory, backup_info_<label>.xml, the content files and a
  // discovered directory holding the listed entries, as BackupOfJohn lists them.
  static void MakeStorage(const std::string& root) {
    const char john[] = "clients/john";
    MakeBackup(root, john, "0901010000", {"backup_john_0901010000.tgz"}, {});
    MakeBackup(root, john, "1001010000", {"backup_john_1001010000.tgz"},
               {"owner_O", "status_OK"});
    // The nested domain backup shares john's label and owner O; deleting john's 1001010000 backup
    // takes it too.
    MakeBackup(root, "clients/john/domains/example.com", "1001010000",
               {"backup_example.com_1001010000.tgz"}, {"owner_O"});
    MakeBackup(root, john, "1002020000", {"backup_john_1002020000.tgz"},
               {"owner_O"});
    MakeBackup(root, john, "1003030000", {"backup_john_1003030000.tgz"},
               {"owner_O", "status_CONTENT-ERROR"});
    MakeBackup(root, john, "1004040000", {"backup_john_1004040000.tgz"},
               {"owner_O", "status_SIGN-ERROR", "status_OK"});
    MakeBackup(root, john, "1005050000", {"backup_john_1005050000.tgz"},
               {"owner_P", "status_OK"});
    // The migration info XML has an owner O entry but does not begin with backup_info_. notes.txt
    // is no XML, and jane's backup lies in another directory.
    Touch(root, {"clients/john/migration_info_0801010000.xml",
                 "clients/john/.discovered/migration_info_0801010000/owner_O",
                 "clients/john/notes.txt"});
    MakeBackup(root, "clients/jane", "0801010000",
               {"backup_jane_0801010000.tgz"}, {"owner_O"});
  }
  // Every entry of john's backup of the label, nested ones included.
  static V BackupOfJohn(const std::string& label) {
    // Paths as StorageTree reports them, with the discovered directories ending in a slash.
    V paths = {"clients/john/backup_info_" + label + ".xml",
               "clients/john/backup_john_" + label + ".tgz",
               "clients/john/.discovered/backup_info_" + label + "/"};
    if (label == "1001010000") {
      const std::string domain = "clients/john/domains/example.com/";
      paths.push_back(domain + "backup_info_1001010000.xml");
      paths.push_back(domain + "backup_example.com_1001010000.tgz");
      paths.push_back(domain + ".discovered/backup_info_1001010000/");
    }
    return paths;
  }
  static V Join(V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  void Rotate(const std::string& guid, int count) {
    // Every rotation of john's backups uses the pattern of the 1004040000 XML, which gives the
    // base backup_info_ and the directory clients/john.
    repo.RotateStructuredBackup(guid, "clients/john/backup_info_1004040000.xml",
                                count);
  }

  ScratchDir root;
  tRepository repo;
  ScriptedTransport& transport;
  std::string prefix;
  kmxtest::CapturedLog log{/*debug=*/true, /*verbose=*/true};
};

TEST(RotateStructuredBackup, RemovesTheOwnersOldestValidBackups) {
  JohnStorage s;
  const Tree before = StorageTree(s.root.path());
  // Owner O's candidates are 1001010000 (OK), 1002020000 (no verdict) and 1004040000 (OK among
  // others), so count 1 removes the two oldest.
  s.Rotate("O", 1);
  EXPECT_EQ(Without(before,
                    JohnStorage::Join(JohnStorage::BackupOfJohn("1001010000"),
                                      JohnStorage::BackupOfJohn("1002020000"))),
            StorageTree(s.root.path()));
  EXPECT_TRUE(InOrder(LinePositions(
      s.log,
      {s.prefix + "Rotate structured backups is started for owner O",
       s.prefix + "Find list of backups by mask "
                  "'backup_info__YYMMDDHHMM.xml' in the directory "
                  "'clients/john'",
       s.prefix + "Rotation: Remove backup:clients/john/"
                  "backup_info_1001010000.xml",
       s.prefix + "Rotation:The backup 'clients/john/"
                  "backup_info_1001010000.xml'have been remove",
       s.prefix + "Rotation: Remove backup:clients/john/"
                  "backup_info_1002020000.xml",
       s.prefix + "Rotation:The backup 'clients/john/"
                  "backup_info_1002020000.xml'have been remove",
       s.prefix + "Rotate structured backups is finished for owner O"})));
  for (const std::string& line :
       {std::string("File 'backup_info_0901010000.xml' is not backup of "
                    "owner O"),
        std::string("File 'backup_info_1005050000.xml' is not backup of "
                    "owner O"),
        std::string("The backup : backup_info_1003030000.xml is not valid!"),
        std::string("Rotation: the file 'migration_info_0801010000.xml' does "
                    "not satisfy mask"),
        std::string("Found backup: 1001010000, file "
                    "backup_info_1001010000.xml"),
        std::string("Found backup: 1004040000, file "
                    "backup_info_1004040000.xml")}) {
    EXPECT_TRUE(s.log.Contains(s.prefix + line)) << line;
  }
  // Names that are no info XMLs are left out without a word.
  EXPECT_FALSE(s.log.Contains("'notes.txt'"));
  // notes.txt is dropped by its extension before the owner is looked up, so no owner line mentions
  // it.
  EXPECT_FALSE(s.log.Contains("File 'notes.txt'"));
}

TEST(RotateStructuredBackup, CountsOnlyValidBackupsOfTheOwner) {
  const struct {
    const char* guid;
    int count;
    V removed;
    const char* nothingToDo;
  } cases[] = {
      {"O", 2, JohnStorage::BackupOfJohn("1001010000"), nullptr},
      {"O",
       3,
       {},
       "The backups count is less then rotation count. Nothing "
       "to rotate."},
      {"P",
       1,
       {},
       "The backups count is less then rotation count. Nothing "
       "to rotate."},
      {"Q", 1, {}, "The backup list is empty. Nothing to rotate."},
      {"", 1, {}, "The backup list is empty. Nothing to rotate."},
  };
  // O has three candidates, so count 2 removes one and count 3 none, while P has one. Q and an
  // empty guid have no owner entry to match, so their list is empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.guid) + " " + std::to_string(c.count));
    JohnStorage fixture;
    const Tree before = StorageTree(fixture.root.path());
    fixture.Rotate(c.guid, c.count);
    EXPECT_EQ(Without(before, c.removed), StorageTree(fixture.root.path()));
    if (c.nothingToDo) {
      EXPECT_TRUE(fixture.log.Contains(fixture.prefix + c.nothingToDo));
    }
  }
}

TEST(RotateStructuredBackup, EqualLabelsKeepTheListingOrder) {
  // Two info XMLs of one label; the one listed first is removed first.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    JohnStorage fixture;
    // A second info XML of label 1001010000 for owner O with no status entry; it starts with
    // backup_info_, so it is a candidate too.
    Touch(fixture.root.path(),
          {"clients/john/backup_info_x_info_1001010000.xml",
           "clients/john/.discovered/backup_info_x_info_1001010000/owner_O"});
    // When set, the transport lists each directory in reverse order.
    fixture.transport.reverseListings = reversed;
    // Four candidates and count 2: both 1001010000 XMLs go, in listing order, since the sort keeps
    // equal labels in place.
    fixture.Rotate("O", 2);
    const std::string remove = fixture.prefix + "Rotation: Remove backup:";
    const int plain =
        fixture.log.IndexOf(remove + "clients/john/backup_info_1001010000.xml");
    const int other = fixture.log.IndexOf(
        remove + "clients/john/backup_info_x_info_1001010000.xml");
    ASSERT_GE(plain, 0);
    ASSERT_GE(other, 0);
    // Sorted: backup_info_1001... before backup_info_x_...
    EXPECT_EQ(reversed, other < plain);
    // The newest backup stays.
    EXPECT_TRUE(boost::filesystem::exists(
        fixture.root / "clients/john/backup_info_1004040000.xml"));
  }
}

TEST(RotateStructuredBackup, NameErrorsOfTheSpecComeBeforeListing) {
  JohnStorage s;
  const struct {
    const char* pattern;
    RepositoryOperationStatus status;
    const char* message;
  } cases[] = {
      {"clients/john/backup_info_1012031530.XML", RepositoryStatusWrongFormat,
       "Repository error: file name 'backup_info_1012031530.XML' not ends "
       "with '.xml'"},
      {"clients/john/backup_info_12345.xml", RepositoryStatusNone,
       "Repository error: file name 'clients/john/backup_info_12345.xml' has "
       "invalid date prefix '12345'"},
      {"clients/john/backup_1012031530.xml", RepositoryStatusWrongFormat,
       "Repository error: file name 'backup_1012031530.xml' not contains "
       "'info_'"},
      {"clients/../../backup_info_1012031530.xml", RepositoryStatusNone,
       "Repository error: path 'clients/../../backup_info_1012031530.xml' has "
       "a '..' component: it may lead outside the storage"},
  };
  const Tree before = StorageTree(s.root.path());
  // CheckPathInsideStorage runs first, then GetInfoXmlsLabel, whose errors carry
  // RepositoryStatusWrongFormat and name only the last component. The 12345 case passes
  // GetInfoXmlsLabel and fails the rotation's own ten-character check, whose message names the
  // whole pattern.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    try {
      s.repo.RotateStructuredBackup("O", c.pattern, 1);
      ADD_FAILURE() << "accepted";
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(c.status, ex.status());
      EXPECT_STREQ(c.message, ex.what());
    }
  }
  // No case reaches the listing, and the tree is untouched.
  EXPECT_EQ(0u, s.transport.Calls("ListDir"));
  EXPECT_EQ(before, StorageTree(s.root.path()));
}

TEST(RotateStructuredBackup, EntryThatCannotBeCheckedIsLeftOut) {
  JohnStorage s;
  // The owner check of 1002020000 throws. The rotation logs it and leaves that backup out, so only
  // 1001010000 and 1004040000 remain as candidates.
  s.transport.AddFault({"IsExist", "backup_info_1002020000/owner_", 0, 0,
                        TransportFault::kThrow, TransportStatusOtherError,
                        "listing broke"});
  const Tree before = StorageTree(s.root.path());
  s.Rotate("O", 1);
  EXPECT_EQ(Without(before, JohnStorage::BackupOfJohn("1001010000")),
            StorageTree(s.root.path()));
  EXPECT_TRUE(s.log.Contains(s.prefix +
                             "The file 'backup_info_1002020000.xml' is not "
                             "valid backup file name!"));
  EXPECT_TRUE(s.log.Contains("listing broke"));
}

TEST(RotateStructuredBackup, ForeignListingNamesAreLeftOut) {
  JohnStorage s;
  // Both names end in .xml and the second starts with backup_info_, so the foreign-name check is
  // what keeps them out.
  s.transport.foreignNames = {"../backup_info_0001010000.xml",
                              "backup_info_/../../x_info_0001010000.xml"};
  const Tree before = StorageTree(s.root.path());
  // With both left out, count 2 removes only the oldest real backup.
  s.Rotate("O", 2);
  EXPECT_EQ(Without(before, JohnStorage::BackupOfJohn("1001010000")),
            StorageTree(s.root.path()));
  EXPECT_TRUE(
      s.log.Contains(s.prefix +
                     "Rotation: the entry "
                     "'backup_info_/../../x_info_0001010000.xml' is not "
                     "a file name of the directory; skipped"));
}

TEST(RotateStructuredBackup, TransportFailureStopsTheRotationUnchanged) {
  JohnStorage s;
  // The delete of the 1002020000 info XML fails with a lost connection.
  s.transport.AddFault({"Delete", "backup_info_1002020000.xml", 0, 0,
                        TransportFault::kThrow, TransportStatusConnectFailed,
                        "connection lost"});
  const Tree before = StorageTree(s.root.path());
  try {
    s.Rotate("O", 1);
    FAIL() << "the failure did not pass";
  } catch (const TransportException& ex) {
    EXPECT_EQ(TransportStatusConnectFailed, ex.status());
  }
  // The oldest is gone; of the second its discovered item and content
  // went, its info XML (deleted last) failed and stays; the newest is
  // untouched.
  EXPECT_EQ(
      Without(before, JohnStorage::Join(
                          JohnStorage::BackupOfJohn("1001010000"),
                          {"clients/john/.discovered/backup_info_1002020000/",
                           "clients/john/backup_john_1002020000.tgz"})),
      StorageTree(s.root.path()));
  EXPECT_TRUE(s.log.Contains(s.prefix +
                             "Rotation:Cannot delete backup "
                             "'clients/john/backup_info_1002020000.xml'due to "
                             "unknown error"));
  // The TransportException passes on unchanged, and the finished line is never logged.
  EXPECT_FALSE(s.log.Contains("Rotate structured backups is finished"));
}

TEST(RotateStructuredBackup, FamilyFailureIsPassedOnAsPlainExTraceable) {
  JohnStorage s;
  // The content file of the oldest backup throws inside DeleteBackup.
  s.transport.throwOnDeleteOf = "backup_john_1001010000.tgz";
  s.transport.thrower = [] {
    throw KMX_EXC(CantStatFile) % "backup_john_1001010000.tgz" % "gone";
  };
  try {
    s.Rotate("O", 1);
    FAIL() << "the failure did not pass";
  } catch (const ExTraceable& ex) {
    EXPECT_EQ(typeid(ExTraceable), typeid(ex));
    EXPECT_STREQ("Cannot stat backup_john_1001010000.tgz: gone", ex.what());
  }
  // The failure line names the info XML passed to DeleteBackup, not the content file that failed.
  EXPECT_TRUE(s.log.Contains(s.prefix +
                             "Rotation:Cannot delete backup "
                             "'clients/john/backup_info_1001010000.xml'due to "
                             "errors above"));
  // The second backup is never reached.
  EXPECT_TRUE(boost::filesystem::exists(
      s.root / "clients/john/backup_info_1002020000.xml"));
}

}  // namespace
}  // namespace norvik
