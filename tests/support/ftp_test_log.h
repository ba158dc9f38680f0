// A debug log that keeps its lines in memory, installed as theDebugLog for
// the lifetime of the object (the previous log is put back afterwards).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/exceptions.h"

namespace kmxtest {

class CapturingLog : public norvik::DebugLog {
 public:
  explicit CapturingLog(bool debug = true)
      : debug_(debug), previous_(norvik::theDebugLog) {
    norvik::theDebugLog = this;
  }
  ~CapturingLog() override { norvik::theDebugLog = previous_; }
  CapturingLog(const CapturingLog&) = delete;
  CapturingLog& operator=(const CapturingLog&) = delete;

  void log(const std::string& text) override { lines_.push_back(text); }
  void log(const boost::format& text) override { log(text.str()); }
  void log(const norvik::ExTraceable& ex) override {
    log(norvik::formatPlainTextMessage(ex));
  }
  bool isVerboseMode() const override { return false; }
  bool isDebugMode() const override { return debug_; }

  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }
  // True when some line contains the text.
  bool Contains(const std::string& text) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    });
  }
  // True when some line equals the text.
  bool HasLine(const std::string& text) const {
    return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
  }
  std::string All() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }

 private:
  bool debug_;
  norvik::DebugLog* previous_;
  std::vector<std::string> lines_;
};

}  // namespace kmxtest
