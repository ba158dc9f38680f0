#include "transport/ftp_listing.h"

#include <boost/lexical_cast.hpp>
#include <charconv>
#include <exception>
#include <string_view>
#include <system_error>

#include "common/byte_scan.h"
#include "common/debug_log.h"

namespace norvik {

namespace {

// Character classes of the listing rules: the blanks and digits of the "C"
// locale, nothing beyond ASCII.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

size_t SkipDigits(std::string_view s, size_t i) {
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

size_t SkipNonBlanks(std::string_view s, size_t i) {
  while (i < s.size() && !IsBlank(s[i])) ++i;
  return i;
}

// The value of a non-empty run of decimal digits with nothing else in it;
// false for any other text and for a value beyond kmxrepo_int64_t. Leading
// zeros are allowed, as boost::lexical_cast allows them, at a small part of
// its cost: it is asked for every file of a listing.
bool ReadSize(std::string_view digits, kmxrepo_int64_t& value) {
  if (digits.empty() || !IsDigit(digits[0])) return false;
  const char* end = digits.data() + digits.size();
  const std::from_chars_result read =
      std::from_chars(digits.data(), end, value);
  return read.ec == std::errc() && read.ptr == end;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Three letters at i naming a month in English, in any letter case.
bool IsMonthAt(std::string_view s, size_t i) {
  static const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
  if (i + 3 > s.size()) return false;
  const char a = Lower(s[i]), b = Lower(s[i + 1]), c = Lower(s[i + 2]);
  for (size_t m = 0; m < 36; m += 3) {
    if (kMonths[m] == a && kMonths[m + 1] == b && kMonths[m + 2] == c) {
      return true;
    }
  }
  return false;
}

// Where the fields of an accepted line lie: [begin, end) of the size and
// date texts, and the start of the name, which runs to the end of the line.
struct Fields {
  size_t sizeBegin = 0, sizeEnd = 0;
  size_t dateBegin = 0, dateEnd = 0;
  size_t nameBegin = 0;
};

// The date and name of a Unix line from the month name at i: month, blanks,
// day, blanks, "hh:mm" or a four-digit year, blanks, name.
bool MatchUnixDateAndName(std::string_view s, size_t i, Fields& f) {
  if (!IsMonthAt(s, i)) return false;
  size_t j = SkipBlanks(s, i + 3);
  if (j == i + 3) return false;
  size_t k = SkipDigits(s, j);  // day
  if (k == j) return false;
  j = SkipBlanks(s, k);
  if (j == k) return false;
  k = SkipDigits(s, j);  // hours or year
  if (k == j) return false;
  if (k < s.size() && s[k] == ':') {
    const size_t minutes = k + 1;
    k = SkipDigits(s, minutes);
    if (k == minutes) return false;
  } else if (k - j != 4) {
    return false;
  }
  const size_t name = SkipBlanks(s, k);
  if (name == k) return false;
  f.dateBegin = i;
  f.dateEnd = k;
  f.nameBegin = name;
  return true;
}

// The Unix rule: a type character "d" or "-" (either letter case for "d"),
// later a digit or "+", later a blank run, the size, a blank run and the
// date. The size is the first number after that digit that is followed by
// a valid date and name. Each blank run is tried once and each try reads
// only the few fields after it, so the time is linear in the line.
bool MatchUnix(std::string_view s, Fields& f) {
  if (s.empty() || (Lower(s[0]) != 'd' && s[0] != '-')) return false;
  size_t i = 1;
  while (i < s.size() && !IsDigit(s[i]) && s[i] != '+') ++i;
  if (i == s.size()) return false;
  for (++i; i < s.size();) {
    if (!IsBlank(s[i])) {
      ++i;
      continue;
    }
    const size_t size = SkipBlanks(s, i);
    const size_t sizeEnd = SkipDigits(s, size);
    if (sizeEnd > size) {
      const size_t month = SkipBlanks(s, sizeEnd);
      if (month > sizeEnd && MatchUnixDateAndName(s, month, f)) {
        f.sizeBegin = size;
        f.sizeEnd = sizeEnd;
        return true;
      }
    }
    i = size;
  }
  return false;
}

// The size field of a Windows line at i, followed by blanks and the name:
// digits with "," and "." separators, or "<" and a marker such as "<DIR>".
bool MatchWindowsSizeAndName(std::string_view s, size_t i, Fields& f) {
  size_t end = i;
  if (i < s.size() && s[i] == '<') {
    end = SkipNonBlanks(s, i + 1);
  } else {
    while (end < s.size() &&
           (IsDigit(s[end]) || s[end] == ',' || s[end] == '.')) {
      ++end;
    }
    if (end == i) return false;
  }
  if (end == s.size() || !IsBlank(s[end])) return false;
  f.sizeBegin = i;
  f.sizeEnd = end;
  f.nameBegin = SkipBlanks(s, end);
  return true;
}

// The Windows rule: the date is the shortest text (at least one character)
// followed by a run of four or more blanks; then the size field, blanks and
// the name. When a run of five or more blanks is not followed by a size
// field, the rule still accepts the line with an empty size field (its last
// blank is taken as the separator before the name), which the size
// conversion then refuses; a run of exactly four blanks is passed over.
bool MatchWindows(std::string_view s, Fields& f) {
  for (size_t i = 1; i < s.size();) {
    if (!IsBlank(s[i])) {
      ++i;
      continue;
    }
    const size_t end = SkipBlanks(s, i);
    const size_t run = end - i;
    if (run >= 4) {
      f.dateBegin = 0;
      f.dateEnd = i;
      if (MatchWindowsSizeAndName(s, end, f)) return true;
      if (run >= 5) {
        f.sizeBegin = f.sizeEnd = end - 1;
        f.nameBegin = end;
        return true;
      }
    }
    i = end;
  }
  return false;
}

std::string Field(std::string_view s, size_t begin, size_t end) {
  return std::string(s.substr(begin, end - begin));
}

bool ParseUnix(std::string_view line, FtpFileInfo& info) {
  Fields f;
  if (line.size() > kMaxListingLineLength || !MatchUnix(line, f)) {
    return false;
  }
  FtpFileInfo parsed;
  if (!ReadSize(line.substr(f.sizeBegin, f.sizeEnd - f.sizeBegin),
                parsed.size)) {
    return false;
  }
  parsed.directory = line[0] == 'd';
  parsed.date.SetDateTimeStr(Field(line, f.dateBegin, f.dateEnd));
  parsed.name = std::string(line.substr(f.nameBegin));
  info = std::move(parsed);
  return true;
}

bool ParseWindows(std::string_view line, FtpFileInfo& info) {
  Fields f;
  if (line.size() > kMaxListingLineLength || !MatchWindows(line, f)) {
    return false;
  }
  FtpFileInfo parsed;
  if (f.sizeEnd > f.sizeBegin && line[f.sizeBegin] == '<') {
    parsed.directory = true;
    parsed.size = 0;
  } else {
    std::string digits;
    for (size_t i = f.sizeBegin; i < f.sizeEnd; ++i) {
      if (IsDigit(line[i])) digits += line[i];
    }
    try {
      parsed.size = boost::lexical_cast<kmxrepo_int64_t>(digits);
    } catch (const boost::bad_lexical_cast& e) {
      LogVerboseMsg(e.what());
      return false;
    }
  }
  parsed.date.SetDateTimeStr(Field(line, f.dateBegin, f.dateEnd));
  parsed.name = std::string(line.substr(f.nameBegin));
  info = std::move(parsed);
  return true;
}

// How much of a line too long to parse goes into the log.
constexpr size_t kLoggedLineLength = 256;

void AddLine(std::string_view line, std::vector<FtpFileInfo>& entries) {
  FtpFileInfo info;
  if (InitFromListingLine(line, info)) {
    if (!info.directory) entries.push_back(std::move(info));
    return;
  }
  if (line.size() > kMaxListingLineLength) {
    LogStep("Unable to get file info from line '" +
            std::string(line.substr(0, kLoggedLineLength)) +
            "...' (longer than " + std::to_string(kMaxListingLineLength) +
            " bytes)");
  } else {
    LogStep("Unable to get file info from line '" + std::string(line) + "'");
  }
}

// Appends text to an unfinished line. Past kMaxListingLineLength the line
// can only be skipped, so the rest of it is not kept: one more byte marks it.
void AppendCapped(std::string& line, std::string_view text) {
  if (line.size() > kMaxListingLineLength) return;
  const size_t room = kMaxListingLineLength + 1 - line.size();
  line.append(text.substr(0, room));
}

void PushIncomplete(std::string line, std::vector<FtpFileInfo>& entries) {
  FtpFileInfo rest;
  rest.name = std::move(line);
  rest.size = FtpFileInfo::kIncompleteLine;
  entries.push_back(std::move(rest));
}

}  // namespace

size_t FindLineEnd(std::string_view text, size_t pos) {
  // Eight bytes at a time: find_first_of would search the set of two line
  // ends once for every byte of the listing.
  return FindCrOrLf(text, pos);
}

size_t SkipLineEnds(std::string_view text, size_t pos) {
  for (size_t i = pos; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') return i;
  }
  return std::string_view::npos;
}

void ListingLines::Feed(std::string_view chunk) {
  size_t pos = 0;
  if (!unfinished_.empty()) {
    const size_t eol = FindLineEnd(chunk, 0);
    AppendCapped(unfinished_, chunk.substr(0, eol));
    if (eol == std::string_view::npos) return;
    const std::string line = std::move(unfinished_);
    unfinished_.clear();
    handler_(line);
    pos = eol;
  }
  for (;;) {
    pos = SkipLineEnds(chunk, pos);
    if (pos == std::string_view::npos) return;
    const size_t eol = FindLineEnd(chunk, pos);
    if (eol == std::string_view::npos) {
      AppendCapped(unfinished_, chunk.substr(pos));
      return;
    }
    handler_(chunk.substr(pos, eol - pos));
    pos = eol;
  }
}

void ListingLines::Finish() {
  if (unfinished_.empty()) return;
  const std::string line = std::move(unfinished_);
  unfinished_.clear();
  handler_(line);
}

bool InitFromListingLine(std::string_view line, FtpFileInfo& info) {
  return ParseUnix(line, info) || ParseWindows(line, info);
}

bool InitFromUnixLs(const std::string& line, FtpFileInfo& info) {
  return ParseUnix(line, info);
}

bool InitFromWinDir(const std::string& line, FtpFileInfo& info) {
  return ParseWindows(line, info);
}

namespace {

bool EqualsLower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && SkipDigits(s, 0) == s.size();
}

// modify=YYYYMMDDHHMMSS with an optional fraction ".fff", fields in range.
bool IsMlsdTime(std::string_view value) {
  const std::string_view whole = value.substr(0, value.find('.'));
  if (whole.size() != 14 || !AllDigits(whole)) return false;
  if (whole.size() < value.size() && !AllDigits(value.substr(15))) {
    return false;
  }
  auto number = [whole](size_t at) {
    return (whole[at] - '0') * 10 + (whole[at + 1] - '0');
  };
  const int month = number(4), day = number(6);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
         number(8) <= 23 && number(10) <= 59 && number(12) <= 60;
}

// The facts of an MLSD line that matter here.
struct MlsdFacts {
  std::string_view type;
  std::string_view size;
  std::string_view modify;
};

bool SplitMlsdFacts(std::string_view facts, MlsdFacts& out) {
  size_t pos = 0;
  while (pos < facts.size()) {
    size_t end = facts.find(';', pos);
    if (end == std::string_view::npos) end = facts.size();
    const std::string_view fact = facts.substr(pos, end - pos);
    pos = end + 1;
    if (fact.empty()) continue;
    const size_t eq = fact.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    const std::string_view name = fact.substr(0, eq);
    const std::string_view value = fact.substr(eq + 1);
    if (EqualsLower(name, "type")) {
      out.type = value;
    } else if (EqualsLower(name, "size")) {
      out.size = value;
    } else if (EqualsLower(name, "modify")) {
      out.modify = value;
    }
  }
  return true;
}

}  // namespace

MlsdLine InitFromMlsdLine(std::string_view line, FtpFileInfo& info) {
  if (line.size() > kMaxListingLineLength) return MlsdLine::kNotUnderstood;
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || space + 1 == line.size()) {
    return MlsdLine::kNotUnderstood;
  }
  MlsdFacts facts;
  if (!SplitMlsdFacts(line.substr(0, space), facts)) {
    return MlsdLine::kNotUnderstood;
  }
  if (EqualsLower(facts.type, "cdir") || EqualsLower(facts.type, "pdir")) {
    return MlsdLine::kSkipped;
  }
  FtpFileInfo parsed;
  if (EqualsLower(facts.type, "dir")) {
    parsed.directory = true;
  } else if (EqualsLower(facts.type, "file")) {
    // At most 18 digits: every such number fits.
    if (facts.size.size() > 18 || !ReadSize(facts.size, parsed.size)) {
      return MlsdLine::kNotUnderstood;
    }
  } else {
    // Symbolic links (OS.unix=slink:..., OS.unix=symlink) and every other
    // type are left out as in a long listing.
    return MlsdLine::kNotUnderstood;
  }
  if (!facts.modify.empty()) {
    if (!IsMlsdTime(facts.modify)) return MlsdLine::kNotUnderstood;
    // As for a long listing, the date is the server's text.
    parsed.date.SetDateTimeStr(std::string(facts.modify));
  }
  parsed.name = std::string(line.substr(space + 1));
  info = std::move(parsed);
  return MlsdLine::kEntry;
}

void SplitFileInfo(const std::string& text, std::vector<FtpFileInfo>& entries) {
  try {
    const std::string_view chunk(text);
    size_t pos = 0;
    if (!entries.empty() &&
        entries.back().size == FtpFileInfo::kIncompleteLine) {
      std::string line = std::move(entries.back().name);
      entries.pop_back();
      const size_t eol = FindLineEnd(chunk, 0);
      AppendCapped(line, chunk.substr(0, eol));
      if (eol == std::string_view::npos) {
        PushIncomplete(std::move(line), entries);
        return;
      }
      AddLine(line, entries);
      pos = SkipLineEnds(chunk, eol);
      if (pos == std::string_view::npos) return;
    }
    for (;;) {
      const size_t eol = FindLineEnd(chunk, pos);
      if (eol == std::string_view::npos) {
        std::string rest;
        AppendCapped(rest, chunk.substr(pos));
        PushIncomplete(std::move(rest), entries);
        return;
      }
      AddLine(chunk.substr(pos, eol - pos), entries);
      pos = SkipLineEnds(chunk, eol);
      if (pos == std::string_view::npos) return;
    }
  } catch (const std::exception& e) {
    // Nothing may pass through libcurl; a lost chunk is only logged.
    LogError("Error: unable to parse listing: " + std::string(e.what()));
  }
}

void FinishFileInfo(std::vector<FtpFileInfo>& entries) {
  if (entries.empty() || entries.back().size != FtpFileInfo::kIncompleteLine) {
    return;
  }
  const std::string line = std::move(entries.back().name);
  entries.pop_back();
  if (!line.empty()) AddLine(line, entries);
}

}  // namespace norvik
