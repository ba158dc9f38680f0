// A debug log that keeps its lines in memory, installed as theDebugLog for
// its lifetime (the previous log is put back afterwards). It reports the
// debug and verbose modes it was given, so that a test sees the lines the
// program writes in those modes only when it asks for them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/exceptions.h"

namespace kmxtest {

class CapturedLog : public norvik::DebugLog {
 public:
  explicit CapturedLog(bool debug = false, bool verbose = false)
      : debug_(debug), verbose_(verbose), previous_(norvik::theDebugLog) {
    norvik::theDebugLog = this;
  }
  ~CapturedLog() override { norvik::theDebugLog = previous_; }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  void log(const std::string& text) override { lines.push_back(text); }
  void log(const boost::format& text) override { lines.push_back(text.str()); }
  void log(const norvik::ExTraceable& ex) override {
    lines.push_back(norvik::formatPlainTextMessage(ex));
  }
  bool isVerboseMode() const override { return verbose_; }
  bool isDebugMode() const override { return debug_; }

  // True when some line equals the text.
  bool HasLine(const std::string& text) const {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  // How many lines equal the text.
  long Count(const std::string& text) const {
    return std::count(lines.begin(), lines.end(), text);
  }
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
  // Every line, each followed by "\n".
  std::string All() const {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
  void clear() { lines.clear(); }

  std::vector<std::string> lines;

 private:
  bool debug_;
  bool verbose_;
  norvik::DebugLog* previous_;
};

}  // namespace kmxtest
