// Self-signed certificates for the FTP-over-TLS test servers, made by
// `openssl req -x509` into a directory of the test (never /etc).
#pragma once

#include <string>

namespace kmxtest {

// A key and a self-signed certificate for 127.0.0.1 (common name and IP
// subject alternative name), valid for a day.
struct TlsCertificate {
  std::string certFile;  // PEM certificate: what a client trusts as its CA
  std::string keyFile;   // PEM private key, unencrypted, mode 0600
  std::string bothFile;  // key and certificate in one PEM file (pure-ftpd)
};

// Makes the files <dir>/<name>.crt, .key and .pem. False with *reason when
// openssl fails.
bool MakeSelfSignedCertificate(const std::string& dir, const std::string& name,
                               TlsCertificate* out, std::string* reason);

}  // namespace kmxtest
