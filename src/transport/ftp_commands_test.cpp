/*
 * Tests the FTP reply and command helpers. FtpReplies gathers the reply lines that libcurl hands
 * to a header callback and keeps only replies that are complete. The free functions read reply
 * codes, MDTM times, SIZE values and sizes announced when a transfer opens. The last test builds
 * an FtpCommandList on a real easy handle.
 */
#include "transport/ftp_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvik {
namespace {

TEST(FtpRepliesTest, OnlyTheLastLineOfAReplyCompletesIt) {
  FtpReplies replies;
  for (const char* line :
       {"220 Welcome\r\n", "211-Features:\r\n", " MDTM\r\n", "211 End\r\n",
        "not a reply\r\n", "213 20101203153000\r\n", "550\r\n", "12 short\r\n",
        "2134 glued\r\n"}) {
    // Of these lines, only "220 …", "211 End", "213 …" and "550" become replies. A "211-" line or
    // an indented continuation line does not finish a reply, and lines without a plain three-digit
    // code are dropped.
    replies.Add(line);
  }
  ASSERT_EQ(4u, replies.all().size());
  EXPECT_EQ(220, replies.all()[0].code);
  EXPECT_EQ("Welcome", replies.all()[0].text);
  EXPECT_EQ(211, replies.all()[1].code);
  EXPECT_EQ("End", replies.all()[1].text);
  EXPECT_EQ(213, replies.all()[2].code);
  EXPECT_EQ("20101203153000", replies.all()[2].text);
  EXPECT_EQ(550, replies.all()[3].code);
  EXPECT_EQ("", replies.all()[3].text);

  // Last(n) gives the newest n replies, oldest first. It returns fewer when fewer are held and
  // nothing for zero.
  const std::vector<FtpReply> last = replies.Last(2);
  ASSERT_EQ(2u, last.size());
  EXPECT_EQ(213, last[0].code);
  EXPECT_EQ(550, last[1].code);
  EXPECT_EQ(4u, replies.Last(10).size());
  EXPECT_TRUE(replies.Last(0).empty());
}

TEST(FtpRepliesTest, WriteCallbackTakesTheWholeLine) {
  FtpReplies replies;
  char line[] = "257 \"/home\" is the current directory\r\n";
  // Write reports it took size*count bytes, which libcurl reads as success. Here that is 1 times
  // the length without the NUL.
  EXPECT_EQ(sizeof(line) - 1,
            FtpReplies::Write(line, 1, sizeof(line) - 1, &replies));
  ASSERT_EQ(1u, replies.all().size());
  EXPECT_EQ(257, replies.all()[0].code);
}

TEST(FtpRepliesTest, PositiveCodes) {
  struct Case {
    int code;
    bool positive;
  } cases[] = {{0, false},  {150, false}, {200, true}, {257, true},
               {350, true}, {421, false}, {550, false}};
  // Only 2xx and 3xx codes count as positive. A 1xx reply is preliminary.
  for (const Case& k : cases)
    EXPECT_EQ(k.positive, IsPositive(k.code)) << k.code;
}

TEST(FtpRepliesTest, MdtmTimes) {
  struct Case {
    const char* text;
    long seconds;
  } cases[] = {
      {"20101203153000", 1291390200},
      {"20101203153000.123", 1291390200},
      {"19700101000000", 0},
      {"20101303153000", -1},  // month 13
      {"2010120315300", -1},   // a digit short
      {"2010120315300x", -1},
      {"20101203153000x", -1},
      {"", -1},
      {"Could not get file modification time.", -1},
  };
  // The text must be exactly fourteen digits of a valid time, optionally followed by a fraction
  // that is ignored. Anything else gives -1.
  for (const Case& k : cases)
    EXPECT_EQ(k.seconds, MdtmSeconds(k.text)) << k.text;
}

TEST(FtpRepliesTest, Sizes) {
  struct Case {
    const char* text;
    kmxrepo_int64_t size;
  } cases[] = {
      {"0", 0},
      {"2956", 2956},
      {"5368709120", 5368709120LL},  // past 32 bits
      {"", -1},
      {"12 bytes", -1},
      {"-1", -1},
      {"1234567890123456789", -1},  // no size a server means
  };
  // Plain digits only. A sign, trailing text, an empty string or a value too large all give -1.
  for (const Case& k : cases) EXPECT_EQ(k.size, SizeOfReply(k.text)) << k.text;
}

TEST(FtpRepliesTest, SizesAnnouncedWhenATransferOpens) {
  struct Case {
    const char* text;
    kmxrepo_int64_t size;
  } cases[] = {
      {"Opening BINARY mode data connection for a b (1 x) (4194304 bytes).",
       4194304},
      {"Opening BINARY mode data connection for f (0 bytes)", 0},
      {"File status okay. About to open data connection.", -1},
      {"Accepted data connection", -1},
      {"Opening data connection for f (many bytes)", -1},
  };
  // The number comes from the "(N bytes)" group, even after other brackets. A group without a
  // number gives -1.
  for (const Case& k : cases)
    EXPECT_EQ(k.size, AnnouncedSize(k.text)) << k.text;
}

TEST(FtpCommandListTest, HoldsEveryCommandInOrderAndLeavesTheHandleClean) {
  CURL* handle = curl_easy_init();
  ASSERT_NE(nullptr, handle);
  {
    FtpCommandList list(handle, CURLOPT_QUOTE, {"*TYPE I", "*SIZE /a b"});
    ASSERT_NE(nullptr, list.get());
    EXPECT_STREQ("*TYPE I", list.get()->data);
    ASSERT_NE(nullptr, list.get()->next);
    EXPECT_STREQ("*SIZE /a b", list.get()->next->data);
    EXPECT_EQ(nullptr, list.get()->next->next);
    curl_easy_setopt(handle, CURLOPT_QUOTE, list.get());
  }
  curl_easy_cleanup(handle);
  // The leading "*" is libcurl's mark for a quote command whose failure does not stop the action.
  EXPECT_EQ("*DELE /x", Tolerated("DELE /x"));
}

}  // namespace
}  // namespace norvik
