// Temporary files and directories under DUMP_TMP_D (or the panel's own
// temporary directory), their guards, and a check of input files.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

namespace norvik {

// Fills buffer with "<dir>/<prefix>XXXXXX" and a NUL byte; an empty dir means
// the default temporary directory.
void initTempName(std::vector<char>& buffer, const std::string& dir,
                  const std::string& prefix);
// DUMP_TMP_D when the configuration file sets it, else PRODUCT_ROOT_D +
// "/KMX/tmp".
std::string GetDefaultTempDir();

// A new empty file (mode 0600); the caller owns it. Throws CantCreateTempFile.
std::string KMX_getTempFileName(const std::string& dir,
                                const std::string& prefix);
// A new directory (mode 0700); the caller owns it. Throws CantCreateTempDir.
std::string KMX_makeTempFileDirectory(const std::string& dir,
                                      const std::string& prefix);

// Temporary file / directory with the repository prefix "repo_transport_tmp_".
std::string GetTempFilePath();
std::string GetTempDirPath();

// Removes its file when destroyed; failures are logged, never thrown.
class TempFileGuard {
 public:
  explicit TempFileGuard(const std::string& path) : path_(path) {}
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Removes its directory tree when destroyed; failures are logged.
class TempDirGuard {
 public:
  explicit TempDirGuard(const std::string& path) : path_(path) {}
  ~TempDirGuard();
  TempDirGuard(const TempDirGuard&) = delete;
  TempDirGuard& operator=(const TempDirGuard&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// True for a non-empty path naming an existing regular file.
bool check_input_file(const char* path, bool unused = false);

}  // namespace norvik
