#include "common/byte_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace norvik {
namespace {

// The scans compared with a plain loop over the bytes.
size_t PlainFindCrOrLf(std::string_view text, size_t pos) {
  for (size_t i = pos; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') return i;
  }
  return std::string_view::npos;
}

bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

size_t PlainPrintableAsciiLength(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsPrintable(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  return i;
}

bool PlainWithoutSlashes(std::string_view text) {
  for (const char c : text) {
    if (!IsPrintable(static_cast<unsigned char>(c)) || c == '/' || c == '\\') {
      return false;
    }
  }
  return true;
}

void ExpectLikePlainLoops(const std::string& text, const std::string& what) {
  for (size_t pos = 0; pos <= text.size() + 1; ++pos) {
    ASSERT_EQ(PlainFindCrOrLf(text, pos), FindCrOrLf(text, pos))
        << what << ", from " << pos;
  }
  ASSERT_EQ(PlainPrintableAsciiLength(text), PrintableAsciiLength(text))
      << what;
  ASSERT_EQ(PlainWithoutSlashes(text), IsPrintableAsciiWithoutSlashes(text))
      << what;
}

// Every byte value at every place of texts of every length around two
// words, in a filler of printable ASCII, and a second byte of each kind
// after it: the word tests must neither miss a byte nor mark one that is
// not there, whatever its neighbours.
TEST(ByteScanTest, EveryByteAtEveryPlace) {
  const std::string filler = "backup_1012031530.tgz~ !";
  for (size_t length = 0; length <= 20; ++length) {
    const std::string base = filler.substr(0, length);
    ExpectLikePlainLoops(base, "filler of " + std::to_string(length));
    for (int byte = 0; byte < 256; ++byte) {
      for (size_t at = 0; at < length; ++at) {
        std::string text = base;
        text[at] = static_cast<char>(byte);
        const std::string what = "byte " + std::to_string(byte) + " at " +
                                 std::to_string(at) + " of " +
                                 std::to_string(length);
        ExpectLikePlainLoops(text, what);
        for (const char second : {'\r', '\n', '/', '\\', '\x7f', '\x80'}) {
          for (size_t later = at + 1; later < length; later += 3) {
            std::string two = text;
            two[later] = second;
            ExpectLikePlainLoops(two, what + " and " + std::to_string(second));
          }
        }
      }
    }
  }
}

TEST(ByteScanTest, Edges) {
  EXPECT_EQ(std::string_view::npos, FindCrOrLf("", 0));
  EXPECT_EQ(std::string_view::npos, FindCrOrLf("abc\n", 9));
  EXPECT_EQ(0u, PrintableAsciiLength(""));
  EXPECT_TRUE(IsPrintableAsciiWithoutSlashes(""));
  // A view into a longer text stops at its own end.
  const std::string text = "0123456789abcdef\n";
  EXPECT_EQ(std::string_view::npos,
            FindCrOrLf(std::string_view(text).substr(0, 16), 0));
  EXPECT_EQ(16u, FindCrOrLf(text, 0));
  EXPECT_EQ(10u, PrintableAsciiLength(std::string_view("0123456789\x01", 11)));
  EXPECT_EQ(10u, PrintableAsciiLength(std::string_view("0123456789\0", 11)));
}

}  // namespace
}  // namespace norvik
