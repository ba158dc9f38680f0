// FTP over TLS: what an "ftps://" storage address asks for, and the panel
// configuration values that tune it:
//   FTPS_TLS_MODE  "explicit" (the default: AUTH TLS on the FTP port, 21
//                  unless the address names one) or "implicit" (TLS from
//                  the first byte, port 990 unless the address names one);
//   FTPS_CA_FILE   a PEM file of the certificates to trust instead of the
//                  system's CA store (a server with a self-signed
//                  certificate). The server's certificate and name are
//                  always verified.
#pragma once

#include <string>

namespace norvik {

enum class FtpTlsMode { kNone, kExplicit, kImplicit };

struct FtpTlsSettings {
  FtpTlsMode mode = FtpTlsMode::kNone;
  std::string caFile;  // empty: the system's CA store
};

// Whether the address names a storage on an FTP server, plain ("ftp://")
// or over TLS ("ftps://"). Case-sensitive, as the scheme test always was.
bool IsFtpAddress(const std::string& url);
bool IsFtpsAddress(const std::string& url);

// The settings for a storage URL: mode kNone for anything but "ftps://";
// otherwise FTPS_TLS_MODE and FTPS_CA_FILE of the panel configuration. An
// unknown FTPS_TLS_MODE or an unreadable FTPS_CA_FILE raise
// TransportException (TransportStatusOtherError) naming the value.
FtpTlsSettings ReadFtpTlsSettings(const std::string& url);

// The URL handed to libcurl for a storage URL: with explicit TLS the scheme
// becomes "ftp://" (libcurl then asks for TLS with AUTH TLS), with implicit
// TLS it stays "ftps://"; a plain FTP URL is returned unchanged.
std::string CurlFtpUrl(const std::string& url, FtpTlsMode mode);

// The scheme of a URL including "://" ("ftp://", "ftps://"), or "" when
// it has none.
std::string UrlScheme(const std::string& url);

// Whether libcurl of the version number (0xXXYYZZ) protects active-mode
// data connections with TLS; LibcurlDoesActiveFtps asks it of this
// process's libcurl.
bool ActiveFtpsWorksIn(unsigned libcurlVersionNum);
// Whether this process's libcurl protects active-mode (PORT) data
// connections with TLS: libcurl 7.87.0 up to 8.0.0 open them without TLS,
// so a server that requires TLS never gets its data and the transfer hangs
// until the time-out.
bool LibcurlDoesActiveFtps();

// Raises TransportException (TransportStatusOtherError) when active mode
// is asked for over TLS and LibcurlDoesActiveFtps() says it cannot work.
void CheckFtpsDataMode(const FtpTlsSettings& tls, bool passive);

}  // namespace norvik
