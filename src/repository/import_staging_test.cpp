// The staging area of imports: runs that are alive are left alone, what a
// dead run moved into place is taken back unless its backup was complete,
// and Install refuses to replace or follow what the storage holds.
#include "repository/import_staging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "common/status_exceptions.h"
#include "support/test_files.h"

namespace norvik {
namespace {

namespace fs = boost::filesystem;
using kmxtest::ReadFile;
using kmxtest::ScratchDir;
using kmxtest::Snapshot;
using kmxtest::WriteFile;

TEST(ImportStagingTest, InstallMovesTheTreeAndRemovesTheRun) {
  ScratchDir root;
  WriteFile(root / "obj/old.tgz", "old");
  std::vector<std::string> files, dirs;
  {
    tImportStaging staging(root.path());
    WriteFile(staging.tree() + "/b_info.xml", "xml");
    WriteFile(staging.tree() + "/b.tgz", "content");
    WriteFile(staging.tree() + "/.discovered/b_info/GUID_g", "");
    staging.Install("obj", files, dirs);
    // The info XML goes last.
    EXPECT_EQ("b_info.xml", files.back());
    EXPECT_EQ((std::vector<std::string>{".discovered", ".discovered/b_info"}),
              dirs);
    EXPECT_FALSE(fs::exists(root / IMPORT_STAGING_DIR));
  }
  EXPECT_EQ("xml", ReadFile(root / "obj/b_info.xml"));
  EXPECT_EQ("content", ReadFile(root / "obj/b.tgz"));
  EXPECT_EQ("old", ReadFile(root / "obj/old.tgz"));
}

TEST(ImportStagingTest, RefusalsChangeNothing) {
  ScratchDir root, outside;
  WriteFile(root / "obj/old.tgz", "old");
  WriteFile(root / "obj/.discovered/old_info/GUID_g", "");
  WriteFile(root / "file", "a file");
  fs::create_symlink(outside.path(), root / "linked");
  const struct {
    const char* dir;
    const char* member;
    const char* refusal;
  } cases[] = {
      {"obj", "old.tgz", "member 'old.tgz' would replace an existing regular"},
      {"obj", ".discovered/old_info/status_OK",
       "member '.discovered/old_info' would add to the existing discovered"},
      {"obj", "old.tgz/x", "member 'old.tgz' would replace an existing"},
      {"linked", "x.tgz", "unable to create directory"},
      {"file/sub", "x.tgz", "unable to create directory"},
  };
  for (const auto& c : cases) {
    const auto before = Snapshot(root.path());
    tImportStaging staging(root.path());
    WriteFile(staging.tree() + "/" + c.member, "new");
    WriteFile(staging.tree() + "/new.tgz", "new");
    std::vector<std::string> files, dirs;
    try {
      staging.Install(c.dir, files, dirs);
      ADD_FAILURE() << c.member << " installed";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.refusal))
          << e.what();
    }
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // The run's own directory is the only difference until it goes.
    auto now = Snapshot(root.path());
    for (auto it = now.begin(); it != now.end();) {
      it = it->first.rfind(IMPORT_STAGING_DIR, 0) == 0 ? now.erase(it) : ++it;
    }
    EXPECT_EQ(before, now) << c.member;
  }
}

TEST(ImportStagingTest, RunsThatAreAliveAreLeftAlone) {
  ScratchDir root;
  tImportStaging first(root.path());
  WriteFile(first.tree() + "/a.tgz", "a");
  tImportStaging second(root.path());
  EXPECT_EQ("a", ReadFile(first.tree() + "/a.tgz"));
  EXPECT_NE(first.tree(), second.tree());
}

// A run that died (its lock is gone) is found by the next one: files it
// moved are taken back when its info XML was not yet in place, kept when it
// was.
TEST(ImportStagingTest, DeadRunsAreTakenBackUnlessTheirBackupIsWhole) {
  for (const bool xmlDone : {false, true}) {
    ScratchDir root;
    const std::string run = root / IMPORT_STAGING_DIR + "/run-dead01";
    fs::create_directories(run + "/tree");
    WriteFile(root / "obj/b.tgz", "moved");
    fs::create_directories(root / "obj/.discovered/b_info");
    if (xmlDone) WriteFile(root / "obj/b_info.xml", "xml");
    WriteFile(run + "/journal",
              "D obj\nD obj/.discovered\nD obj/.discovered/b_info\n"
              "F obj/b.tgz\nX obj/b_info.xml\n");
    tImportStaging next(root.path());
    EXPECT_FALSE(fs::exists(run)) << xmlDone;
    EXPECT_EQ(xmlDone, fs::exists(root / "obj/b.tgz")) << xmlDone;
    EXPECT_EQ(xmlDone, fs::exists(root / "obj/.discovered/b_info")) << xmlDone;
    EXPECT_EQ(xmlDone, fs::exists(root / "obj")) << xmlDone;
  }
}

}  // namespace
}  // namespace norvik
