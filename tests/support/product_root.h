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
#include "support/test_files.h"

namespace kmxtest {

namespace fs = boost::filesystem;

// Names of the entries of a directory, sorted.
inline std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir), end; it != end; ++it) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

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
    norvik::zonConfLoadFromString("PRODUCT_ROOT_D " + root() + "\nDUMP_D " +
                                  dumps() + "\nDUMP_TMP_D " + tmp() + "\n");
  }
  ~ProductRootCopy() { norvik::zonConfReset(); }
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
inline bool logged(const CapturedLog& log, const std::string& line) {
  return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
}

}  // namespace kmxtest
