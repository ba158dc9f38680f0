// How the address and credentials of an FTP storage reach libcurl: the
// percent-encoding of paths, and of a login and password that go into the
// address.
#pragma once

#include <string>

namespace norvik {

// The text with "%", "/", ":", "@" and "\\" percent-encoded, for a login or
// password carried in an address.
std::string EncodeCredential(std::string text);
// Credentials for libcurl. A login without ":" gives login + ":" + password
// unchanged and inUrl false (they go to the user option). A login with ":"
// gives both parts percent-encoded ("%", "/", ":", "@", "\\") and inUrl true
// (they go into the URL).
void GetAuthStr(const std::string& login, const std::string& password,
                std::string& text, bool& inUrl);
// "ftp://" + text + "@" + the URL without its "ftp://" prefix.
std::string GetUrlWithAuth(const std::string& url, const std::string& text);

// Percent-encodes every byte of the URL's path (after the host) that is not
// an unreserved character or "/", so that a name reaches the server as it
// is ("a b#1%.tar" gives "a%20b%231%25.tar"). Names holding CR, LF or NUL
// cannot be sent in an FTP command and are refused with
// tFtpConnection::InvalidPath.
std::string EncodeFtpUrl(const std::string& url);

}  // namespace norvik
