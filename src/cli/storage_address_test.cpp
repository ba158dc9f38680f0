#include "cli/storage_address.h"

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
