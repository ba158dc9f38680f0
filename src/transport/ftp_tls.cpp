#include "transport/ftp_tls.h"

#include <curl/curl.h>
#include <unistd.h>

#include <boost/algorithm/string/predicate.hpp>

#include "common/panel_config.h"
#include "common/status_exceptions.h"

namespace norvik {

namespace {

const char kFtpScheme[] = "ftp://";
const char kFtpsScheme[] = "ftps://";

// The libcurl versions whose active-mode FTPS data connections lack TLS.
const unsigned kActiveFtpsBrokenFrom = 0x075700;  // 7.87.0
const unsigned kActiveFtpsFixedIn = 0x080000;     // 8.0.0

// A missing entry becomes an empty string, so unset and empty values are treated alike.
std::string ConfigValue(const char* name) {
  const char* value = zonConfGet(name);
  return value ? value : "";
}

}  // namespace

bool IsFtpAddress(const std::string& url) {
  return boost::starts_with(url, kFtpScheme) || IsFtpsAddress(url);
}

bool IsFtpsAddress(const std::string& url) {
  return boost::starts_with(url, kFtpsScheme);
}

FtpTlsSettings ReadFtpTlsSettings(const std::string& url) {
  FtpTlsSettings settings;
  // A non-TLS address returns kNone with an empty caFile, without reading the configuration.
  if (!IsFtpsAddress(url)) return settings;
  const std::string mode = ConfigValue("FTPS_TLS_MODE");
  // The comparison is case-sensitive, so "Explicit" reaches the error below.
  if (mode.empty() || mode == "explicit") {
    settings.mode = FtpTlsMode::kExplicit;
  } else if (mode == "implicit") {
    settings.mode = FtpTlsMode::kImplicit;
  } else {
    throw KMX_TRANSPORT_EXC(TransportStatusOtherError) %
        ("invalid FTPS_TLS_MODE '" + mode +
         "' in the panel configuration: 'explicit' or 'implicit' expected");
  }
  settings.caFile = ConfigValue("FTPS_CA_FILE");
  // An unreadable CA file is reported here with its name.
  if (!settings.caFile.empty() &&
      ::access(settings.caFile.c_str(), R_OK) != 0) {
    throw KMX_TRANSPORT_EXC(TransportStatusOtherError) %
        ("the CA file '" + settings.caFile +
         "' named by FTPS_CA_FILE in the panel configuration cannot be read");
  }
  return settings;
}

std::string CurlFtpUrl(const std::string& url, FtpTlsMode mode) {
  if (mode == FtpTlsMode::kExplicit && IsFtpsAddress(url)) {
    return kFtpScheme + url.substr(sizeof kFtpsScheme - 1);
  }
  return url;
}

std::string UrlScheme(const std::string& url) {
  const std::string::size_type sep = url.find("://");
  return sep == std::string::npos ? "" : url.substr(0, sep + 3);
}

bool ActiveFtpsWorksIn(unsigned libcurlVersionNum) {
  // The broken range is half-open: it includes its lower bound and excludes the fixed version.
  return libcurlVersionNum < kActiveFtpsBrokenFrom ||
         libcurlVersionNum >= kActiveFtpsFixedIn;
}

bool LibcurlDoesActiveFtps() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // If libcurl gives no version information, active mode is assumed to work.
  return !info || ActiveFtpsWorksIn(info->version_num);
}

void CheckFtpsDataMode(const FtpTlsSettings& tls, bool passive) {
  // Only TLS, active mode and a libcurl in the broken range together lead to the error.
  if (tls.mode == FtpTlsMode::kNone || passive || LibcurlDoesActiveFtps()) {
    return;
  }
  throw KMX_TRANSPORT_EXC(TransportStatusOtherError) %
      (std::string("active mode FTP over TLS does not work with libcurl ") +
       curl_version_info(CURLVERSION_NOW)->version +
       " (its data connections get no TLS): use passive mode "
       "(--use-ftp-passive-mode)");
}

}  // namespace norvik
