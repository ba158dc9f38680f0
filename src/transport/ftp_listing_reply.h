// The reply of a listing: taken in within a size limit, and a full listing
// parsed into its entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// Adds one line of a full listing reply to listing: "." and "..", "total"
// lines and names with a "/" left out, a line not understood logged and
// marked (complete false).
void AddListingLine(std::string_view line, FtpListing& listing);

// Adds one line of an MLSD reply to listing: the directory and its parent
// (cdir, pdir) and names with a "/" left out, a line not understood (a
// symbolic link among them, as in a long listing) logged and marked;
// showsHidden is set by a listed dot file only.
void AddMlsdLine(std::string_view line, FtpListing& listing);

// A libcurl write callback feeding a ListingLines (the user pointer), so
// that lines are parsed while the rest of the listing is still arriving.
size_t ParseListingChunk(char* data, size_t size, size_t count, void* lines);

// The form of a listing reply: a long listing (LIST) or MLSD's facts.
enum class ListingForm { kLong, kMlsd };

// Adds one line of a reply of that form: AddListingLine or AddMlsdLine.
void AddReplyLine(ListingForm form, std::string_view line, FtpListing& listing);

// Parses the lines of a whole listing reply of that form into listing, as
// AddReplyLine does line by line.
void ParseListing(const std::string& text, FtpListing& listing,
                  ListingForm form = ListingForm::kLong);

}  // namespace norvik
