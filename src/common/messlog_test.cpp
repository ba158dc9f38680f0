#include "common/messlog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <string>

namespace norvik {
namespace {

// Gives messlogText the va_list it expects, so the tests can use printf-style arguments.
std::string Text(int errnoAtCall, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = messlogText(errnoAtCall, format, args);
  va_end(args);
  return text;
}

TEST(MesslogText, SystemErrorAndFinalNewline) {
  // Each case passes its message through "%s". The expected text shows where the suffix and the
  // final newline go: a message ending in a newline gets a blank line before the suffix, and an
  // empty message with error 0 becomes a single newline.
  const struct {
    int error;
    const char* message;
    std::string expected;
  } cases[] = {
      {0, "plain", "plain\n"},
      {0, "ends in newline\n", "ends in newline\n"},
      {ENOENT, "Unable to open admin password file: x",
       "Unable to open admin password file: x\n"
       "System error 2: No such file or directory\n"},
      // A message ending in a newline gets the suffix after it.
      {ENOENT, "Unable to connect to the mysql database\n",
       "Unable to connect to the mysql database\n"
       "\n"
       "System error 2: No such file or directory\n"},
      {EACCES, "", "\nSystem error 13: Permission denied\n"},
      {0, "", "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, Text(c.error, "%s", c.message)) << c.message;
  }
}

TEST(MesslogText, LongMessagesAreWrittenWhole) {
  // 10000 characters is more than the 4096-byte first buffer, so both lines take the second
  // formatting pass. The second also checks that arguments after the long one are still right.
  const std::string longText(10000, 'x');
  EXPECT_EQ(longText + "\nSystem error 2: No such file or directory\n",
            Text(ENOENT, "%s", longText.c_str()));
  EXPECT_EQ("a " + longText + " 7\n", Text(0, "a %s %d", longText.c_str(), 7));
}

TEST(Messlog2, ReportsTheErrorOfTheCallAndKeepsIt) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The second call relies on messlog2 restoring errno, so it too reports ENOENT. Clearing errno
  // removes the suffix from the third report. Both captured streams must hold the same three
  // messages.
  errno = ENOENT;
  messlog2(0, 0, "first %s", "report");
  EXPECT_EQ(ENOENT, errno);
  messlog2(0, 0, "second\n");
  errno = 0;
  messlog2(0, 0, "third");
  const std::string expected =
      "first report\nSystem error 2: No such file or directory\n"
      "second\n\nSystem error 2: No such file or directory\n"
      "third\n";
  EXPECT_EQ(expected, testing::internal::GetCapturedStderr());
  EXPECT_EQ(expected, testing::internal::GetCapturedStdout());
}

}  // namespace
}  // namespace norvik
