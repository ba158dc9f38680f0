// Parsing of full FTP directory listings, delivered in chunks of any size:
// LIST replies (Unix long listings and Windows DIR listings) and MLSD
// replies.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transport/creation_date.h"
#include "transport/repository_transport.h"

namespace norvik {

// One entry of a full FTP listing.
struct FtpFileInfo {
  CreationDateMixin date;  // the server's date text (time value 0)
  std::string name;
  // Size in bytes; kIncompleteLine marks an unfinished line carried over to
  // the next chunk, whose raw text is then held in name.
  kmxrepo_int64_t size = 0;
  bool directory = false;

  static constexpr kmxrepo_int64_t kIncompleteLine = -1;
};

// The longest listing line the rules are applied to. A real line is a
// name of at most 255 characters (up to 1020 bytes in UTF-8) and a few short
// columns; a longer line is taken as unparseable without being matched, and
// an unfinished line is not kept beyond this length while it is received.
constexpr size_t kMaxListingLineLength = 4096;

// Position of the first CR or LF of text at or after pos, or npos.
size_t FindLineEnd(std::string_view text, size_t pos);
// Position of the first character of text at or after pos that is no CR or
// LF, or npos.
size_t SkipLineEnds(std::string_view text, size_t pos);

// Cuts listing text that arrives in chunks of any size into its lines, so
// that they can be parsed while the rest of the listing is still on its way.
// Every line ended by CR or LF goes to the handler as soon as its end
// arrives; empty lines are left out. The unterminated end of a chunk waits
// for the next chunk, and Finish hands it over when no chunk follows. A line
// longer than kMaxListingLineLength is handed over cut to its first
// kMaxListingLineLength + 1 bytes: no rule accepts it either way.
class ListingLines {
 public:
  using Handler = std::function<void(std::string_view line)>;
  explicit ListingLines(Handler handler) : handler_(std::move(handler)) {}
  void Feed(std::string_view chunk);
  void Finish();

 private:
  Handler handler_;
  std::string unfinished_;
};

// Applies the Unix rule and, when it fails, the Windows rule to the line (see
// InitFromUnixLs and InitFromWinDir).
bool InitFromListingLine(std::string_view line, FtpFileInfo& info);

// Applies the Unix long-listing rule ("-rw-r--r-- 1 o g 123 Mar 15 10:20
// name") to the whole line. On success fills info and returns true;
// otherwise returns false and leaves info unchanged. Symbolic links (type
// character other than "d" or "-") and lines longer than
// kMaxListingLineLength do not match. Runs in time linear in the line's
// length. Never throws.
bool InitFromUnixLs(const std::string& line, FtpFileInfo& info);

// Applies the Windows DIR rule ("03-15-09  10:20AM  <DIR>  name" or with a
// size, thousands separators allowed) in the same way.
bool InitFromWinDir(const std::string& line, FtpFileInfo& info);

// What an MLSD line (RFC 3659: "fact=value;fact=value; name") held.
enum class MlsdLine {
  kEntry,          // a file with its size or a directory: info filled
  kSkipped,        // the directory itself or its parent (cdir, pdir)
  kNotUnderstood,  // no facts, no type, a file without size, a symbolic
                   // link or another type, a bad fact
};

// Parses one MLSD line: the facts run to the first space and the name is
// everything after it. Fact names are matched in any letter case; modify
// (YYYYMMDDHHMMSS[.fff], UTC), when it is a valid time, is kept as the
// entry's date text (time value 0) as a long listing's date is; unknown
// facts are ignored. info is changed only for kEntry. Never throws.
MlsdLine InitFromMlsdLine(std::string_view line, FtpFileInfo& info);

// Consumes one chunk of listing text: completes the unfinished line carried
// in the last element of entries, appends one entry per parsed file line
// (directories and unparseable lines are left out, the latter logged) and
// carries an unterminated last piece over as an incomplete element.
// Never throws: it runs inside a libcurl callback.
void SplitFileInfo(const std::string& text, std::vector<FtpFileInfo>& entries);

// Ends a listing: an incomplete element left by the last chunk (a server
// that did not terminate its last line) is parsed as a line of its own.
void FinishFileInfo(std::vector<FtpFileInfo>& entries);

}  // namespace norvik
