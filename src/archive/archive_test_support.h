// Test helpers for the archive tests: a scratch directory with the panel
// configuration pointed into it, real archives made with GNU tar, and tree
// snapshots for comparing extraction results.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/sh_quote.h"
#include "common/debug_log.h"
#include "common/panel_config.h"

namespace norvik {
namespace testing_support {

namespace fs = boost::filesystem;

inline void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a shell command built by the test from its own paths.
inline void Shell(const std::string& command) {
  ASSERT_EQ(0, std::system(command.c_str())) << command;
}

// Relative path -> content of every entry below root ("<dir>" for
// directories, "-> target" for symbolic links).
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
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
inline std::string NoiseText(size_t size, unsigned seed) {
  std::string text(size, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (char& c : text) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return text;
}

// Keeps every debug log line in memory while it lives.
class LogLines : public DebugLog {
 public:
  LogLines() : previous_(theDebugLog) { theDebugLog = this; }
  ~LogLines() override { theDebugLog = previous_; }
  void log(const std::string& text) override { lines.push_back(text); }
  void log(const boost::format& text) override { lines.push_back(text.str()); }
  void log(const ExTraceable& ex) override { lines.push_back(ex.what()); }
  bool isVerboseMode() const override { return true; }
  bool isDebugMode() const override { return true; }
  std::vector<std::string> lines;

 private:
  DebugLog* previous_;
};

// A scratch directory: "tmp" is DUMP_TMP_D, "src" holds trees to archive,
// "out" is an extraction target.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/kmx-archive-test-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(templ));
    root_ = templ;
    fs::create_directories(Path("tmp"));
    fs::create_directories(Path("src"));
    fs::create_directories(Path("out"));
    zonConfLoadFromString("DUMP_TMP_D " + Path("tmp") + "\nDUMP_D " +
                          Path("dumps") + "\nPRODUCT_ROOT_D " +
                          Path("product") + "\n");
  }
  void TearDown() override {
    zonConfReset();
    boost::system::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

  // Writes files below src (relative path -> content; a name ending in "/"
  // makes a directory).
  void MakeTree(const std::map<std::string, std::string>& files) {
    for (const auto& file : files) {
      if (!file.first.empty() && file.first.back() == '/') {
        fs::create_directories(Path("src/" + file.first));
      } else {
        WriteFile(Path("src/" + file.first), file.second);
      }
    }
  }

  // Archives the given members of src with GNU tar into archive (relative to
  // the scratch directory); gzip when z is set.
  std::string MakeArchive(const std::string& archive,
                          const std::string& members, bool z,
                          const std::string& options = "") {
    const std::string path = Path(archive);
    Shell("cd " + sh_quote(Path("src")) + " && tar " + options +
          (z ? " -czf " : " -cf ") + sh_quote(path) + " " + members);
    return path;
  }

  // Splits file into pieces of size bytes named base, base1, base2, ...
  // (the naming of split exported archives) and returns them in part order.
  std::vector<std::string> SplitArchive(const std::string& file,
                                        const std::string& base, size_t size) {
    const std::string dir = Path("parts");
    fs::create_directories(dir);
    Shell("cd " + sh_quote(dir) + " && split -d -a 3 -b " +
          std::to_string(size) + " " + sh_quote(file) + " piece.");
    std::vector<std::string> parts;
    for (int i = 0;; ++i) {
      char piece[32];
      std::snprintf(piece, sizeof piece, "piece.%03d", i);
      if (!fs::exists(dir + "/" + piece)) break;
      const std::string name =
          dir + "/" + base + (i ? std::to_string(i) : std::string());
      fs::rename(dir + "/" + piece, name);
      parts.push_back(name);
    }
    return parts;
  }

  bool TmpIsEmpty() const { return fs::is_empty(Path("tmp")); }

  std::string root_;
};

}  // namespace testing_support
}  // namespace norvik
