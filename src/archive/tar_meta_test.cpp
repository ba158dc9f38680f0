/*
 * Tests listing parsing, permission handling, the entry tree and the extraction lists, using
 * hand-written listing lines and archives made with GNU tar in a temporary tree. The TarMetaTest
 * fixture supplies paths, archives and shell runs. The real-archive tests build an archive, list
 * or extract it through the functions under test, and compare the result with what the tree held.
 * getListsForExtract is checked twice: for its exact lists on a hand-built tree, and by extracting
 * with those lists and comparing the result with the wanted entries and their parent directories.
 */
#include "archive/tar_meta.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <set>

#include "archive/archive_extract.h"
#include "support/archive_fixture.h"

namespace norvik {
namespace {

using namespace kmxtest;
// Maps each path to its content, as Snapshot returns it and Expected builds it.
typedef std::map<std::string, std::string> Tree;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  AppendOutputLines(text, lines);
  return lines;
}

class TarMetaTest : public ArchiveTest {
 protected:
  // Lists archive with GNU tar in the given way, in UTC.
  std::vector<std::string> Listing(const std::string& archive,
                                   const std::string& options) {
    const std::string out = Path("listing.txt");
    // TZ=UTC makes tar print the times given by --mtime without shifting them.
    ShellOrFail("TZ=UTC tar " + options + " -tvf " + sh_quote(archive) + " > " +
                sh_quote(out));
    return Lines(ReadFile(out));
  }
};

// mode is written in hexadecimal nibbles, as _parse_permissions builds it.
struct EntryCase {
  std::string name;
  bool isDir;
  std::string user, group;
  int mode;
  std::int64_t size;
};

TEST_F(TarMetaTest, ParsesRealGnuTarListings) {
  MakeTree({{"dir/file", "12345"}, {"dir/with space", "x"}, {"empty/", ""}});
  // Each entry gets its own mode so that a swapped nibble would show; the symlink adds a line that
  // must be skipped.
  ShellOrFail("chmod 750 " + sh_quote(Path("src/dir")) + " && chmod 755 " +
              sh_quote(Path("src/empty")) + " && chmod 644 " +
              sh_quote(Path("src/dir/with space")) + " && chmod 604 " +
              sh_quote(Path("src/dir/file")) + " && ln -s file " +
              sh_quote(Path("src/dir/link")));
  // A fixed owner, group, mtime and name order make the listing the same on every run.
  const std::string archive =
      MakeArchive("l.tar", "dir empty", false,
                  "--owner=admin:1001 --group=staff:1002 "
                  "--mtime='2010-12-03 15:30:45 UTC' --sort=name");
  // Sizes are the content lengths ("12345" is 5 bytes, "x" is 1), and directories list 0.
  const EntryCase expected[] = {
      {"dir/", true, "admin", "staff", 0x750, 0},
      {"dir/file", false, "admin", "staff", 0x604, 5},
      {"dir/with space", false, "admin", "staff", 0x644, 1},
      {"empty/", true, "admin", "staff", 0x755, 0},
  };
  // Plain -tv prints minutes only and --full-time adds seconds; in both forms the date is kept as
  // printed.
  struct Form {
    const char* options;
    const char* date;
  } const forms[] = {{"", "2010-12-03 15:30"},
                     {"--full-time", "2010-12-03 15:30:45"}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.options);
    std::vector<ArcEntryPtr> entries;
    size_t skipped = 0;
    for (const std::string& line : Listing(archive, form.options)) {
      if (ArcEntryPtr entry = TarArchiveMeta::_newEntry(line)) {
        entries.push_back(entry);
      } else {
        // The symlink is the only line of either listing that may be rejected.
        EXPECT_NE(std::string::npos, line.find("dir/link -> file")) << line;
        ++skipped;
      }
    }
    EXPECT_EQ(1u, skipped);
    ASSERT_EQ(4u, entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ(expected[i].name, entries[i]->name);
      EXPECT_EQ(expected[i].isDir, entries[i]->isDir);
      EXPECT_EQ(expected[i].user, entries[i]->permissions.user);
      EXPECT_EQ(expected[i].group, entries[i]->permissions.group);
      EXPECT_EQ(expected[i].mode, entries[i]->permissions.mode);
      EXPECT_EQ(expected[i].size, entries[i]->size);
      EXPECT_EQ(form.date, entries[i]->date);
    }
  }
}

// Month names match in any case, and the last case keeps both inner spaces and the trailing space
// of the name.
TEST(TarListingLine, MonthNameDatesInAnyCase) {
  const struct {
    const char* line;
    const char* name;
    const char* date;
    bool isDir;
  } cases[] = {
      {"drwxr-xr-x root/root 0 Dec  3 15:30 var/", "var/", "Dec  3 15:30",
       true},
      {"-rw-r--r-- admin/users 12 dec 3 2009 var/a b", "var/a b", "dec 3 2009",
       false},
      {"-rw-r--r-- admin/users 12 DEC 13 09:05 var/c", "var/c", "DEC 13 09:05",
       false},
      {"d--------- u/g 0 jAn 1 1999 x/", "x/", "jAn 1 1999", true},
      {"-rw-r--r-- u/g 7 2010-12-03 15:30:59 a  b ", "a  b ",
       "2010-12-03 15:30:59", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ArcEntryPtr entry = TarArchiveMeta::_newEntry(c.line);
    ASSERT_TRUE(entry);
    EXPECT_EQ(c.name, entry->name);
    EXPECT_EQ(c.date, entry->date);
    EXPECT_EQ(c.isDir, entry->isDir);
  }
}

TEST(TarListingLine, LinesThatAreNotEntriesAreSkipped) {
  // Rejected in turn: a symlink, a hard link, a character device whose size is "1,3", a tar
  // message, an empty line, an owner without a group, a date with slashes, a missing name, an
  // unknown month and ten permission letters.
  for (const char* line : {
           "lrwxrwxrwx root/root 0 2010-12-03 15:30 link -> target",
           "hrw-r--r-- root/root 0 2010-12-03 15:30 b link to a",
           "crw-rw-rw- root/root 1,3 2010-12-03 15:30 dev/null",
           "tar: Removing leading `/' from member names",
           "",
           "drwxr-xr-x root 0 2010-12-03 15:30 nogroup/",
           "-rw-r--r-- root/root 12 2010/12/03 15:30 slashdate",
           "-rw-r--r-- root/root 12 2010-12-03 15:30",
           "-rw-r--r-- root/root 12 Foo 3 15:30 x",
           "-rwxr-xr-x- root/root 12 2010-12-03 15:30 tenletters",
       }) {
    EXPECT_FALSE(TarArchiveMeta::_newEntry(line)) << line;
  }
}

TEST(TarListingLine, OwnerAndGroupSplitAtTheLastSlashBeforeTheSize) {
  // Splits go where the rest of the line still matches: "a/b/c" gives "a/b" and "c", while "a/b/"
  // must leave a nonempty group and so gives "a" and "b/".
  const struct {
    const char* line;
    const char* user;
    const char* group;
  } cases[] = {
      {"-rw-r--r-- admin/psacln 1 2010-12-03 15:30 f", "admin", "psacln"},
      {"-rw-r--r-- a/b/c 1 2010-12-03 15:30 f", "a/b", "c"},
      {"-rw-r--r-- a/b/ 1 2010-12-03 15:30 f", "a", "b/"},
      {"-rw-r--r-- u//g 1 2010-12-03 15:30 f", "u/", "g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ArcEntryPtr entry = TarArchiveMeta::_newEntry(c.line);
    ASSERT_TRUE(entry);
    EXPECT_EQ(c.user, entry->permissions.user);
    EXPECT_EQ(c.group, entry->permissions.group);
    EXPECT_EQ("f", entry->name);
  }
}

// Owner and group names come from the archive, and pax headers allow them
// any length. A line with a huge owner field that is no entry is skipped
// like any other such line, not after minutes of matching and an exception.
TEST(TarListingLine, HugeOwnerFieldOfANonEntryIsSkipped) {
  // The line holds about 32000 "a/" pairs and nothing after them, so it cannot match; with the
  // rest of a line appended it becomes a valid entry.
  std::string line = "-rwxrwxrwx ";
  while (line.size() < 64000) line += "a/";
  EXPECT_FALSE(TarArchiveMeta::_newEntry(line));
  EXPECT_TRUE(TarArchiveMeta::_newEntry(line + " 1 2010-12-03 15:30 f"));
}

TEST(TarListingLine, BadPermissionsAndSizesRaise) {
  // Wrong lengths (8, 10 and 0 letters) get the length message; a foreign letter, letters in the
  // wrong slot or a wrong case get the plain message.
  const struct {
    const char* letters;
    const char* message;
  } cases[] = {
      {"rwxr-xr-",
       "unable to parse permission symbols: length of permissions "
       "string is invalid"},
      {"rwxr-xr-x-",
       "unable to parse permission symbols: length of "
       "permissions string is invalid"},
      {"",
       "unable to parse permission symbols: length of permissions string "
       "is invalid"},
      {"rwxr-xr-q", "unable to parse permission symbols"},
      {"wrxr-xr-x", "unable to parse permission symbols"},
      {"rwxRwxrwx", "unable to parse permission symbols"},
      {"rwx--x--r", "unable to parse permission symbols"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letters);
    try {
      ArcEntryPermissions::_parse_permissions(c.letters);
      ADD_FAILURE() << "no exception";
    } catch (const ArchiveMetaException& ex) {
      EXPECT_STREQ(c.message, ex.what());
    }
  }
  // A listing line that matches but carries letters in the wrong places.
  EXPECT_THROW(TarArchiveMeta::_newEntry("-wrxr-xr-x u/g 1 2010-12-03 15:30 f"),
               ArchiveMetaException);
  // Twenty digits exceed the range of int64_t, so the size cast throws.
  EXPECT_THROW(TarArchiveMeta::_newEntry(
                   "-rwxr-xr-x u/g 99999999999999999999 2010-12-03 15:30 f"),
               boost::bad_lexical_cast);
}

TEST(ArcEntryPermissions, ModeAsLettersAndOctal) {
  const struct {
    const char* letters;
    int mode;
    const char* octal;
  } cases[] = {
      {"rwxr-xr-x", 0x755, "0755"}, {"---------", 0, "0000"},
      {"rw-r-----", 0x640, "0640"}, {"-wx--x-w-", 0x312, "0312"},
      {"rwxrwxrwx", 0x777, "0777"}, {"r---w---x", 0x421, "0421"},
  };
  // "-wx--x-w-" gives nibbles 3, 1 and 2, hence 0x312 and "0312"; permissions_string must give
  // back the letters unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letters);
    ArcEntryPermissions p("u", "g", c.letters);
    EXPECT_EQ(c.mode, p.mode);
    EXPECT_EQ(c.letters, p.permissions_string());
    EXPECT_EQ(c.octal, p.permissions_octal());
  }
}

TEST(ArcEntryPermissions, UserGroupOrOthersNibbleApplies) {
  // The owner nibble is rwx, the group nibble r-x and the others nibble --x.
  ArcEntryPermissions p("admin", "staff", "rwxr-x--x");
  const struct {
    const char* user;
    const char* group;
    bool r, w, x;
  } cases[] = {
      {"admin", "other", true, true, true},
      {"bob", "staff", true, false, true},
      {"bob", "other", false, false, true},
      {"bob", "", false, false, true},
  };
  // The owner gets rwx whatever its group, a member of staff gets r-x, and anyone else, including
  // one with an empty group, gets only x.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + ":" + c.group);
    ArcEntryPermissions::Flags f = p.getUserPermissions(c.user, c.group);
    EXPECT_EQ(c.r, f.read);
    EXPECT_EQ(c.w, f.write);
    EXPECT_EQ(c.x, f.execute);
  }
  // root's primary group comes from the account database.
  EXPECT_EQ("root", ArcEntryPermissions::_getUserGroup("root"));
  EXPECT_EQ("", ArcEntryPermissions::_getUserGroup("no-such-user-kmx"));
  // Only the group nibble grants write. root is not the owner here, so its looked-up group root
  // decides, while an unknown account gets "" and falls to the others nibble.
  ArcEntryPermissions rootGroup("someone", "root", "---rw----");
  EXPECT_TRUE(rootGroup.getUserPermissions("root").write);
  EXPECT_FALSE(rootGroup.getUserPermissions("no-such-user-kmx").write);
  // root owns this entry, so the owner nibble applies whatever its group.
  EXPECT_TRUE(ArcEntryPermissions("root", "x", "r--------")
                  .getUserPermissions("root")
                  .read);
}

// Builds metadata from listing lines of the form "d name" or "- name".
boost::shared_ptr<TarArchiveMeta> MetaOf(const std::vector<std::string>& items,
                                         const std::string& user = "root") {
  // Every entry gets the same owner, size 0 and date; item.substr(2) drops the "d " or "- "
  // prefix.
  auto meta = boost::make_shared<TarArchiveMeta>();
  for (const std::string& item : items) {
    const bool dir = item[0] == 'd';
    meta->addEntry(TarArchiveMeta::_newEntry(
        std::string(dir ? "drwxr-xr-x " : "-rw-r--r-- ") + user + "/" + user +
        " 0 2010-12-03 15:30 " + item.substr(2)));
  }
  return meta;
}

// The tree as "name(child,child)" text.
std::string Shape(const ArcEntryTree::node& node) {
  // Children are listed in tree order, with their own children nested in parentheses.
  std::string text;
  for (const auto& child : node.children()) {
    if (!text.empty()) text += ",";
    text += child->value()->name;
    if (!child->children().empty()) text += "(" + Shape(*child) + ")";
  }
  return text;
}

TEST(ArcEntryTree, NodesGoBelowTheirDeepestParent) {
  boost::shared_ptr<TarArchiveMeta> meta =
      MetaOf({"d var/", "- var/a", "d var/b/", "- var/b/c", "d other/",
              "- varx", "- other/dir/a", "- other/dir/ab"});
  // "varx" stays at the top because "var/" is not its prefix; "other/dir/a" goes under "other/"
  // although there is no "other/dir/" entry, and "other/dir/ab" goes under it by plain prefix.
  EXPECT_EQ(
      "var/(var/a,var/b/(var/b/c)),other/(other/dir/a(other/dir/ab)),varx",
      Shape(meta->tree()));
  EXPECT_EQ("var/b/c", meta->tree().find("var/b/c")->value()->name);
  // find needs the exact name, and the entry is "var/b/".
  EXPECT_EQ(nullptr, meta->tree().find("var/b"));
}

struct ListsCase {
  std::vector<std::string> wanted, includesIn, excludesIn;
  std::vector<std::string> includes, excludes;
};

TEST(GetListsForExtract, TopsIncludedUnwantedDescendantsExcluded) {
  boost::shared_ptr<TarArchiveMeta> meta =
      MetaOf({"d var/", "- var/a", "- var/b", "d var/d/", "- var/d/e", "- top",
              "- dir/a", "- dir/ab"});
  // For example, wanting "var/d/", "top" and "missing" includes the two that exist and excludes
  // only "var/d/e"; "dir/a" excludes "dir/ab" by prefix, while "dir/ab" has nothing below it.
  const ListsCase cases[] = {
      {{"var/", "var/a"}, {}, {}, {"var/"}, {"var/b", "var/d/", "var/d/e"}},
      {{"var/a"}, {}, {}, {"var/a"}, {}},
      {{"var/d/e", "var/"}, {}, {}, {"var/"}, {"var/a", "var/b"}},
      {{"var/d/", "top", "missing"}, {}, {}, {"var/d/", "top"}, {"var/d/e"}},
      {{"dir/a"}, {}, {}, {"dir/a"}, {"dir/ab"}},
      {{"dir/ab"}, {}, {}, {"dir/ab"}, {}},
      // Names already in the lists take part; excluded names count once.
      {{"var/a"}, {"top"}, {"top"}, {"top", "var/a"}, {"top"}},
      {{"var/b"},
       {"var/"},
       {},
       {"var/", "var/"},
       {"var/a", "var/d/", "var/d/e"}},
  };
  for (const ListsCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.wanted));
    std::vector<std::string> wanted = c.wanted, includes = c.includesIn,
                             excludes = c.excludesIn;
    meta->getListsForExtract(wanted, includes, excludes);
    EXPECT_EQ(c.includes, includes);
    EXPECT_EQ(c.excludes, excludes);
    // wanted is passed by reference, and it must come back unchanged.
    EXPECT_EQ(c.wanted, wanted);
  }
}

TEST_F(TarMetaTest, OwnersAndTheirFilesFromARealArchive) {
  MakeTree({{"r/", ""}, {"r/f", "1"}, {"a/", ""}, {"a/g", "2"}, {"a/h", "3"}});
  // The first archive holds r owned by root; tar -rf then appends a owned by admin, so the listing
  // has two owners.
  const std::string archive =
      MakeArchive("o.tar", "r", false, "--owner=root --sort=name");
  ShellOrFail("cd " + sh_quote(Path("src")) +
              " && tar --owner=admin:1001 --sort=name -rf " +
              sh_quote(archive) + " a");
  // The parts are handed to root by name: nothing is reported on the
  // standard streams, where results go.
  ::testing::internal::CaptureStdout();
  boost::shared_ptr<TarArchiveMeta> meta =
      getTarArchiveMetaFromLocalFiles({archive});
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  // Owners come back sorted and files in listing order; dirsOnly keeps only "a/", and an unknown
  // owner gets an empty list.
  EXPECT_EQ((std::vector<std::string>{"admin", "root"}), meta->getOwners());
  EXPECT_EQ((std::vector<std::string>{"r/", "r/f", "a/", "a/g", "a/h"}),
            meta->getFiles());
  EXPECT_EQ((std::vector<std::string>{"a/", "a/g", "a/h"}),
            meta->getFiles("admin", false));
  EXPECT_EQ(std::vector<std::string>{"a/"}, meta->getFiles("admin", true));
  EXPECT_TRUE(meta->getFiles("nobody", false).empty());
}

TEST_F(TarMetaTest, SplitGzipArchiveIsListedWhole) {
  MakeTree({{"d/noise", NoiseText(30000, 3)}, {"d/z", "z"}});
  const std::string archive = MakeArchive("s.tgz", "d", true);
  // The parts are at most 10000 bytes each, and at least three are required, so the listing must
  // join several of them.
  std::vector<std::string> parts = SplitArchive(archive, "s.tgz", 10000);
  ASSERT_GE(parts.size(), 3u);
  ::testing::internal::CaptureStdout();
  boost::shared_ptr<TarArchiveMeta> meta =
      getTarArchiveMetaFromLocalFiles(parts);
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  EXPECT_EQ((std::vector<std::string>{"d/", "d/noise", "d/z"}),
            meta->getFiles());
  // entries()[1] is d/noise, listed at its full 30000 bytes.
  EXPECT_EQ(30000, meta->entries()[1]->size);
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(TarMetaTest, ListingFailureNamesTheParts) {
  MakeTree({{"f", NoiseText(5000, 1)}});
  const std::string archive = MakeArchive("t.tar", "f", false);
  // Cutting the archive to 1500 bytes makes tar fail partway through.
  fs::resize_file(archive, 1500);
  std::vector<std::string> lines;
  try {
    getTarArchiveInfos({archive}, lines);
    ADD_FAILURE() << "no exception";
  } catch (const ArchiverErrorException& ex) {
    // The message starts with the fixed prefix and the part name, and lines stays empty because
    // nothing is appended on failure.
    EXPECT_EQ(0u, std::string(ex.what()).find("Archiver error: from " +
                                              archive + ":\n"))
        << ex.what();
  }
  EXPECT_TRUE(lines.empty());
}

// Every wanted entry and the directories above it, as a snapshot would
// show them.
Tree Expected(const Tree& source, const std::vector<std::string>& wanted) {
  // For "var/d/g/h", the slashes give "var", "var/d" and "var/d/g", each taken with its content
  // from source, and then the entry itself. A trailing slash is dropped first so that the name
  // matches a snapshot key.
  Tree tree;
  for (std::string name : wanted) {
    if (name.back() == '/') name.pop_back();
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      tree[name.substr(0, slash)] = source.at(name.substr(0, slash));
    }
    tree[name] = source.at(name);
  }
  return tree;
}

TEST_F(TarMetaTest, ListsExtractExactlyTheChosenEntries) {
  MakeTree({{"var/a", "a"},
            {"var/b", "b"},
            {"var/d/e", "e"},
            {"var/d/f", "f"},
            {"var/d/g/h", "h"},
            {"var/empty/", ""},
            {"top", "t"},
            {"dir/a", "1"},
            {"dir/ab", "2"},
            {"dir/abc/x", "3"}});
  const Tree source = Snapshot(Path("src"));
  const std::string archive = MakeArchive("x.tgz", "var top dir", true);
  boost::shared_ptr<TarArchiveMeta> meta =
      getTarArchiveMetaFromLocalFiles({archive});
  const std::vector<std::vector<std::string>> wantedSets = {
      {"var/"},
      {"var/", "var/a"},
      {"var/a"},
      {"var/d/", "var/d/e", "top"},
      {"var/d/g/h", "var/b"},
      {"var/", "var/d/", "var/d/g/", "var/d/g/h"},
      {"var/", "var/d/g/h"},
      {"var/", "var/d/e", "dir/"},
      {"dir/a"},
      {"dir/ab"},
      {"dir/", "dir/abc/", "dir/abc/x"},
      {"var/empty/", "dir/a", "dir/abc/x"},
  };
  for (const auto& wantedSet : wantedSets) {
    SCOPED_TRACE(::testing::PrintToString(wantedSet));
    std::vector<std::string> wanted = wantedSet, includes, excludes;
    meta->getListsForExtract(wanted, includes, excludes);
    // out is recreated for each set so that no earlier extraction shows in the snapshot.
    fs::remove_all(Path("out"));
    fs::create_directories(Path("out"));
    std::vector<std::string> extracted;
    ExtractArchive({archive}, Path("out"), extracted, includes, excludes);
    // The snapshot must hold exactly each wanted entry and its parent directories, and nothing
    // more.
    EXPECT_EQ(Expected(source, wantedSet), Snapshot(Path("out")))
        << "includes " << ::testing::PrintToString(includes) << " excludes "
        << ::testing::PrintToString(excludes);
  }
}

}  // namespace
}  // namespace norvik
