// Small helpers for transport tests: scratch directories, files on disk and
// a debug log that keeps its lines in memory.
#pragma once

#include <stdlib.h>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/debug_log.h"

namespace norvik {
namespace testutil {

// A fresh directory under the test temporary directory, removed with the
// object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = boost::filesystem::temp_directory_path().string() +
                        "/kmx_transport_XXXXXX";
    if (!::mkdtemp(&templ[0])) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~ScratchDir() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const {
    return path_ + "/" + rel;
  }

 private:
  std::string path_;
};

// Writes a file, creating its parent directories.
inline void WriteDiskFile(const std::string& path, const std::string& content) {
  boost::filesystem::create_directories(
      boost::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadDiskFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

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

// Installs itself as theDebugLog (debug mode on) for its lifetime and keeps
// every line.
class CapturingLog : public DebugLog {
 public:
  CapturingLog() : previous_(theDebugLog) { theDebugLog = this; }
  ~CapturingLog() override { theDebugLog = previous_; }
  void log(const std::string& text) override { lines.push_back(text); }
  void log(const boost::format& text) override { log(text.str()); }
  void log(const ExTraceable& ex) override { log(formatPlainTextMessage(ex)); }
  bool isVerboseMode() const override { return false; }
  bool isDebugMode() const override { return true; }

  bool Has(const std::string& line) const {
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  bool HasContaining(const std::string& part) const {
    for (const std::string& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> lines;

 private:
  DebugLog* previous_;
};

}  // namespace testutil
}  // namespace norvik
