// Imports of archives that anybody may have made: links, devices, FIFOs,
// special mode bits, names that lead out, members named after another
// backup. Nothing outside the destination is touched, no other backup
// changes, nothing waits, and a refused import leaves the storage as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "common/status_exceptions.h"
#include "repository/converters.h"
#include "repository/import_staging.h"
#include "repository/repository.h"
#include "support/transfer_world.h"

namespace norvik {
namespace {

namespace fs = boost::filesystem;
using kmxtest::Shell;
using kmxtest::Snapshot;
using kmxtest::TransferWorld;
using kmxtest::V9Backup;
using kmxtest::WriteFile;

// Relative path of the crafted archive inside the source repository; every test writes it there
// and imports it under this name.
const char kArchive[] = "exports/backup_1012031530.tgz";

// Writes the archive with the crafting script; members as it takes them.
void Craft(const std::string& archive,
           const std::vector<std::string>& members) {
  // The source tree may just have been removed, so the archive's directory is recreated before the
  // script writes into it.
  fs::create_directories(fs::path(archive).parent_path());
  std::string command = "/usr/bin/python3 " +
                        sh_quote(std::string(KMX_SOURCE_DIR) +
                                 "/tests/support/craft_archive.py") +
                        " " + sh_quote(archive);
  for (const std::string& m : members) command += " " + sh_quote(m);
  ASSERT_EQ(0, Shell(command)) << command;
}

// The members of a well-formed version 9 backup of client john, with
// replacements (same name) and additions.
std::vector<std::string> Members(const V9Backup& b,
                                 const std::vector<std::string>& changes,
                                 const std::vector<std::string>& dropped = {}) {
  // Specs read kind:name followed by data or a link target. The kinds used here are f file, d
  // directory, l symbolic link, h hard link, c and b devices and p FIFO, matching the refusal
  // messages below.
  const std::string item = ".discovered/" + b.Item();
  std::vector<std::string> all = {
      "f:" + b.InfoXmlName() + ":" + b.InfoXmlContent(),
      "f:" + b.ContentName() + ":" + std::string(300, 'c'),
      "d:.discovered",
      "d:" + item,
      "f:" + item + "/GUID_" + b.guid + ":",
      "f:" + item + "/objectid_" + b.objectId + ":",
  };
  std::vector<std::string> kept;
  for (const std::string& m : all) {
    // The name lies between the two-character kind prefix and the next colon. For "f:a.xml:x" the
    // colon is found at 7, giving substr(2, 5) = "a.xml". "d:.discovered" has no second colon, so
    // npos - 2 takes the rest of the string.
    const std::string name = m.substr(2, m.find(':', 2) - 2);
    if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) {
      kept.push_back(m);
    }
  }
  // Changes go after the usual members. A change sharing a name with a kept member becomes a
  // second member of that name, which is why cases that replace a member also drop it.
  kept.insert(kept.end(), changes.begin(), changes.end());
  return kept;
}

class UntrustedImportTest : public ::testing::Test {
 protected:
  // The timestamp variable is set for each test and removed in the destructor, so it does not
  // carry over into other tests.
  UntrustedImportTest()
      : source_(world_.Source(), "", "", "", false),
        dest_(world_.Dumps(), "", "", "", false) {
    ::setenv("ZON_BACKUP_TIMESTAMP", "1101010101", 1);
    // Another backup of the same client, and a place outside the storage.
    const std::string john = world_.Dumps() + "/clients/john/";
    // An older backup of the same client, with its own info, content and discovered item, is what
    // crafted members try to replace or extend. Outside holds a plain file and a valid info XML
    // for links to point at.
    WriteFile(john + "backup_info_0901010000.xml", "old info");
    WriteFile(john + "backup_site_0901010000.tgz", "old content");
    WriteFile(john + ".discovered/backup_info_0901010000/GUID_x", "");
    WriteFile(Outside() + "/victim", "outside");
    WriteFile(Outside() + "/info.xml", V9Backup().InfoXmlContent());
  }
  ~UntrustedImportTest() override { ::unsetenv("ZON_BACKUP_TIMESTAMP"); }

  std::string Outside() const { return world_.Path("outside"); }

  TransferWorld world_;
  tRepository source_;
  tRepository dest_;
};

struct CraftedCase {
  const char* what;
  std::vector<std::string> changes;  // members added or put in place of
  std::vector<std::string> dropped;  // names of the usual members left out
  std::string refusal;               // part of the failure message
};

TEST_F(UntrustedImportTest, CraftedArchivesAreRefusedAndChangeNothing) {
  const V9Backup b;
  const std::string item = ".discovered/" + b.Item();
  const std::string out = Outside();
  // The first case turns the discovered item into a link out of the storage, so the three usual
  // item members are dropped and the link is the only entry of that name.
  const std::vector<CraftedCase> cases = {
      {"discovered item linked outside",
       {"l:" + item + ":" + out},
       {item, item + "/GUID_" + b.guid, item + "/objectid_" + b.objectId},
       "member '" + std::string() +
           ".discovered/backup_info_1012031530' is a "
           "symbolic link"},
      {"link pointing inside",
       {"l:alias.tgz:" + b.ContentName()},
       {},
       "member 'alias.tgz' is a symbolic link"},
      {"link pointing outside",
       {"l:evil:" + out + "/victim"},
       {},
       "member 'evil' is a symbolic link"},
      {"hard link inside",
       {"h:copy.tgz:" + b.ContentName()},
       {},
       "is a hard link"},
      {"hard link outside",
       {"h:copy.tgz:" + out + "/victim"},
       {},
       "copy.tgz: Cannot hard link"},
      {"name with ..",
       {"f:../../outside/escape:x"},
       {},
       "../../outside/escape: Member name contains '..'"},
      {"absolute name", {"f:" + out + "/abs:x"}, {}, "has an absolute name"},
      {"directory replaced by a link and written through",
       {"d:sub", "l:sub:" + out, "f:sub/victim:overwritten"},
       {},
       "sub/victim: Cannot open"},
      {"character device",
       {"c:null"},
       {},
       "member 'null' is a character device"},
      {"block device", {"b:loop"}, {}, "member 'loop' is a block device"},
      {"FIFO", {"p:pipe"}, {}, "member 'pipe' is a FIFO"},
      {"info XML that is a FIFO",
       {"p:" + b.InfoXmlName()},
       {b.InfoXmlName()},
       "is a FIFO"},
      {"info XML that is a link",
       {"l:" + b.InfoXmlName() + ":" + out + "/info.xml"},
       {b.InfoXmlName()},
       "is a symbolic link"},
      {"content file of another backup",
       {"f:backup_site_0901010000.tgz:replaced"},
       {},
       "member 'backup_site_0901010000.tgz' would replace an existing regular "
       "file"},
      {"info XML of another backup",
       {"f:backup_info_0901010000.xml:x"},
       {},
       "Unknown archive type"},
      {"entry in another backup's discovered item",
       {"f:.discovered/backup_info_0901010000/status_OK:"},
       {},
       "would add to the existing discovered item"},
  };
  ::alarm(120);  // an import that waits on a FIFO ends the test run
  // SIGALRM's default action ends the process. One 120-second budget therefore covers all cases
  // together, and a case that blocks on a FIFO stops the run instead of hanging.
  for (const CraftedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The source is emptied each round so that no member of an earlier case's archive lingers.
    fs::remove_all(world_.Source());
    Craft(world_.Source() + "/" + kArchive, Members(b, c.changes, c.dropped));
    const auto before = Snapshot(world_.Dumps());
    const auto outside = Snapshot(Outside());
    // A completed import is recorded as a failure and the loop moves on. Any std::exception counts
    // as a refusal only if its text contains the expected fragment.
    try {
      dest_.ImportFromRepo(source_, kArchive, "", "");
      ADD_FAILURE() << "imported";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.refusal))
          << e.what();
    }
    // The staging area lies under the dumps directory, so equal snapshots also show that a refused
    // import left nothing staged.
    EXPECT_EQ(before, Snapshot(world_.Dumps()));
    EXPECT_EQ(outside, Snapshot(Outside()));
  }
  ::alarm(0);
}

// This import must succeed, since an exception fails the test. Afterwards the extra 's' member and
// the usual members must carry no setuid, setgid or sticky bit, and must belong to the test's own
// user and group.
TEST_F(UntrustedImportTest, ModeBitsAndOwnersDoNotComeFromTheArchive) {
  const V9Backup b;
  Craft(world_.Source() + "/" + kArchive,
        Members(b, {"s:backup_extra_1012031530.tgz:x"}));
  dest_.ImportFromRepo(source_, kArchive, "", "");
  for (const char* name :
       {"backup_extra_1012031530.tgz", "backup_site_1012031530.tgz",
        "backup_info_1012031530.xml"}) {
    struct stat st;
    const std::string path = world_.Dumps() + "/clients/john/" + name;
    ASSERT_EQ(0, ::lstat(path.c_str(), &st)) << name;
    EXPECT_EQ(0u, st.st_mode & 07000) << name;
    EXPECT_EQ(::getuid(), st.st_uid) << name;
    EXPECT_EQ(::getgid(), st.st_gid) << name;
  }
  // Nothing is left in the staging area.
  EXPECT_FALSE(fs::exists(world_.Dumps() + "/" + IMPORT_STAGING_DIR));
}

// a0 is "lol" and each later entity is ten references to the one before it. Fully expanded, &a11;
// would be 10^11 copies of "lol", about 300 GB.
TEST_F(UntrustedImportTest, AnEntityBombEndsQuickly) {
  V9Backup b;
  std::string entities = "<!DOCTYPE migration-dump [<!ENTITY a0 \"lol\">";
  for (int i = 1; i < 12; ++i) {
    const std::string prev = "&a" + std::to_string(i - 1) + ";";
    std::string ten;
    for (int k = 0; k < 10; ++k) ten += prev;
    entities += "<!ENTITY a" + std::to_string(i) + " \"" + ten + "\">";
  }
  entities += "]>";
  std::string xml = b.InfoXmlContent();
  // The DTD must come before the root element, so it is inserted in front of "<migration-dump".
  // The reference goes into the text just before "test backup".
  xml.insert(xml.find("<migration-dump"), entities);
  xml.insert(xml.find("test backup"), "&a11;");
  Craft(world_.Source() + "/" + kArchive,
        Members(b, {"f:" + b.InfoXmlName() + ":" + xml}, {b.InfoXmlName()}));
  const auto outside = Snapshot(Outside());
  ::alarm(60);
  // The alarm ends the process if parsing starts expanding. After the import, only the untouched
  // outside data and the older backup's content are checked.
  try {
    dest_.ImportFromRepo(source_, kArchive, "", "");
  } catch (const std::exception&) {
    // Refusing the document is as good as taking it unexpanded.
  }
  ::alarm(0);
  EXPECT_EQ(outside, Snapshot(Outside()));
  EXPECT_EQ("old content",
            kmxtest::ReadFile(world_.Dumps() +
                              "/clients/john/backup_site_0901010000.tgz"));
}

}  // namespace
}  // namespace norvik
