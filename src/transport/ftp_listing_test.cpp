/*
 * Tests the line readers and line splitters of transport/ftp_listing.h. InitFromUnixLs,
 * InitFromWinDir, InitFromMlsdLine and InitFromListingLine are checked on lines captured from
 * common servers and on lines built to probe each rule. FindLineEnd, SkipLineEnds and ListingLines
 * split streamed text into lines. SplitFileInfo and FinishFileInfo parse a listing fed chunk by
 * chunk into a vector of FtpFileInfo, carrying an unfinished line as a kIncompleteLine element
 * until the next chunk. Many tests cut the same text at every offset, or every pair of offsets,
 * and expect one result, so no parse may depend on where chunks end.
 */
#include "transport/ftp_listing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "support/capture_log.h"

namespace norvik {
namespace {

// One expected parse of a long-listing line. date is the text the reader should keep; an empty
// date means no date text, and the check then expects GetDateString(0).
struct LineCase {
  const char* server;
  const char* line;
  bool directory;
  kmxrepo_int64_t size;
  const char* date;
  const char* name;
};

// Gives gtest a readable parameter printout, server and line, for failures.
std::ostream& operator<<(std::ostream& os, const LineCase& c) {
  return os << c.server << ": " << c.line;
}

class UnixLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(UnixLineTest, ParsesTypeSizeDateAndName) {
  const LineCase& c = GetParam();
  FtpFileInfo info;
  // ASSERT ends the case on a failed read, so the field checks below never report on a
  // default-filled info.
  ASSERT_TRUE(InitFromUnixLs(c.line, info));
  EXPECT_EQ(c.directory, info.directory);
  EXPECT_EQ(c.size, info.size);
  // Without a modify fact there is no date text: the time 0 is shown.
  EXPECT_EQ(*c.date ? c.date : GetDateString(0), info.date.GetDateTimeStr());
  // Each reader fills in only the date text; the time value stays 0 for every accepted line.
  EXPECT_EQ(0, info.date.GetDateTime());
  EXPECT_EQ(c.name, info.name);
}

// Covers both Unix date forms (a time for recent files, a year for older ones), days padded by a
// blank or a zero, months in capitals, sizes past 32 bits and names with blank runs. The last case
// shows that the name begins after the first size-month-day-time group: the date-like "2 May 3
// 12:00" stays part of the name.
INSTANTIATE_TEST_SUITE_P(
    Servers, UnixLineTest,
    ::testing::Values(
        LineCase{"vsftpd",
                 "-rw-r--r--    1 1000     1000      1048576 Mar 15 "
                 "10:20 backup_2009.tar",
                 false, 1048576, "Mar 15 10:20", "backup_2009.tar"},
        LineCase{"vsftpd, older than half a year",
                 "-rw-------    1 0        0            1234 Jan 05  2008 "
                 "old.xml",
                 false, 1234, "Jan 05  2008", "old.xml"},
        LineCase{"vsftpd, directory",
                 "drwxr-xr-x    2 1000     1000         4096 Jan 05  2008 sub",
                 true, 4096, "Jan 05  2008", "sub"},
        LineCase{"proftpd",
                 "-rw-r--r--   1 ftp      ftp          2048 Mar  5 "
                 "09:01 backup_info_1012031530.xml",
                 false, 2048, "Mar  5 09:01", "backup_info_1012031530.xml"},
        LineCase{"proftpd, directory",
                 "drwxr-xr-x   3 web      psacln       4096 Dec 31  2009 "
                 "clients",
                 true, 4096, "Dec 31  2009", "clients"},
        LineCase{"pure-ftpd",
                 "-rw-r--r--    1 1001       1001              "
                 "13 Feb 28 23:59 notes.txt",
                 false, 13, "Feb 28 23:59", "notes.txt"},
        LineCase{"pyftpdlib",
                 "-rw-rw-rw-   1 owner    group     7045120 Sep "
                 "02  3:47 music.mp3",
                 false, 7045120, "Sep 02  3:47", "music.mp3"},
        LineCase{"pyftpdlib, old file",
                 "-rw-r--r--   1 root     root        "
                 "    0 Apr 01  2011 empty.tar",
                 false, 0, "Apr 01  2011", "empty.tar"},
        LineCase{"name with spaces",
                 "-rw-r--r--   1 u g 10 Mar 15 10:20 my "
                 "backup  file.tar",
                 false, 10, "Mar 15 10:20", "my backup  file.tar"},
        LineCase{"month in capitals",
                 "-rw-r--r-- 1 u g 100 MAR 15 10:20 upper.tar", false, 100,
                 "MAR 15 10:20", "upper.tar"},
        LineCase{"size over 32 bits",
                 "-rw-r--r-- 1 u g 5000000000 Oct 10 2010 huge.tar", false,
                 5000000000LL, "Oct 10 2010", "huge.tar"},
        LineCase{"digits in owner, group and name",
                 "-rw-r--r-- 1 user2 group3 512 Apr 1 2010 f 2 May 3 12:00 b",
                 false, 512, "Apr 1 2010", "f 2 May 3 12:00 b"}));

// Links, devices, headers, empty lines, sizes that overflow and ISO dates are all refused.
TEST(UnixLineRejectTest, LinesOutsideTheRuleLeaveInfoUnchanged) {
  const char* lines[] = {
      // symbolic links and other types are not files nor directories
      "lrwxrwxrwx    1 0        0               7 Mar 15 10:20 link -> target",
      "crw-rw-rw-   1 root     root       1,   3 Mar 15 10:20 null",
      "total 24",
      "",
      // the size does not fit a signed 64-bit integer
      "-rw-r--r-- 1 u g 99999999999999999999 Mar 15 10:20 big",
      // no month name before the day
      "-rw-r--r-- 1 u g 100 2010-03-15 10:20 iso.tar",
  };
  // Each line starts from a fresh info with marked values, so a reader that wrote fields before
  // refusing the line would show here.
  for (const char* line : lines) {
    FtpFileInfo info;
    info.name = "untouched";
    info.size = 42;
    EXPECT_FALSE(InitFromUnixLs(line, info)) << line;
    EXPECT_EQ("untouched", info.name) << line;
    EXPECT_EQ(42, info.size) << line;
    // directory keeps its default false too, since nothing of the line was taken.
    EXPECT_FALSE(info.directory) << line;
  }
}

// ------------------------------------------------------ MLSD lines

struct MlsdCase {
  const char* server;
  const char* line;
  // The expected result of InitFromMlsdLine; the remaining fields are checked only when it is
  // kEntry.
  MlsdLine kind;
  bool directory;
  kmxrepo_int64_t size;
  const char* date;  // the date text
  const char* name;
};

std::ostream& operator<<(std::ostream& os, const MlsdCase& c) {
  return os << c.server << ": " << c.line;
}

class MlsdLineTest : public ::testing::TestWithParam<MlsdCase> {};

TEST_P(MlsdLineTest, ReadsTypeSizeTimeAndName) {
  const MlsdCase& c = GetParam();
  FtpFileInfo info;
  info.name = "unchanged";
  // ASSERT stops here if the line is classified wrongly, so the field checks never run on a
  // mismatched kind.
  ASSERT_EQ(c.kind, InitFromMlsdLine(c.line, info));
  if (c.kind != MlsdLine::kEntry) {
    // For kSkipped and kNotUnderstood, the name set before the call must survive: nothing is
    // written unless the line is a whole entry.
    EXPECT_EQ("unchanged", info.name);
    return;
  }
  EXPECT_EQ(c.directory, info.directory);
  // A directory gets size 0 whatever size or sizd fact it carries; the pyftpdlib directory case
  // sends size=4096 and expects 0.
  EXPECT_EQ(c.size, info.size);
  // Without a modify fact there is no date text: the time 0 is shown.
  EXPECT_EQ(*c.date ? c.date : GetDateString(0), info.date.GetDateTimeStr());
  // As with long listings, only the date text is kept and the time value stays 0.
  EXPECT_EQ(0, info.date.GetDateTime());
  EXPECT_EQ(c.name, info.name);
}

// The modify value on every captured line. The date keeps that text as sent, so it is also the
// expected date text.
constexpr const char* kCaptured = "20261213133122";

// Lines as the servers of the test suite send them.
INSTANTIATE_TEST_SUITE_P(
    Servers, MlsdLineTest,
    ::testing::Values(
        MlsdCase{"pyftpdlib",
                 "modify=20261213133122;perm=radfwMT;size=5;type=file;"
                 "unique=fe00gae8249; a b;c#%.tar",
                 MlsdLine::kEntry, false, 5, kCaptured, "a b;c#%.tar"},
        MlsdCase{"pyftpdlib, directory",
                 "modify=20261213133122;perm=eldfmMTcp;size=4096;type=dir;"
                 "unique=fe00gae819e; sub dir",
                 MlsdLine::kEntry, true, 0, kCaptured, "sub dir"},
        MlsdCase{"proftpd",
                 "modify=20261213133122;perm=adfr;size=1;type=file;"
                 "unique=FE00UAE827F;UNIX.group=0;UNIX.groupname=nogroup;"
                 "UNIX.mode=0664;UNIX.owner=0;UNIX.ownername=kmxpro; "
                 ".discovered",
                 MlsdLine::kEntry, false, 1, kCaptured, ".discovered"},
        MlsdCase{"proftpd, directory",
                 "modify=20261213133122;perm=fle;type=dir;unique=FE00UAE8279;"
                 "UNIX.group=0;UNIX.groupname=nogroup;UNIX.mode=0775;"
                 "UNIX.owner=0;UNIX.ownername=kmxpro; sub dir",
                 MlsdLine::kEntry, true, 0, kCaptured, "sub dir"},
        MlsdCase{"proftpd, symbolic link",
                 "modify=20261213133122;perm=adfr;size=11;"
                 "type=OS.unix=symlink;unique=FE00UAE827D;UNIX.mode=0777; link",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"proftpd, the directory itself",
                 "modify=20261213133122;perm=fle;type=cdir;unique=FE00UAE826E;"
                 "UNIX.mode=0775; .",
                 MlsdLine::kSkipped, false, 0, "", ""},
        MlsdCase{"proftpd, the parent",
                 "modify=20261213133122;perm=flcdmpe;type=pdir;"
                 "unique=FE00UAE825C;UNIX.mode=0775; ..",
                 MlsdLine::kSkipped, false, 0, "", ""},
        MlsdCase{"pure-ftpd",
                 "type=file;size=5;modify=20261213133122;UNIX.mode=0664;"
                 "UNIX.uid=0;UNIX.gid=0;unique=fe00gae83e5; a b;c#%.tar",
                 MlsdLine::kEntry, false, 5, kCaptured, "a b;c#%.tar"},
        MlsdCase{"pure-ftpd, directory",
                 "type=dir;sizd=4096;modify=20261213133122;UNIX.mode=0775;"
                 "UNIX.uid=0;UNIX.gid=0;unique=fe00gae83db; sub dir",
                 MlsdLine::kEntry, true, 0, kCaptured, "sub dir"},
        MlsdCase{"pure-ftpd, symbolic link",
                 "type=OS.unix=slink:;size=7;modify=20261213133122;"
                 "UNIX.mode=0777;UNIX.uid=0;UNIX.gid=0;unique=fe00gae8416; "
                 "dlink",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"pure-ftpd, the directory itself",
                 "type=cdir;sizd=4096;modify=20261213133122;UNIX.mode=0775; .",
                 MlsdLine::kSkipped, false, 0, "", ""}));

// What the rule makes of lines no test server sends.
INSTANTIATE_TEST_SUITE_P(
    Rule, MlsdLineTest,
    ::testing::Values(
        MlsdCase{"fact names in any case, fractions of a second",
                 "Type=File;SIZE=5000000000;Modify=20100315102000.123; big.tar",
                 MlsdLine::kEntry, false, 5000000000LL, "20100315102000.123",
                 "big.tar"},
        MlsdCase{"type values in any case", "type=DIR; d", MlsdLine::kEntry,
                 true, 0, "", "d"},
        MlsdCase{"the name keeps further spaces, leading ones too",
                 "type=file;size=1;  two  spaces ", MlsdLine::kEntry, false, 1,
                 "", " two  spaces "},
        MlsdCase{"no modify fact", "type=file;size=0; empty", MlsdLine::kEntry,
                 false, 0, "", "empty"},
        MlsdCase{"last second of a year",
                 "type=file;size=1;modify=19991231235959; y", MlsdLine::kEntry,
                 false, 1, "19991231235959", "y"},
        MlsdCase{"unknown facts and an empty fact ignored",
                 "x.custom=ab;;type=file;size=2; n", MlsdLine::kEntry, false, 2,
                 "", "n"},
        MlsdCase{"the facts end at the first space",
                 "type=file;size=2;x.note=a b; n", MlsdLine::kEntry, false, 2,
                 "", "b; n"},
        MlsdCase{"type cdir in capitals", "TYPE=CDIR; /abs", MlsdLine::kSkipped,
                 false, 0, "", ""},
        MlsdCase{"no type", "size=1;modify=20100315102000; f",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"file without size", "type=file;modify=20100315102000; f",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"size not a number", "type=file;size=12k; f",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"size beyond 64 bits",
                 "type=file;size=99999999999999999999; f",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"negative size", "type=file;size=-1; f",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"size with a sign", "type=file;size=+1; f",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"empty size", "type=file;size=; f", MlsdLine::kNotUnderstood,
                 false, 0, "", ""},
        MlsdCase{"size with a blank before the name's space",
                 "type=file;size=1\t; f", MlsdLine::kNotUnderstood, false, 0,
                 "", ""},
        MlsdCase{"size of 18 digits", "type=file;size=999999999999999999; f",
                 MlsdLine::kEntry, false, 999999999999999999LL, "", "f"},
        MlsdCase{"size of 19 digits refused, though it would fit",
                 "type=file;size=1000000000000000000; f",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"size with leading zeros",
                 "type=file;size=000000000000000042; f", MlsdLine::kEntry,
                 false, 42, "", "f"},
        MlsdCase{"size of zeros only", "type=file;size=000; f",
                 MlsdLine::kEntry, false, 0, "", "f"},
        MlsdCase{"short modify", "type=file;size=1;modify=201003151020; f",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"month 13", "type=file;size=1;modify=20101315102000; f",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"letters in the fraction",
                 "type=file;size=1;modify=20100315102000.x; f",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"a fact without value sign", "type=file;size=1;junk; f",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"device", "type=OS.unix=chr-1/3; null",
                 MlsdLine::kNotUnderstood, false, 0, "", ""},
        MlsdCase{"no name", "type=file;size=1; ", MlsdLine::kNotUnderstood,
                 false, 0, "", ""},
        MlsdCase{"no space", "type=file;size=1;", MlsdLine::kNotUnderstood,
                 false, 0, "", ""},
        MlsdCase{"a long listing line",
                 "-rw-r--r-- 1 u g 100 Mar 15 10:20 file.tar",
                 MlsdLine::kNotUnderstood, false, 0, "", ""}));

// The name alone is kMaxListingLineLength bytes, so the whole line passes the bound and is refused
// even though it is well formed.
TEST(MlsdLineRejectTest, LineLongerThanTheLimit) {
  const std::string line =
      "type=file;size=1; " + std::string(kMaxListingLineLength, 'n');
  FtpFileInfo info;
  EXPECT_EQ(MlsdLine::kNotUnderstood, InitFromMlsdLine(line, info));
}

// Windows cases reuse LineCase.
class WindowsLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(WindowsLineTest, ParsesDateSizeAndName) {
  const LineCase& c = GetParam();
  FtpFileInfo info;
  // Each Windows line must fail the Unix rule first, so that no DOS-style line is also accepted as
  // a Unix one.
  ASSERT_FALSE(InitFromUnixLs(c.line, info));
  ASSERT_TRUE(InitFromWinDir(c.line, info));
  EXPECT_EQ(c.directory, info.directory);
  EXPECT_EQ(c.size, info.size);
  // Without a modify fact there is no date text: the time 0 is shown.
  EXPECT_EQ(*c.date ? c.date : GetDateString(0), info.date.GetDateTimeStr());
  EXPECT_EQ(c.name, info.name);
}

// Thousands separators, ',' or '.', are dropped from the size: "1,048,576" and "1.048.576" both
// give 1048576. <DIR> marks a directory of size 0. The date text keeps the two blanks between date
// and time as sent.
INSTANTIATE_TEST_SUITE_P(
    Servers, WindowsLineTest,
    ::testing::Values(
        LineCase{"IIS", "03-15-09  10:20AM              1048576 backup.tar",
                 false, 1048576, "03-15-09  10:20AM", "backup.tar"},
        LineCase{"IIS, thousands separators",
                 "03-15-09  10:20AM            1,048,576 backup.tar", false,
                 1048576, "03-15-09  10:20AM", "backup.tar"},
        LineCase{"IIS, directory", "03-15-09  10:20PM       <DIR>          sub",
                 true, 0, "03-15-09  10:20PM", "sub"},
        LineCase{"IIS, name with spaces",
                 "12-01-10  09:05AM                  512 name with spaces.xml",
                 false, 512, "12-01-10  09:05AM", "name with spaces.xml"},
        LineCase{"IIS, empty file",
                 "01-02-11  12:00PM                    0 empty.txt", false, 0,
                 "01-02-11  12:00PM", "empty.txt"},
        LineCase{"dots as separators",
                 "15.03.2009  10:20        1.048.576 backup.tar", false,
                 1048576, "15.03.2009  10:20", "backup.tar"},
        LineCase{"size over 32 bits",
                 "03-15-09  10:20AM        5,000,000,000 huge.tar", false,
                 5000000000LL, "03-15-09  10:20AM", "huge.tar"}));

TEST(WindowsLineRejectTest, LinesOutsideTheRuleLeaveInfoUnchanged) {
  const char* lines[] = {
      "total 24",
      "",
      // fewer than four blanks after the date
      "03-15-09 10:20AM 1048576 backup.tar",
      // a size field without any digit
      "03-15-09  10:20AM        ,,, backup.tar",
      // an empty size field between blank runs
      "03-15-09  10:20AM      backup.tar",
      // too large for a signed 64-bit integer
      "03-15-09  10:20AM    99,999,999,999,999,999,999 big.tar",
  };
  // As in the Unix rejects, a refused line must leave the marked name and size as they were.
  for (const char* line : lines) {
    FtpFileInfo info;
    info.name = "untouched";
    info.size = 42;
    EXPECT_FALSE(InitFromWinDir(line, info)) << line;
    EXPECT_EQ("untouched", info.name) << line;
    EXPECT_EQ(42, info.size) << line;
  }
}

// ------------------------------------------------------------ SplitFileInfo

struct Entry {
  std::string name;
  kmxrepo_int64_t size;
  std::string date;
  // Compares only name, size and date text, the fields the SplitFileInfo tests check.
  bool operator==(const Entry& o) const {
    return name == o.name && size == o.size && date == o.date;
  }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.name << ", " << e.size << ", " << e.date << "}";
}

// Flattens parsed infos to Entry values, taking the date as text so expected values can be written
// as literals.
std::vector<Entry> Entries(const std::vector<FtpFileInfo>& infos) {
  std::vector<Entry> out;
  for (const FtpFileInfo& i : infos) {
    out.push_back({i.name, i.size, i.date.GetDateTimeStr()});
  }
  return out;
}

// cuts must be ascending and within the text; an empty cuts feeds the text whole. Example: cuts
// {5, 9} feeds [0,5), [5,9) and [9,end). Equal cuts feed an empty piece, which must change
// nothing.
std::vector<Entry> ParseInChunks(const std::string& text,
                                 const std::vector<size_t>& cuts) {
  std::vector<FtpFileInfo> infos;
  size_t from = 0;
  for (size_t cut : cuts) {
    SplitFileInfo(text.substr(from, cut - from), infos);
    from = cut;
  }
  SplitFileInfo(text.substr(from), infos);
  // Without FinishFileInfo, a last line with no line end would stay a kIncompleteLine element
  // instead of an entry.
  FinishFileInfo(infos);
  return Entries(infos);
}

// A proftpd-style listing with a header, a directory and a symbolic link.
const std::string kUnixListing =
    "total 3080\r\n"
    "drwxr-xr-x   2 web      psacln       4096 Mar 15 10:20 clients\r\n"
    "-rw-r--r--   1 web      psacln    1048576 Mar 15 10:20 "
    "backup_1012031530.tar\r\n"
    "lrwxrwxrwx   1 root     root            6 Mar 15 10:20 last -> x\r\n"
    "-rw-r--r--   1 web      psacln       2048 Jan 05  2008 "
    "backup info_1012031530.xml\r\n";

// Only the two regular files: the total line, the directory and the symbolic link give no entry.
const std::vector<Entry> kUnixEntries = {
    {"backup_1012031530.tar", 1048576, "Mar 15 10:20"},
    {"backup info_1012031530.xml", 2048, "Jan 05  2008"},
};

const std::string kWindowsListing =
    "03-15-09  10:20AM       <DIR>          clients\r\n"
    "03-15-09  10:20AM            1,048,576 backup_1012031530.tar\r\n"
    "12-01-10  09:05PM                  512 my dump.xml\r\n";

// The <DIR> line gives no entry, as with the Unix directory above.
const std::vector<Entry> kWindowsEntries = {
    {"backup_1012031530.tar", 1048576, "03-15-09  10:20AM"},
    {"my dump.xml", 512, "12-01-10  09:05PM"},
};

TEST(ListingLineEnds, FoundAndPassedOverFromThePositionGiven) {
  const size_t npos = std::string_view::npos;
  struct Case {
    std::string text;
    size_t pos;
    size_t end;   // FindLineEnd
    size_t next;  // SkipLineEnds
  };
  // Per these cases, FindLineEnd returns the first CR or LF at or after pos, or npos. SkipLineEnds
  // returns the first offset at or after pos that is neither, or npos when only line ends, or
  // nothing, remain. Example: "abc\r\ndef" from 3 gives end 3 and next 5; from 6, end npos and
  // next 6.
  const Case cases[] = {
      {"", 0, npos, npos},
      {"abc", 0, npos, 0},
      {"abc", 3, npos, npos},
      {"abc\r\ndef", 0, 3, 0},
      {"abc\r\ndef", 3, 3, 5},
      {"abc\r\ndef", 4, 4, 5},
      {"abc\r\ndef", 6, npos, 6},
      {"\n\r\n", 0, 0, npos},
      {"a\nb", 1, 1, 2},
      {"a\rb", 2, npos, 2},
      // No other byte ends a line: NUL, vertical tab, form feed, NEL.
      {std::string("a\0\v\f\x85\n", 6), 0, 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.end, FindLineEnd(c.text, c.pos)) << c.text << " " << c.pos;
    EXPECT_EQ(c.next, SkipLineEnds(c.text, c.pos)) << c.text << " " << c.pos;
  }
}

// The lines ListingLines hands over when the text is fed in pieces cut at
// the given offsets, then finished.
std::vector<std::string> LinesInChunks(const std::string& text,
                                       const std::vector<size_t>& cuts) {
  std::vector<std::string> lines;
  // The callback refers to lines, so the splitter must not outlive it; both live in this scope.
  ListingLines splitter(
      [&lines](std::string_view line) { lines.emplace_back(line); });
  size_t from = 0;
  for (size_t cut : cuts) {
    splitter.Feed(std::string_view(text).substr(from, cut - from));
    from = cut;
  }
  splitter.Feed(std::string_view(text).substr(from));
  splitter.Finish();
  return lines;
}

TEST(ListingLinesTest, LinesAreTheSameWhereverTheChunksAreCut) {
  typedef std::vector<std::string> Lines;
  const struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\r\n\n\r", {}},
      {"one", {"one"}},
      {"one\r\ntwo\nthree\rfour\r\n", {"one", "two", "three", "four"}},
      {"\r\n\r\none\r\n\r\n\r\ntwo", {"one", "two"}},
      {" a \t\r\n\v\n", {" a \t", "\v"}},
      {kWindowsListing,
       {"03-15-09  10:20AM       <DIR>          clients",
        "03-15-09  10:20AM            1,048,576 backup_1012031530.tar",
        "12-01-10  09:05PM                  512 my dump.xml"}},
  };
  // Per these cases, blank lines are never handed over, and blanks, tabs and a vertical tab stay
  // part of a line.
  for (const auto& c : cases) {
    EXPECT_EQ(c.lines, LinesInChunks(c.text, {})) << c.text;
    // Tries every single cut and every ordered pair, cuts at 0 and at the end included. This way a
    // CR LF pair split across two feeds must still end just one line.
    for (size_t a = 0; a <= c.text.size(); ++a) {
      EXPECT_EQ(c.lines, LinesInChunks(c.text, {a})) << c.text << " " << a;
      for (size_t b = a; b <= c.text.size(); ++b) {
        ASSERT_EQ(c.lines, LinesInChunks(c.text, {a, b}))
            << c.text << " " << a << " " << b;
      }
    }
  }
}

// A line is handed over as soon as its CR arrives. The LF that opens the next feed is then passed
// over instead of ending an empty line, and "sec" + "ond" is held until its own end.
TEST(ListingLinesTest, LinesAreHandedOverWhenTheirEndArrives) {
  std::vector<std::string> lines;
  ListingLines splitter(
      [&lines](std::string_view line) { lines.emplace_back(line); });
  splitter.Feed("first\r");
  EXPECT_EQ(std::vector<std::string>{"first"}, lines);
  splitter.Feed("\nsec");
  splitter.Feed("ond");
  EXPECT_EQ(1u, lines.size());
  splitter.Feed("\n");
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), lines);
  splitter.Finish();
  EXPECT_EQ(2u, lines.size());
}

TEST(ListingLinesTest, LineLongerThanTheBoundIsCutWhileItArrives) {
  const std::string longLine(3 * kMaxListingLineLength, 'x');
  const std::string text = "a\n" + longLine + "\nb\n";
  std::vector<size_t> cuts;
  // Cuts every 1000 bytes, so the long line reaches the splitter across many feeds.
  for (size_t cut = 1; cut < text.size(); cut += 1000) cuts.push_back(cut);
  const std::vector<std::string> lines = LinesInChunks(text, cuts);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("a", lines[0]);
  // Only the first kMaxListingLineLength + 1 bytes are kept; the rest, up to the line end, is
  // dropped while it arrives. That keeps memory bounded while still leaving the line visibly over
  // the bound.
  EXPECT_EQ(longLine.substr(0, kMaxListingLineLength + 1), lines[1]);
  EXPECT_EQ("b", lines[2]);
  // Still too long for either rule.
  FtpFileInfo info;
  // One byte over the bound, the kept part still fails both rules.
  EXPECT_FALSE(InitFromListingLine(lines[1], info));
}

// Either a Unix or a Windows line is accepted.
TEST(ListingLinesTest, EitherRuleReadsALine) {
  FtpFileInfo info;
  ASSERT_TRUE(InitFromListingLine(
      "-rw-r--r--   1 owner group 1048576 Mar 15 10:20 backup_2009.tar", info));
  EXPECT_EQ("backup_2009.tar", info.name);
  EXPECT_EQ(1048576, info.size);
  ASSERT_TRUE(InitFromListingLine(
      "03-15-09  10:20AM            1,048,576 backup.tar", info));
  EXPECT_EQ("backup.tar", info.name);
  EXPECT_EQ("03-15-09  10:20AM", info.date.GetDateTimeStr());
  // A refused line leaves info as the previous read left it.
  EXPECT_FALSE(InitFromListingLine("total 24", info));
  EXPECT_EQ("backup.tar", info.name);
}

// Here, unlike in AddListingLine, a "total" line reaches the reader and is logged as not
// understood.
TEST(SplitFileInfoTest, WholeListingKeepsFilesOnly) {
  kmxtest::CapturedLog log(true);
  EXPECT_EQ(kUnixEntries, ParseInChunks(kUnixListing, {}));
  EXPECT_TRUE(log.HasLine("Unable to get file info from line 'total 3080'"))
      << log.All();
  EXPECT_EQ(kWindowsEntries, ParseInChunks(kWindowsListing, {}));
}

TEST(SplitFileInfoTest, EveryTwoChunkSplitGivesTheSameEntries) {
  for (const auto& listing :
       {std::make_pair(kUnixListing, kUnixEntries),
        std::make_pair(kWindowsListing, kWindowsEntries)}) {
    // Every cut, 0 and the full length included, must give the same entries.
    for (size_t cut = 0; cut <= listing.first.size(); ++cut) {
      EXPECT_EQ(listing.second, ParseInChunks(listing.first, {cut}))
          << "cut at " << cut;
    }
  }
}

TEST(SplitFileInfoTest, EveryThreeChunkSplitGivesTheSameEntries) {
  const std::string& text = kWindowsListing;
  for (size_t a = 0; a <= text.size(); ++a) {
    for (size_t b = a; b <= text.size(); ++b) {
      // ASSERT stops at the first failing pair, so one fault does not report thousands of times.
      ASSERT_EQ(kWindowsEntries, ParseInChunks(text, {a, b}))
          << "cuts at " << a << " and " << b;
    }
  }
}

TEST(SplitFileInfoTest, OneByteChunksGiveTheSameEntries) {
  std::vector<size_t> cuts;
  // A cut after every byte splits each line and each CR LF pair; cuts at 0 and at the end are left
  // out.
  for (size_t i = 1; i < kUnixListing.size(); ++i) cuts.push_back(i);
  EXPECT_EQ(kUnixEntries, ParseInChunks(kUnixListing, cuts));
}

// CR alone, LF alone and CR LF each end a line, and blank lines add no entry.
TEST(SplitFileInfoTest, LineEndingsOfAnyKind) {
  const std::string lf =
      "-rw-r--r-- 1 u g 1 Mar 15 10:20 a\n-rw-r--r-- 1 u g 2 Mar 15 10:20 b\n";
  const std::string cr =
      "-rw-r--r-- 1 u g 1 Mar 15 10:20 a\r-rw-r--r-- 1 u g 2 Mar 15 10:20 b\r";
  const std::string blankLines =
      "\r\n\r\n-rw-r--r-- 1 u g 1 Mar 15 10:20 a\n\n\n"
      "-rw-r--r-- 1 u g 2 Mar 15 10:20 b\r\n";
  const std::vector<Entry> expected = {{"a", 1, "Mar 15 10:20"},
                                       {"b", 2, "Mar 15 10:20"}};
  EXPECT_EQ(expected, ParseInChunks(lf, {}));
  EXPECT_EQ(expected, ParseInChunks(cr, {}));
  EXPECT_EQ(expected, ParseInChunks(blankLines, {}));
}

// Between chunks, the unfinished tail is kept as a last element whose size is kIncompleteLine and
// whose name holds the raw text. The next chunk continues it: "-rw-r--r-- 1 u" plus " g 9 Mar 15
// 10:20 b split.tar" becomes one entry in the same place.
TEST(SplitFileInfoTest, UnfinishedLineIsCarriedAsIncompleteElement) {
  std::vector<FtpFileInfo> infos;
  SplitFileInfo("-rw-r--r-- 1 u g 7 Mar 15 10:20 a.tar\r\n-rw-r--r-- 1 u",
                infos);
  ASSERT_EQ(2u, infos.size());
  EXPECT_EQ("a.tar", infos[0].name);
  EXPECT_EQ(FtpFileInfo::kIncompleteLine, infos[1].size);
  EXPECT_EQ("-rw-r--r-- 1 u", infos[1].name);

  SplitFileInfo(" g 9 Mar 15 10:20 b split.tar\r\n", infos);
  ASSERT_EQ(2u, infos.size());
  EXPECT_EQ("b split.tar", infos[1].name);
  EXPECT_EQ(9, infos[1].size);
}

// FinishFileInfo parses the carried tail as the last line, and on an empty vector adds nothing.
TEST(SplitFileInfoTest, FinishParsesAnUnterminatedLastLine) {
  std::vector<FtpFileInfo> infos;
  SplitFileInfo("-rw-r--r-- 1 u g 7 Mar 15 10:20 a.tar\r\n", infos);
  SplitFileInfo("-rw-r--r-- 1 u g 8 Mar 15 10:20 last.tar", infos);
  ASSERT_EQ(FtpFileInfo::kIncompleteLine, infos.back().size);
  FinishFileInfo(infos);
  const std::vector<Entry> expected = {{"a.tar", 7, "Mar 15 10:20"},
                                       {"last.tar", 8, "Mar 15 10:20"}};
  EXPECT_EQ(expected, Entries(infos));

  std::vector<FtpFileInfo> none;
  SplitFileInfo("", none);
  FinishFileInfo(none);
  EXPECT_TRUE(none.empty());
}

// Unlike ListingLines, SplitFileInfo takes the LF opening the second chunk as ending an empty
// line. That line is logged once as not understood and adds no entry.
TEST(SplitFileInfoTest, LineEndSplitBetweenChunksYieldsOneEmptyLine) {
  kmxtest::CapturedLog log(true);
  std::vector<FtpFileInfo> infos;
  SplitFileInfo("-rw-r--r-- 1 u g 7 Mar 15 10:20 a.tar\r", infos);
  EXPECT_EQ(1u, infos.size());
  SplitFileInfo("\n-rw-r--r-- 1 u g 8 Mar 15 10:20 b.tar\r\n", infos);
  ASSERT_EQ(2u, infos.size());
  EXPECT_EQ("b.tar", infos[1].name);
  EXPECT_EQ(1, std::count(log.lines.begin(), log.lines.end(),
                          "Unable to get file info from line ''"))
      << log.All();
}

// SplitFileInfo appends to the vector, and complete elements already in it stay untouched.
TEST(SplitFileInfoTest, CompleteElementsBeforeTheChunkAreKept) {
  std::vector<FtpFileInfo> infos(1);
  infos[0].name = "earlier";
  infos[0].size = 5;
  SplitFileInfo("-rw-r--r-- 1 u g 7 Mar 15 10:20 a.tar\r\n", infos);
  ASSERT_EQ(2u, infos.size());
  EXPECT_EQ("earlier", infos[0].name);
  EXPECT_EQ("a.tar", infos[1].name);
}

// A hostile or broken server may send lines that no real entry has. Such a
// line is unparseable like any other: skipped and logged (a line longer than
// any real one only by its beginning), and the lines after it still count.
const std::string kHostileLine = "-" + std::string(16000, '1') + " ";

TEST(SplitFileInfoTest, HostileLineIsSkippedAndTheChunkGoesOn) {
  kmxtest::CapturedLog log(true);
  const std::string text = "-rw-r--r-- 1 u g 7 Mar 15 10:20 a.tar\r\n" +
                           kHostileLine +
                           "\r\n-rw-r--r-- 1 u g 8 Mar 15 10:20 b.tar\r\n";
  const std::vector<Entry> expected = {{"a.tar", 7, "Mar 15 10:20"},
                                       {"b.tar", 8, "Mar 15 10:20"}};
  // Parsed whole and in chunks that cut through the hostile line, it gives the same two entries.
  EXPECT_EQ(expected, ParseInChunks(text, {}));
  EXPECT_EQ(expected, ParseInChunks(text, {100, 5000, 9000}));
  // The log line carries the first 256 bytes, "...", and the bound.
  EXPECT_TRUE(log.HasLine("Unable to get file info from line '" +
                          kHostileLine.substr(0, 256) + "...' (longer than " +
                          std::to_string(kMaxListingLineLength) + " bytes)"));
  // Nothing past those 256 bytes reaches the log.
  EXPECT_FALSE(log.Contains(kHostileLine.substr(0, 300)));
}

// Listings built to make a matcher slow or a receiver grow: every one is
// parsed in one pass, keeps at most one line's worth of unfinished text
// between chunks, and still yields the real entries around it.
struct HostileCase {
  const char* what;
  std::string text;
};

std::ostream& operator<<(std::ostream& os, const HostileCase& c) {
  return os << c.what;
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class HostileListingTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileListingTest, ParsedInBoundedMemoryAroundTheRealEntries) {
  kmxtest::CapturedLog log(false);
  const std::string before = "-rw-r--r-- 1 u g 7 Mar 15 10:20 a.tar\r\n";
  const std::string after = "\r\n-rw-r--r-- 1 u g 8 Mar 15 10:20 b.tar\r\n";
  const std::string text = before + GetParam().text + after;
  std::vector<FtpFileInfo> infos;
  // Each text is fed in 16384-byte chunks.
  const size_t chunk = 16384;
  for (size_t from = 0; from < text.size(); from += chunk) {
    SplitFileInfo(text.substr(from, chunk), infos);
    // At most two elements are ever held: a.tar plus either a carried tail or b.tar.
    ASSERT_LE(infos.size(), 2u);
    if (!infos.empty() && infos.back().size == FtpFileInfo::kIncompleteLine) {
      // A carried tail never grows past kMaxListingLineLength + 1 bytes, so a 16 MB line costs no
      // more memory than a short one.
      ASSERT_LE(infos.back().name.size(), kMaxListingLineLength + 1);
    }
  }
  FinishFileInfo(infos);
  const std::vector<Entry> expected = {{"a.tar", 7, "Mar 15 10:20"},
                                       {"b.tar", 8, "Mar 15 10:20"}};
  EXPECT_EQ(expected, Entries(infos));
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, HostileListingTest,
    ::testing::Values(
        HostileCase{"one 16 MB line", std::string(16 << 20, 'x')},
        HostileCase{"one 16 MB line of blanks and digits",
                    "-" + Repeat("1 ", 8 << 20)},
        HostileCase{"2,000 Unix lines of 1,000 characters",
                    Repeat("-" + Repeat("1 ", 499) + "\n", 2000)},
        HostileCase{"2,000 Unix lines with a month in every field",
                    Repeat("-" + Repeat("1 Mar 1 ", 124) + "\n", 2000)},
        HostileCase{"2,000 lines of three-blank runs",
                    Repeat("x" + Repeat("   1", 250) + "\n", 2000)},
        HostileCase{"2,000 lines of four-blank runs before no size",
                    Repeat("x" + Repeat("    1,1x", 125) + "\n", 2000)},
        HostileCase{"lines just over the length bound",
                    Repeat("-rw-r--r-- 1 u g 7 Mar 15 10:20 " +
                               std::string(kMaxListingLineLength, 'n') + "\n",
                           100)}),
    [](const ::testing::TestParamInfo<HostileCase>& info) {
      // Keeps only the letters and digits of the description as the parameter name; "one 16 MB
      // line" becomes "one16MBline".
      std::string name;
      for (char c : std::string(info.param.what)) {
        // The cast keeps bytes above 127 from reaching isalnum as negative values, which is
        // undefined behaviour.
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      return name;
    });

// Names are copied as the server sent them, whatever bytes they hold: what
// may be shown or joined to a path is decided where the names are used.
TEST(SplitFileInfoTest, NamesKeepTheirBytes) {
  // A path with "..", a backslash, an embedded NUL (kept by the explicit length 8), a control
  // character, a Latin-1 byte and UTF-8. Unlike AddEntry, SplitFileInfo keeps even a name with
  // '/'.
  const std::string names[] = {"../../etc/backup_0901011200.tgz",
                               "a\\b.tgz",
                               std::string("nul\0.tgz", 8),
                               "bell\a.tgz",
                               "latin1\xe9.tgz",
                               "\xc3\xa9t\xc3\xa9.tgz"};
  std::string text;
  for (const std::string& name : names) {
    text += "-rw-r--r-- 1 u g 7 Mar 15 10:20 " + name + "\r\n";
  }
  std::vector<FtpFileInfo> infos;
  SplitFileInfo(text, infos);
  // Every name gives exactly one entry, so none is dropped, cut or split.
  ASSERT_EQ(sizeof names / sizeof names[0], infos.size());
  for (size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(names[i], infos[i].name);
}

// A line of exactly kMaxListingLineLength bytes is read by one rule, with the name filling the
// rest. One byte more makes both rules refuse it and leave info untouched.
TEST(ListingLineLength, LinesLongerThanAnyRealOneMatchNeitherRule) {
  const std::string unixHead = "-rw-r--r-- 1 u g 7 Mar 15 10:20 ";
  const std::string windowsHead = "03-15-09  10:20AM            1,048,576 ";
  for (const std::string& head : {unixHead, windowsHead}) {
    const std::string longest =
        head + std::string(kMaxListingLineLength - head.size(), 'n');
    FtpFileInfo info;
    EXPECT_TRUE(InitFromUnixLs(longest, info) || InitFromWinDir(longest, info))
        << head;
    EXPECT_EQ(longest.substr(head.size()), info.name);

    FtpFileInfo untouched;
    EXPECT_FALSE(InitFromUnixLs(longest + "n", untouched)) << head;
    EXPECT_FALSE(InitFromWinDir(longest + "n", untouched)) << head;
    EXPECT_EQ("", untouched.name);
  }
  FtpFileInfo info;
  // The hostile line of many digits fails both rules as well.
  EXPECT_FALSE(InitFromUnixLs(kHostileLine, info));
  EXPECT_FALSE(InitFromWinDir(kHostileLine, info));
}

}  // namespace
}  // namespace norvik
