#include "support/tls_certificate.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/test_files.h"

namespace kmxtest {

namespace {

// Runs argv with standard output and error going to logPath; true when it
// exits with 0.
bool RunQuietly(const char* const argv[], const std::string& logPath) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // When the log cannot be opened, the child keeps the inherited output streams.
    FILE* log = std::fopen(logPath.c_str(), "w");
    if (log) {
      ::dup2(::fileno(log), STDOUT_FILENO);
      ::dup2(::fileno(log), STDERR_FILENO);
    }
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool MakeSelfSignedCertificate(const std::string& dir, const std::string& name,
                               TlsCertificate* out, std::string* reason) {
  const std::string base = dir + "/" + name;
  out->certFile = base + ".crt";
  out->keyFile = base + ".key";
  out->bothFile = base + ".pem";
  const std::string log = base + ".openssl.log";
  const char* argv[] = {"/usr/bin/openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "rsa:2048",
                        "-nodes",
                        "-days",
                        "1",
                        "-subj",
                        "/CN=127.0.0.1",
                        "-addext",
                        "subjectAltName=IP:127.0.0.1",
                        "-keyout",
                        out->keyFile.c_str(),
                        "-out",
                        out->certFile.c_str(),
                        nullptr};
  // A missing openssl gives this reason instead of a failed run.
  if (::access(argv[0], X_OK) != 0) {
    *reason = "openssl is not installed";
    return false;
  }
  if (!RunQuietly(argv, log)) {
    *reason = "openssl req failed: " + ReadFile(log);
    return false;
  }
  ::chmod(out->keyFile.c_str(), 0600);
  // The .pem holds the key followed by the certificate, and the key and the .pem are made
  // owner-only.
  WriteFile(out->bothFile, ReadFile(out->keyFile) + ReadFile(out->certFile));
  ::chmod(out->bothFile.c_str(), 0600);
  return true;
}

}  // namespace kmxtest
