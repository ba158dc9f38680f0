// Plain-text reporting of the lookup and process layers: the message goes to
// standard error and standard output; a non-zero status ends the process.
#pragma once

namespace norvik {

void messlog2(int status, int flag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace norvik
