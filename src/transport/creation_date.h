// The dates of listing entries: seconds since the epoch or a server's date
// text, and the ten-digit form dump names carry.
#pragma once

#include <string>

namespace norvik {

// The time formatted in local time as "%y%m%d%H%M" (ten digits, the form of
// the date label of dump names); "" when formatting fails.
std::string GetDateString(long time);

// A date held either as seconds since the epoch or as a date text.
class CreationDateMixin {
 public:
  // Stores the time and clears the text.
  void SetDateTime(long time);
  // Copies both the time and the text.
  void SetDateTime(const CreationDateMixin& other);
  // Stores the text and sets the time to 0.
  void SetDateTimeStr(const std::string& text);
  long GetDateTime() const { return time_; }
  // The text when there is one, otherwise GetDateString(GetDateTime()).
  std::string GetDateTimeStr() const;

 private:
  long time_ = 0;
  std::string text_;
};

}  // namespace norvik
