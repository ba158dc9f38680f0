/*
 * Takes in a listing reply through libcurl write callbacks and turns its lines into FtpListing
 * entries. BoundedListingWrite counts each chunk against kMaxListingSize before handing it to the
 * consume callback: CollectText gathers the whole text, and ParseListingChunk splits lines while
 * data still arrives. Each line goes through AddReplyLine to the long or MLSD reader, then to
 * AddEntry. ParseListing runs the same path over a reply already held in full.
 */
#include "transport/ftp_listing_reply.h"

#include <boost/algorithm/string/predicate.hpp>
#include <string_view>
#include <utility>

#include "common/debug_log.h"
#include "common/text_checks.h"

namespace norvik {

size_t BoundedListingWrite(char* data, size_t size, size_t count,
                           void* listing) {
  BoundedListing& bounded = *static_cast<BoundedListing*>(listing);
  const size_t bytes = size * count;
  // Written as bytes > limit - received so that no sum can overflow. received never passes
  // kMaxListingSize, so the subtraction cannot wrap. Example: received = limit - 10 and a
  // 1024-byte chunk gives 1024 > 10, so the chunk is refused unread and libcurl sees a short
  // count.
  if (bytes > kMaxListingSize - bounded.received) {
    bounded.tooLarge = true;
    return 0;
  }
  bounded.received += bytes;
  // received grows before consume runs, so a chunk the consumer then refuses still counts against
  // the limit.
  return bounded.consume(data, size, count, bounded.entries);
}

size_t CollectText(char* data, size_t size, size_t count, void* text) {
  try {
    // An exception such as std::bad_alloc becomes a count of 0, so libcurl ends the transfer and
    // nothing is thrown through its C callback.
    static_cast<std::string*>(text)->append(data, size * count);
  } catch (...) {
    return 0;
  }
  return size * count;
}

namespace {

void LogNotUnderstood(std::string_view line, FtpListing& listing) {
  if (line.size() > kMaxListingLineLength) {
    LogStep("Unable to get file info from line '" +
            std::string(line.substr(0, 256)) + "...' (longer than " +
            std::to_string(kMaxListingLineLength) + " bytes)");
  } else {
    LogStep("Unable to get file info from line '" + std::string(line) + "'");
  }
  listing.complete = false;
}

// Adds a parsed entry unless it is "." or ".." or holds a path.
void AddEntry(FtpFileInfo info, FtpListing& listing) {
  // Compared as views: std::string's comparison with a C string is a call.
  const std::string_view name(info.name);
  if (name.empty() || name == "." || name == "..") return;
  if (info.name.find('/') != std::string::npos) {
    // A name with a path in it is no entry of this directory.
    LogStep("Skipped listing entry '" + LoggableText(info.name) +
            "' that is not a plain file name");
    return;
  }
  listing.entries.push_back(std::move(info));
}

}  // namespace

void AddListingLine(std::string_view line, FtpListing& listing) {
  FtpFileInfo info;
  // The first-byte test spares most lines the case-insensitive compare. A "total N" header is no
  // entry and is dropped without marking the listing incomplete.
  if (!line.empty() && (line[0] == 't' || line[0] == 'T') &&
      boost::istarts_with(line, "total ")) {
    return;
  }
  if (!InitFromListingLine(line, info)) {
    LogNotUnderstood(line, listing);
    return;
  }
  // Any leading '.' counts, so a listed "." or ".." sets showsHidden here before AddEntry drops
  // it.
  if (!info.name.empty() && info.name[0] == '.') listing.showsHidden = true;
  AddEntry(std::move(info), listing);
}

void AddMlsdLine(std::string_view line, FtpListing& listing) {
  FtpFileInfo info;
  switch (InitFromMlsdLine(line, info)) {
    case MlsdLine::kSkipped:
      return;
    case MlsdLine::kNotUnderstood:
      LogNotUnderstood(line, listing);
      return;
    case MlsdLine::kEntry:
      break;
  }
  // The directory's own entries (cdir, pdir) say nothing about dot files:
  // only a listed dot file does.
  if (info.name.size() > 1 && info.name[0] == '.' && info.name != "..") {
    listing.showsHidden = true;
  }
  AddEntry(std::move(info), listing);
}

size_t ParseListingChunk(char* data, size_t size, size_t count, void* lines) {
  try {
    static_cast<ListingLines*>(lines)->Feed(
        std::string_view(data, size * count));
  } catch (...) {
    return 0;
  }
  return size * count;
}

void AddReplyLine(ListingForm form, std::string_view line,
                  FtpListing& listing) {
  if (form == ListingForm::kMlsd) {
    AddMlsdLine(line, listing);
  } else {
    AddListingLine(line, listing);
  }
}

void ParseListing(const std::string& text, FtpListing& listing,
                  ListingForm form) {
  ListingLines lines([&listing, form](std::string_view line) {
    AddReplyLine(form, line, listing);
  });
  lines.Feed(text);
  lines.Finish();
}

}  // namespace norvik
