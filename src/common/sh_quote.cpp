/*
 * Quotes a string for the shell using a 256-entry table of byte classes that is built once, on
 * first use.
 */
#include "common/sh_quote.h"

#include <array>

namespace norvik {

namespace {

enum CharClass : unsigned char { kPlain, kEscape, kNewline };

std::array<CharClass, 256> makeTable() {
  std::array<CharClass, 256> table{};
  for (unsigned char c : std::string("\t \"#$&'()*;<>?[\\`|~")) {
    table[c] = kEscape;
  }
  table['\n'] = kNewline;
  return table;
}

}  // namespace

std::string sh_quote(const std::string& s) {
  static const std::array<CharClass, 256> table = makeTable();
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (unsigned char c : s) {
    switch (table[c]) {
      case kEscape:
        out += '\\';
        out += static_cast<char>(c);
        break;
      case kNewline:
        // A newline is wrapped in single quotes, because a backslash before a newline would
        // continue the line.
        out += "'\n'";
        break;
      default:
        out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace norvik
