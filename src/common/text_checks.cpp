#include "common/text_checks.h"

#include <cstdint>
#include <cstdio>

#include "common/byte_scan.h"

namespace norvik {

namespace {

// Decodes the UTF-8 character at text[i]: sets code and length and returns
// true, or returns false when the bytes there are no valid character.
bool DecodeAt(std::string_view text, size_t i, uint32_t& code, size_t& length) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  uint32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    length = 1;
    return true;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    code = lead & 0x1f;
    length = 2;
    min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    code = lead & 0x0f;
    length = 3;
    min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    code = lead & 0x07;
    length = 4;
    min = 0x10000;
  } else {
    return false;
  }
  if (i + length > text.size()) return false;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) return false;
    code = (code << 6) | (next & 0x3f);
  }
  return code >= min && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
}

bool IsControl(uint32_t code) {
  return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

bool IsXmlChar(uint32_t code) {
  return code == 0x9 || code == 0xa || code == 0xd ||
         (code >= 0x20 && code != 0xfffe && code != 0xffff);
}

// Calls accept(code, i, length) for every valid character and reject(i) for
// every byte that does not start one; stops when either returns false.
template <class Accept, class Reject>
void Walk(std::string_view text, Accept accept, Reject reject) {
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    size_t length = 1;
    if (DecodeAt(text, i, code, length)) {
      if (!accept(code, i, length)) return;
      i += length;
    } else {
      if (!reject(i)) return;
      ++i;
    }
  }
}

// The text after its leading run of printable ASCII (U+0020 to U+007E):
// characters that are valid, no controls and XML characters alike. Names
// and values are mostly made of them, and a byte is cheaper to test than a
// character is to decode.
std::string_view AfterPrintableAscii(std::string_view text) {
  return text.substr(PrintableAsciiLength(text));
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  text = AfterPrintableAscii(text);
  bool valid = true;
  Walk(
      text, [](uint32_t, size_t, size_t) { return true; },
      [&](size_t) { return valid = false; });
  return valid;
}

bool HasControlCharacter(std::string_view text) {
  text = AfterPrintableAscii(text);
  bool found = false;
  Walk(
      text,
      [&](uint32_t code, size_t, size_t) { return !(found = IsControl(code)); },
      [](size_t) { return true; });
  return found;
}

bool IsXmlText(std::string_view text) {
  text = AfterPrintableAscii(text);
  bool valid = true;
  Walk(
      text,
      [&](uint32_t code, size_t, size_t) { return valid = IsXmlChar(code); },
      [&](size_t) { return valid = false; });
  return valid;
}

std::string ToXmlText(std::string_view text) {
  static const char kReplacement[] = "\xef\xbf\xbd";
  std::string out;
  out.reserve(text.size());
  Walk(
      text,
      [&](uint32_t code, size_t i, size_t length) {
        if (IsXmlChar(code)) {
          out.append(text.substr(i, length));
        } else {
          out += kReplacement;
        }
        return true;
      },
      [&](size_t) {
        out += kReplacement;
        return true;
      });
  return out;
}

std::string LoggableText(std::string_view text) {
  std::string out;
  auto escape = [&](size_t i) {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02x",
                  static_cast<unsigned char>(text[i]));
    out += code;
    return true;
  };
  Walk(
      text,
      [&](uint32_t code, size_t i, size_t length) {
        if (code == '\\') {
          out += "\\\\";
        } else if (IsControl(code)) {
          for (size_t k = 0; k < length; ++k) escape(i + k);
        } else {
          out.append(text.substr(i, length));
        }
        return true;
      },
      escape);
  return out;
}

}  // namespace norvik
