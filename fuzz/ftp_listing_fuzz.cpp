// FTP listings as a server sends them: the input is the listing text, fed to
// SplitFileInfo in chunks whose sizes are drawn from the input itself. The
// entries must not depend on where the chunks were cut, nor the lines that
// ListingLines hands over, and the line parsers must not throw: both run
// inside a libcurl callback.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "transport/ftp_listing.h"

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

// The lines ListingLines hands over, fed whole or in the same chunks.
std::vector<std::string> linesOf(const std::string& text, bool chunked) {
  std::vector<std::string> lines;
  norvik::ListingLines splitter(
      [&lines](std::string_view line) { lines.emplace_back(line); });
  SplitSizes sizes(text);
  for (size_t pos = 0; pos < text.size();) {
    const size_t n = chunked ? sizes.next() : text.size();
    splitter.Feed(std::string_view(text).substr(pos, n));
    pos += n;
  }
  splitter.Finish();
  return lines;
}

bool same(const FtpFileInfo& a, const FtpFileInfo& b) {
  return a.name == b.name && a.size == b.size && a.directory == b.directory &&
         a.date.GetDateTimeStr() == b.date.GetDateTimeStr();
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
  if (linesOf(text, false) != linesOf(text, true)) {
    norvik::fuzz::Fail("chunking changed the lines of ListingLines");
  }
  return 0;
}
