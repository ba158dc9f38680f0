// kmx-ras --get-ftp-dump-info validating an exported (packed) backup: the
// verdict and the names in its details are those of the backup inside,
// whether the archive names its members "./name" (tar -C dir .) or "name".
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "common/sh_quote.h"
#include "support/sandbox.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::RunResult;
using kmxtest::Sandbox;
using norvik::sh_quote;

const char kInfo[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<migration-dump>\n"
    "  <client guid=\"aaaaaaaa-1111-4222-8333-000000000003\">\n"
    "    <cid path=\"\">\n"
    "      <content-file>backup_x_1012031530.tgz</content-file>\n"
    "    </cid>\n"
    "  </client>\n"
    "</migration-dump>\n";

class PackedValidationE2E : public ::testing::Test {
 protected:
  // Packs the backup in dir stage (below the sandbox) into
  // exported/backup_1012031530.tgz with the tar member arguments given.
  std::string pack(const std::string& stage, const std::string& members) {
    fs::create_directories(sb.path("exported"));
    const std::string archive = sb.path("exported/backup_1012031530.tgz");
    fs::remove(archive);
    const RunResult tar =
        sb.runProgram("/bin/sh",
                      {"-c", "tar czf " + sh_quote(archive) + " -C " +
                                 sh_quote(sb.path(stage)) + " " + members},
                      sb.workDir());
    EXPECT_EQ(0, tar.code) << tar.err;
    return std::to_string(fs::file_size(archive));
  }
  RunResult info() const {
    return sb.run({"--get-ftp-dump-info", "--dump-storage", sb.path("exported"),
                   "--dump-file-specification", "backup_1012031530.tgz"});
  }
  static std::string expected(const std::string& size,
                              const std::string& detail) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<dump name=\"backup_1012031530.tgz\""
           " fullname=\"backup_1012031530.tgz\""
           " creation-date=\"1012031530\" size=\"" +
           size +
           "\">\n"
           " <dump-status dump-status=\"CONTENT-ERROR\">\n"
           "  <details>\n"
           "   <content-file-name>" +
           detail +
           "</content-file-name>\n"
           "  </details>\n"
           " </dump-status>\n"
           "</dump>\n";
  }

  Sandbox sb;
};

// Members named "./backup_x_1012031530.tgz" are validated as
// "backup_x_1012031530.tgz": the same backup gets the same details however
// it was packed.
TEST_F(PackedValidationE2E, DetailsNameMembersWithoutALeadingDotSlash) {
  Sandbox::writeFile(sb.path("stage/backup_info_1012031530.xml"), kInfo);
  Sandbox::writeFile(sb.path("stage/backup_x_1012031530.tgz"), "");
  const struct {
    const char* members;
  } cases[] = {{"."},
               {"./backup_info_1012031530.xml ./backup_x_1012031530.tgz"},
               {"backup_info_1012031530.xml backup_x_1012031530.tgz"}};
  for (const auto& c : cases) {
    const std::string size = pack("stage", c.members);
    const RunResult r = info();
    EXPECT_EQ(0, r.code) << c.members << ": " << r.out;
    EXPECT_EQ(expected(size, "backup_x_1012031530.tgz"), r.out) << c.members;
  }
}

TEST_F(PackedValidationE2E, BackupInASubDirectoryIsNamedFromTheArchiveTop) {
  Sandbox::writeFile(sb.path("stage/clients/john/backup_info_1012031530.xml"),
                     kInfo);
  Sandbox::writeFile(sb.path("stage/clients/john/backup_x_1012031530.tgz"), "");
  for (const char* members : {".", "clients"}) {
    const std::string size = pack("stage", members);
    const RunResult r = info();
    EXPECT_EQ(0, r.code) << members << ": " << r.out;
    EXPECT_EQ(expected(size, "clients/john/backup_x_1012031530.tgz"), r.out)
        << members;
  }
}

}  // namespace
