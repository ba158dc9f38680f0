/*
 * Formats a printf-style message into one text, adding the text of the errno taken at the call.
 * messlog2 writes that text to standard error and standard output, exits on a non-zero status, and
 * otherwise restores errno.
 */
#include "common/messlog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace norvik {

std::string messlogText(int errnoAtCall, const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf uses up args, so the copy is kept for a second pass. A 10000-character
  // message needs 10001 bytes, more than 4096, and is formatted again into a buffer of that size.
  va_copy(copy, args);
  std::vector<char> buffer(4096);
  int needed = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  if (needed >= static_cast<int>(buffer.size())) {
    buffer.resize(needed + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, copy);
  }
  va_end(copy);
  // A formatting error (negative length) leaves the message empty, but the error suffix and
  // newline are still added.
  std::string text = needed < 0 ? std::string() : std::string(buffer.data());
  if (errnoAtCall != 0) {
    text += "\nSystem error " + std::to_string(errnoAtCall) + ": " +
            std::strerror(errnoAtCall);
  }
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

void messlog2(int status, int, const char* format, ...) {
  // errno is read before anything else, because formatting and writing may change it.
  const int savedErrno = errno;
  va_list args;
  va_start(args, format);
  const std::string text = messlogText(savedErrno, format, args);
  va_end(args);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  if (status != 0) std::exit(status);
  // The next report of the same failure sees the same error.
  errno = savedErrno;
}

}  // namespace norvik
