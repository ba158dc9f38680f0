/*
 * Checks that setting seconds or text replaces the other, that the ten-digit form follows local
 * time, and that an unformattable time gives empty text.
 */
#include "transport/creation_date.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>

namespace norvik {
namespace {

TEST(CreationDateMixin, TimeAndTextReplaceEachOther) {
  CreationDateMixin d;
  d.SetDateTimeStr("1203011530");
  EXPECT_EQ(0, d.GetDateTime());
  EXPECT_EQ("1203011530", d.GetDateTimeStr());

  std::tm parts = {};
  parts.tm_year = 99;  // 1999-12-31 23:59 local time
  parts.tm_mon = 11;
  parts.tm_mday = 31;
  parts.tm_hour = 23;
  parts.tm_min = 59;
  // The value -1 lets mktime decide daylight saving itself, so localtime_r in GetDateString reads
  // back the same wall-clock minute.
  parts.tm_isdst = -1;
  const long when = static_cast<long>(std::mktime(&parts));
  d.SetDateTime(when);
  EXPECT_EQ(when, d.GetDateTime());
  EXPECT_EQ("9912312359", d.GetDateTimeStr());
  EXPECT_EQ("9912312359", GetDateString(when));

  CreationDateMixin text;
  text.SetDateTimeStr("Mar  1 15:30");
  CreationDateMixin copy;
  copy.SetDateTime(when);
  // Copying from a date that holds text overwrites the stored seconds with that date's 0.
  copy.SetDateTime(text);
  EXPECT_EQ(0, copy.GetDateTime());
  EXPECT_EQ("Mar  1 15:30", copy.GetDateTimeStr());
}

TEST(CreationDateMixin, UnformattableTimeGivesEmptyText) {
  EXPECT_EQ("", GetDateString(LONG_MAX));
}

}  // namespace
}  // namespace norvik
