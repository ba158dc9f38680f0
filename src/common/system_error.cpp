/*
 * Builds SystemError's what() text from the message and strerror, and throws an ExSystemError of
 * its own type for EPERM, ENOENT, EINTR, ECHILD and EAGAIN, so callers can catch these codes by
 * type. Any other code throws the plain SystemError.
 */
#include "common/system_error.h"

#include <cerrno>
#include <cstring>

namespace norvik {

SystemError::SystemError(const std::string& message, int errorNumber)
    : std::runtime_error(message), errorNumber_(errorNumber) {
  text_ = message.empty() ? std::string(std::strerror(errorNumber))
                          : message + ": " + std::strerror(errorNumber);
}

void throwSystemError(const std::string& message, int errorNumber) {
  switch (errorNumber) {
    case EPERM:
      throw ExSystemError<EPERM>(message);
    case ENOENT:
      throw ExSystemError<ENOENT>(message);
    case EINTR:
      throw ExSystemError<EINTR>(message);
    case ECHILD:
      throw ExSystemError<ECHILD>(message);
    case EAGAIN:
      throw ExSystemError<EAGAIN>(message);
    default:
      throw SystemError(message, errorNumber);
  }
}

}  // namespace norvik
