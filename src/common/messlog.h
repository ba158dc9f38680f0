// Plain-text reporting of the lookup and process layers: the message goes to
// standard error and standard output; a non-zero status ends the process.
#pragma once

#include <cstdarg>
#include <string>

namespace norvik {

// The text messlog2 writes: the formatted message, then "\nSystem error N: ..."
// when errnoAtCall is not 0, then a newline unless the text ends with one.
std::string messlogText(int errnoAtCall, const char* format, va_list args);

// Writes the message (with the error of errno at the call, when there is
// one) to standard error and standard output; leaves errno as it found it.
void messlog2(int status, int flag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace norvik
