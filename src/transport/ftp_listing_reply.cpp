#include "transport/ftp_listing_reply.h"

#include <boost/algorithm/string/predicate.hpp>

#include "common/debug_log.h"
#include "common/text_checks.h"

namespace norvik {

size_t BoundedListingWrite(char* data, size_t size, size_t count,
                           void* listing) {
  BoundedListing& bounded = *static_cast<BoundedListing*>(listing);
  const size_t bytes = size * count;
  if (bytes > kMaxListingSize - bounded.received) {
    bounded.tooLarge = true;
    return 0;
  }
  bounded.received += bytes;
  return bounded.consume(data, size, count, bounded.entries);
}

size_t CollectText(char* data, size_t size, size_t count, void* text) {
  try {
    static_cast<std::string*>(text)->append(data, size * count);
  } catch (...) {
    return 0;
  }
  return size * count;
}

void ParseListing(const std::string& text, FtpListing& listing) {
  std::string::size_type pos = text.find_first_not_of("\r\n");
  while (pos != std::string::npos) {
    const std::string::size_type eol = text.find_first_of("\r\n", pos);
    const std::string line = text.substr(
        pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? eol : text.find_first_not_of("\r\n", eol);
    FtpFileInfo info;
    if (boost::istarts_with(line, "total ")) continue;
    if (!InitFromUnixLs(line, info) && !InitFromWinDir(line, info)) {
      if (line.size() > kMaxListingLineLength) {
        LogStep("Unable to get file info from line '" + line.substr(0, 256) +
                "...' (longer than " + std::to_string(kMaxListingLineLength) +
                " bytes)");
      } else {
        LogStep("Unable to get file info from line '" + line + "'");
      }
      listing.complete = false;
      continue;
    }
    if (!info.name.empty() && info.name[0] == '.') listing.showsHidden = true;
    if (info.name.empty() || info.name == "." || info.name == "..") continue;
    if (info.name.find('/') != std::string::npos) {
      // A name with a path in it is no entry of this directory.
      LogStep("Skipped listing entry '" + LoggableText(info.name) +
              "' that is not a plain file name");
      continue;
    }
    listing.entries.push_back(info);
  }
}

}  // namespace norvik
