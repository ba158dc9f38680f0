#include "common/byte_scan.h"

#include <cstdint>
#include <cstring>

namespace norvik {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
constexpr size_t kWord = sizeof(uint64_t);

uint64_t LoadWord(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, kWord);
  return word;
}

// Whether some byte of word is 0. Borrows can mark bytes above a zero byte
// too, but never a word without one.
bool HasZeroByte(uint64_t word) {
  return ((word - kOnes) & ~word & kHighs) != 0;
}

// Whether some byte of word equals c.
bool HasByte(uint64_t word, unsigned char c) {
  return HasZeroByte(word ^ (kOnes * c));
}

// Whether some byte of word is outside 0x20 to 0x7e. Each byte is tested
// alone: its low seven bits plus 0x01 or 0x60 stay below 0x100, so no carry
// reaches the next byte.
bool HasNonPrintable(uint64_t word) {
  const uint64_t low = word & ~kHighs;
  const uint64_t isDel = low + kOnes * 0x01;                // low == 0x7f
  const uint64_t notControl = low + kOnes * (0x80 - 0x20);  // low >= 0x20
  return ((word | isDel | ~notControl) & kHighs) != 0;
}

// The first position at or after pos where isByte holds, skipping whole
// words for which hasAny says that none of their bytes can hold it.
template <class HasAny, class IsByte>
size_t FindFirst(std::string_view text, size_t pos, HasAny hasAny,
                 IsByte isByte) {
  size_t i = pos;
  if (text.size() >= kWord) {
    const size_t lastWord = text.size() - kWord;  // last start of a whole word
    while (i <= lastWord && !hasAny(LoadWord(text.data() + i))) i += kWord;
  }
  for (; i < text.size(); ++i) {
    if (isByte(static_cast<unsigned char>(text[i]))) return i;
  }
  return std::string_view::npos;
}

bool IsPrintable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

size_t FindCrOrLf(std::string_view text, size_t pos) {
  return FindFirst(
      text, pos,
      [](uint64_t word) { return HasByte(word, '\r') || HasByte(word, '\n'); },
      [](unsigned char c) { return c == '\r' || c == '\n'; });
}

size_t PrintableAsciiLength(std::string_view text) {
  const size_t end = FindFirst(text, 0, HasNonPrintable,
                               [](unsigned char c) { return !IsPrintable(c); });
  return end == std::string_view::npos ? text.size() : end;
}

bool IsPrintableAsciiWithoutSlashes(std::string_view text) {
  return FindFirst(
             text, 0,
             [](uint64_t word) {
               return HasNonPrintable(word) || HasByte(word, '/') ||
                      HasByte(word, '\\');
             },
             [](unsigned char c) {
               return !IsPrintable(c) || c == '/' || c == '\\';
             }) == std::string_view::npos;
}

}  // namespace norvik
