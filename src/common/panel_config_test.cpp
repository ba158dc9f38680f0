/*
 * Tests the panel configuration reader: the line format, NUL bytes inside lines, raw lookups
 * against lookups with defaults, reporting of unknown names, reloads, and lazy reading of a real
 * file.
 */
#include "common/panel_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <fstream>
#include <string>

#include "support/test_isolation.h"

namespace fs = boost::filesystem;
using ::testing::HasSubstr;

namespace norvik {
namespace {

class PanelConfigTest : public ::testing::Test {
 protected:
  // The configuration table is process-wide, so every test ends by calling the isolation helper.
  void TearDown() override { kmxtest::ResetZonConfForTests(); }
};

TEST_F(PanelConfigTest, LineFormat) {
  struct Case {
    const char* text;
    const char* name;
    std::string expected;
  };
  // ReadConfigValue falls back to the default, so a rejected line shows up as
  // "/var/lib/zon/dumps". "DUMP_D=/x" and "DUMP_D= /x" lack a space after the name. "DUMP_D /a"
  // followed by "DUMP_D=/b" keeps "/a" because the second line defines nothing. "dump_d" is a
  // different name, since names are case-sensitive. Empty text leaves only defaults.
  const Case cases[] = {
      {"DUMP_D /srv/dumps # old place\n", "DUMP_D", "/srv/dumps"},
      {"DUMP_D /srv/dumps#comment\n", "DUMP_D", "/srv/dumps"},
      {"DUMP_D=/x\n", "DUMP_D", "/var/lib/zon/dumps"},
      {"DUMP_D= /x\n", "DUMP_D", "/var/lib/zon/dumps"},
      {"   DUMP_D /srv/lead\n", "DUMP_D", "/srv/lead"},
      {"\tDUMP_D\t/srv/tab\t\n", "DUMP_D", "/srv/tab"},
      {"HTTPD_SERVICE my web  server  \n", "HTTPD_SERVICE", "my web  server"},
      {"DUMP_D /srv/crlf\r\n", "DUMP_D", "/srv/crlf"},
      {"DUMP_D /srv/no-newline", "DUMP_D", "/srv/no-newline"},
      {"DUMP_D /a\nDUMP_D /b\n", "DUMP_D", "/b"},
      {"DUMP_D /a\nDUMP_D=/b\n", "DUMP_D", "/a"},
      {"# DUMP_D /commented\n", "DUMP_D", "/var/lib/zon/dumps"},
      {"DUMP_D\n", "DUMP_D", "/var/lib/zon/dumps"},
      {"DUMP_D   \n", "DUMP_D", "/var/lib/zon/dumps"},
      {"DUMP_D # only a comment\n", "DUMP_D", "/var/lib/zon/dumps"},
      {"dump_d /lower\n", "DUMP_D", "/var/lib/zon/dumps"},
      {"\n\n  \nDUMP_TMP_D /t\nDUMP_D /d\n", "DUMP_TMP_D", "/t"},
      {"\n\n  \nDUMP_TMP_D /t\nDUMP_D /d\n", "DUMP_D", "/d"},
      {"PRODUCT_ROOT_D /usr/local/zon\n", "PRODUCT_ROOT_D", "/usr/local/zon"},
      {"", "PRODUCT_ROOT_D", "/opt/zon"},
  };
  for (const Case& c : cases) {
    zonConfLoadFromString(c.text);
    EXPECT_EQ(ReadConfigValue(c.name), c.expected) << '"' << c.text << '"';
  }
}

// Values are handed out as C strings, so a line is read up to its first NUL
// byte: a value made of NUL bytes alone defines nothing (the default
// applies) instead of an empty DUMP_D.
TEST_F(PanelConfigTest, NulByteEndsItsLine) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* name;
    const char* raw;  // zonConfGet, null when undefined
    std::string expected;
  };
  // Traces: "DUMP_D\t\0\0\0" is cut to "DUMP_D\t", which has no value. "DUMP_D\0 /srv/x" is cut to
  // "DUMP_D", which has no space after the name. "/srv/a\0/b" keeps "/srv/a".
  const Case cases[] = {
      {"DUMP_D\t\0\0\0\nDUMP_TMP_D /t\n"s, "DUMP_D", nullptr,
       "/var/lib/zon/dumps"},
      {"DUMP_D\t\0\0\0\nDUMP_TMP_D /t\n"s, "DUMP_TMP_D", "/t", "/t"},
      {"DUMP_D /srv/a\0/b\n"s, "DUMP_D", "/srv/a", "/srv/a"},
      {"DUMP_D /srv/x \0# y\n"s, "DUMP_D", "/srv/x", "/srv/x"},
      {"DUMP_D\0 /srv/x\n"s, "DUMP_D", nullptr, "/var/lib/zon/dumps"},
  };
  for (const Case& c : cases) {
    zonConfLoadFromString(c.text);
    if (c.raw) {
      EXPECT_STREQ(zonConfGet(c.name), c.raw) << c.name;
    } else {
      EXPECT_EQ(zonConfGet(c.name), nullptr) << c.name;
    }
    EXPECT_EQ(ReadConfigValue(c.name), c.expected) << c.name;
  }
}

TEST_F(PanelConfigTest, RawLookupOnlySeesTheFile) {
  // MY_OWN_VAR is not in the known table, but the raw lookup still finds it in the file.
  zonConfLoadFromString("DUMP_D /srv/d\nMY_OWN_VAR some value\n");
  ASSERT_NE(zonConfGet("DUMP_D"), nullptr);
  EXPECT_STREQ(zonConfGet("DUMP_D"), "/srv/d");
  EXPECT_STREQ(zonConfGet("MY_OWN_VAR"), "some value");
  EXPECT_EQ(zonConfGet("DUMP_TMP_D"), nullptr);
  // Index 20 is DUMP_TMP_D and index 19 is DUMP_D in the known table. The first has only its
  // default; the second comes from the file.
  EXPECT_EQ(zonConfGetByIndex(20), nullptr);             // DUMP_TMP_D
  EXPECT_STREQ(zonConfGetDefaultByIndex(20), "/tmp");    // its default
  EXPECT_STREQ(zonConfGetDefaultByIndex(19), "/srv/d");  // DUMP_D
  EXPECT_EQ(GetLocalRepoPath(), "/srv/d");
}

TEST_F(PanelConfigTest, UnknownNamesAreReportedEvenWhenDefined) {
  // Defining a name in the file does not make it known. zonConfGetDefault searches only the known
  // table, so it returns null and reports the name.
  zonConfLoadFromString("MY_OWN_VAR some value\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(zonConfGetDefault("MY_OWN_VAR"), nullptr);
  EXPECT_EQ(ReadConfigValue("MY_OWN_VAR"), "");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed,
              HasSubstr("variable 'MY_OWN_VAR' isn't found neither in " +
                        ZonConfPath() + " nor in compile-time defaults\n"));

  // The report carries the system error standing at the call.
  errno = ENOENT;
  testing::internal::CaptureStdout();
  EXPECT_EQ(zonConfGetDefault("MY_OWN_VAR"), nullptr);
  EXPECT_EQ("variable 'MY_OWN_VAR' isn't found neither in " + ZonConfPath() +
                " nor in compile-time defaults\n"
                "\nSystem error 2: No such file or directory\n",
            testing::internal::GetCapturedStdout());
}

TEST_F(PanelConfigTest, DefaultsAndSentinels) {
  // Empty text marks the table loaded with nothing in it, so every lookup below gets its
  // compile-time default without reading any file.
  zonConfLoadFromString("");
  const std::pair<const char*, const char*> defaults[] = {
      {"NORVIK_MAILNAMES_D", "/var/qmail/mailnames"},
      {"COURIER_IMAP_ROOT_D", "/"},
      {"CLIENT_PHP_BIN", "/opt/zon/bin/php-cli"},
      {"PGSQL_DATA_D", "/var/lib/postgresql/8.4/main"},
      {"MYSQL_VAR_D", "/var/lib/mysql"},
      {"DUMP_D", "/var/lib/zon/dumps"},
      {"DUMP_TMP_D", "/tmp"},
      {"HTTPD_SERVICE", "apache2"},
      {"HTTPD_VHOSTS_D", "/var/www/vhosts"},
      {"PRODUCT_ROOT_D", "/opt/zon"},
      {"_MIN_POSSIBLE_ZON_CONF_VAR_NAME", "_MIN_POSSIBLE_ZON_CONF_VAR_VALUE"},
  };
  // The lower boundary name sits at index 0, which the name search covers, so its placeholder
  // value is returned like any other default.
  for (const auto& d : defaults) {
    EXPECT_EQ(ReadConfigValue(d.first), d.second) << d.first;
  }
  EXPECT_STREQ(zonConfGetDefaultByIndex(1), "/var/qmail/mailnames");
  EXPECT_STREQ(zonConfGetDefaultByIndex(28), "/opt/zon");
  // The upper sentinel is not a variable.
  testing::internal::CaptureStdout();
  // The name search stops before the last index, so the upper boundary name is reported as
  // unknown.
  EXPECT_EQ(ReadConfigValue("_MAX_POSSIBLE_ZON_CONF_VAR_NAME"), "");
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("variable '_MAX_POSSIBLE_ZON_CONF_VAR_NAME' isn't "
                        "found neither"));
}

TEST_F(PanelConfigTest, ReloadingForgetsCachedValues) {
  // Each load clears the per-index cache. Without that, the second and third reads would still
  // return "/first".
  zonConfLoadFromString("DUMP_D /first\n");
  EXPECT_EQ(ReadConfigValue("DUMP_D"), "/first");
  zonConfLoadFromString("DUMP_D /second\n");
  EXPECT_EQ(ReadConfigValue("DUMP_D"), "/second");
  zonConfLoadFromString("");
  EXPECT_EQ(ReadConfigValue("DUMP_D"), "/var/lib/zon/dumps");
}

TEST_F(PanelConfigTest, FileIsReadOnFirstUseAndRetriedWhenMissing) {
  // Pointing the reader at a fresh temporary path makes the file start out missing.
  const fs::path dir =
      fs::temp_directory_path() / fs::unique_path("kmx-conf-%%%%-%%%%");
  fs::create_directories(dir);
  const std::string path = (dir / "zon.conf").string();
  SetZonConfPathForTests(path);
  EXPECT_EQ(ZonConfPath(), path);

  // Missing file: every lookup falls back to the defaults.
  EXPECT_EQ(zonConfGet("DUMP_D"), nullptr);
  EXPECT_EQ(ReadConfigValue("DUMP_D"), "/var/lib/zon/dumps");
  EXPECT_EQ(ReadConfigValue("HTTPD_CONF_D"), "/etc/apache2");

  // A failed read is retried on the next lookup.
  std::ofstream(path) << "# panel settings\n"
                      << "DUMP_D\t/srv/dumps   # local dumps\n"
                      << "BROKEN=value\n"
                      << "DUMP_TMP_D /srv/tmp\n";
  EXPECT_EQ(ReadConfigValue("DUMP_D"), "/srv/dumps");
  EXPECT_EQ(ReadConfigValue("DUMP_TMP_D"), "/srv/tmp");
  EXPECT_EQ(zonConfGet("BROKEN"), nullptr);

  // Once read, the file is kept until the configuration is reset.
  std::ofstream(path) << "DUMP_D /srv/changed\n";
  EXPECT_EQ(ReadConfigValue("DUMP_D"), "/srv/dumps");
  zonConfReset();
  EXPECT_EQ(ReadConfigValue("DUMP_D"), "/srv/changed");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvik
