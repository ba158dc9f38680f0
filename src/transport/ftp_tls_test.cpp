/*
 * Tests the FTP over TLS helpers: which addresses count as FTP or FTPS, the URL handed to libcurl
 * in each TLS mode, how the mode and CA file are read from the configuration, and the refusal of
 * active data mode over TLS where the linked libcurl cannot do it.
 */
#include "transport/ftp_tls.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "common/panel_config.h"
#include "common/status_exceptions.h"
#include "support/test_files.h"

namespace norvik {
namespace {

using kmxtest::ScratchDir;
using kmxtest::WriteFile;

TEST(FtpTlsTest, AddressSchemes) {
  const struct {
    const char* url;
    bool ftp;
    bool ftps;
  } cases[] = {
      {"ftp://h/d", true, false},       {"ftps://h/d", true, true},
      {"ftps://u@h:990/d", true, true}, {"FTPS://h/d", false, false},
      {"ftpsx://h", false, false},      {"sftp://h/d", false, false},
      {"/var/ftps://h", false, false},  {"local:ftps://h", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ftp, IsFtpAddress(c.url)) << c.url;
    EXPECT_EQ(c.ftps, IsFtpsAddress(c.url)) << c.url;
  }
}

TEST(FtpTlsTest, CurlUrlKeepsFtpsOnlyForImplicitTls) {
  const struct {
    const char* url;
    FtpTlsMode mode;
    const char* curl;
  } cases[] = {
      {"ftps://h:2121/a//b", FtpTlsMode::kExplicit, "ftp://h:2121/a//b"},
      {"ftps://h/a", FtpTlsMode::kImplicit, "ftps://h/a"},
      {"ftp://h/a", FtpTlsMode::kNone, "ftp://h/a"},
      {"ftp://h/ftps://x", FtpTlsMode::kExplicit, "ftp://h/ftps://x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.curl, CurlFtpUrl(c.url, c.mode)) << c.url;
  }
  EXPECT_EQ("ftps://", UrlScheme("ftps://u@h/d"));
  EXPECT_EQ("ftp://", UrlScheme("ftp://h"));
  // A local path has no scheme, so it gives "".
  EXPECT_EQ("", UrlScheme("/var/dumps"));
}

class FtpTlsSettingsTest : public ::testing::Test {
 protected:
  // The configuration is global, so it is reset after each test; otherwise one case's settings
  // would leak into the next test.
  void TearDown() override { zonConfReset(); }
  void Configure(const std::string& text) { zonConfLoadFromString(text); }
  ScratchDir dir_;
};

// With no configuration an ftps address gets explicit TLS and an empty CA file. An empty CA file
// is what Init reports as the system CA store.
TEST_F(FtpTlsSettingsTest, ModeComesFromTheSchemeAndTheConfiguration) {
  const std::string ca = dir_.path() + "/ca.pem";
  WriteFile(ca, "pem");
  const struct {
    const char* url;
    std::string config;
    FtpTlsMode mode;
    std::string caFile;
  } cases[] = {
      {"ftps://h/d", "", FtpTlsMode::kExplicit, ""},
      {"ftps://h/d", "FTPS_TLS_MODE explicit\n", FtpTlsMode::kExplicit, ""},
      {"ftps://h/d", "FTPS_TLS_MODE implicit\nFTPS_CA_FILE " + ca + "\n",
       FtpTlsMode::kImplicit, ca},
      // Plain FTP stays plain whatever the configuration says.
      {"ftp://h/d", "FTPS_TLS_MODE implicit\nFTPS_CA_FILE " + ca + "\n",
       FtpTlsMode::kNone, ""},
  };
  for (const auto& c : cases) {
    Configure(c.config);
    const FtpTlsSettings settings = ReadFtpTlsSettings(c.url);
    EXPECT_EQ(c.mode, settings.mode) << c.url << " with " << c.config;
    EXPECT_EQ(c.caFile, settings.caFile) << c.url << " with " << c.config;
  }
}

// The mode value is case-sensitive, "none" is refused for an ftps address, and a CA file must
// exist. Each refusal gives the other-error status and names the offending value or setting in its
// message.
TEST_F(FtpTlsSettingsTest, BadValuesAreRefusedWithTheirName) {
  const struct {
    std::string config;
    const char* named;
  } cases[] = {
      {"FTPS_TLS_MODE Implicit\n", "FTPS_TLS_MODE 'Implicit'"},
      {"FTPS_TLS_MODE none\n", "FTPS_TLS_MODE 'none'"},
      {"FTPS_CA_FILE " + dir_.path() + "/missing.pem\n",
       "missing.pem' named by FTPS_CA_FILE"},
  };
  for (const auto& c : cases) {
    Configure(c.config);
    try {
      ReadFtpTlsSettings("ftps://h/d");
      ADD_FAILURE() << "accepted " << c.config;
    } catch (const TransportException& e) {
      EXPECT_EQ(TransportStatusOtherError, e.status()) << c.config;
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.named))
          << e.what();
    }
  }
}

// The cases sit on each side of both ends of the broken range: the last working value, the first
// broken one, values inside the range, and the first working value after it.
TEST(FtpTlsTest, ActiveModeIsKnownBrokenInLibcurl787To7x) {
  const struct {
    unsigned version;
    bool works;
  } cases[] = {
      {0x075600, true},  {0x075700, false}, {0x075801, false},
      {0x07ffff, false}, {0x080000, true},  {0x080b00, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.works, ActiveFtpsWorksIn(c.version)) << std::hex << c.version;
  }
}

TEST(FtpTlsTest, ActiveModeOverTlsIsRefusedWhereLibcurlCannotDoIt) {
  FtpTlsSettings tls;
  tls.mode = FtpTlsMode::kExplicit;
  EXPECT_NO_THROW(CheckFtpsDataMode(tls, /*passive=*/true));
  // Passive mode over TLS is always accepted, and so is active mode without TLS.
  EXPECT_NO_THROW(CheckFtpsDataMode(FtpTlsSettings(), /*passive=*/false));
  for (FtpTlsMode mode : {FtpTlsMode::kExplicit, FtpTlsMode::kImplicit}) {
    tls.mode = mode;
    // What is expected depends on the libcurl this test runs against. Either way the check must
    // agree with LibcurlDoesActiveFtps, and a refusal must point the user to passive mode.
    if (LibcurlDoesActiveFtps()) {
      EXPECT_NO_THROW(CheckFtpsDataMode(tls, false));
      continue;
    }
    try {
      CheckFtpsDataMode(tls, false);
      ADD_FAILURE() << "active mode over TLS accepted";
    } catch (const TransportException& e) {
      EXPECT_EQ(TransportStatusOtherError, e.status());
      EXPECT_NE(std::string::npos,
                std::string(e.what()).find("use passive mode "
                                           "(--use-ftp-passive-mode)"))
          << e.what();
    }
  }
}

}  // namespace
}  // namespace norvik
