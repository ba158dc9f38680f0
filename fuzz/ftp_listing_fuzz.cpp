// FTP listings as a server sends them: the input is the listing text, fed to
// SplitFileInfo in chunks whose sizes are drawn from the input itself. The
// entries must not depend on where the chunks were cut, nor the lines that
// ListingLines hands over, and the line parsers must not throw: both run
// inside a libcurl callback. The same text is read as an MLSD reply too:
// its listing must not depend on the chunks either, and an MLSD entry's name
// must be everything after the first space of its line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "transport/ftp_listing.h"
#include "transport/ftp_listing_reply.h"

namespace {

using norvik::FtpFileInfo;

// A small generator seeded from the input, so a crash replays exactly.
class SplitSizes {
 public:
  explicit SplitSizes(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    state_ = h | 1;
  }
  // Mostly short chunks, sometimes long ones.
  size_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return (state_ % 8 == 0) ? 1 + state_ % 512 : 1 + state_ % 7;
  }

 private:
  uint64_t state_;
};

std::vector<FtpFileInfo> parseWhole(const std::string& text) {
  std::vector<FtpFileInfo> entries;
  norvik::SplitFileInfo(text, entries);
  norvik::FinishFileInfo(entries);
  return entries;
}

std::vector<FtpFileInfo> parseChunked(const std::string& text) {
  std::vector<FtpFileInfo> entries;
  SplitSizes sizes(text);
  for (size_t pos = 0; pos < text.size();) {
    const size_t n = sizes.next();
    norvik::SplitFileInfo(text.substr(pos, n), entries);
    pos += n;
  }
  norvik::FinishFileInfo(entries);
  return entries;
}

// Feeds the text to a ListingLines handing its lines to handler, whole or
// in the same chunks.
void feedLines(const std::string& text, bool chunked,
               norvik::ListingLines::Handler handler) {
  norvik::ListingLines splitter(std::move(handler));
  SplitSizes sizes(text);
  for (size_t pos = 0; pos < text.size();) {
    const size_t n = chunked ? sizes.next() : text.size();
    splitter.Feed(std::string_view(text).substr(pos, n));
    pos += n;
  }
  splitter.Finish();
}

// The lines ListingLines hands over, fed whole or in the same chunks.
std::vector<std::string> linesOf(const std::string& text, bool chunked) {
  std::vector<std::string> lines;
  feedLines(text, chunked,
            [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

bool same(const FtpFileInfo& a, const FtpFileInfo& b) {
  return a.name == b.name && a.size == b.size && a.directory == b.directory &&
         a.date.GetDateTimeStr() == b.date.GetDateTimeStr();
}

// An MLSD line is an entry named by all that follows its first space, a
// file with a size or a directory, or it leaves the entry as it was.
void checkMlsdLine(const std::string& line) {
  FtpFileInfo info;
  info.name = "unchanged";
  const norvik::MlsdLine kind = norvik::InitFromMlsdLine(line, info);
  if (kind != norvik::MlsdLine::kEntry) {
    if (info.name != "unchanged" || info.size != 0 || info.directory) {
      norvik::fuzz::Fail("a refused MLSD line changed the entry");
    }
    return;
  }
  const size_t space = line.find(' ');
  if (space == std::string::npos || info.name != line.substr(space + 1) ||
      info.name.empty()) {
    norvik::fuzz::Fail("an MLSD entry's name is not the end of its line");
  }
  if (info.size < 0 || (info.directory && info.size != 0)) {
    norvik::fuzz::Fail("an MLSD entry has a negative or a directory's size");
  }
}

// The listing of the text read as an MLSD reply, fed whole or in chunks.
norvik::FtpListing mlsdListing(const std::string& text, bool chunked) {
  norvik::FtpListing listing;
  feedLines(text, chunked, [&listing](std::string_view line) {
    norvik::AddMlsdLine(line, listing);
  });
  return listing;
}

void checkMlsdReply(const std::string& text) {
  const norvik::FtpListing whole = mlsdListing(text, false);
  const norvik::FtpListing chunked = mlsdListing(text, true);
  bool equal = whole.entries.size() == chunked.entries.size() &&
               whole.complete == chunked.complete &&
               whole.showsHidden == chunked.showsHidden;
  for (size_t i = 0; equal && i < whole.entries.size(); ++i) {
    equal = same(whole.entries[i], chunked.entries[i]);
  }
  if (!equal) norvik::fuzz::Fail("chunking changed the MLSD listing");
  for (const FtpFileInfo& e : whole.entries) {
    if (e.name == "." || e.name == ".." ||
        e.name.find('/') != std::string::npos) {
      norvik::fuzz::Fail("an MLSD listing holds '" + e.name + "'");
    }
  }
}

// The line parsers have no failure besides their result.
void parseLinesDirectly(const std::string& text) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    FtpFileInfo info;
    norvik::InitFromUnixLs(line, info);
    norvik::InitFromWinDir(line, info);
    checkMlsdLine(line);
    pos = eol + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvik::fuzz::InstallDiscardingLog();
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::vector<FtpFileInfo> whole = parseWhole(text);
  const std::vector<FtpFileInfo> chunked = parseChunked(text);
  if (whole.size() != chunked.size()) {
    norvik::fuzz::Fail("chunking changed the number of entries");
  }
  for (size_t i = 0; i < whole.size(); ++i) {
    if (!same(whole[i], chunked[i])) {
      norvik::fuzz::Fail("chunking changed entry '" + whole[i].name + "'");
    }
    if (whole[i].directory || whole[i].size < 0) {
      norvik::fuzz::Fail("a directory or an unfinished line was listed");
    }
  }
  parseLinesDirectly(text);
  checkMlsdReply(text);
  if (linesOf(text, false) != linesOf(text, true)) {
    norvik::fuzz::Fail("chunking changed the lines of ListingLines");
  }
  return 0;
}
