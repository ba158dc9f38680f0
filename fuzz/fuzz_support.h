// Shared pieces of the fuzz targets: a debug log that builds every message
// and throws it away (so the logging paths run too), and a stop for
// findings that are not crashes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/debug_log.h"

namespace norvik {
namespace fuzz {

class DiscardingDebugLog : public DebugLog {
 public:
  void log(const std::string& text) override { bytes_ += text.size(); }
  void log(const boost::format& text) override { log(text.str()); }
  void log(const ExTraceable& ex) override { log(formatPlainTextMessage(ex)); }
  bool isVerboseMode() const override { return true; }
  bool isDebugMode() const override { return true; }

 private:
  size_t bytes_ = 0;
};

// Installs a DiscardingDebugLog as theDebugLog for the whole run.
inline void InstallDiscardingLog() {
  static DiscardingDebugLog log;
  theDebugLog = &log;
}

// A broken property of the parser: reported and turned into a crash, so
// libFuzzer keeps the input.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace fuzz
}  // namespace norvik
