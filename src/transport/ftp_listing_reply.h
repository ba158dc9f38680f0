// The reply of a listing: taken in within a size limit, and a full listing
// parsed into its entries.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "transport/ftp_listing.h"

namespace norvik {

// A full listing of one directory.
struct FtpListing {
  std::vector<FtpFileInfo> entries;  // files and directories; no "." or ".."
  bool complete = true;              // every line of the listing was understood
  bool showsHidden = false;  // the server showed "." entries or dot files
};

// The largest listing reply accepted: a real directory's listing is far
// smaller, and a server that sends more (or never stops) ends the listing
// with tFtpConnection::ListingTooLarge instead of filling the memory.
constexpr size_t kMaxListingSize = size_t{64} << 20;

// One listing reply passed on to a listing callback while it stays within
// kMaxListingSize; past that, the transfer ends with a write error and
// tooLarge is set.
struct BoundedListing {
  size_t (*consume)(char*, size_t, size_t, void*);
  void* entries;
  size_t received = 0;
  bool tooLarge = false;
};

// A libcurl write callback; the user pointer is a BoundedListing.
size_t BoundedListingWrite(char* data, size_t size, size_t count,
                           void* listing);

// A libcurl write callback appending to a std::string (the user pointer).
size_t CollectText(char* data, size_t size, size_t count, void* text);

// Parses the lines of a full listing reply into listing: "." and "..",
// "total" lines and names with a "/" left out, lines not understood
// logged and marked (complete false).
void ParseListing(const std::string& text, FtpListing& listing);

}  // namespace norvik
