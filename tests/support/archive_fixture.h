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

#include "common/panel_config.h"
#include "common/sh_quote.h"
#include "support/capture_log.h"
#include "support/test_files.h"

namespace kmxtest {

namespace fs = boost::filesystem;

// Runs a shell command built by the test from its own paths; fails the test
// when it exits with anything but 0.
inline void ShellOrFail(const std::string& command) {
  ASSERT_EQ(0, std::system(command.c_str())) << command;
}

// A scratch directory: "tmp" is DUMP_TMP_D, "src" holds trees to archive,
// "out" is an extraction target.
class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() : scratch_("kmx-archive-test"), root_(scratch_.path()) {}
  void SetUp() override {
    fs::create_directories(Path("tmp"));
    fs::create_directories(Path("src"));
    fs::create_directories(Path("out"));
    norvik::zonConfLoadFromString("DUMP_TMP_D " + Path("tmp") + "\nDUMP_D " +
                                  Path("dumps") + "\nPRODUCT_ROOT_D " +
                                  Path("product") + "\n");
  }
  void TearDown() override { norvik::zonConfReset(); }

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
    ShellOrFail("cd " + norvik::sh_quote(Path("src")) + " && tar " + options +
                (z ? " -czf " : " -cf ") + norvik::sh_quote(path) + " " +
                members);
    return path;
  }

  // Splits file into pieces of size bytes named base, base1, base2, ...
  // (the naming of split exported archives) and returns them in part order.
  std::vector<std::string> SplitArchive(const std::string& file,
                                        const std::string& base, size_t size) {
    const std::string dir = Path("parts");
    fs::create_directories(dir);
    ShellOrFail("cd " + norvik::sh_quote(dir) + " && split -d -a 3 -b " +
                std::to_string(size) + " " + norvik::sh_quote(file) +
                " piece.");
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

  ScratchDir scratch_;  // removed with everything in it after the test
  std::string root_;
};

}  // namespace kmxtest
