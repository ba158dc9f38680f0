// Appending the bytes of one open file to another at the speed of the
// kernel: copy_file_range where the kernel and file systems allow it,
// sendfile where they refuse it, a user-space block copy as the last resort.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <istream>
#include <string>

namespace norvik {

// The ways AppendFile moves bytes; each one is the fallback of the one
// before it.
enum class AppendMethod { kCopyFileRange, kSendfile, kReadWrite };

// The kernel-side copy calls AppendFile makes; each behaves like the system
// call (bytes moved, 0 at the end of in, -1 with errno set) and moves at most
// length bytes from the current offset of in to the current offset of out.
// Tests replace them to see the fallbacks at work.
struct AppendCalls {
  ssize_t (*copyFileRange)(int in, int out, size_t length);
  ssize_t (*sendFile)(int in, int out, size_t length);
};

// The real system calls.
const AppendCalls& SystemAppendCalls();

// Appends everything from the current offset of in (a regular file) to the
// current offset of out (a regular file opened without O_APPEND), starting
// with first. When a method is refused (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP,
// EBADF, ETXTBSY, EPERM), the next one goes on from where it stopped.
// Returns the method that finished. Any other failure (ENOSPC, EFBIG,
// EIO...) throws SystemError with "Unable to append " + name.
AppendMethod AppendFile(int in, int out, const std::string& name,
                        AppendMethod first = AppendMethod::kCopyFileRange,
                        const AppendCalls& calls = SystemAppendCalls());

// Writes the whole stream to out in blocks of 10240 bytes.
// InputStreamException when the stream fails before its end, SystemError
// with "Unable to append " + name when a write fails.
void AppendStream(std::istream& in, int out, const std::string& name);

// Writes all of data, going on after short writes and EINTR; SystemError
// with "Unable to append " + name on failure.
void WriteAll(int out, const char* data, size_t size, const std::string& name);

}  // namespace norvik
