#include "cli/storage_factories.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/program_options.hpp>

#include "common/exceptions.h"
#include "common/panel_config.h"
#include "support/capture_log.h"
#include "support/transport_helpers.h"
#include "transport/repository_transport.h"

namespace norvik {
namespace {

namespace po = boost::program_options;
using kmxtest::ScratchDir;

po::variables_map Parse(std::vector<std::string> args) {
  po::options_description description;
  description.add_options()("dump-storage", po::value<std::string>(), "")(
      "use-ftp-passive-mode", "");
  std::vector<const char*> argv{"kmx-ras"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  po::variables_map options;
  po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(),
                                   description),
            options);
  po::notify(options);
  return options;
}

// Points DUMP_D at a scratch directory and sets the password variables for
// the lifetime of the fixture.
class StorageFactoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zonConfLoadFromString("DUMP_D " + dumps.path() + "\n");
    ::setenv("DUMP_STORAGE_PASSWD", "dump-secret-1", 1);
    ::setenv("DUMP_STORAGE_PASSWD_SRC", "src-secret-2", 1);
  }
  void TearDown() override {
    zonConfReset();
    ::unsetenv("DUMP_STORAGE_PASSWD");
    ::unsetenv("DUMP_STORAGE_PASSWD_SRC");
  }
  ScratchDir dumps, storage;
};

TEST_F(StorageFactoriesTest, WithoutDumpStorageTheLocalRepositoryIsUsed) {
  std::unique_ptr<tRepository> repo = GetMaybeLocalRepository(Parse({}), false);
  EXPECT_EQ(dumps.path(), repo->GetTransport().GetUrl());
  EXPECT_EQ("Repository '" + dumps.path() + "': ", repo->GetMessagePrefix());
}

TEST_F(StorageFactoriesTest, DumpStorageWins) {
  for (const std::string& address :
       {storage.path(), "local:" + storage.path(), storage.path() + "/",
        "john@" + storage.path()}) {
    std::unique_ptr<tRepository> repo =
        GetMaybeLocalRepository(Parse({"--dump-storage", address}), false);
    EXPECT_EQ(storage.path(), repo->GetTransport().GetUrl()) << address;
  }
}

TEST_F(StorageFactoriesTest, GetRepositoryNeedsDumpStorage) {
  try {
    GetRepository(Parse({"--use-ftp-passive-mode"}), false);
    FAIL() << "no dump storage was needed";
  } catch (const Exc<&MissingOptionError>& ex) {
    EXPECT_STREQ("Missing option dump-storage", ex.what());
  }
}

TEST_F(StorageFactoriesTest, PasswordsNeverReachTheLog) {
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  std::unique_ptr<tRepository> a =
      GetRepository(Parse({"--dump-storage", "user:inline-pw@" + storage.path(),
                           "--use-ftp-passive-mode"}),
                    false);
  std::unique_ptr<tRepository> b = GetRepositoryFromUrl(
      storage.path(), false, false, "DUMP_STORAGE_PASSWD_SRC");
  ASSERT_FALSE(log.lines.empty());
  EXPECT_FALSE(log.Contains("dump-secret-1"));
  EXPECT_FALSE(log.Contains("src-secret-2"));
}

TEST_F(StorageFactoriesTest, AnAddressWithoutPlaceIsRefused) {
  EXPECT_THROW(
      GetRepositoryFromUrl("ftp://user@", false, false, "DUMP_STORAGE_PASSWD"),
      TransportException);
  EXPECT_THROW(GetMaybeLocalRepository(Parse({"--dump-storage", ""}), false),
               TransportException);
}

}  // namespace
}  // namespace norvik
