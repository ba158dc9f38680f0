/*
 * Collects the FTP reply lines that libcurl hands to a header callback and manages the lifetime of
 * a libcurl command list. It also reads the numbers in MDTM, SIZE and transfer-opening replies.
 * IsDigits and Number do the character work for every parser, and digits are always checked before
 * they are converted.
 */
#include "transport/ftp_commands.h"

#include <cctype>
#include <ctime>
#include <new>

namespace norvik {

namespace {

bool IsDigits(const std::string& text, size_t from, size_t count) {
  if (text.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The number made of text[from, from + count); the caller checked the
// digits.
long long Number(const std::string& text, size_t from, size_t count) {
  long long value = 0;
  for (size_t i = from; i < from + count; ++i)
    value = value * 10 + text[i] - '0';
  return value;
}

}  // namespace

size_t FtpReplies::Write(char* data, size_t size, size_t count, void* replies) {
  try {
    static_cast<FtpReplies*>(replies)->Add(std::string(data, size * count));
  } catch (...) {
    // Returning a count other than size * count makes libcurl abort the transfer, so an exception
    // never crosses libcurl's C code.
    return 0;
  }
  return size * count;
}

void FtpReplies::Add(const std::string& line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  // Lines whose first three characters are not digits, or whose fourth is not a space (such as
  // "213-" openings), are skipped; "213 1234\r\n" gives code 213 and text "1234".
  if (!IsDigits(text, 0, 3) || (text.size() > 3 && text[3] != ' ')) return;
  FtpReply reply;
  reply.code = static_cast<int>(Number(text, 0, 3));
  reply.text = text.size() > 4 ? text.substr(4) : std::string();
  replies_.push_back(reply);
}

std::vector<FtpReply> FtpReplies::Last(size_t n) const {
  // With 5 replies and n 3, from is 2; with n above the count, from is 0 and all replies come
  // back.
  const size_t from = replies_.size() > n ? replies_.size() - n : 0;
  return std::vector<FtpReply>(replies_.begin() + from, replies_.end());
}

FtpCommandList::FtpCommandList(CURL* handle, CURLoption option,
                               const std::vector<std::string>& commands)
    : handle_(handle), option_(option) {
  for (const std::string& command : commands) {
    curl_slist* grown = curl_slist_append(list_, command.c_str());
    // curl_slist_append returns null and leaves the list untouched on failure, so the partial list
    // is freed here; no destructor runs for a constructor that throws.
    if (!grown) {
      curl_slist_free_all(list_);
      throw std::bad_alloc();
    }
    list_ = grown;
  }
}

FtpCommandList::~FtpCommandList() {
  if (handle_) {
    // Clears the option first so the handle keeps no pointer to the list freed next.
    curl_easy_setopt(handle_, option_, static_cast<curl_slist*>(nullptr));
  }
  curl_slist_free_all(list_);
}

long MdtmSeconds(const std::string& text) {
  if (!IsDigits(text, 0, 14)) return -1;
  if (text.size() > 14 && text[14] != '.' && text[14] != ' ') return -1;
  std::tm tm = {};
  tm.tm_year = static_cast<int>(Number(text, 0, 4)) - 1900;
  tm.tm_mon = static_cast<int>(Number(text, 4, 2)) - 1;
  tm.tm_mday = static_cast<int>(Number(text, 6, 2));
  tm.tm_hour = static_cast<int>(Number(text, 8, 2));
  tm.tm_min = static_cast<int>(Number(text, 10, 2));
  tm.tm_sec = static_cast<int>(Number(text, 12, 2));
  // A month of "13" gives tm_mon 12 and is rejected; seconds up to 60 admit a leap second.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
      tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
    return -1;
  }
  return static_cast<long>(timegm(&tm));
}

kmxrepo_int64_t SizeOfReply(const std::string& text) {
  // More digits than an int64 holds are no size a server means.
  if (text.empty() || text.size() > 18 || !IsDigits(text, 0, text.size())) {
    return -1;
  }
  return static_cast<kmxrepo_int64_t>(Number(text, 0, text.size()));
}

kmxrepo_int64_t AnnouncedSize(const std::string& text) {
  const std::string::size_type close = text.rfind(" bytes)");
  if (close == std::string::npos) return -1;
  // Searching back from close picks the "(" nearest the size, so parentheses earlier in the text,
  // such as in a file name, are skipped; "(1234 bytes)" yields 1234.
  const std::string::size_type open = text.rfind('(', close);
  if (open == std::string::npos) return -1;
  return SizeOfReply(text.substr(open + 1, close - open - 1));
}

}  // namespace norvik
