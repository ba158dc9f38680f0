/*
 * Tests name building, creation, the default directory, error messages and the guards against a
 * fresh scratch directory for each test. Each test loads configuration text with
 * zonConfLoadFromString. TearDown resets it, so no DUMP_TMP_D carries over to later tests.
 * CapturedLog records the log lines so the tests can check what is and isn't logged.
 */
#include "common/temp_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <memory>

#include "common/exceptions.h"
#include "common/panel_config.h"
#include "support/capture_log.h"
#include "support/test_isolation.h"

namespace fs = boost::filesystem;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace norvik {
namespace {

// A scratch directory for each test; the configuration is reset afterwards.
class TempFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // unique_path replaces each "%" with a random hex digit, so parallel or repeated runs get
    // different directories.
    dir_ = fs::temp_directory_path() / fs::unique_path("kmx-tmp-%%%%-%%%%");
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The configuration is reset before the directory goes, whatever the test loaded.
    kmxtest::ResetZonConfForTests();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const {
    return (dir_ / name).string();
  }
  // EXPECT rather than ASSERT: a failed stat is recorded and a zeroed struct is returned, so the
  // checks that follow fail as well.
  static struct stat statOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
  }

  fs::path dir_;
};

TEST_F(TempFilesTest, NamesUnderDumpTmpDWithOrWithoutSlash) {
  // Runs once without and once with a trailing slash. The regex allows a single "/" only, so a
  // doubled slash would fail.
  for (const std::string& configured : {dir_.string(), dir_.string() + "/"}) {
    zonConfLoadFromString("DUMP_TMP_D " + configured + "\n");
    const std::string file = KMX_getTempFileName("", "pfx_");
    EXPECT_THAT(file, MatchesRegex(dir_.string() + "/pfx_[A-Za-z0-9]{6}"));
    const struct stat st = statOf(file);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string dir = KMX_makeTempFileDirectory("", "pfx_");
    EXPECT_THAT(dir, MatchesRegex(dir_.string() + "/pfx_[A-Za-z0-9]{6}"));
    EXPECT_TRUE(S_ISDIR(statOf(dir).st_mode));
    EXPECT_EQ(statOf(dir).st_mode & 0777, 0700u);
    // The same prefix in the same directory still yields distinct names.
    EXPECT_NE(file, dir);
  }
}

TEST_F(TempFilesTest, ExplicitDirectoryWins) {
  // A DUMP_TMP_D that does not exist shows that an explicit directory overrides it. initTempName
  // creates nothing, so "sub" need not exist.
  zonConfLoadFromString("DUMP_TMP_D /nonexistent\n");
  std::vector<char> buffer;
  initTempName(buffer, path("sub"), "p_");
  EXPECT_GE(buffer.capacity(), 4096u);
  ASSERT_FALSE(buffer.empty());
  EXPECT_EQ(buffer.back(), '\0');
  EXPECT_EQ(std::string(buffer.data()), path("sub") + "/p_XXXXXX");
  // A directory that is just "/" gains no second slash.
  initTempName(buffer, "/", "p_");
  EXPECT_EQ(std::string(buffer.data()), "/p_XXXXXX");
}

TEST_F(TempFilesTest, WithoutDumpTmpDNamesFallUnderTheProductRoot) {
  zonConfLoadFromString("PRODUCT_ROOT_D " + dir_.string() + "\n");
  EXPECT_EQ(GetDefaultTempDir(), dir_.string() + "/KMX/tmp");
  // mkstemp does not create parent directories, so KMX/tmp must exist first.
  fs::create_directories(dir_ / "KMX" / "tmp");
  kmxtest::CapturedLog log;
  const std::string file = GetTempFilePath();
  EXPECT_THAT(file, MatchesRegex(dir_.string() +
                                 "/KMX/tmp/repo_transport_tmp_[A-Za-z0-9]{6}"));
  EXPECT_THAT(log.lines, ElementsAre("Created temp file: " + file));
  const std::string dir = GetTempDirPath();
  EXPECT_THAT(dir, StartsWith(dir_.string() + "/KMX/tmp/repo_transport_tmp_"));
  EXPECT_EQ(log.lines.size(), 1u);  // directories are not logged

  // Emptying the configuration checks the fallback when the text does not set PRODUCT_ROOT_D
  // either.
  zonConfLoadFromString("");
  EXPECT_EQ(GetDefaultTempDir(), "/opt/zon/KMX/tmp");
}

TEST_F(TempFilesTest, CreationFailuresThrowWithTheTemplate) {
  // The configured directory does not exist, so both calls fail with ENOENT.
  zonConfLoadFromString("DUMP_TMP_D " + path("missing") + "\n");
  try {
    KMX_getTempFileName("", "p_");
    FAIL() << "no exception";
  } catch (const Exc<&CantCreateTempFile>& e) {
    EXPECT_EQ(std::string(e.what()),
              "Can not create temporary file with the template '" +
                  path("missing") + "/p_XXXXXX': No such file or directory.");
  }
  try {
    KMX_makeTempFileDirectory("", "p_");
    FAIL() << "no exception";
  } catch (const Exc<&CantCreateTempDir>& e) {
    EXPECT_EQ(std::string(e.what()),
              "Can not create temporary dir with the template '" +
                  path("missing") + "/p_XXXXXX': No such file or directory.");
  }
  // A failed creation leaves no directory behind.
  EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(TempFilesTest, CheckInputFileWantsAnExistingRegularFile) {
  std::ofstream(path("data")) << "content";
  // An empty regular file is still accepted; passing true does not change that.
  std::ofstream(path("empty")).close();
  const std::string dirPath = dir_.string();
  const std::string missing = path("missing");
  const std::string data = path("data");
  const std::string empty = path("empty");
  EXPECT_FALSE(check_input_file(nullptr));
  EXPECT_FALSE(check_input_file(""));
  // A directory exists but is no regular file, so it is refused.
  EXPECT_FALSE(check_input_file(dirPath.c_str()));
  EXPECT_FALSE(check_input_file(missing.c_str()));
  EXPECT_TRUE(check_input_file(data.c_str()));
  EXPECT_TRUE(check_input_file(empty.c_str(), true));
}

TEST_F(TempFilesTest, GuardsRemoveTheirFiles) {
  kmxtest::CapturedLog log;
  std::ofstream(path("file")) << "x";
  fs::create_directories(dir_ / "tree" / "a" / "b");
  std::ofstream(path("tree/a/b/f")) << "y";
  {
    TempFileGuard file(path("file"));
    TempDirGuard tree(path("tree"));
  }
  EXPECT_FALSE(fs::exists(path("file")));
  EXPECT_FALSE(fs::exists(path("tree")));
  // Already gone: nothing logged, nothing thrown.
  {
    TempFileGuard file(path("file"));
    TempDirGuard tree(path("tree"));
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(TempFilesTest, GuardFailuresAreLogged) {
  kmxtest::CapturedLog log;
  fs::create_directories(dir_ / "full");
  std::ofstream(path("full/f")) << "x";
  { TempFileGuard notAFile(path("full")); }
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_THAT(log.lines[0],
              StartsWith("Unable to delete file '" + path("full") + "': "));
  EXPECT_TRUE(fs::exists(path("full/f")));
}

}  // namespace
}  // namespace norvik
