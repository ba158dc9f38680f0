/*
 * Builds the addresses that libcurl gets for an FTP storage. GetAuthStr chooses where the
 * credentials go. They stay plain for the user option, or they are percent-encoded for the URL.
 * GetUrlWithAuth inserts them after the scheme. EncodeFtpUrl percent-encodes only the part from
 * the first "/" after "://". Since EncodeCredential also encodes "/", a login or password placed
 * in the URL cannot move that split point.
 */
#include "transport/ftp_url.h"

#include "common/exceptions.h"
#include "transport/ftp_connection.h"
#include "transport/storage_address.h"

namespace norvik {

namespace {

const char kFtpScheme[] = "ftp://";

// "/" counts as unreserved here so that EncodeFtpUrl keeps path separators; EncodeCredential
// excludes it itself.
bool IsUnreservedUrlByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '/';
}

}  // namespace

std::string EncodeCredential(std::string text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char byte : text) {
    const unsigned char c = static_cast<unsigned char>(byte);
    // A "/" in a login or password is encoded (%2F), unlike in a path; "%" is always encoded, so
    // text already holding "%2F" becomes "%252F".
    if (IsUnreservedUrlByte(c) && c != '/') {
      encoded += byte;
    } else {
      encoded += '%';
      // The high nibble comes first, then the low one, so byte 0xC3 gives "%C3".
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return encoded;
}

std::string EncodeFtpUrl(const std::string& url) {
  // The explicit length 3 keeps the NUL in the set, which a plain literal would end at; the
  // message masks any password in the URL.
  if (url.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    throw KMX_EXC(tFtpConnection::InvalidPath) % MaskAddressPasswords(url);
  }
  const std::string::size_type scheme = url.find("://");
  const std::string::size_type pathStart =
      url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (pathStart == std::string::npos) return url;
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded = url.substr(0, pathStart);
  for (std::string::size_type i = pathStart; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (IsUnreservedUrlByte(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return encoded;
}

void GetAuthStr(const std::string& login, const std::string& password,
                std::string& text, bool& inUrl) {
  // The choice depends only on the login: a ":" in it could not be split from the password in
  // plain "login:password" text.
  inUrl = login.find(':') != std::string::npos;
  text = inUrl ? EncodeCredential(login) + ":" + EncodeCredential(password)
               : login + ":" + password;
}

std::string GetUrlWithAuth(const std::string& url, const std::string& text) {
  const std::string::size_type scheme = url.find("://");
  if (scheme == std::string::npos) return kFtpScheme + text + "@" + url;
  return url.substr(0, scheme + 3) + text + "@" + url.substr(scheme + 3);
}

}  // namespace norvik
