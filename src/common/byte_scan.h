// Scans of text for bytes of a kind, eight bytes at a time: they run over
// every byte of a listing or of every name in one, where a test per byte
// would cost several instructions a byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace norvik {

// Position of the first CR or LF of text at or after pos; npos when there is
// none (or pos lies beyond the text).
size_t FindCrOrLf(std::string_view text, size_t pos);

// Length of the leading run of printable ASCII bytes (0x20 to 0x7e) of text.
size_t PrintableAsciiLength(std::string_view text);

// True when every byte of text is printable ASCII other than "/" and "\".
bool IsPrintableAsciiWithoutSlashes(std::string_view text);

}  // namespace norvik
