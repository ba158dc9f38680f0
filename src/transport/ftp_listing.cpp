#include "transport/ftp_listing.h"

#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>
#include <exception>
#include <stdexcept>

#include "common/debug_log.h"

namespace norvik {

namespace {

// Both rules are compiled once per process.
const boost::regex& UnixRule() {
  static const boost::regex rule(
      "(d|-).*?[\\d+].*?\\s+(\\d+)\\s+((jan|feb|mar|apr|may|jun|jul|aug|sep|"
      "oct|nov|dec)\\s+\\d+\\s+(\\d+:\\d+|\\d{4}))\\s+(.*)",
      boost::regex::perl | boost::regex::icase);
  return rule;
}

const boost::regex& WindowsRule() {
  static const boost::regex rule(
      "(.+?)[[:space:]]{3,}[[:space:]]+(([[:digit:]]|\\,|\\.)*|<\\S*)"
      "[[:space:]]+(.*?)",
      boost::regex::perl);
  return rule;
}

// Whole-line match. A line longer than any real one is not tried, and one
// on which the matcher gives up (Boost.Regex throws std::runtime_error when
// a match grows too complex) does not match.
bool MatchLine(const std::string& line, const boost::regex& rule,
               boost::smatch& m) {
  if (line.size() > kMaxListingLineLength) return false;
  try {
    return boost::regex_match(line, m, rule);
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Parses one complete line; false when neither rule accepts it.
bool ParseLine(const std::string& line, FtpFileInfo& info) {
  return InitFromUnixLs(line, info) || InitFromWinDir(line, info);
}

void AddLine(const std::string& line, std::vector<FtpFileInfo>& entries) {
  FtpFileInfo info;
  if (!ParseLine(line, info)) {
    LogStep("Unable to get file info from line '" + line + "'");
    return;
  }
  if (!info.directory) entries.push_back(info);
}

}  // namespace

bool InitFromUnixLs(const std::string& line, FtpFileInfo& info) {
  boost::smatch m;
  if (!MatchLine(line, UnixRule(), m)) return false;
  FtpFileInfo parsed;
  try {
    parsed.size = boost::lexical_cast<kmxrepo_int64_t>(m.str(2));
  } catch (const boost::bad_lexical_cast&) {
    return false;
  }
  parsed.directory = m.str(1) == "d";
  parsed.date.SetDateTimeStr(m.str(3));
  parsed.name = m.str(6);
  info = parsed;
  return true;
}

bool InitFromWinDir(const std::string& line, FtpFileInfo& info) {
  boost::smatch m;
  if (!MatchLine(line, WindowsRule(), m)) return false;
  FtpFileInfo parsed;
  const std::string sizeField = m.str(2);
  if (!sizeField.empty() && sizeField[0] == '<') {
    parsed.directory = true;
    parsed.size = 0;
  } else {
    std::string digits;
    for (char c : sizeField) {
      if (c >= '0' && c <= '9') digits += c;
    }
    try {
      parsed.size = boost::lexical_cast<kmxrepo_int64_t>(digits);
    } catch (const boost::bad_lexical_cast& e) {
      LogVerboseMsg(e.what());
      return false;
    }
  }
  parsed.date.SetDateTimeStr(m.str(1));
  parsed.name = m.str(4);
  info = parsed;
  return true;
}

void SplitFileInfo(const std::string& text, std::vector<FtpFileInfo>& entries) {
  try {
    std::string work;
    if (!entries.empty() &&
        entries.back().size == FtpFileInfo::kIncompleteLine) {
      work = entries.back().name;
      entries.pop_back();
    }
    work += text;
    std::string::size_type pos = 0;
    for (;;) {
      const std::string::size_type eol = work.find_first_of("\r\n", pos);
      if (eol == std::string::npos) {
        FtpFileInfo rest;
        rest.name = work.substr(pos);
        rest.size = FtpFileInfo::kIncompleteLine;
        entries.push_back(rest);
        return;
      }
      AddLine(work.substr(pos, eol - pos), entries);
      pos = work.find_first_not_of("\r\n", eol);
      if (pos == std::string::npos) return;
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
  const std::string line = entries.back().name;
  entries.pop_back();
  if (!line.empty()) AddLine(line, entries);
}

}  // namespace norvik
