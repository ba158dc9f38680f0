// Small helpers for transport tests: the temporary-file configuration,
// stream reading, binary content and the text of a transport's traits.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "common/panel_config.h"
#include "support/capture_log.h"
#include "support/test_files.h"
#include "transport/repository_transport.h"

namespace kmxtest {

// Points DUMP_TMP_D and PRODUCT_ROOT_D at a scratch directory while it lives,
// so that temporary files (downloads, uploads, receiving directories) of the
// program land there.
class TempDirConfig {
 public:
  // extra: more configuration lines ("NAME value\n" each).
  explicit TempDirConfig(const std::string& extra = std::string()) {
    Load(extra);
  }
  ~TempDirConfig() { norvik::zonConfReset(); }
  TempDirConfig(const TempDirConfig&) = delete;
  TempDirConfig& operator=(const TempDirConfig&) = delete;
  // Adds the configuration lines (e.g. FtpServer::ClientConfigText()).
  void Load(const std::string& moreLines) {
    norvik::zonConfLoadFromString("DUMP_TMP_D " + dir_.path() +
                                  "\nPRODUCT_ROOT_D " + dir_.path() + "\n" +
                                  moreLines);
  }
  const std::string& path() const { return dir_.path(); }
  bool Empty() const { return boost::filesystem::is_empty(dir_.path()); }

 private:
  ScratchDir dir_;
};

// Environment variables set while it lives; what they held before comes
// back afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& values) {
    for (const auto& value : values) {
      const char* old = std::getenv(value.first.c_str());
      saved_.emplace_back(value.first, old ? old : "", old != nullptr);
      ::setenv(value.first.c_str(), value.second.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const Saved& s : saved_) {
      if (std::get<2>(s)) {
        ::setenv(std::get<0>(s).c_str(), std::get<1>(s).c_str(), 1);
      } else {
        ::unsetenv(std::get<0>(s).c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  using Saved = std::tuple<std::string, std::string, bool>;
  std::vector<Saved> saved_;
};

// Reads a stream to its end.
inline std::string Slurp(std::istream& in) {
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Content that crosses several 10240-byte blocks and holds NUL bytes.
inline std::string BinaryContent(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// A ListingSink that keeps what it is handed: the entries since the last
// restart, one "name path size isDir date" line each, and the number of
// restarts. With failAt, the entry of that number (from 1) is refused with
// std::logic_error("sink refused the entry").
class RecordingSink : public norvik::ListingSink {
 public:
  explicit RecordingSink(size_t failAt = 0) : failAt_(failAt) {}
  void Take(norvik::FileInfo&& entry) override {
    if (++taken_ == failAt_) throw std::logic_error("sink refused the entry");
    std::ostringstream line;
    line << entry.name << " " << entry.path << " " << entry.size << " "
         << entry.isDir << " " << entry.date.GetDateTimeStr();
    lines.push_back(line.str());
  }
  void Restart() override {
    ++restarts;
    lines.clear();
  }

  std::vector<std::string> lines;
  int restarts = 0;

 private:
  size_t failAt_;
  size_t taken_ = 0;
};

// The lines of RecordingSink for the entries of a listing.
inline std::vector<std::string> EntryLines(
    const std::vector<norvik::FileInfo>& entries) {
  RecordingSink sink;
  for (norvik::FileInfo entry : entries) sink.Take(std::move(entry));
  return sink.lines;
}

// Every trait a transport declares, one "name=value" per line, so that two
// declarations compare as text and a difference names the trait.
inline std::string TraitsText(const norvik::TransportTraits& t) {
  std::ostringstream out;
  out << "datesAreModTimes=" << t.datesAreModTimes
      << "\nmissingGetFileThrows=" << t.missingGetFileThrows
      << "\nmissingDeleteIsError=" << t.missingDeleteIsError
      << "\ncreateDirCreatesParents=" << t.createDirCreatesParents
      << "\nputFileCreatesParents=" << t.putFileCreatesParents
      << "\nkeepsListings=" << t.keepsListings
      << "\nmissingListStatus=" << t.missingListStatus
      << "\nmissingLocalFileStatus=" << t.missingLocalFileStatus << "\n";
  return out.str();
}

}  // namespace kmxtest
