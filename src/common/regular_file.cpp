/*
 * Opens a path for reading only when the opened object is a regular file, and provides a type
 * check that does not follow links and a descriptor closer.
 */
#include "common/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvik {

int OpenRegularFile(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOFOLLOW fails with ELOOP on
  // a symbolic link.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  // The type is checked on the opened descriptor, so the check and the open concern the same file.
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  }
  if (error != 0) {
    ::close(fd);
    // errno is saved before close, which may change it, and is then restored for the caller.
    errno = error;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Reads then block normally; if F_GETFL fails, the descriptor is returned still non-blocking.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool IsRegularFileNoFollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FdGuard::~FdGuard() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace norvik
