/*
 * Exercises the panel database look-ups against a MariaDB test server, with each test reading the
 * admin password from a file of its own. The fixture writes that file into a fresh temporary
 * directory and points the library at it through SetZonShadowPathForTests. TearDown points the
 * library back at the isolated path before deleting the directory. Failures are reported on
 * standard output, so tests capture stdout around a call and compare the exact report, or check
 * that nothing was printed.
 */
#include "common/panel_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "support/mariadb_fixture.h"
#include "support/test_isolation.h"

namespace fs = boost::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace norvik {
namespace {

// Points the library at a password file of the test's own.
class PanelDbTest : public kmxtest::MariaDbTest {
 protected:
  void SetUp() override {
    kmxtest::MariaDbTest::SetUp();
    // When the server fixture skipped or failed, no directory is made and dir_ stays empty, so
    // TearDown removes nothing.
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = fs::temp_directory_path() / fs::unique_path("kmx-db-%%%%-%%%%");
    fs::create_directories(dir_);
    writeShadow(server().adminPassword() + "\n");
  }
  void TearDown() override {
    // Reset before the directory goes, so no later test reads a path that no longer exists.
    SetZonShadowPathForTests(kmxtest::IsolatedZonShadowPath());
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void writeShadow(const std::string& content) {
    const std::string path = (dir_ / ".zon.shadow").string();
    // The stream is a temporary, so the file is flushed and closed before the library reads it.
    std::ofstream(path) << content;
    SetZonShadowPathForTests(path);
  }

  fs::path dir_;
};

TEST_F(PanelDbTest, NamesOfClientsResellersAndDomains) {
  struct Case {
    const char* type;
    int id;
    std::string expected;
  };
  // Each case also expects nothing on stdout: a NULL name or a missing id is an empty result, not
  // a reported failure. The quote in "o'brien" comes back unchanged.
  const Case cases[] = {
      {"client", 2, "john"},
      {"reseller", 1, "admin"},
      {"client", 4, "o'brien"},
      {"domain", 1, "example.com"},
      {"domain", 2, "example.org"},
      // NULL column and missing rows give "".
      {"client", 3, ""},
      {"domain", 3, ""},
      {"client", 99, ""},
      {"domain", -1, ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    const std::string name = GetNameFromDB(c.type, c.id);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(name, c.expected) << c.type << " " << c.id;
    EXPECT_EQ(printed, "") << c.type << " " << c.id;
  }
}

TEST_F(PanelDbTest, OtherObjectTypesDoNotQuery) {
  // Row 1 exists in both tables: a query would have found a name.
  for (const char* type : {"server", "Client", "", "domains"}) {
    // Type names match exactly: a capital letter or a plural gives "" even though row 1 exists.
    EXPECT_EQ(GetNameFromDB(type, 1), "") << type;
  }
  // Without a password file any database access would print a failure.
  SetZonShadowPathForTests((dir_ / "missing").string());
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetNameFromDB("server", 1), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(PanelDbTest, WrongPasswordGivesEmptyNameAndReportsOnStdout) {
  // The wrong password contains the right one, so the final check also fails if the tried password
  // is printed.
  const std::string wrong = "not-" + server().adminPassword();
  writeShadow(wrong + "\n");
  testing::internal::CaptureStdout();
  const std::string name = GetNameFromDB("client", 2);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(name, "");
  EXPECT_THAT(printed, HasSubstr("Unable to connect to Norvik Database: "));
  EXPECT_THAT(printed, HasSubstr("Unable to connect to the mysql database\n"));
  EXPECT_THAT(printed, Not(HasSubstr(server().adminPassword())));
}

TEST_F(PanelDbTest, MissingPasswordFileIsReported) {
  SetZonShadowPathForTests((dir_ / "missing").string());
  // Both reports carry the error of the failed open.
  errno = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(QueryDb("select login from clients where id=2"), "");
  // The open failure comes first with its own System error line, then the connection failure, a
  // blank line and the same System error again.
  EXPECT_EQ(
      "Unable to open admin password file: No such file or directory\n"
      "System error 2: No such file or directory\n"
      "Unable to connect to the mysql database\n"
      "\n"
      "System error 2: No such file or directory\n",
      testing::internal::GetCapturedStdout());
}

// A password file without a password is a failed read, reported before any
// connection: the admin account is made to accept an empty password, and
// still nothing is read from the database.
TEST_F(PanelDbTest, EmptyPasswordIsNeverTried) {
  ASSERT_EQ("", server().execAsRoot(
                    "ALTER USER 'admin'@'localhost' IDENTIFIED BY ''"));
  // An empty file, a lone newline and an empty first line followed by more text all give an empty
  // password; since errno was cleared, the read report ends in "Success".
  for (const char* content : {"", "\n", "\nsecond line\n"}) {
    writeShadow(content);
    errno = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ("", GetNameFromDB("client", 2)) << content;
    EXPECT_EQ(
        "Unable to read admin password file: Success\n"
        "Unable to connect to the mysql database\n",
        testing::internal::GetCapturedStdout())
        << content;
  }
  // Restores the password that the rest of the suite connects with.
  EXPECT_EQ("", server().execAsRoot("ALTER USER 'admin'@'localhost' "
                                    "IDENTIFIED BY '" +
                                    server().adminPassword() + "'"));
}

TEST_F(PanelDbTest, UnreadablePasswordFileIsReportedWithItsError) {
  // Sets the library's path to .zon.shadow before the file is replaced by a directory of the same
  // name.
  writeShadow("");
  fs::remove(dir_ / ".zon.shadow");
  fs::create_directory(dir_ / ".zon.shadow");  // opens, but cannot be read
  testing::internal::CaptureStdout();
  EXPECT_EQ("", GetNameFromDB("client", 2));
  // Unlike the missing file, the failure comes from the read, so the first line says "read" and
  // carries the directory error.
  EXPECT_EQ(
      "Unable to read admin password file: Is a directory\n"
      "System error 21: Is a directory\n"
      "Unable to connect to the mysql database\n"
      "\n"
      "System error 21: Is a directory\n",
      testing::internal::GetCapturedStdout());
}

TEST_F(PanelDbTest, PasswordIsFirstLineOnly) {
  writeShadow(server().adminPassword() + "\nsecond line\n");
  EXPECT_EQ(GetNameFromDB("client", 2), "john");
  // Without a trailing newline, the whole content is the password.
  writeShadow(server().adminPassword());  // no final newline
  EXPECT_EQ(GetNameFromDB("client", 2), "john");
}

TEST_F(PanelDbTest, FailedQueryIsReportedAndGivesNull) {
  testing::internal::CaptureStdout();
  const std::string value = QueryDb("select nothing from nowhere");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(value, "");
  EXPECT_THAT(printed, HasSubstr("Unable to query parameter by query select "
                                 "nothing from nowhere: "));
  testing::internal::CaptureStdout();
  // QueryDb gives "" here, but get_param_query gives null for a failed query, which tells it apart
  // from a query that returns no rows.
  EXPECT_EQ(get_param_query("select nothing from nowhere", nullptr), nullptr);
  // Only ends the capture; the report was checked above.
  testing::internal::GetCapturedStdout();
}

TEST_F(PanelDbTest, GetParamReadsSettings) {
  const char* version = get_param("version", nullptr);
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, "17.8");
  // An unknown key gives an empty result, not null.
  const char* missing = get_param("no-such-setting", nullptr);
  ASSERT_NE(missing, nullptr);
  EXPECT_STREQ(missing, "");
}

TEST_F(PanelDbTest, KeysAreEscaped) {
  // A key with a quote is data, found as it is written.
  const char* quoted =
      get_param_simple("it's", "misc", "param", "val", nullptr);
  ASSERT_NE(quoted, nullptr);
  EXPECT_STREQ(quoted, "quoted");
  // Keys that would rewrite the statement find nothing.
  for (const char* key :
       {"' OR '1'='1", "x' OR 'x'='x", "\\' OR 1=1 -- ", "version' -- "}) {
    testing::internal::CaptureStdout();
    const char* value = get_param_simple(key, "misc", "param", "val", nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    // A null value would mean the escaped statement failed to run; the captured report is printed
    // to explain it.
    ASSERT_NE(value, nullptr) << key << ": " << printed;
    EXPECT_STREQ(value, "") << key;
  }
}

TEST_F(PanelDbTest, QueriesOnAGivenConnectionLeaveItOpen) {
  MYSQL* conn = db_connect();
  ASSERT_NE(conn, nullptr);
  const char* first =
      get_param_query("select login from clients where id=1", conn);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "admin");
  // The same connection serves a second look-up, so the first did not close it; the caller closes
  // it at the end.
  const char* second = get_param("version", conn);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second, "17.8");
  mysql_close(conn);
}

// Needs no database, so it is a plain test without the fixture.
TEST(PanelDbUsers, UserIdsFromThePasswordDatabase) {
  EXPECT_EQ(get_user_id("root"), 0u);
  // The report carries what the look-up itself left in errno (an unknown
  // name is not an error of the look-up: usually 0, "Success").
  errno = 0;
  // The expected report is built from what getpwnam itself leaves in errno, since an unknown name
  // may or may not set it.
  const bool found = ::getpwnam("kmx-no-such-user") != nullptr;
  const int lookupError = errno;
  ASSERT_FALSE(found);
  std::string expected = "Unable to find uid for user kmx-no-such-user: " +
                         std::string(std::strerror(lookupError)) + "\n";
  if (lookupError != 0) {
    // A non-zero look-up error adds a "System error N" line before the final newline.
    expected.insert(expected.size() - 1, "\nSystem error " +
                                             std::to_string(lookupError) +
                                             ": " + std::strerror(lookupError));
  }
  errno = EACCES;  // an earlier failure does not show in the report
  testing::internal::CaptureStdout();
  // An unknown user gives uid 0, the same value as root above.
  EXPECT_EQ(get_user_id("kmx-no-such-user"), 0u);
  EXPECT_EQ(expected, testing::internal::GetCapturedStdout());
}

}  // namespace
}  // namespace norvik
