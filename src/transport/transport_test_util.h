// Small helpers for transport tests: the shared scratch directories, files
// on disk and captured debug log, stream reading and binary content.
#pragma once

#include <sstream>
#include <string>

#include "support/capture_log.h"
#include "support/test_files.h"

namespace norvik {
namespace testutil {

using kmxtest::ReadFile;
using kmxtest::ScratchDir;
using kmxtest::WriteFile;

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

}  // namespace testutil
}  // namespace norvik
