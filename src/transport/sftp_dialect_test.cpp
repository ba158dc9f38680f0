/*
 * Tests the SFTP dialect functions without a server: address-to-URL conversion, quoting of command
 * paths, the home URL, command words, scheme detection, the host-key callback and its refusal
 * text, and reading settings from the panel configuration and environment. A last test feeds
 * OpenSSH-style long-name listing lines to the FTP listing parser's Unix rule. The settings tests
 * load configuration text and set the passphrase variable, and their fixture resets both
 * afterwards so no test sees another's values.
 */
#include "transport/sftp_dialect.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/panel_config.h"
#include "support/test_files.h"
#include "transport/ftp_listing.h"

namespace norvik {
namespace {

// One input and its expected output; the command-path test reuses the struct with a quoted path as
// the expected value.
struct UrlCase {
  const char* address;
  const char* libcurlUrl;
};

TEST(SftpDialectTest, AddressPathsAreRelativeToTheHomeDirectory) {
  // Covers a port, spaces, trailing slashes, the empty and "~" paths, and the double-slash
  // absolute form. It also covers a percent-escaped login, whose "%2F" is no literal "/" and so
  // does not end the authority early.
  const UrlCase cases[] = {
      {"sftp://h/dumps", "sftp://h/~/dumps"},
      {"sftp://h:2222/a/b c", "sftp://h:2222/~/a/b c"},
      {"sftp://h/dumps/", "sftp://h/~/dumps"},
      {"sftp://h", "sftp://h/~"},
      {"sftp://h/", "sftp://h/~"},
      {"sftp://h/~", "sftp://h/~"},
      {"sftp://h/~/dumps", "sftp://h/~/dumps"},
      {"sftp://h//srv/dumps", "sftp://h//srv/dumps"},
      {"sftp://h//srv/dumps//", "sftp://h//srv/dumps"},
      {"sftp://u%3Ax:p%2F@h/d", "sftp://u%3Ax:p%2F@h/~/d"},
  };
  for (const UrlCase& c : cases) {
    EXPECT_EQ(c.libcurlUrl, SftpBaseUrl(c.address)) << c.address;
  }
}

TEST(SftpDialectTest, CommandPathsAreQuotedAndHomeRelative) {
  // Only trailing slashes go, so d//x keeps its inner pair. A path without "~" ("plain") is still
  // taken as below home, and "#" and "%" pass unescaped.
  const UrlCase cases[] = {
      {"sftp://h/~/dumps/a.tar", "\"dumps/a.tar\""},
      {"sftp://h/~/d//x/", "\"d//x\""},
      {"sftp://h/~", "\".\""},
      {"sftp://h/~/", "\".\""},
      {"sftp://h//srv/x", "\"/srv/x\""},
      {"sftp://h:22/~/a b#1%/q\"uo\\te", "\"a b#1%/q\\\"uo\\\\te\""},
      {"sftp://h/plain", "\"plain\""},
  };
  for (const UrlCase& c : cases) {
    EXPECT_EQ(c.libcurlUrl, SftpQuotedPath(c.address)) << c.address;
  }
}

TEST(SftpDialectTest, CommandsRunAtTheHomeDirectory) {
  // The login and port stay in the authority while the whole path is dropped.
  EXPECT_EQ("sftp://u:p@h:22/~/", SftpHomeUrl("sftp://u:p@h:22/~/a/b.tar"));
  EXPECT_EQ("sftp://h/~/", SftpHomeUrl("sftp://h//srv/x"));
  EXPECT_EQ("sftp://h/~/", SftpHomeUrl("sftp://h"));
}

TEST(SftpDialectTest, CommandWords) {
  // One URL serves all three commands; only the leading word changes.
  const std::string url = "sftp://h/~/d/.discovered";
  EXPECT_EQ("mkdir \"d/.discovered\"",
            SftpCommandLine(SftpCommand::kMakeDir, url));
  EXPECT_EQ("rmdir \"d/.discovered\"",
            SftpCommandLine(SftpCommand::kRemoveDir, url));
  EXPECT_EQ("rm \"d/.discovered\"",
            SftpCommandLine(SftpCommand::kRemoveFile, url));
}

TEST(SftpDialectTest, SchemeTest) {
  EXPECT_TRUE(IsSftpUrl("sftp://h/d"));
  EXPECT_FALSE(IsSftpUrl("ftp://h/d"));
  EXPECT_FALSE(IsSftpUrl("ftps://h/d"));
  EXPECT_FALSE(IsSftpUrl("/var/sftp://h"));
}

// Only a key the known-hosts file holds for the host passes.
TEST(SftpDialectTest, HostKeyCheckAcceptsOnlyAMatch) {
  struct Case {
    curl_khmatch match;
    int answer;
    // Whether SftpHostKeyRefusal must return text; refusal is a fragment it must contain, and ""
    // for the accepted case is always found at 0.
    bool refusalNamed;
    const char* refusal;
  };
  const Case cases[] = {
      {CURLKHMATCH_OK, CURLKHSTAT_FINE, false, ""},
      {CURLKHMATCH_MISMATCH, CURLKHSTAT_REJECT, true, "differs from the one"},
      {CURLKHMATCH_MISSING, CURLKHSTAT_REJECT, true, "is not in the known"},
  };
  kmxtest::ScratchDir dir;
  const std::string file = dir.path() + "/known_hosts";
  // The known-hosts file exists and is readable but empty, so no refusal may carry the "cannot be
  // read" note.
  kmxtest::WriteFile(file, "");
  for (const Case& c : cases) {
    SftpHostCheck check;
    check.knownHosts = file;
    // Before the callback runs, checked is false, so even a fresh struct reports no refusal.
    EXPECT_EQ("", SftpHostKeyRefusal(check)) << "no check yet";
    EXPECT_EQ(c.answer,
              SftpHostKeyCheck(nullptr, nullptr, nullptr, c.match, &check))
        << c.match;
    const std::string refusal = SftpHostKeyRefusal(check);
    EXPECT_EQ(c.refusalNamed, !refusal.empty()) << c.match;
    EXPECT_NE(std::string::npos, refusal.find(c.refusal)) << refusal;
    if (c.refusalNamed) {
      EXPECT_NE(std::string::npos, refusal.find(file)) << refusal;
      EXPECT_EQ(std::string::npos, refusal.find("cannot be read")) << refusal;
    }
  }
}

TEST(SftpDialectTest, RefusalSaysWhenTheKnownHostsFileIsMissing) {
  SftpHostCheck check;
  // This file's directory does not exist, so access() fails and the note is appended.
  check.knownHosts = "/nonexistent/known_hosts";
  SftpHostKeyCheck(nullptr, nullptr, nullptr, CURLKHMATCH_MISSING, &check);
  EXPECT_NE(std::string::npos,
            SftpHostKeyRefusal(check).find("(the file cannot be read)"));
}

class SftpSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Clears the loaded configuration and the passphrase variable so later tests start from the
    // defaults.
    zonConfReset();
    ::unsetenv(kSftpPassphraseVariable);
  }
};

TEST_F(SftpSettingsTest, DefaultsWithoutSettings) {
  // Only an unrelated setting is loaded, so both file settings are absent.
  zonConfLoadFromString("DUMP_D /d\n");
  ::unsetenv(kSftpPassphraseVariable);
  const SftpSettings s = ReadSftpSettings();
  EXPECT_EQ("/root/.ssh/known_hosts", s.knownHosts);
  EXPECT_EQ("", s.privateKey);
  EXPECT_EQ("", s.passphrase);
}

TEST_F(SftpSettingsTest, ConfiguredFilesAndPassphrase) {
  zonConfLoadFromString(
      "DUMP_SFTP_KNOWN_HOSTS /etc/zon/known_hosts\n"
      "DUMP_SFTP_PRIVATE_KEY /etc/zon/backup_key\n");
  ::setenv(kSftpPassphraseVariable, "pass phrase", 1);
  const SftpSettings s = ReadSftpSettings();
  EXPECT_EQ("/etc/zon/known_hosts", s.knownHosts);
  EXPECT_EQ("/etc/zon/backup_key", s.privateKey);
  EXPECT_EQ("pass phrase", s.passphrase);
}

// The long names OpenSSH's SFTP server gives (libcurl passes them on for a
// directory listing) go through the Unix rule of the FTP listing parser.
TEST(SftpListingTest, OpenSshLongNamesParse) {
  struct Case {
    const char* line;
    bool parsed;
    bool directory;
    kmxrepo_int64_t size;
    const char* name;
    const char* date;
  };
  // Covers a recent date with a time, an older one with a year, a name with inner double spaces, a
  // size beyond 32 bits, the ".." entry, and a symbolic link line the parser must refuse.
  const Case cases[] = {
      {"-rw-r--r--    1 kmxsftp  nogroup   1048576 Dec  3 09:15 "
       "backup_info_1012031530.xml",
       true, false, 1048576, "backup_info_1012031530.xml", "Dec  3 09:15"},
      {"drwxr-xr-x    2 kmxsftp  nogroup      4096 Jan  5  2008 .discovered",
       true, true, 4096, ".discovered", "Jan  5  2008"},
      {"-rw-r--r--    1 1001     1001            5 Mar 15 10:20 a b  c.tar",
       true, false, 5, "a b  c.tar", "Mar 15 10:20"},
      {"-rw-------    1 42421    65534    123456789012 Mar 15  2024 big", true,
       false, 123456789012LL, "big", "Mar 15  2024"},
      {"drwxr-xr-x    5 root     root         4096 Dec 13 09:15 ..", true, true,
       4096, "..", "Dec 13 09:15"},
      {"lrwxrwxrwx    1 u        g               4 Mar 15 10:20 l -> t", false,
       false, 0, "", ""},
  };
  for (const Case& c : cases) {
    FtpFileInfo info;
    ASSERT_EQ(c.parsed, InitFromUnixLs(c.line, info)) << c.line;
    // A refused line has no fields to compare.
    if (!c.parsed) continue;
    EXPECT_EQ(c.directory, info.directory) << c.line;
    // Sizes are compared for files only, not directories.
    if (!c.directory) {
      EXPECT_EQ(c.size, info.size) << c.line;
    }
    EXPECT_EQ(c.name, info.name) << c.line;
    EXPECT_EQ(c.date, info.date.GetDateTimeStr()) << c.line;
  }
}

}  // namespace
}  // namespace norvik
