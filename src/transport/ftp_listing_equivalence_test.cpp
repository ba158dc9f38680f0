// The listing parser matches lines by hand for speed. The two regular
// expressions it replaces are kept here as the reference: for every line of
// a table of real-looking listings, and for many random variations of them,
// both must accept the same lines and read the same fields from them.

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/capture_log.h"
#include "transport/ftp_listing.h"

namespace norvik {
namespace {

// ------------------------------------------------- the reference matcher

const boost::regex& ReferenceUnixRule() {
  // Built once on first use. regex_match must cover the whole line. Group 1 is the type character,
  // 2 the size, 3 the whole date ("Mar 15 10:20"), 6 the name. The lazy ".*?" runs make the size
  // the first number after the digit or "+" that a date and name follow. Because of icase, "D" and
  // "MAR" match too; a "D" line is still no directory, since the type is compared exactly with
  // "d".
  static const boost::regex rule(
      "(d|-).*?[\\d+].*?\\s+(\\d+)\\s+((jan|feb|mar|apr|may|jun|jul|aug|sep|"
      "oct|nov|dec)\\s+\\d+\\s+(\\d+:\\d+|\\d{4}))\\s+(.*)",
      boost::regex::perl | boost::regex::icase);
  return rule;
}

const boost::regex& ReferenceWindowsRule() {
  // "{3,}" plus "+" asks for at least four blanks after the lazy date. Group 2 may be empty, so a
  // run of five or more blanks splits as four, an empty size and one blank before the name. This
  // is the empty-size acceptance that the hand rule copies. There is no icase, and group 4, the
  // name, takes the rest of the line.
  static const boost::regex rule(
      "(.+?)[[:space:]]{3,}[[:space:]]+(([[:digit:]]|\\,|\\.)*|<\\S*)"
      "[[:space:]]+(.*?)",
      boost::regex::perl);
  return rule;
}

// Both rule results in one comparable form. A rejection keeps every other field at its default on
// both sides, so two rejections compare equal.
struct Parsed {
  bool accepted = false;
  bool directory = false;
  kmxrepo_int64_t size = 0;
  std::string date;
  std::string name;
  bool operator==(const Parsed& o) const {
    return accepted == o.accepted && directory == o.directory &&
           size == o.size && date == o.date && name == o.name;
  }
};

// Lets EXPECT_EQ print both sides of a difference.
std::ostream& operator<<(std::ostream& os, const Parsed& p) {
  if (!p.accepted) return os << "{rejected}";
  return os << "{dir=" << p.directory << " size=" << p.size << " date='"
            << p.date << "' name='" << p.name << "'}";
}

// A matched size beyond kmxrepo_int64_t rejects the whole line, as ReadSize does.
// "9223372036854775808" is refused, while "0000000000000000000000042" gives 42.
Parsed ReferenceUnix(const std::string& line) {
  Parsed p;
  boost::smatch m;
  if (!boost::regex_match(line, m, ReferenceUnixRule())) return p;
  try {
    p.size = boost::lexical_cast<kmxrepo_int64_t>(m.str(2));
  } catch (const boost::bad_lexical_cast&) {
    // A fresh Parsed rather than p, so nothing read before the throw leaks into the comparison.
    return Parsed();
  }
  p.accepted = true;
  p.directory = m.str(1) == "d";
  p.date = m.str(3);
  p.name = m.str(6);
  return p;
}

// Separators are dropped before conversion: "1,048,576" and "1.048.576" both give 1048576. An
// empty or ",,," size field leaves no digits, the cast throws and the line is rejected. A "<"
// field gives a directory of size 0, as ParseWindows sets it.
Parsed ReferenceWindows(const std::string& line) {
  Parsed p;
  boost::smatch m;
  if (!boost::regex_match(line, m, ReferenceWindowsRule())) return p;
  const std::string sizeField = m.str(2);
  if (!sizeField.empty() && sizeField[0] == '<') {
    p.directory = true;
  } else {
    std::string digits;
    for (char c : sizeField) {
      if (c >= '0' && c <= '9') digits += c;
    }
    try {
      p.size = boost::lexical_cast<kmxrepo_int64_t>(digits);
    } catch (const boost::bad_lexical_cast&) {
      return Parsed();
    }
  }
  p.accepted = true;
  // The date is all the text before the four or more blanks, for example "03-15-09  10:20AM".
  p.date = m.str(1);
  p.name = m.str(4);
  return p;
}

// Runs a hand-written rule on the line and reads its fields into the same shape. The date is
// compared through GetDateTimeStr against the regex's date group.
template <class Rule>
Parsed Actual(Rule rule, const std::string& line) {
  Parsed p;
  FtpFileInfo info;
  p.accepted = rule(line, info);
  if (!p.accepted) return p;
  p.directory = info.directory;
  p.size = info.size;
  p.date = info.date.GetDateTimeStr();
  p.name = info.name;
  return p;
}

// Bytes outside printable ASCII are shown as "\xNN", so a tab shows as "\x09" and NUL as "\x00".
// Failure messages then stay readable.
std::string Printable(const std::string& line) {
  std::string out;
  for (unsigned char c : line) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// Compares both rules on one line; returns false (after reporting) when
// they differ.
bool SameAsReference(const std::string& line) {
  // Each rule is checked and reported on its own, so a line can show a Unix difference, a Windows
  // difference or both.
  const Parsed unixRef = ReferenceUnix(line);
  const Parsed unixNew = Actual(InitFromUnixLs, line);
  EXPECT_EQ(unixRef, unixNew) << "Unix rule, line '" << Printable(line) << "'";
  const Parsed winRef = ReferenceWindows(line);
  const Parsed winNew = Actual(InitFromWinDir, line);
  EXPECT_EQ(winRef, winNew) << "Windows rule, line '" << Printable(line) << "'";
  return unixRef == unixNew && winRef == winNew;
}

// ---------------------------------------------------------- the lines

const std::vector<std::string>& RealLines() {
  // Besides ordinary lines, the table holds lines that either rule must refuse or handle at an
  // edge. These include links and device files, sizes at and past the 64-bit limit, years of three
  // or five digits, blank runs of exactly four and five, and empty or one-character lines.
  static const std::vector<std::string> lines = {
      // vsftpd
      "-rw-r--r--    1 1000     1000      1048576 Mar 15 10:20 "
      "backup_2009.tar",
      "-rw-------    1 0        0            1234 Jan 05  2008 old.xml",
      "drwxr-xr-x    2 1000     1000         4096 Jan 05  2008 sub",
      "lrwxrwxrwx    1 0        0               7 Mar 15 10:20 link -> target",
      // proftpd
      "-rw-r--r--   1 ftp      ftp          2048 Mar  5 09:01 "
      "backup_info_1012031530.xml",
      "drwxr-xr-x   3 web      psacln       4096 Dec 31  2009 clients",
      "total 3080",
      // pure-ftpd
      "-rw-r--r--    1 1001       1001              13 Feb 28 23:59 notes.txt",
      "drwx------    2 1001       1001            4096 Nov 11 11:11 .",
      // pyftpdlib
      "-rw-rw-rw-   1 owner    group     7045120 Sep 02  3:47 music.mp3",
      "-rw-r--r--   1 root     root            0 Apr 01  2011 empty.tar",
      // other Unix shapes
      "-rw-r--r--+  1 u g 10 Mar 15 10:20 acl.tar",
      "-rw-r--r-- 1 u g 10 Mar 15 10:20 my backup  file.tar",
      "-rw-r--r-- 1 u g 100 MAR 15 10:20 upper.tar",
      "-rw-r--r-- 1 u g 5000000000 Oct 10 2010 huge.tar",
      "-rw-r--r-- 1 user2 group3 512 Apr 1 2010 f 2 May 3 12:00 b",
      "-rw-r--r-- 1 u g 99999999999999999999 Mar 15 10:20 big",
      "-rw-r--r-- 1 u g 9223372036854775807 Mar 15 10:20 max",
      "-rw-r--r-- 1 u g 9223372036854775808 Mar 15 10:20 max plus one",
      "-rw-r--r-- 1 u g 18446744073709551616 Mar 15 10:20 two to the 64",
      "-rw-r--r-- 1 u g 0000000000000000000000042 Mar 15 10:20 zeros",
      "-rw-r--r-- 1 u g 00000000000000000000000000 Mar 15 10:20 all zeros",
      "-rw-r--r-- 1 u g 100 2010-03-15 10:20 iso.tar",
      "crw-rw-rw-   1 root     root       1,   3 Mar 15 10:20 null",
      "Drwxr-xr-x 2 u g 4096 Jan 5 2008 capital",
      "-rw-r--r--\t1\tu\tg\t77\tJun\t7\t2012\ttabs.tar",
      "-rw-r--r-- 1 u g 1 Jul 4 12:34:56 seconds",
      "-rw-r--r-- 1 u g 1 Aug 4 20101 fiveyear",
      "-rw-r--r-- 1 u g 1 Sep 4 201 threeyear",
      "-rw-r--r-- 1 u g 1 Oct 4 2010 ",
      "-rw-r--r-- 1 u g 1 Oct 4 2010",
      "-rw-r--r-- 1 u g 1 October 4 2010 long month",
      "-rwxr-xr-x 1 u g 12 Dec 12 12:12 Dec 12 12:12 12",
      "- 1 Jan 1 1:1 x",
      "-1 2 Jan 1 1:1 x",
      "-+ 2 Jan 1 1:1 x",
      // IIS and other Windows servers
      "03-15-09  10:20AM              1048576 backup.tar",
      "03-15-09  10:20AM            1,048,576 backup.tar",
      "03-15-09  10:20PM       <DIR>          sub",
      "12-01-10  09:05AM                  512 name with spaces.xml",
      "01-02-11  12:00PM                    0 empty.txt",
      "15.03.2009  10:20        1.048.576 backup.tar",
      "03-15-09  10:20AM        5,000,000,000 huge.tar",
      "03-15-09 10:20AM 1048576 backup.tar",
      "03-15-09  10:20AM        ,,, backup.tar",
      "03-15-09  10:20AM      backup.tar",
      "03-15-09  10:20AM    99,999,999,999,999,999,999 big.tar",
      "03-15-09  10:20AM    1048576 four.tar",
      "03-15-09  10:20AM     1048576 five.tar",
      "03-15-09  10:20AM    x    1048576 late.tar",
      "03-15-09  10:20AM    <DIR>",
      "03-15-09  10:20AM    <DIR> ",
      "03-15-09  10:20AM    123",
      "03-15-09  10:20AM    123 ",
      "    leading blanks 12 name",
      " \t\v\f 12 x",
      "",
      " ",
      "d",
      "-",
  };
  return lines;
}

// Pieces that listing lines are made of, to build lines that come close to
// the rules' edges more often than random bytes would.
const std::vector<std::string>& Tokens() {
  // The blank runs of one to five characters sit around the four-blank and five-blank limits of
  // the Windows rule. Mixed-case months and parts of sizes and markers are included too. Bytes
  // outside ASCII and NUL check that both matchers agree on what a blank and a digit are.
  static const std::vector<std::string> tokens = {" ",
                                                  "  ",
                                                  "    ",
                                                  "     ",
                                                  "\t",
                                                  "\v",
                                                  "\f",
                                                  "-",
                                                  "d",
                                                  "D",
                                                  "l",
                                                  "+",
                                                  "1",
                                                  "12",
                                                  "2010",
                                                  "10:20",
                                                  ":",
                                                  "Mar",
                                                  "mAR",
                                                  "Dec",
                                                  "Ma",
                                                  "<DIR>",
                                                  "<",
                                                  ",",
                                                  ".",
                                                  "1,048",
                                                  "x",
                                                  "name",
                                                  "rw-",
                                                  "AM",
                                                  "\xa0",
                                                  "\x85",
                                                  "\xff",
                                                  "\xc3\xa9",
                                                  std::string(1, '\0'),
                                                  "0",
                                                  "99999999999999999999"};
  return tokens;
}

std::string Mutate(std::string line, std::mt19937& random) {
  const std::vector<std::string>& tokens = Tokens();
  std::uniform_int_distribution<int> operations(0, 4);
  // Each variation applies one to three edits.
  const int count = 1 + static_cast<int>(random() % 3);
  for (int n = 0; n < count; ++n) {
    // at may equal the length, so an insert can append; the other edits check at against the
    // length first.
    const size_t at = line.empty() ? 0 : random() % (line.size() + 1);
    const std::string& token = tokens[random() % tokens.size()];
    switch (operations(random)) {
      case 0:  // insert a token
        line.insert(at, token);
        break;
      case 1:  // remove a few bytes
        // erase stops at the end of the string, so a count past it only removes the tail.
        if (at < line.size()) line.erase(at, 1 + random() % 3);
        break;
      case 2:  // overwrite one byte
        // Only the token's first byte is used; the NUL token still has one byte.
        if (at < line.size()) line[at] = token[0];
        break;
      case 3:  // repeat a piece
        if (at < line.size()) {
          // substr also stops at the end, so this repeats between 1 and 12 bytes in place.
          line.insert(at, line.substr(at, 1 + random() % 12));
        }
        break;
      default:  // cut the line
        // at is never past the end, so this only shortens the line or leaves it as it is.
        line.resize(at);
        break;
    }
  }
  return line;
}

std::string RandomTokenLine(std::mt19937& random) {
  const std::vector<std::string>& tokens = Tokens();
  std::string line;
  // Builds a line of 1 to 16 tokens, chosen with repetition.
  const int count = 1 + static_cast<int>(random() % 16);
  for (int n = 0; n < count; ++n) line += tokens[random() % tokens.size()];
  return line;
}

// Random variations of the real lines, and lines of random tokens.
const std::vector<std::string>& GeneratedLines() {
  // Built once and shared by both generated-line tests.
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    // A fixed seed gives the same lines on every run, so a failing line comes back until it is
    // dealt with.
    std::mt19937 random(20091503);
    for (const std::string& line : RealLines()) {
      for (int n = 0; n < 400; ++n) out.push_back(Mutate(line, random));
    }
    for (int n = 0; n < 30000; ++n) out.push_back(RandomTokenLine(random));
    return out;
  }();
  return lines;
}

// ------------------------------------------------------------ the tests

TEST(ListingRulesEquivalence, RealLinesParseAsTheExpressionsParseThem) {
  kmxtest::CapturedLog log(true);
  for (const std::string& line : RealLines()) SameAsReference(line);
}

TEST(ListingRulesEquivalence, GeneratedLinesParseAsTheExpressionsParseThem) {
  kmxtest::CapturedLog log(true);
  int differences = 0;
  for (const std::string& line : GeneratedLines()) {
    // Each difference is already reported inside SameAsReference. Stopping at the tenth keeps a
    // broken matcher from reporting thousands of lines.
    if (!SameAsReference(line) && ++differences == 10) break;
  }
}

// The generated lines reach every outcome of both rules, so agreeing on
// them is not the agreement of two matchers that reject everything.
TEST(ListingRulesEquivalence, GeneratedLinesReachEveryOutcome) {
  // Counts outcomes of the reference rules only. Since the hand rules must agree with them, the
  // same outcomes are reached by both.
  int unixFiles = 0, unixDirs = 0, windowsFiles = 0, windowsDirs = 0,
      windowsEmptySize = 0;
  for (const std::string& line : GeneratedLines()) {
    const Parsed onUnix = ReferenceUnix(line);
    if (onUnix.accepted) ++(onUnix.directory ? unixDirs : unixFiles);
    const Parsed onWindows = ReferenceWindows(line);
    if (onWindows.accepted) {
      ++(onWindows.directory ? windowsDirs : windowsFiles);
    }
    // The empty-size match is counted by running the expression again. ReferenceWindows rejects
    // such lines in the cast, so they never show up among its accepted results.
    boost::smatch m;
    if (boost::regex_match(line, m, ReferenceWindowsRule()) &&
        m.str(2).empty()) {
      ++windowsEmptySize;
    }
  }
  // More than 100 lines for each outcome, not just one, so each case is exercised with many
  // surroundings.
  EXPECT_GT(unixFiles, 100);
  EXPECT_GT(unixDirs, 100);
  EXPECT_GT(windowsFiles, 100);
  EXPECT_GT(windowsDirs, 100);
  EXPECT_GT(windowsEmptySize, 100);
}

}  // namespace
}  // namespace norvik
