/*
 * Tests for extracting tar archives of every shape: the fixture builds a small tree under src,
 * tars it with MakeArchive, may cut it into parts with SplitArchive, extracts it and compares
 * Snapshot maps of source and destination. The cases cover the command SendFilesToTar builds,
 * selection by includes and excludes, sub-directory and root extraction, the names reported in
 * extracted, failure messages, members that point outside the destination, shell characters in
 * names and the return of parts lent to an owner. TmpIsEmpty checks that the perl script's
 * temporary file is gone after each run.
 */
#include "archive/archive_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/status_exceptions.h"
#include "support/archive_fixture.h"

namespace norvik {
namespace {

using namespace kmxtest;
// Snapshot result: relative path to file content, with directories shown as "<dir>".
typedef std::map<std::string, std::string> Tree;

class ArchiveExtractTest : public ArchiveTest {
 protected:
  // A small tree: two top-level files, a directory with a sub-directory.
  void SetUp() override {
    ArchiveTest::SetUp();
    // big.bin (40000 noise bytes) makes the archive large enough for the splits below to give
    // several parts; .discovered/x/status_OK is an empty file two levels down.
    MakeTree({{"top.txt", "top"},
              {"second", "2nd"},
              {"dir/a", "alpha"},
              {"dir/b", "beta"},
              {"dir/sub/c", "gamma"},
              {".discovered/x/status_OK", ""},
              {"big.bin", NoiseText(40000, 7)}});
  }
  Tree SourceTree() { return Snapshot(Path("src")); }
  // Every top-level entry of the tree, so an archive of these members extracts back to exactly
  // SourceTree().
  std::string Members() { return "top.txt second dir .discovered big.bin"; }
};

// Covers plain and gzip archives, each whole and split; the split cases run through the perl
// script, the others run tar directly.
TEST_F(ArchiveExtractTest, WholeArchiveOfEveryShape) {
  struct Case {
    const char* name;
    bool gzip;
    size_t pieceSize;  // 0: not split
  } const cases[] = {
      {"plain.tar", false, 0},
      {"packed.tgz", true, 0},
      {"split.tar", false, 20000},
      {"split.tgz", true, 15000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = MakeArchive(c.name, Members(), c.gzip);
    std::vector<std::string> parts{archive};
    if (c.pieceSize) {
      // SplitArchive writes the pieces below Path("parts"), which is removed at the end of each
      // case so no case sees another's pieces.
      parts = SplitArchive(archive, std::string("s_") + c.name, c.pieceSize);
      ASSERT_GE(parts.size(), 3u);
    }
    const std::string dest = Path(std::string("out/") + c.name);
    fs::create_directories(dest);
    // The pre-seeded entry shows that extraction appends to extracted instead of replacing it.
    std::vector<std::string> extracted{"earlier"};
    ExtractArchive(parts, dest, extracted);
    EXPECT_EQ(SourceTree(), Snapshot(dest));
    EXPECT_EQ("earlier", extracted.front());
    EXPECT_NE(extracted.end(),
              std::find(extracted.begin(), extracted.end(), "dir/sub/c"));
    EXPECT_NE(extracted.end(),
              std::find(extracted.begin(), extracted.end(), "big.bin"));
    EXPECT_TRUE(TmpIsEmpty());
    fs::remove_all(Path("parts"));
  }
}

// With 11 or more parts, the extraction matches only if the parts are concatenated in the vector's
// order, where part 10 follows part 9.
TEST_F(ArchiveExtractTest, ElevenPartsAreJoinedInNumericOrder) {
  const std::string archive = MakeArchive("many.tgz", Members(), true);
  std::vector<std::string> parts = SplitArchive(archive, "many.tgz", 3000);
  ASSERT_GE(parts.size(), 11u);
  std::vector<std::string> extracted;
  ExtractArchive(parts, Path("out"), extracted);
  EXPECT_EQ(SourceTree(), Snapshot(Path("out")));
}

// One part: tar runs directly, "-z" is added because the file is gzip, the archive is given with
// "-f", extraArgs follow, and no temporary file is made.
TEST_F(ArchiveExtractTest, SinglePartCommandLine) {
  const std::string archive = MakeArchive("one.tgz", "top.txt", true);
  ArchiverCmd tar("tar");
  std::vector<std::unique_ptr<TempFileGuard>> guards;
  ArchiverCmd cmd =
      SendFilesToTar(tar, "", {archive}, {"-xvm", "-C", Path("out")}, guards);
  EXPECT_EQ("tar", cmd.command);
  std::vector<std::string> argv;
  for (size_t i = 0; i < cmd.args.size(); ++i) argv.push_back(cmd.args[i]);
  const std::vector<std::string> expected = {"tar",  "-z", "-f",       archive,
                                             "-xvm", "-C", Path("out")};
  EXPECT_EQ(expected, argv);
  EXPECT_TRUE(guards.empty());
}

// Three plain parts: perl gets one argument, the script path, and the script pipes cat of the
// parts in order into "tar -f -" with extraArgs; no "-z" since the archive is plain, and these
// paths need no quoting.
TEST_F(ArchiveExtractTest, SplitArchiveScriptConcatenatesPartsInOrder) {
  const std::string archive = MakeArchive("three.tar", Members(), false);
  std::vector<std::string> parts = SplitArchive(archive, "three.tar", 20000);
  ASSERT_EQ(3u, parts.size());
  ArchiverCmd tar("tar");
  std::vector<std::unique_ptr<TempFileGuard>> guards;
  ArchiverCmd cmd =
      SendFilesToTar(tar, "", parts, {"-xvm", "-C", Path("out")}, guards);
  ASSERT_EQ(1u, guards.size());
  EXPECT_EQ("perl", cmd.command);
  ASSERT_EQ(2u, cmd.args.size());
  EXPECT_EQ(guards[0]->path(), cmd.args[1]);
  const std::string script = ReadFile(guards[0]->path());
  EXPECT_EQ("system(\"cat " + parts[0] + " " + parts[1] + " " + parts[2] +
                " | tar -f - -xvm -C " + Path("out") +
                "\");\n$? == 0 or die $?;\n",
            script);
  // Running the built command must exit with 0 and leave the full tree in out.
  EXPECT_EQ(0, cmd.exec(std::nothrow));
  EXPECT_EQ(SourceTree(), Snapshot(Path("out")));
}

// Both checks happen before tar runs: no parts gives ArchiverErrorException with code
// "tRepository::StreamError", and 1000 'n' bytes are neither gzip nor tar, so the format check
// throws wrong format for one part and for two.
TEST_F(ArchiveExtractTest, NoPartsAndUnknownFormatFailBeforeTarRuns) {
  std::vector<std::string> extracted;
  try {
    ExtractArchive({}, Path("out"), extracted);
    ADD_FAILURE() << "no exception";
  } catch (const ArchiverErrorException& ex) {
    EXPECT_EQ("tRepository::StreamError", ex.code());
    EXPECT_STREQ("Archiver error: no files to extract", ex.what());
  }
  WriteFile(Path("notes.txt"), std::string(1000, 'n'));
  for (bool split : {false, true}) {
    std::vector<std::string> parts{Path("notes.txt")};
    if (split) parts.push_back(Path("notes.txt"));
    try {
      ExtractArchive(parts, Path("out"), extracted);
      ADD_FAILURE() << "no exception";
    } catch (const RepositoryException& ex) {
      EXPECT_EQ(RepositoryStatusWrongFormat, ex.status());
    }
  }
  // Nothing was extracted, nothing written and no script left behind by any of the three failures.
  EXPECT_TRUE(extracted.empty());
  EXPECT_TRUE(fs::is_empty(Path("out")));
  EXPECT_TRUE(TmpIsEmpty());
}

// Runs the same selection on the whole archive and on its split parts; only dir, dir/a and second
// may appear in out.
TEST_F(ArchiveExtractTest, IncludesAndExcludesSelectEntries) {
  const std::string archive = MakeArchive("sel.tar", Members(), false);
  std::vector<std::string> parts = SplitArchive(archive, "sel.tar", 20000);
  for (const auto& shape : {std::vector<std::string>{archive}, parts}) {
    SCOPED_TRACE(shape.size());
    fs::remove_all(Path("out"));
    fs::create_directories(Path("out"));
    std::vector<std::string> extracted;
    // dir/sub lies inside dir and is dropped from the includes; dir/b and
    // dir/sub (named as tar lists a directory) are excluded with their
    // contents.
    ExtractArchive(shape, Path("out"), extracted, {"dir/sub", "dir", "second"},
                   {"dir/b", "dir/sub/"});
    const Tree expected = {
        {"dir", "<dir>"}, {"dir/a", "alpha"}, {"second", "2nd"}};
    EXPECT_EQ(expected, Snapshot(Path("out")));
    EXPECT_TRUE(TmpIsEmpty());
  }
}

// The include "--directory=..." must reach tar as a member name, not an option: tar then fails on
// the missing member, elsewhere stays empty, and top.txt is still extracted into out.
TEST_F(ArchiveExtractTest, IncludedNameIsNeverReadAsAnOption) {
  const std::string archive = MakeArchive("opt.tar", Members(), false);
  fs::create_directories(Path("elsewhere"));
  std::vector<std::string> extracted;
  EXPECT_THROW(ExtractArchive({archive}, Path("out"), extracted,
                              {"--directory=" + Path("elsewhere"), "top.txt"}),
               ArchiveException);
  EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
  EXPECT_EQ((Tree{{"top.txt", "top"}}), Snapshot(Path("out")));
}

// The message begins with "Archive error: from <archive> to <dest>:" and carries tar's output
// naming the missing member; both the exception's copy and the caller's vector hold the earlier
// entry plus top.txt.
TEST_F(ArchiveExtractTest, FailingTarReportsWhatWasExtracted) {
  const std::string archive = MakeArchive("f.tar", Members(), false);
  std::vector<std::string> extracted{"before"};
  try {
    ExtractArchive({archive}, Path("out"), extracted, {"top.txt", "nothere"});
    ADD_FAILURE() << "no exception";
  } catch (const ArchiveException& ex) {
    EXPECT_EQ("ArchiveError", ex.code());
    const std::string text = ex.what();
    EXPECT_EQ(0u, text.find("Archive error: from " + archive + " to " +
                            Path("out") + ":\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("nothere")) << text;
    EXPECT_EQ((std::vector<std::string>{"before", "top.txt"}), ex.extracted);
  }
  EXPECT_EQ((std::vector<std::string>{"before", "top.txt"}), extracted);
  EXPECT_TRUE(TmpIsEmpty());
}

// Sub-directory extraction keeps the "dir/" prefix and brings the whole subtree; root extraction
// brings top-level files and only empty directories. Each shape gets its own destinations named
// after its part count.
TEST_F(ArchiveExtractTest, SubDirectoryAndRootExtraction) {
  const std::string archive = MakeArchive("sr.tgz", Members(), true);
  std::vector<std::string> parts = SplitArchive(archive, "sr.tgz", 15000);
  for (const auto& shape : {std::vector<std::string>{archive}, parts}) {
    SCOPED_TRACE(shape.size());
    const std::string sub = Path("sub" + std::to_string(shape.size()));
    const std::string top = Path("top" + std::to_string(shape.size()));
    fs::create_directories(sub);
    fs::create_directories(top);
    std::vector<std::string> extracted;
    ExtractArchiveSubDir(shape, "dir", sub, extracted);
    EXPECT_EQ((Tree{{"dir", "<dir>"},
                    {"dir/a", "alpha"},
                    {"dir/b", "beta"},
                    {"dir/sub", "<dir>"},
                    {"dir/sub/c", "gamma"}}),
              Snapshot(sub));
    EXPECT_NE(extracted.end(),
              std::find(extracted.begin(), extracted.end(), "dir/sub/c"));
    extracted.clear();
    ExtractArchiveRoot(shape, top, extracted);
    EXPECT_EQ((Tree{{"top.txt", "top"},
                    {"second", "2nd"},
                    {"dir", "<dir>"},
                    {".discovered", "<dir>"},
                    {"big.bin", NoiseText(40000, 7)}}),
              Snapshot(top));
    EXPECT_EQ(extracted.end(),
              std::find(extracted.begin(), extracted.end(), "dir/a"));
    EXPECT_TRUE(TmpIsEmpty());
  }
}

// Unlike ExtractArchive, a failing sub-directory extraction lists the parts joined by ", " in the
// message and leaves extracted unchanged.
TEST_F(ArchiveExtractTest, SubDirectoryFailureLeavesExtractedAlone) {
  const std::string archive = MakeArchive("sf.tar", Members(), false);
  std::vector<std::string> parts = SplitArchive(archive, "sf.tar", 20000);
  std::vector<std::string> extracted{"kept"};
  try {
    ExtractArchiveSubDir(parts, "no-such-dir", Path("out"), extracted);
    ADD_FAILURE() << "no exception";
  } catch (const ArchiverErrorException& ex) {
    const std::string text = ex.what();
    EXPECT_EQ(0u, text.find("Archiver error: unable to extract files from " +
                            parts[0] + ", " + parts[1] + ", " + parts[2] +
                            " to " + Path("out") + ":\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("no-such-dir")) << text;
  }
  EXPECT_EQ(std::vector<std::string>{"kept"}, extracted);
}

// Builds an archive holding ../evil, an absolute path kept by -P, a symlink to target, and,
// appended with -r, the file link/x.
TEST_F(ArchiveExtractTest, MembersCannotLeaveTheDestination) {
  // ../evil, an absolute path and a link followed by a file through it.
  fs::create_directories(Path("w/in"));
  fs::create_directories(Path("target"));
  WriteFile(Path("w/evil"), "evil");
  WriteFile(Path("abs"), "abs");
  fs::create_symlink(Path("target"), Path("w/in/link"));
  WriteFile(Path("w/link/x"), "through the link");
  const std::string bad = Path("bad.tar");
  ShellOrFail("cd " + sh_quote(Path("w/in")) + " && tar -cPf " + sh_quote(bad) +
              " ../evil " + sh_quote(Path("abs")) +
              " link 2>/dev/null && cd .. && tar -rf " + sh_quote(bad) +
              " link/x 2>/dev/null");
  fs::remove_all(Path("w"));
  fs::remove(Path("abs"));
  const std::string dest = Path("out/d");
  fs::create_directories(dest);
  // Snapshot of the whole test root; afterwards everything below out/d/ is dropped so only changes
  // outside the destination count.
  const Tree outsideBefore = Snapshot(root_);
  std::vector<std::string> extracted;
  EXPECT_THROW(ExtractArchive({bad}, dest, extracted), ArchiveException);
  Tree outsideAfter = Snapshot(root_);
  for (auto it = outsideAfter.begin(); it != outsideAfter.end();) {
    it = it->first.compare(0, 6, "out/d/") == 0 ? outsideAfter.erase(it)
                                                : std::next(it);
  }
  EXPECT_EQ(outsideBefore, outsideAfter);
  EXPECT_FALSE(fs::exists(Path("evil")));
  EXPECT_FALSE(fs::exists(Path("out/evil")));
  EXPECT_FALSE(fs::exists(Path("abs")));
  // target staying empty shows link/x was not written through the symlink.
  EXPECT_TRUE(fs::is_empty(Path("target")));
  // The absolute member lands below the destination.
  EXPECT_EQ("abs", ReadFile(dest + Path("abs")));
}

// The name mixes quotes, $( ), backticks, &, |, >, @, a backslash, #, *, ~, $HOME and braces; the
// pieces get a leading "-" so they also look like options.
TEST_F(ArchiveExtractTest, ShellCharactersInNamesAreOnlyNames) {
  const std::string archive = MakeArchive("meta.tgz", Members(), true);
  const std::string odd =
      "a b'c\"d;e$(touch pwned1)`touch pwned2`&|>f@g\\h#i*~$HOME%{j,k}";
  std::vector<std::string> pieces =
      SplitArchive(archive, "-" + odd + ".tgz", 15000);
  ASSERT_GE(pieces.size(), 3u);
  const std::string dest = Path("out/" + odd + " dest");
  fs::create_directories(dest);
  const auto guardCwd = fs::current_path();
  // From inside parts the bare piece names are relative and start with "-", which exercises the
  // "./" prefix of shQuoteFileName.
  fs::current_path(Path("parts"));
  std::vector<std::string> relative;  // names starting with "-"
  for (const std::string& piece : pieces) {
    relative.push_back(fs::path(piece).filename().string());
  }
  const std::string single = Path("parts/" + odd + ".one.tgz");
  fs::copy_file(archive, single);
  std::vector<std::string> extracted;
  // Three shapes: absolute pieces, relative pieces and one whole gzip file with the odd name; each
  // extracts dir and then dir/sub into the same odd destination.
  for (const auto& parts :
       {pieces, relative, std::vector<std::string>{single}}) {
    fs::remove_all(dest);
    fs::create_directories(dest);
    EXPECT_NO_THROW(ExtractArchive(parts, dest, "", extracted, {"dir"}, {}));
    EXPECT_NO_THROW(ExtractArchiveSubDir(parts, "dir/sub", dest, extracted));
    EXPECT_EQ((Tree{{"dir", "<dir>"},
                    {"dir/a", "alpha"},
                    {"dir/b", "beta"},
                    {"dir/sub", "<dir>"},
                    {"dir/sub/c", "gamma"}}),
              Snapshot(dest));
  }
  fs::current_path(guardCwd);
  // Neither touch command ran, in parts or in the original working directory.
  for (const char* trap : {"pwned1", "pwned2"}) {
    EXPECT_FALSE(fs::exists(Path("parts/" + std::string(trap))));
    EXPECT_FALSE(fs::exists(guardCwd / trap));
  }
  EXPECT_TRUE(TmpIsEmpty());
}

// Each part is set to mode 0640 and extracted with owner "nobody"; afterwards uid 0 and mode 0640
// are expected back, so the test assumes it runs as root.
TEST_F(ArchiveExtractTest, OwnerGetsPartsOnlyForTheRun) {
  const std::string archive = MakeArchive("own.tar", Members(), false);
  std::vector<std::string> parts = SplitArchive(archive, "own.tar", 20000);
  for (const auto& shape : {std::vector<std::string>{archive}, parts}) {
    for (const std::string& part : shape) ::chmod(part.c_str(), 0640);
    std::vector<std::string> extracted;
    ExtractArchive(shape, Path("out"), "nobody", extracted);
    EXPECT_EQ(SourceTree(), Snapshot(Path("out")));
    for (const std::string& part : shape) {
      struct stat st;
      ASSERT_EQ(0, ::stat(part.c_str(), &st));
      EXPECT_EQ(0u, st.st_uid) << part;
      EXPECT_EQ(0640u, st.st_mode & 07777) << part;
    }
  }
}

struct OutputCase {
  const char* text;
  std::vector<std::string> lines;
};

// Runs of newlines and carriage returns, "\r\n" included, never produce empty lines; empty text
// adds nothing.
TEST(AppendOutputLines, CutsAtNewlinesAndCarriageReturns) {
  const OutputCase cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\n\r\nb\rc", {"a", "b", "c"}},
      {"\n\n", {}},
  };
  for (const OutputCase& c : cases) {
    std::vector<std::string> lines;
    AppendOutputLines(c.text, lines);
    EXPECT_EQ(c.lines, lines) << c.text;
  }
}

// perlQuoted escapes $, @, backslash and double quote; shQuoteFileName puts "./" only before a
// relative "-" name, gives '' for an empty name and escapes a space with a backslash.
TEST(ScriptQuoting, PerlAndShellQuotingKeepEveryByte) {
  EXPECT_EQ("a\\$b\\@c\\\\d\\\"e", perlQuoted("a$b@c\\d\"e"));
  EXPECT_EQ("./-n", shQuoteFileName("-n"));
  EXPECT_EQ("/x/-n", shQuoteFileName("/x/-n"));
  EXPECT_EQ("''", shQuoteFileName(""));
  EXPECT_EQ("a\\ b", shQuoteFileName("a b"));
}

}  // namespace
}  // namespace norvik
