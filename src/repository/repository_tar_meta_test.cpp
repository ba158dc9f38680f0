/*
 * Tests tRepository's tar metadata over a local storage, using the ArchiveTest fixture's helpers
 * for trees, archives and split parts. The first test moves the parts of a split gzip archive into
 * dumps/exports, lets GetFileParts find them, lists the archive whole, and extracts with the
 * include and exclude lists computed for two wanted files. The second test shows that a file which
 * is not an archive gives a wrong-format RepositoryException.
 */
#include <gtest/gtest.h>

#include "archive/archive_extract.h"
#include "archive/tar_meta.h"
#include "common/status_exceptions.h"
#include "repository/repository.h"
#include "support/archive_fixture.h"

namespace norvik {
namespace {

using kmxtest::ArchiveTest;
using kmxtest::NoiseText;
using kmxtest::WriteFile;
namespace fs = boost::filesystem;

class RepositoryTarMetaTest : public ArchiveTest {};

// A split gzip archive stored under an exported-file name is found part by
// part, listed whole, and its extraction lists select exactly what is asked.
TEST_F(RepositoryTarMetaTest, SplitArchiveInAStorageIsListedAndSelected) {
  MakeTree({{"d/", ""},
            {"d/big", NoiseText(40000, 5)},
            {"d/small", "s"},
            {"e/x", "x"}});
  const std::string archive =
      MakeArchive("whole.tgz", "d e", true, "--sort=name");
  const std::string base = "backup_john_1012031530.tgz";
  // The assert guarantees the 12000-byte split really produced several parts, so the metadata is
  // read across part boundaries.
  std::vector<std::string> pieces = SplitArchive(archive, base, 12000);
  ASSERT_GE(pieces.size(), 3u);
  for (const std::string& piece : pieces) {
    fs::create_directories(Path("dumps/exports"));
    fs::rename(piece,
               Path("dumps/exports/") + fs::path(piece).filename().string());
  }

  tRepository repo(Path("dumps"), "", "", "", false);
  std::vector<std::string> parts;
  repo.GetFileParts("exports/" + base, parts);
  ASSERT_EQ(pieces.size(), parts.size());
  boost::shared_ptr<TarArchiveMeta> meta = repo.getTarArchiveMeta(parts);
  // --sort=name fixes the member order, and directories are listed with a trailing slash.
  EXPECT_EQ((std::vector<std::string>{"d/", "d/big", "d/small", "e/", "e/x"}),
            meta->getFiles());
  EXPECT_EQ(std::vector<std::string>{"root"}, meta->getOwners());

  std::vector<std::string> wanted{"d/small", "e/x"}, includes, excludes;
  meta->getListsForExtract(wanted, includes, excludes);
  std::vector<std::string> local;
  for (const std::string& part : parts) local.push_back(Path("dumps/") + part);
  std::vector<std::string> extracted;
  ExtractArchive(local, Path("out"), extracted, includes, excludes);
  EXPECT_TRUE(fs::exists(Path("out/d/small")));
  EXPECT_TRUE(fs::exists(Path("out/e/x")));
  // d/big, in the same directory as a wanted file, must stay out, which shows the exclude list is
  // applied.
  EXPECT_FALSE(fs::exists(Path("out/d/big")));
}

TEST_F(RepositoryTarMetaTest, FileThatIsNotAnArchiveIsAWrongFormat) {
  WriteFile(Path("dumps/exports/backup_1012031530.tgz"), "plain text");
  tRepository repo(Path("dumps"), "", "", "", false);
  try {
    repo.getTarArchiveMeta({"exports/backup_1012031530.tgz"});
    FAIL() << "a text file was listed as an archive";
  } catch (const RepositoryException& ex) {
    EXPECT_EQ(RepositoryStatusWrongFormat, ex.status());
  }
}

}  // namespace
}  // namespace norvik
