// Only regular files are opened, and a FIFO never blocks the open.
#include "common/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>

#include "support/test_files.h"

namespace norvik {
namespace {

namespace fs = boost::filesystem;

TEST(RegularFileTest, OpensOnlyRegularFiles) {
  kmxtest::ScratchDir dir;
  const std::string base = dir.path();
  std::ofstream(base + "/file") << "data";
  ASSERT_EQ(0, ::mkfifo((base + "/fifo").c_str(), 0600));
  fs::create_symlink(base + "/file", base + "/link");
  fs::create_directory(base + "/dir");
  // Each entry says whether the name opens and, if not, which errno is expected: the FIFO and the
  // directory give EINVAL from the type check, and the link gives ELOOP from O_NOFOLLOW.
  struct Case {
    const char* name;
    bool opens;
    int error;
  } cases[] = {
      {"file", true, 0},          {"fifo", false, EINVAL},
      {"link", false, ELOOP},     {"dir", false, EINVAL},
      {"missing", false, ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    FdGuard fd(OpenRegularFile(base + "/" + c.name));
    const int error = errno;
    EXPECT_EQ(c.opens, fd.get() >= 0) << c.name;
    // IsRegularFileNoFollow agrees with the open in every case, including the link that points to
    // a regular file.
    EXPECT_EQ(c.opens, IsRegularFileNoFollow(base + "/" + c.name)) << c.name;
    if (!c.opens) {
      EXPECT_EQ(c.error, error) << c.name;
    }
  }
}

TEST(RegularFileTest, OpenedFileReadsInBlockingMode) {
  kmxtest::ScratchDir dir;
  const std::string path = dir.path() + "/file";
  std::ofstream(path) << "data";
  FdGuard fd(OpenRegularFile(path));
  ASSERT_GE(fd.get(), 0);
  // Although opened with O_NONBLOCK, the descriptor comes back in blocking mode.
  EXPECT_EQ(0, ::fcntl(fd.get(), F_GETFL) & O_NONBLOCK);
  char buffer[8] = {};
  // Four bytes of "data" are read; the zeroed buffer ends the string for STREQ.
  EXPECT_EQ(4, ::read(fd.get(), buffer, sizeof buffer));
  EXPECT_STREQ("data", buffer);
}

}  // namespace
}  // namespace norvik
