// Checks of text that comes from outside (listings, directory entries,
// archives) before it is shown in results or written to logs.
#pragma once

#include <string>
#include <string_view>

namespace norvik {

// True when text is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// True when text holds a control character: U+0000-U+001F, U+007F or
// U+0080-U+009F (the last only as UTF-8, a lone byte is no character).
bool HasControlCharacter(std::string_view text);

// True when text is valid UTF-8 made only of characters an XML 1.0 document
// may hold (tab, LF, CR and U+0020 upwards, without U+FFFE and U+FFFF).
bool IsXmlText(std::string_view text);

// The text with every byte that is not part of an XML character (see
// IsXmlText) replaced by U+FFFD, so that it can be written into XML.
std::string ToXmlText(std::string_view text);

// The text for a log line: printable ASCII and valid UTF-8 characters other
// than controls stay, every other byte becomes \xNN and "\" becomes "\\".
std::string LoggableText(std::string_view text);

}  // namespace norvik
