/*
 * Holds an entry's date either as epoch seconds or as server text, and formats seconds as ten
 * local-time digits; a non-empty text wins over the seconds.
 */
#include "transport/creation_date.h"

#include <ctime>

namespace norvik {

std::string GetDateString(long time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm parts;
  if (!::localtime_r(&t, &parts)) return "";
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, "%y%m%d%H%M", &parts);
  return std::string(buffer, n);
}

void CreationDateMixin::SetDateTime(long time) {
  time_ = time;
  // An empty text is what makes GetDateTimeStr format time_ instead.
  text_.clear();
}

void CreationDateMixin::SetDateTime(const CreationDateMixin& other) {
  time_ = other.time_;
  text_ = other.text_;
}

void CreationDateMixin::SetDateTimeStr(const std::string& text) {
  text_ = text;
  time_ = 0;
}

std::string CreationDateMixin::GetDateTimeStr() const {
  return text_.empty() ? GetDateString(time_) : text_;
}

}  // namespace norvik
