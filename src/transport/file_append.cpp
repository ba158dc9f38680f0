/*
 * Copies the rest of one descriptor onto another with copy_file_range, then sendfile, then a
 * read/write loop. Both kernel calls go through AppendCalls pointers and work from the
 * descriptors' own file offsets. When one method is refused partway, the next continues from where
 * the offsets were left. KernelCopy separates refusals, which pass control to the next method,
 * from real errors, which throw. WriteAll finishes short writes for the block copy and for
 * AppendStream.
 */
#include "transport/file_append.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/system_error.h"
#include "transport/repository_transport.h"

namespace norvik {

namespace {

// The most one kernel-side call is asked to move.
const size_t kChunk = size_t(1) << 30;
// The block of the user-space copies.
const size_t kBlock = 10240;
const size_t kReadWriteBlock = 128 * 1024;

ssize_t SystemCopyFileRange(int in, int out, size_t length) {
  // Null offsets make the kernel use and advance both descriptors' file offsets, which the
  // fallbacks rely on.
  return ::copy_file_range(in, nullptr, out, nullptr, length, 0);
}

ssize_t SystemSendFile(int in, int out, size_t length) {
  return ::sendfile(out, in, nullptr, length);
}

// The errors with which a kernel or file system says that it does not do
// this kind of copy between these two files; the next method may.
bool IsRefusal(int error) {
  switch (error) {
    case EXDEV:
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
    case EBADF:
    case ETXTBSY:
    case EPERM:
      return true;
    default:
      return false;
  }
}

enum class Outcome { kDone, kRefused };

// Moves everything left of in with one kernel-side call, repeated.
Outcome KernelCopy(ssize_t (*call)(int, int, size_t), int in, int out,
                   const std::string& name) {
  // Each call asks for up to kChunk bytes; a positive count means more may remain, so only a 0
  // return (end of in) finishes.
  for (;;) {
    const ssize_t moved = call(in, out, kChunk);
    if (moved > 0) continue;
    if (moved == 0) return Outcome::kDone;
    if (errno == EINTR) continue;
    // Bytes already moved stay in out, and the caller's next method carries on from the advanced
    // offsets.
    if (IsRefusal(errno)) return Outcome::kRefused;
    throwSystemError("Unable to append " + name, errno);
  }
}

void ReadWriteCopy(int in, int out, const std::string& name) {
  std::vector<char> block(kReadWriteBlock);
  for (;;) {
    const ssize_t got = ::read(in, block.data(), block.size());
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      throwSystemError("Unable to append " + name, errno);
    }
    WriteAll(out, block.data(), static_cast<size_t>(got), name);
  }
}

}  // namespace

const AppendCalls& SystemAppendCalls() {
  static const AppendCalls calls = {SystemCopyFileRange, SystemSendFile};
  return calls;
}

AppendMethod AppendFile(int in, int out, const std::string& name,
                        AppendMethod first, const AppendCalls& calls) {
  if (first == AppendMethod::kCopyFileRange &&
      KernelCopy(calls.copyFileRange, in, out, name) == Outcome::kDone) {
    return AppendMethod::kCopyFileRange;
  }
  // Reached after a copy_file_range refusal or when starting at kSendfile; kReadWrite skips both
  // kernel calls.
  if (first != AppendMethod::kReadWrite &&
      KernelCopy(calls.sendFile, in, out, name) == Outcome::kDone) {
    return AppendMethod::kSendfile;
  }
  ReadWriteCopy(in, out, name);
  return AppendMethod::kReadWrite;
}

void AppendStream(std::istream& in, int out, const std::string& name) {
  std::vector<char> block(kBlock);
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) WriteAll(out, block.data(), static_cast<size_t>(got), name);
    // At the stream's end, read sets both eofbit and failbit, so eof is tested first; the last
    // short block, already written above, then ends the copy normally.
    if (in.eof()) return;
    if (in.fail() || in.bad()) throw InputStreamException();
  }
}

void WriteAll(int out, const char* data, size_t size, const std::string& name) {
  while (size > 0) {
    const ssize_t written = ::write(out, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throwSystemError("Unable to append " + name, errno);
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

}  // namespace norvik
