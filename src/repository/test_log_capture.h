// Test helper: replaces the debug log with one that keeps every line in
// memory, in debug mode, for the lifetime of the object.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/debug_log.h"

namespace norvik {

class CapturedLog : public DebugLog {
 public:
  CapturedLog() : previous_(theDebugLog) { theDebugLog = this; }
  ~CapturedLog() override { theDebugLog = previous_; }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  void log(const std::string& text) override { lines.push_back(text); }
  void log(const boost::format& text) override { lines.push_back(text.str()); }
  void log(const ExTraceable& ex) override {
    lines.push_back(formatPlainTextMessage(ex));
  }
  bool isVerboseMode() const override { return true; }
  bool isDebugMode() const override { return true; }

  // True when some line contains the text.
  bool Contains(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    });
  }
  // Index of the first line containing the text, or -1.
  int IndexOf(const std::string& text) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

  std::vector<std::string> lines;

 private:
  DebugLog* previous_;
};

}  // namespace norvik
