// End-to-end runs of the reading commands wired in the dispatch
// (get-dump-list, get-dump-info, get-domain-dumps-disc-usage) over a small
// structured storage in the sandbox's DUMP_D.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

using kmxtest::RunResult;
using kmxtest::Sandbox;

// Sandbox::writeFile after creating the missing parent directories.
void WriteFile(const std::string& path, const std::string& content) {
  boost::filesystem::create_directories(
      boost::filesystem::path(path).parent_path());
  Sandbox::writeFile(path, content);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char kReseller[] = "3b5e1c2a-7d4f-4a8e-9c61-0f2d8e7a1b02";
const char kDomain[] = "3b5e1c2a-7d4f-4a8e-9c61-0f2d8e7a1b04";
const char kDomainDir[] = "resellers/rsl1/clients/john/domains/example.com";

class ReadingE2E : public ::testing::Test {
 protected:
  // One domain backup with a remembered OK verdict, plus the storage index.
  void SetUp() override {
    const std::string dumps = sb.dumpDir() + "/";
    WriteFile(dumps + ".discovered/" + kDomain + "_example.com", "");
    const std::string dir = dumps + kDomainDir + "/";
    WriteFile(dir + "backup_info_1012031530.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<migration-dump dump-format=\"panel\" dump-version=\"10.4.0\" "
              "verification-string=\"v-1012031530\">\n"
              "  <dump-info><description>Nightly full</description>"
              "</dump-info>\n"
              "  <domain guid=\"" +
                  std::string(kDomain) + "\" name=\"example.com\"/>\n" +
                  "</migration-dump>\n");
    const std::string item = dir + ".discovered/backup_info_1012031530/";
    for (const std::string& entry :
         {std::string("GUID_") + kDomain, std::string("objectid_example.com"),
          std::string("owner_") + kReseller, std::string("ownertype_client"),
          std::string("size_2048"), std::string("status_OK")}) {
      WriteFile(item + entry, "");
    }
  }

  Sandbox sb;
};

TEST_F(ReadingE2E, DumpListShowsTheBackupWithItsRememberedVerdict) {
  const RunResult r = sb.run({"--get-dump-list"});
  ASSERT_EQ(0, r.code) << r.out << sb.readLog();
  EXPECT_TRUE(Contains(r.out, "<dump-list>")) << r.out;
  EXPECT_TRUE(Contains(r.out, std::string("fullname=\"") + kDomainDir +
                                  "/backup_info_1012031530.xml\""))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "size=\"2048\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, "description=\"Nightly full\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, "dump-status=\"OK\"")) << r.out;
}

TEST_F(ReadingE2E, DumpInfoDescribesOneBackup) {
  const RunResult r =
      sb.run({"--get-dump-info", "--dump-file-specification",
              std::string(kDomainDir) + "/backup_info_1012031530.xml"});
  ASSERT_EQ(0, r.code) << r.out << sb.readLog();
  EXPECT_TRUE(Contains(r.out, "creation-date=\"1012031530\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, std::string("owner-guid=\"") + kReseller))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "verification-string=\"v-1012031530\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, "dump-status=\"OK\"")) << r.out;
}

TEST_F(ReadingE2E, DiscUsageCountsOnlyTheGivenOwnersBackups) {
  struct Case {
    std::vector<std::string> extra;
    std::string expected;
  } cases[] = {{{}, "2048\n"},
               {{"--owner-guid", kReseller}, "2048\n"},
               {{"--owner-guid", "someone-else"}, "0\n"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--get-domain-dumps-disc-usage",
                                     "--domain-guid", kDomain};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = sb.run(args);
    EXPECT_EQ(0, r.code) << sb.readLog();
    EXPECT_EQ(c.expected, r.out);
  }
}

TEST_F(ReadingE2E, DiscUsageWithoutDomainGuidIsAMissingOption) {
  const RunResult r = sb.run({"--get-domain-dumps-disc-usage"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("Missing option domain-guid\n", r.out);
}

}  // namespace
