// How the address and credentials of an FTP storage reach libcurl: the
// percent-encoding of paths, and of a login and password that go into the
// address.
#pragma once

#include <string>

namespace norvik {

// The text with every byte but the unreserved ones (letters, digits, "-",
// ".", "_", "~") percent-encoded, for a login or password carried in an
// address: "%", "/", ":", "@" and "\\" as well as a space, "#" or "?", which
// would otherwise end the address's user part.
std::string EncodeCredential(std::string text);
// Credentials for libcurl. A login without ":" gives login + ":" + password
// unchanged and inUrl false (they go to the user option). A login with ":"
// gives both parts percent-encoded (EncodeCredential) and inUrl true (they
// go into the URL).
void GetAuthStr(const std::string& login, const std::string& password,
                std::string& text, bool& inUrl);
// The URL's scheme + "://" + text + "@" + the rest of the URL ("ftp://" for a
// URL without a scheme).
std::string GetUrlWithAuth(const std::string& url, const std::string& text);

// Percent-encodes every byte of the URL's path (after the host) that is not
// an unreserved character or "/", so that a name reaches the server as it
// is ("a b#1%.tar" gives "a%20b%231%25.tar"). Names holding CR, LF or NUL
// cannot be sent in an FTP command and are refused with
// tFtpConnection::InvalidPath.
std::string EncodeFtpUrl(const std::string& url);

}  // namespace norvik
