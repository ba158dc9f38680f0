// Opening files that came from a storage or an archive: only a regular file
// is opened, and never by waiting on it (a FIFO or a device there must not
// hang the run, a symbolic link must not lead elsewhere).
#pragma once

#include <string>

namespace norvik {

// Opens path for reading when its last component is a regular file (not a
// symbolic link, FIFO, device, socket or directory), without blocking on the
// open. Returns the descriptor (blocking mode, close-on-exec) or -1 with
// errno set (ELOOP for a link, EINVAL for another kind of file).
int OpenRegularFile(const std::string& path);

// True when path's last component is a regular file (not followed).
bool IsRegularFileNoFollow(const std::string& path);

// Closes a descriptor when it goes.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard();
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace norvik
