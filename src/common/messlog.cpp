#include "common/messlog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace norvik {

void messlog2(int status, int, const char* format, ...) {
  const int savedErrno = errno;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  std::vector<char> buffer(4096);
  int needed = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  if (needed >= static_cast<int>(buffer.size())) {
    buffer.resize(needed + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, copy);
  }
  va_end(copy);
  std::string text = needed < 0 ? std::string() : std::string(buffer.data());
  if (savedErrno != 0) {
    text += "\nSystem error " + std::to_string(savedErrno) + ": " +
            std::strerror(savedErrno);
  }
  if (text.empty() || text.back() != '\n') text += '\n';
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  if (status != 0) std::exit(status);
}

}  // namespace norvik
