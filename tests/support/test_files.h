// File helpers shared by the tests: scratch directories, whole-file reads
// and writes, tree snapshots and incompressible content.
#pragma once

#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kmxtest {

// Creates or replaces the file, creating its parent directories; throws
// std::runtime_error when it cannot be written.
inline void WriteFile(const std::string& path, const std::string& content) {
  boost::filesystem::create_directories(
      boost::filesystem::path(path).parent_path());
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Whole content of a file, "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Relative path -> content of every entry below root ("<dir>" for
// directories, "-> target" for symbolic links); empty when root is missing.
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  namespace fs = boost::filesystem;
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    const std::string rel = it->path().string().substr(root.size() + 1);
    if (fs::is_symlink(it->symlink_status())) {
      tree[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(it->status())) {
      tree[rel] = "<dir>";
    } else {
      tree[rel] = ReadFile(it->path().string());
    }
  }
  return tree;
}

// Deterministic bytes that gzip cannot shrink much.
inline std::string NoiseText(size_t size, unsigned seed = 1) {
  std::string text(size, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (char& c : text) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return text;
}

// A fresh directory under the temporary directory, removed with everything
// in it when the object goes. Throws std::runtime_error when it cannot be
// made.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "kmx-test") {
    std::string templ = boost::filesystem::temp_directory_path().string() +
                        "/" + prefix + "-XXXXXX";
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
  // Writes a file below the directory (creating its parents) and returns
  // its path.
  std::string write(const std::string& rel, const std::string& content) const {
    const std::string full = *this / rel;
    WriteFile(full, content);
    return full;
  }

 private:
  std::string path_;
};

}  // namespace kmxtest
