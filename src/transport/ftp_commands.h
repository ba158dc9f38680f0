// FTP commands that the connection sends by itself (QUOTE lists), the
// replies the server gives during a libcurl action, and the readings of
// the replies it asks for.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "transport/repository_transport.h"

namespace norvik {

// One complete reply: its code and the text of its last line after the code.
struct FtpReply {
  int code = 0;
  std::string text;
};

// The complete replies of one libcurl action, in the order they came, as
// libcurl hands the server's reply lines to its header callback (Write).
class FtpReplies {
 public:
  // A CURLOPT_HEADERFUNCTION; the user pointer is an FtpReplies.
  static size_t Write(char* data, size_t size, size_t count, void* replies);
  // Takes one reply line (with or without its CR LF); only the last line of
  // a reply ("ddd text") completes it.
  void Add(const std::string& line);
  // The last n replies, oldest first; fewer when fewer came.
  std::vector<FtpReply> Last(size_t n) const;
  const std::vector<FtpReply>& all() const { return replies_; }

 private:
  std::vector<FtpReply> replies_;
};

// A command list for CURLOPT_QUOTE, set on the handle and taken off it again
// (and freed) when the object goes.
class FtpCommandList {
 public:
  FtpCommandList(CURL* handle, CURLoption option,
                 const std::vector<std::string>& commands);
  ~FtpCommandList();
  FtpCommandList(const FtpCommandList&) = delete;
  FtpCommandList& operator=(const FtpCommandList&) = delete;
  curl_slist* get() const { return list_; }

 private:
  CURL* handle_;
  CURLoption option_;
  curl_slist* list_ = nullptr;
};

// A command whose failure libcurl must not take for a failure of the action
// (nor close the connection for): its reply is read from FtpReplies instead.
inline std::string Tolerated(const std::string& command) {
  return "*" + command;
}

// True for a positive completion (2xx) or intermediate (3xx) reply.
inline bool IsPositive(int code) { return code >= 200 && code < 400; }

// The seconds since the epoch of an MDTM reply text "YYYYMMDDhhmmss" (UTC,
// a fraction of a second may follow); -1 when the text is not such a time.
long MdtmSeconds(const std::string& text);
// The number of a SIZE reply text; -1 when it is not a plain number.
kmxrepo_int64_t SizeOfReply(const std::string& text);
// The size a reply opening a transfer announces, as in "150 Opening BINARY
// mode data connection for f (1234 bytes)"; -1 when it names none.
kmxrepo_int64_t AnnouncedSize(const std::string& text);

}  // namespace norvik
