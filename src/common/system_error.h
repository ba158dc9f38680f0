// Operating-system failures: a message and an errno value.
#pragma once

#include <stdexcept>
#include <string>

namespace norvik {

class SystemError : public std::runtime_error {
 public:
  SystemError(const std::string& message, int errorNumber);
  // message + ": " + strerror(errno), or strerror alone for an empty message.
  const char* what() const noexcept override { return text_.c_str(); }
  int errorNumber() const { return errorNumber_; }

 private:
  int errorNumber_;
  std::string text_;
};

// Distinct types for EPERM, ENOENT, EINTR, ECHILD and EAGAIN.
template <int N>
class ExSystemError : public SystemError {
 public:
  explicit ExSystemError(const std::string& message)
      : SystemError(message, N) {}
};

[[noreturn]] void throwSystemError(const std::string& message, int errorNumber);

}  // namespace norvik
