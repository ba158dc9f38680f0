// What kmx-ras prints when its look-ups in the panel fail: the admin
// password file of the panel database (missing, or without a password) and
// the panel's system user "zonadm". The reports go to standard output (and
// standard error) before the command's own result, each with the system
// error of the failed call when there is one.
#include <gtest/gtest.h>
#include <pwd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/sh_quote.h"
#include "support/mariadb_fixture.h"
#include "support/sandbox.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::RunResult;
using kmxtest::Sandbox;

const char kEmptyList[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dump-list/>\n";
const char kJohnGuid[] = "aaaaaaaa-1111-4222-8333-000000000003";

// --get-dump-list by database id: the one command that asks the database.
std::vector<std::string> ListById() {
  return {"--get-dump-list", "--type", "client", "--guid",
          kJohnGuid,         "--id",   "2"};
}

TEST(PanelLookupE2E, MissingPasswordFileIsReportedWithItsSystemError) {
  Sandbox sb;
  fs::remove(sb.etcZonDir() + "/.zon.shadow");
  const RunResult r = sb.run(ListById());
  EXPECT_EQ(0, r.code) << r.out;
  const std::string reports =
      "Unable to open admin password file: No such file or directory\n"
      "System error 2: No such file or directory\n"
      "Unable to connect to the mysql database\n"
      "\n"
      "System error 2: No such file or directory\n";
  EXPECT_EQ(reports + kEmptyList, r.out);
  EXPECT_EQ(reports, r.err);
}

// The reports of an unknown user name: the look-up's own error text, which
// for a name that is simply not there is whatever getpwnam leaves in errno
// (on the usual systems nothing: "Success").
std::string UnknownUserReport(const std::string& name) {
  errno = 0;
  const bool found = ::getpwnam("kmx-surely-not-a-user") != nullptr;
  const int error = errno;
  EXPECT_FALSE(found);
  std::string report =
      "Unable to find uid for user " + name + ": " + std::strerror(error);
  if (error != 0) {
    report +=
        "\nSystem error " + std::to_string(error) + ": " + std::strerror(error);
  }
  return report + "\n";
}

TEST(PanelLookupE2E, UnknownPanelUserIsReportedWithTheLookupsError) {
  Sandbox sb;
  const std::string session = sb.path("new-session");
  // The sandbox's /etc is a private overlay: the user goes for this run only.
  const std::string script =
      "sed -i '/^zonadm:/d' /etc/passwd || exit 98\n"
      "exec " +
      norvik::sh_quote(KMX_BINARY) +
      " --get-dumps-storage-credentials --session-path " +
      norvik::sh_quote(session) + "\n";
  const RunResult r = sb.runProgram("/bin/sh", {"-c", script}, sb.workDir());
  EXPECT_EQ(0, r.code) << r.out << r.err;
  // One report for the session directory, one for its "archives".
  const std::string reports =
      UnknownUserReport("zonadm") + UnknownUserReport("zonadm");
  EXPECT_EQ(reports + "<dumps-storage-credentials>\n <root-dir>" +
                sb.dumpDir() + "</root-dir>\n</dumps-storage-credentials>\n",
            r.out);
  EXPECT_EQ(reports, r.err);
  EXPECT_TRUE(fs::is_directory(session + "/archives"));
}

// The panel database with an admin account that would accept an empty
// password: a password file without a password must still not be used.
class EmptyPasswordE2E : public kmxtest::MariaDbTest {
 protected:
  void SetUp() override {
    kmxtest::MariaDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sb.setEnv("MYSQL_UNIX_PORT", server().socketPath());
    ASSERT_EQ("", server().execAsRoot(
                      "ALTER USER 'admin'@'localhost' IDENTIFIED BY ''"));
    altered_ = true;
  }
  void TearDown() override {
    if (!altered_) return;
    EXPECT_EQ("", server().execAsRoot("ALTER USER 'admin'@'localhost' "
                                      "IDENTIFIED BY '" +
                                      server().adminPassword() + "'"));
  }

  Sandbox sb;
  bool altered_ = false;
};

TEST_F(EmptyPasswordE2E, IsAFailedReadAndNoConnectionIsTried) {
  // With a connection, client 2 ("john") would list john's backup.
  const std::string dir = sb.dumpDir() + "/clients/john/";
  fs::create_directories(dir + ".discovered/backup_info_1012031530");
  Sandbox::writeFile(dir + ".discovered/backup_info_1012031530/size_1", "");
  Sandbox::writeFile(dir + "backup_info_1012031530.xml", "<migration-dump/>");

  const std::string reports =
      "Unable to read admin password file: Success\n"
      "Unable to connect to the mysql database\n";
  for (const char* content : {"", "\n"}) {
    Sandbox::writeFile(sb.etcZonDir() + "/.zon.shadow", content);
    const RunResult r = sb.run(ListById());
    EXPECT_EQ(0, r.code) << r.out;
    EXPECT_EQ(reports + kEmptyList, r.out) << "file: '" << content << "'";
    EXPECT_EQ(reports, r.err);
  }
}

}  // namespace
