/*
 * Creates a directory with its missing parents, giving each new level a mode, then an owner and
 * group. The string and path overloads copy into a writable buffer because the char* version cuts
 * the path at slashes while it recurses.
 */
#include "common/make_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/exceptions.h"

namespace fs = boost::filesystem;

namespace norvik {

int make_dir(char* path, unsigned owner, unsigned group, unsigned mode) {
  struct stat st;
  if (::stat(path, &st) == 0) return 0;
  if (errno != ENOENT) return -1;
  // For "a/b/c" the path is cut to "a/b", then "a", before each level is made. A slash at the
  // start does not recurse, so "/x" never tries an empty path.
  char* slash = std::strrchr(path, '/');
  if (slash && slash != path) {
    *slash = '\0';
    make_dir(path, owner, group, mode);
    *slash = '/';
  }
  ::mkdir(path, mode);
  return ::chown(path, owner, group);
}

int make_dir(const std::string& path, unsigned owner, unsigned group,
             unsigned mode) {
  // The char* overload writes into the buffer, so it gets a private copy. A failed copy throws.
  std::unique_ptr<char, decltype(&std::free)> copy(::strdup(path.c_str()),
                                                   &std::free);
  if (!copy) throw KMX_EXC(InvalidHandle);
  return make_dir(copy.get(), owner, group, mode);
}

int make_dir(const fs::path& path, unsigned owner, unsigned group,
             unsigned mode) {
  return make_dir(path.string(), owner, group, mode);
}

}  // namespace norvik
