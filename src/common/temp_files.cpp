/*
 * Builds mkstemp and mkdtemp templates under a directory and creates unique files or directories
 * from them, throwing with the template on failure. The directory is the given one, else
 * DUMP_TMP_D from the configuration, else PRODUCT_ROOT_D + "/KMX/tmp". The guard destructors
 * remove a path and log any failure instead of throwing it.
 */
#include "common/temp_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/panel_config.h"

namespace fs = boost::filesystem;

namespace norvik {

std::string GetDefaultTempDir() {
  // Only a DUMP_TMP_D written in the configuration file counts; without it
  // the panel's own temporary directory is used.
  const char* tmp = zonConfGet("DUMP_TMP_D");
  // An empty DUMP_TMP_D value falls back just as a missing one does.
  if (tmp && *tmp) return tmp;
  return ReadConfigValue("PRODUCT_ROOT_D") + "/KMX" + "/tmp";
}

void initTempName(std::vector<char>& buffer, const std::string& dir,
                  const std::string& prefix) {
  buffer.clear();
  buffer.reserve(4096);
  std::string name = dir.empty() ? GetDefaultTempDir() : dir;
  // "d" and "d/" both give "d/<prefix>XXXXXX"; an empty name becomes "/".
  if (name.empty() || name.back() != '/') name += '/';
  name += prefix + "XXXXXX";
  buffer.assign(name.begin(), name.end());
  // mkstemp and mkdtemp rewrite the trailing XXXXXX in place in this NUL-terminated buffer.
  buffer.push_back('\0');
}

std::string KMX_getTempFileName(const std::string& dir,
                                const std::string& prefix) {
  std::vector<char> name;
  initTempName(name, dir, prefix);
  // Copied before the call rewrites the buffer, so the error message shows the template with its
  // XXXXXX.
  const std::string templ(name.data());
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw KMX_EXC(CantCreateTempFile) % templ % std::strerror(errno);
  }
  ::close(fd);
  return name.data();
}

std::string KMX_makeTempFileDirectory(const std::string& dir,
                                      const std::string& prefix) {
  std::vector<char> name;
  initTempName(name, dir, prefix);
  const std::string templ(name.data());
  if (!::mkdtemp(name.data())) {
    throw KMX_EXC(CantCreateTempDir) % templ % std::strerror(errno);
  }
  return name.data();
}

std::string GetTempFilePath() {
  std::string path = KMX_getTempFileName("", "repo_transport_tmp_");
  // Only files are logged; GetTempDirPath logs nothing.
  LogStep("Created temp file: " + path);
  return path;
}

std::string GetTempDirPath() {
  return KMX_makeTempFileDirectory("", "repo_transport_tmp_");
}

namespace {

void logRemovalFailure(const char* what, const std::string& path,
                       const std::string& reason) {
  LogError(std::string("Unable to delete ") + what + " '" + path +
           "': " + (reason.empty() ? std::string("unknown error") : reason));
}

}  // namespace

TempFileGuard::~TempFileGuard() {
  boost::system::error_code ec;
  // The error_code overload keeps the destructor from throwing. A path that is already gone gives
  // no error, so nothing is logged.
  fs::remove(path_, ec);
  if (ec) logRemovalFailure("file", path_, ec.message());
}

TempDirGuard::~TempDirGuard() {
  boost::system::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) logRemovalFailure("directory", path_, ec.message());
}

bool check_input_file(const char* path, bool) {
  if (!path || !*path) return false;
  struct stat st;
  // stat follows symlinks, so a link to a regular file passes. The bool argument does not affect
  // the result.
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace norvik
