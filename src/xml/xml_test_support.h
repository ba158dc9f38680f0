// Helpers shared by the tests of the XML layer and of the error reports: a
// scratch directory and a private copy of the repository's product-root with
// the panel configuration pointing at it.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/panel_config.h"
#include "support/capture_log.h"

namespace norvik {
namespace xmltest {

namespace fs = boost::filesystem;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Names of the entries of a directory, sorted.
inline std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir), end; it != end; ++it) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh directory under /tmp, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = "/tmp/kmx-xml-test-XXXXXX";
    path_ = ::mkdtemp(&templ[0]) ? templ : std::string();
  }
  ~ScratchDir() {
    boost::system::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }
  // Writes a file (creating its directory) and returns its path.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string full = *this / name;
    fs::create_directories(fs::path(full).parent_path());
    writeFile(full, content);
    return full;
  }

 private:
  std::string path_;
};

// A copy of <repository>/product-root in a scratch directory, with
// PRODUCT_ROOT_D, DUMP_D and DUMP_TMP_D of the panel configuration pointing
// into it. The configuration is forgotten when the object goes.
class ProductRootCopy {
 public:
  ProductRootCopy() {
    fs::copy(fs::path(KMX_SOURCE_DIR) / "product-root", root(),
             fs::copy_options::recursive);
    fs::create_directories(tmp());
    fs::create_directories(dumps());
    zonConfLoadFromString("PRODUCT_ROOT_D " + root() + "\nDUMP_D " + dumps() +
                          "\nDUMP_TMP_D " + tmp() + "\n");
  }
  ~ProductRootCopy() { zonConfReset(); }
  ProductRootCopy(const ProductRootCopy&) = delete;
  ProductRootCopy& operator=(const ProductRootCopy&) = delete;

  const ScratchDir& scratch() const { return scratch_; }
  std::string root() const { return scratch_ / "product-root"; }
  std::string tmp() const { return scratch_ / "tmp"; }
  std::string dumps() const { return scratch_ / "dumps"; }
  std::string schema() const { return root() + "/KMX/norvik.xsd"; }

 private:
  ScratchDir scratch_;
};

// True when the captured log holds exactly this line.
inline bool logged(const kmxtest::CapturedLog& log, const std::string& line) {
  return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
}

}  // namespace xmltest
}  // namespace norvik
