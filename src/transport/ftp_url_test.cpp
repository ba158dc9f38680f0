/*
 * Checks GetAuthStr's choice between plain and URL-encoded credentials, GetUrlWithAuth's insertion
 * after the scheme, and EncodeFtpUrl's path encoding and its refusal of CR, LF and NUL, each
 * against literal expected strings.
 */
#include "transport/ftp_url.h"

#include <gtest/gtest.h>

#include <string>

#include "common/exceptions.h"
#include "transport/ftp_connection.h"
#include "transport/ftp_tls.h"

namespace norvik {
namespace {

// Without ":" in the login nothing is encoded, not even "@", "/" or "%" in the password, and an
// empty login gives ":" + password; with ":" both parts are encoded.
TEST(FtpAuthTest, CredentialsGoToTheUserOptionOrIntoTheUrl) {
  struct Case {
    const char* login;
    const char* password;
    const char* text;
    bool inUrl;
  } cases[] = {
      {"john", "p@ss/w%rd:x", "john:p@ss/w%rd:x", false},
      {"", "ignored", ":ignored", false},
      {"dom:john", "a/b%c@d\\e:f", "dom%3Ajohn:a%2Fb%25c%40d%5Ce%3Af", true},
      // "%" is encoded first, so the other codes are not encoded again
      {"x:%2F", "%40", "x%3A%252F:%2540", true},
      // whatever else would end the URL's user part is encoded too
      {"dom:john", "a b#c?d&\xc3\xa9", "dom%3Ajohn:a%20b%23c%3Fd%26%C3%A9",
       true},
      {"d:j", "Az09-._~", "d%3Aj:Az09-._~", true},
  };
  for (const Case& c : cases) {
    std::string text;
    // inUrl starts at the opposite of the expected value, so a GetAuthStr that never set it fails
    // the check.
    bool inUrl = !c.inUrl;
    GetAuthStr(c.login, c.password, text, inUrl);
    EXPECT_EQ(c.text, text) << c.login;
    EXPECT_EQ(c.inUrl, inUrl) << c.login;
  }
}

TEST(FtpAuthTest, UrlWithAuth) {
  // Doubled slashes in the path are kept; the credentials go right after "://" and before the
  // host.
  EXPECT_EQ("ftp://u%3Ax:pw@host/dumps//a",
            GetUrlWithAuth("ftp://host/dumps//a", "u%3Ax:pw"));
  EXPECT_EQ("ftp://u:pw@host/dir", GetUrlWithAuth("host/dir", "u:pw"));
  EXPECT_EQ("sftp://u%3Ax:pw@host/~/d//a",
            GetUrlWithAuth("sftp://host/~/d//a", "u%3Ax:pw"));
  // FTP over TLS keeps its scheme; explicit TLS then hands libcurl ftp://.
  const std::string tls = GetUrlWithAuth("ftps://host:2121/d//a", "u%3Ax:pw");
  EXPECT_EQ("ftps://u%3Ax:pw@host:2121/d//a", tls);
  EXPECT_EQ("ftp://u%3Ax:pw@host:2121/d//a",
            CurlFtpUrl(tls, FtpTlsMode::kExplicit));
}

// "%" in the path is encoded too ("1%" gives "1%25"), while the host part with its "%40" is copied
// as it is; the two UTF-8 bytes become two escapes.
TEST(FtpUrlEncodingTest, PathBytesOutsideTheUnreservedOnesArePercentEncoded) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ftp://u:p%40w@h:21/a b#1%.tar", "ftp://u:p%40w@h:21/a%20b%231%25.tar"},
      {"ftp://h/dir/~x_y-z.tgz", "ftp://h/dir/~x_y-z.tgz"},
      {"ftp://h", "ftp://h"},
      {"ftp://h/\xc3\xa9?", "ftp://h/%C3%A9%3F"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, EncodeFtpUrl(c.in)) << c.in;
}

TEST(FtpUrlEncodingTest, CommandBreaksAreRefused) {
  // A CR LF pair followed by text must not pass, and neither may a lone LF or a NUL.
  for (const std::string& bad :
       {std::string("ftp://h/a\r\nDELE x"), std::string("ftp://h/a\nb"),
        std::string("ftp://h/a\0b", 11)}) {
    EXPECT_THROW(EncodeFtpUrl(bad), Exc<&tFtpConnection::InvalidPath>);
  }
}

}  // namespace
}  // namespace norvik
