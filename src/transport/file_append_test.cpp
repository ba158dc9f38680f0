/*
 * Exercises AppendFile's fallback chain with fake kernel calls that forward to the real
 * copy_file_range and sendfile. Each fake can be told to fail with a chosen errno after moving a
 * set number of bytes. The fakes' settings and counters live in two globals that each Append call
 * overwrites. Each call then copies a fresh source behind a fresh head in the destination, so
 * every case starts from the same files. The tests compare the joined file with head plus content,
 * the method that finished, and the bytes and calls each fake saw; AppendStream is checked with
 * string streams.
 */
#include "transport/file_append.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "common/system_error.h"
#include "support/test_files.h"
#include "transport/repository_transport.h"

namespace norvik {
namespace {

using kmxtest::NoiseText;
using kmxtest::ReadFile;
using kmxtest::ScratchDir;
using kmxtest::WriteFile;

// The behaviour of the fake kernel-side calls: each moves at most kStep
// bytes per call through the real call, and fails with its error once it
// has moved its budget of bytes (a negative budget: never).
const size_t kStep = 70000;
struct FakeCall {
  // Bytes this fake may move before it starts failing; 0 fails at the first call, and a negative
  // budget never fails.
  long budget;
  int error;
  // Running total of bytes moved, compared with budget to show where a refused copy stopped.
  long moved;
  // Counts every call, failing ones too, so tests can tell whether a method was tried at all.
  int calls;
};
FakeCall fakeRange;
FakeCall fakeSend;

ssize_t Fake(FakeCall& fake, ssize_t (*real)(int, int, size_t), int in, int out,
             size_t length) {
  ++fake.calls;
  if (fake.budget >= 0 && fake.moved >= fake.budget) {
    errno = fake.error;
    return -1;
  }
  // Capping each call at kStep spreads the copy over several calls, so a budget can end in the
  // middle of the content.
  size_t step = std::min(length, kStep);
  if (fake.budget >= 0) {
    // Trims the last step to land exactly on the budget: with 100000, the calls move 70000, then
    // 30000, and the third call fails.
    step = std::min(step, static_cast<size_t>(fake.budget - fake.moved));
  }
  const ssize_t moved = real(in, out, step);
  if (moved > 0) fake.moved += moved;
  return moved;
}

ssize_t RealRange(int in, int out, size_t length) {
  return ::copy_file_range(in, nullptr, out, nullptr, length, 0);
}
ssize_t RealSend(int in, int out, size_t length) {
  return ::sendfile(out, in, nullptr, length);
}
ssize_t FakeRange(int in, int out, size_t length) {
  return Fake(fakeRange, RealRange, in, out, length);
}
ssize_t FakeSend(int in, int out, size_t length) {
  return Fake(fakeSend, RealSend, in, out, length);
}
const AppendCalls kFakeCalls = {FakeRange, FakeSend};

class FileAppendTest : public ::testing::Test {
 protected:
  // Appends the source to a destination that already holds head, with
  // the given start method and fakes; returns the method that finished.
  AppendMethod Append(AppendMethod first, FakeCall range, FakeCall send) {
    fakeRange = range;
    fakeSend = send;
    WriteFile(source(), content_);
    WriteFile(destination(), head_);
    const int in = ::open(source().c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(destination().c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    ::lseek(out, 0, SEEK_END);
    // Closes both descriptors when AppendFile throws as well as when it returns.
    struct Closer {
      int in, out;
      ~Closer() {
        ::close(in);
        ::close(out);
      }
    } closer{in, out};
    return AppendFile(in, out, "part", first, kFakeCalls);
  }
  std::string source() const { return dir_.path() + "/part"; }
  std::string destination() const { return dir_.path() + "/joined"; }
  std::string expected() const { return head_ + content_; }

  ScratchDir dir_;
  const std::string head_ = NoiseText(12345, 7);
  const std::string content_ = NoiseText(300 * 1024 + 17, 3);
};

// Budget -1: the fake never fails and only forwards in steps of kStep.
const FakeCall kWorks = {-1, 0, 0, 0};

TEST_F(FileAppendTest, EveryMethodAppendsTheSameBytes) {
  const AppendMethod methods[] = {AppendMethod::kCopyFileRange,
                                  AppendMethod::kSendfile,
                                  AppendMethod::kReadWrite};
  for (AppendMethod method : methods) {
    EXPECT_EQ(method, Append(method, kWorks, kWorks));
    EXPECT_TRUE(expected() == ReadFile(destination()))
        << static_cast<int>(method);
  }
  // Later methods never go back to an earlier one.
  Append(AppendMethod::kReadWrite, kWorks, kWorks);
  // Assigning kWorks reset both call counters, so zero shows that starting at kReadWrite made no
  // kernel call.
  EXPECT_EQ(0, fakeRange.calls);
  EXPECT_EQ(0, fakeSend.calls);
}

TEST_F(FileAppendTest, RefusalsFallBackFromWhereTheCopyStopped) {
  const struct {
    FakeCall range, send;
    AppendMethod finished;
  } cases[] = {
      // Refused at once: another file system (old kernels) ...
      {{0, EXDEV, 0, 0}, kWorks, AppendMethod::kSendfile},
      // ... or a file system without the operation.
      {{0, EOPNOTSUPP, 0, 0}, kWorks, AppendMethod::kSendfile},
      {{0, ENOSYS, 0, 0}, kWorks, AppendMethod::kSendfile},
      {{0, EINVAL, 0, 0}, {0, EINVAL, 0, 0}, AppendMethod::kReadWrite},
      // Refused half-way: the next method goes on from there.
      {{100000, EXDEV, 0, 0}, kWorks, AppendMethod::kSendfile},
      {{100000, EXDEV, 0, 0}, {50000, ENOSYS, 0, 0}, AppendMethod::kReadWrite},
      {{0, EINVAL, 0, 0}, {140001, EINVAL, 0, 0}, AppendMethod::kReadWrite},
  };
  // In the case with sendfile budget 140001, copy_file_range is refused at once and sendfile moves
  // 70000, 70000 and 1 bytes before EINVAL. The read/write loop then copies the rest.
  for (const auto& c : cases) {
    EXPECT_EQ(c.finished,
              Append(AppendMethod::kCopyFileRange, c.range, c.send));
    EXPECT_TRUE(expected() == ReadFile(destination()))
        << c.range.budget << "/" << c.range.error << " " << c.send.budget << "/"
        << c.send.error;
    // Equality shows the refused method stopped exactly at its budget, so the byte-exact
    // comparison above proves the next method resumed from there.
    EXPECT_EQ(c.range.budget, fakeRange.moved);
  }
}

TEST_F(FileAppendTest, OtherFailuresAreErrorsNotFallbacks) {
  const struct {
    FakeCall range, send;
    AppendMethod first;
    int error;
  } cases[] = {
      {{0, ENOSPC, 0, 0}, kWorks, AppendMethod::kCopyFileRange, ENOSPC},
      {{100000, EIO, 0, 0}, kWorks, AppendMethod::kCopyFileRange, EIO},
      {{0, EXDEV, 0, 0},
       {1000, EFBIG, 0, 0},
       AppendMethod::kCopyFileRange,
       EFBIG},
      {kWorks, {0, ENOSPC, 0, 0}, AppendMethod::kSendfile, ENOSPC},
  };
  for (const auto& c : cases) {
    try {
      Append(c.first, c.range, c.send);
      ADD_FAILURE() << "no failure for " << c.error;
    } catch (const SystemError& e) {
      EXPECT_EQ(c.error, e.errorNumber());
      EXPECT_EQ(0u, std::string(e.what()).find("Unable to append part: "))
          << e.what();
    }
    // The method after the failing one was not tried.
    if (c.first == AppendMethod::kCopyFileRange && c.range.budget >= 0 &&
        c.range.error == c.error) {
      // Checked only where copy_file_range itself raised the expected error; in those cases
      // sendfile must never have been called.
      EXPECT_EQ(0, fakeSend.calls);
    }
  }
}

TEST_F(FileAppendTest, ReadWriteCopyReportsAnUnreadableSource) {
  WriteFile(destination(), "");
  const int in = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  const int out = ::open(destination().c_str(), O_WRONLY);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  try {
    // Reading a directory descriptor fails with EISDIR, which is not a refusal, so the read/write
    // loop throws.
    AppendFile(in, out, "dir", AppendMethod::kReadWrite);
    ADD_FAILURE() << "a directory was read";
  } catch (const SystemError& e) {
    EXPECT_EQ(EISDIR, e.errorNumber());
  }
  ::close(in);
  ::close(out);
}

TEST_F(FileAppendTest, AppendStreamWritesTheWholeStream) {
  WriteFile(destination(), head_);
  const int out = ::open(destination().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(out, 0);
  std::istringstream in(content_);
  AppendStream(in, out, "part");
  std::istringstream empty("");
  // An empty stream reaches its end on the first read and writes nothing, so the file still equals
  // head plus content.
  AppendStream(empty, out, "empty");
  ::close(out);
  EXPECT_TRUE(expected() == ReadFile(destination()));
}

TEST_F(FileAppendTest, AppendStreamReportsAFailedStream) {
  WriteFile(destination(), "");
  const int out = ::open(destination().c_str(), O_WRONLY);
  ASSERT_GE(out, 0);
  std::istringstream in(content_);
  in.setstate(std::ios::failbit);
  // With failbit already set, read extracts nothing and eof is not reached, so AppendStream throws
  // before writing anything.
  EXPECT_THROW(AppendStream(in, out, "part"), InputStreamException);
  // A read-only descriptor cannot take the bytes.
  const int readOnly = ::open(destination().c_str(), O_RDONLY);
  std::istringstream good(content_);
  try {
    AppendStream(good, readOnly, "part");
    ADD_FAILURE() << "written through a read-only descriptor";
  } catch (const SystemError& e) {
    // write on a read-only descriptor fails with EBADF, which is reported as a SystemError rather
    // than a stream failure.
    EXPECT_EQ(EBADF, e.errorNumber());
  }
  ::close(readOnly);
  ::close(out);
}

}  // namespace
}  // namespace norvik
