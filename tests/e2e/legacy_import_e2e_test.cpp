// kmx-ras importing a version 7 dump: the conversion goes through a
// temporary file in DUMP_TMP_D, and nothing of it is left there afterwards,
// whether the import succeeds or the converter fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "support/transfer_world.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::LegacyDump;
using kmxtest::RunResult;
using kmxtest::Sandbox;

// Every entry below dir, relative to it.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> entries;
  for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
    entries.push_back(fs::relative(it->path(), dir).string());
  }
  return entries;
}

class LegacyImportE2E : public ::testing::Test {
 protected:
  LegacyImportE2E() {
    sb.setEnv("ZON_BACKUP_TIMESTAMP", "1101010101");
    Sandbox::writeFile(sb.path("in/v7.dump"),
                       LegacyDump(7,
                                  {{"object_type", "client"},
                                   {"object_id", "jane"},
                                   {"object_guid", "bbbb-2222"}},
                                  {{"mail.tgz", "mail"}}));
  }
  RunResult importV7() const {
    return sb.run({"--import-file-as-dump", "--dump-file-specification",
                   sb.path("in/v7.dump")});
  }
  // True when the version 7 converter was given an output file in
  // DUMP_TMP_D (the log shows its command line).
  bool convertedThroughTmp() const {
    return sb.readLog().find("--output " + sb.tmpDir() + "/") !=
           std::string::npos;
  }

  Sandbox sb;
};

TEST_F(LegacyImportE2E, Version7TemporaryFileIsGoneAfterASuccessfulImport) {
  const RunResult r = importV7();
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("clients/jane/converted_jane_info_1101010101.xml\n", r.out);
  EXPECT_TRUE(convertedThroughTmp()) << sb.readLog();
  EXPECT_EQ(std::vector<std::string>{}, Entries(sb.tmpDir()));
}

TEST_F(LegacyImportE2E, Version7TemporaryFileIsGoneAfterAFailedConversion) {
  // The version 7 converter recognises the dump and then fails to convert.
  const std::string util = sb.productRoot() + "/bin/backup-convert";
  fs::rename(util, util + ".real");
  Sandbox::writeFile(util,
                     "#!/bin/sh\n"
                     "[ \"$1\" = convert ] && exit 6\n"
                     "exec \"$0.real\" \"$@\"\n");
  ::chmod(util.c_str(), 0755);
  const RunResult r = importV7();
  EXPECT_EQ(152, r.code) << r.out;
  EXPECT_EQ(
      "Repository error: Could not convert backup to zon8.x format. "
      "backup-convert utility failed: exitcode 6 is returned\n",
      r.out);
  EXPECT_TRUE(convertedThroughTmp()) << sb.readLog();
  EXPECT_EQ(std::vector<std::string>{}, Entries(sb.tmpDir()));
}

}  // namespace
