/*
 * Tests make_dir in a scratch directory. It should create only the missing levels, apply mode,
 * owner and group to those levels, and leave any existing file or directory untouched.
 */
#include "common/make_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>

#include "support/test_files.h"

namespace fs = boost::filesystem;

namespace norvik {
namespace {

class MakeDirTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_ / name; }
  static struct stat statOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
  }

  kmxtest::ScratchDir scratch_{"kmx-mkdir"};
  const fs::path dir_{scratch_.path()};
};

TEST_F(MakeDirTest, MakeDirCreatesMissingLevels) {
  // Only root may give a directory to another user, so root uses ids 1 and 2. Any other user uses
  // its own ids, which still lets the calls succeed.
  const bool root = ::geteuid() == 0;
  const unsigned owner = root ? 1 : ::geteuid();
  const unsigned group = root ? 2 : ::getegid();
  // A zero umask lets the requested 0751 reach the disk unmasked. The old mask comes back right
  // after the call.
  const mode_t oldMask = ::umask(0);
  fs::create_directories(dir_ / "l1");
  EXPECT_EQ(make_dir(path("l1/l2/l3"), owner, group, 0751), 0);
  ::umask(oldMask);
  for (const char* level : {"l1/l2", "l1/l2/l3"}) {
    const struct stat st = statOf(path(level));
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << level;
    EXPECT_EQ(st.st_mode & 0777, 0751u) << level;
    EXPECT_EQ(st.st_uid, owner) << level;
    EXPECT_EQ(st.st_gid, group) << level;
  }
  // "l1" already existed, so it keeps the test's own uid even when the new levels got uid 1.
  EXPECT_EQ(statOf(path("l1")).st_uid, ::geteuid());  // existed: untouched
}

TEST_F(MakeDirTest, MakeDirLeavesExistingPathsAlone) {
  fs::create_directories(dir_ / "existing");
  ::chmod(path("existing").c_str(), 0755);
  // A regular file also passes stat, so make_dir returns 0 without turning it into a directory.
  std::ofstream(path("file")) << "x";
  for (const char* name : {"existing", "file"}) {
    const struct stat before = statOf(path(name));
    EXPECT_EQ(make_dir(path(name), 1, 1, 0700), 0) << name;
    const struct stat after = statOf(path(name));
    EXPECT_EQ(after.st_mode, before.st_mode) << name;
    EXPECT_EQ(after.st_uid, before.st_uid) << name;
    EXPECT_EQ(after.st_gid, before.st_gid) << name;
  }
  // A path below a regular file cannot be examined: -1, nothing created.
  EXPECT_EQ(make_dir(fs::path(path("file")) / "sub", 0, 0, 0700), -1);
}

}  // namespace
}  // namespace norvik
