#include "transport/storage_address.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace norvik {
namespace {

struct AddressCase {
  const char* address;
  const char* login;
  const char* place;
};

TEST(StorageAddressTest, LoginAndPlace) {
  const AddressCase cases[] = {
      {"ftp://user@backup.example.com/dumps", "user",
       "ftp://backup.example.com/dumps"},
      {"ftp://backup.example.com/dumps", "", "ftp://backup.example.com/dumps"},
      {"ftp://user@backup.example.com", "user", "ftp://backup.example.com"},
      // A login that is a mail address keeps its "@".
      {"ftp://john@example.com@ftp.example.com/backups/john",
       "john@example.com", "ftp://ftp.example.com/backups/john"},
      {"ftp://a@b@c@host/d", "a@b@c", "ftp://host/d"},
      // A password written after a colon stays part of the login.
      {"ftp://user:secret@host/d", "user:secret", "ftp://host/d"},
      {"/var/lib/zon/dumps", "", "/var/lib/zon/dumps"},
      {"local:/var/dumps", "", "local:/var/dumps"},
      {"dumps", "", "dumps"},
      {"user@host", "user", "host"},
      {"user@host/dumps", "", "host/dumps"},
      {"ftp://user@", "user", ""},
      {"user@", "user", ""},
      {"ftp://@host/d", "", "ftp://host/d"},
      {"C:\\dumps\\john", "", "C:\\dumps\\john"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.login, GetUrlLogin(c.address)) << c.address;
    EXPECT_EQ(c.place, GetUrlPlace(c.address)) << c.address;
  }
}

TEST(StorageAddressTest, DecomposeUrl) {
  struct Case {
    const char* path;
    const char* directory;
    const char* file;
  };
  const Case cases[] = {
      {"ftp://user@host/dumps/backup_1012031530.tgz", "ftp://user@host/dumps/",
       "backup_1012031530.tgz"},
      {"ftp://host/backup_1012031530.tgz", "ftp://host/",
       "backup_1012031530.tgz"},
      {"/var/dumps/backup_1012031530.tgz", "/var/dumps/",
       "backup_1012031530.tgz"},
      {"clients/john/backup_info_1012031530.xml", "clients/john/",
       "backup_info_1012031530.xml"},
      {"backup_1012031530.tgz", "", "backup_1012031530.tgz"},
      {"ftp://host", "ftp://", "host"},
      {"/var/dumps/", "/var/", "dumps/"},
      {"clients/john/", "clients/", "john/"},
      {"/backup.tgz", "/", "backup.tgz"},
      {"C:\\dumps\\backup.tgz", "", "C:\\dumps\\backup.tgz"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string dir = "stale", file = "stale";
    DecomposeUrl(c.path, dir, file);
    EXPECT_EQ(c.directory, dir) << c.path;
    EXPECT_EQ(c.file, file) << c.path;
  }
}

TEST(StorageAddressTest, MaskLoginPassword) {
  const struct {
    const char* login;
    const char* masked;
  } cases[] = {
      {"bob", "bob"},
      {"bob:secret", "bob:****"},
      {"bob:se:cr@et", "bob:****"},
      {"john@example.com:pw", "john@example.com:****"},
      {":pw", ":****"},
      {"bob:", "bob:****"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.masked, MaskLoginPassword(c.login)) << c.login;
  }
}

TEST(StorageAddressTest, MaskAddressPasswords) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"ftp://bob:secret@host/dumps", "ftp://bob:****@host/dumps"},
      // The last "@" of the address ends the login, whatever the login holds.
      {"ftp://bob:s3cr@t/pw@host:21/dumps", "ftp://bob:****@host:21/dumps"},
      {"ftp://john@example.com:pw@host/d",
       "ftp://john@example.com:****@host/d"},
      {"ftp://u%3Ax:s%40cret@host/dir", "ftp://u%3Ax:****@host/dir"},
      {"--dump-storage=ftp://a:b@h/d", "--dump-storage=ftp://a:****@h/d"},
      // Every address of a text, each ending at white space.
      {"Ftp init url ftp://a:b@h//x and ftp://c:d@h2/",
       "Ftp init url ftp://a:****@h//x and ftp://c:****@h2/"},
      {"from ftp://a:b@h/x to ftp://h2/y@z",
       "from ftp://a:****@h/x to "
       "ftp://h2/y@z"},
      // Nothing that could be a password is left in view: a ':' before an
      // "@" of the path is masked too.
      {"ftp://host:21/path@x", "ftp://host:****@x"},
      {"ftp://user@host/dir", "ftp://user@host/dir"},
      {"ftp://bob@host/d/f:1", "ftp://bob@host/d/f:1"},
      {"ftp://host:21/dumps", "ftp://host:21/dumps"},
      {"ftp://:pw@host", "ftp://:****@host"},
      // No scheme, no address.
      {"a:b@c", "a:b@c"},
      {"://a:b@c", "://a:b@c"},
      {"1+://a:b@c", "1+://a:b@c"},
      {"x ://a:b@c", "x ://a:b@c"},
      {"no url here", "no url here"},
      {"ftp://", "ftp://"},
      {"ftp:// a:b@c", "ftp:// a:b@c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.masked, MaskAddressPasswords(c.text)) << c.text;
  }
}

TEST(StorageAddressTest, GetEnvPasswd) {
  const char* kVar = "KMX_TEST_STORAGE_PASSWD";
  ::unsetenv(kVar);
  EXPECT_EQ("", GetEnvPasswd(kVar));
  ::setenv(kVar, "p@ss:word", 1);
  EXPECT_EQ("p@ss:word", GetEnvPasswd(kVar));
  ::setenv(kVar, "", 1);
  EXPECT_EQ("", GetEnvPasswd(kVar));
  ::unsetenv(kVar);
}

}  // namespace
}  // namespace norvik
