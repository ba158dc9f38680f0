/*
 * Runs each TextCase through all five text functions and compares the results with the expected
 * values. Each case also checks that ToXmlText's output passes IsXmlText. The cases cover valid
 * multibyte text, malformed UTF-8, controls, non-XML characters, backslashes, and text after a
 * leading printable ASCII run, which the functions skip before they decode.
 */
#include "common/text_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace norvik {
namespace {

// One input and the expected result of each function: utf8 for IsValidUtf8, control for
// HasControlCharacter, xml for IsXmlText, asXml for ToXmlText and logged for LoggableText.
struct TextCase {
  const char* what;
  std::string text;
  bool utf8;
  bool control;
  bool xml;
  std::string asXml;
  std::string logged;
};

// gtest prints a failing parameter with this, so failures show the case label instead of raw
// bytes.
std::ostream& operator<<(std::ostream& os, const TextCase& c) {
  return os << c.what;
}

class TextChecksTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextChecksTest, ClassifiesAndRewrites) {
  const TextCase& c = GetParam();
  EXPECT_EQ(c.utf8, IsValidUtf8(c.text));
  EXPECT_EQ(c.control, HasControlCharacter(c.text));
  EXPECT_EQ(c.xml, IsXmlText(c.text));
  EXPECT_EQ(c.asXml, ToXmlText(c.text));
  // The rewrite must always be valid XML text, whatever the input.
  EXPECT_TRUE(IsXmlText(ToXmlText(c.text)));
  EXPECT_EQ(c.logged, LoggableText(c.text));
}

// The replacement that ToXmlText writes for each rejected byte or non-XML character.
const std::string kFffd = "\xef\xbf\xbd";

// A byte that does not start a valid character is replaced alone, and the walk resumes at the next
// byte. So cut, overlong, surrogate and too-large sequences yield one replacement per byte. A
// decoded non-XML character such as U+FFFE yields one for the whole character.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextChecksTest,
    ::testing::Values(
        TextCase{"empty", "", true, false, true, "", ""},
        TextCase{"ASCII", "backup_1012031530.tgz", true, false, true,
                 "backup_1012031530.tgz", "backup_1012031530.tgz"},
        TextCase{"two-, three- and four-byte characters",
                 "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true, false,
                 true, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                 "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        TextCase{"Latin-1 byte", "caf\xe9", false, false, false, "caf" + kFffd,
                 "caf\\xe9"},
        TextCase{"cut character", "a\xe2\x82", false, false, false,
                 "a" + kFffd + kFffd, "a\\xe2\\x82"},
        TextCase{"overlong slash", "\xc0\xaf", false, false, false,
                 kFffd + kFffd, "\\xc0\\xaf"},
        TextCase{"surrogate", "\xed\xa0\x80", false, false, false,
                 kFffd + kFffd + kFffd, "\\xed\\xa0\\x80"},
        TextCase{"above U+10FFFF", "\xf4\x90\x80\x80", false, false, false,
                 kFffd + kFffd + kFffd + kFffd, "\\xf4\\x90\\x80\\x80"},
        TextCase{"NUL", std::string("a\0b", 3), true, true, false,
                 "a" + kFffd + "b", "a\\x00b"},
        TextCase{"bell and escape", "\a\x1b[2J", true, true, false,
                 kFffd + kFffd + "[2J", "\\x07\\x1b[2J"},
        TextCase{"tab, LF and CR", "a\tb\nc\r", true, true, true, "a\tb\nc\r",
                 "a\\x09b\\x0ac\\x0d"},
        TextCase{"DEL", "a\x7f", true, true, true, "a\x7f", "a\\x7f"},
        TextCase{"C1 control", "a\xc2\x85", true, true, true, "a\xc2\x85",
                 "a\\xc2\\x85"},
        TextCase{"U+FFFE", "\xef\xbf\xbe", true, false, false, kFffd,
                 "\xef\xbf\xbe"},
        TextCase{"backslash", "a\\x41", true, false, true, "a\\x41",
                 "a\\\\x41"},
        // Plain ASCII is passed over quickly: what follows it is still read.
        TextCase{"control after a long ASCII run", "backup_1012031530\x01.tgz",
                 true, true, false, "backup_1012031530" + kFffd + ".tgz",
                 "backup_1012031530\\x01.tgz"},
        TextCase{"control after a character after ASCII", "ab\xc3\xa9_x\x1f",
                 true, true, false, "ab\xc3\xa9_x" + kFffd,
                 "ab\xc3\xa9_x\\x1f"},
        TextCase{"stray byte after a long ASCII run",
                 "backup_1012031530.tgz\x80", false, false, false,
                 "backup_1012031530.tgz" + kFffd,
                 "backup_1012031530.tgz\\x80"}),
    [](const ::testing::TestParamInfo<TextCase>& info) {
      // gtest test names allow only alphanumerics and underscores, so other characters are
      // dropped: "tab, LF and CR" becomes "tabLFandCR". Two labels that differ only in spaces or
      // punctuation would clash.
      std::string name;
      for (char ch : std::string(info.param.what)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
      }
      return name;
    });

}  // namespace
}  // namespace norvik
