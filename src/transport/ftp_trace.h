// libcurl's protocol trace of one FTP connection: captured in a private
// temporary file while the debug log is in debug mode and copied into the
// log after each action, with every password masked.
#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace norvik {

// The text with every occurrence of each non-empty secret replaced by
// "****", for lines whose source may repeat a secret anywhere (a server's
// reply to USER repeats the login, password included when it was given in
// the address).
std::string MaskSecrets(std::string text,
                        const std::vector<std::string>& secrets);
// What a trace of a session with this login and password must not show.
std::vector<std::string> TraceSecrets(const std::string& login,
                                      const std::string& password);

class tFtpTrace {
 public:
  tFtpTrace() = default;
  tFtpTrace(const tFtpTrace&) = delete;
  tFtpTrace& operator=(const tFtpTrace&) = delete;
  ~tFtpTrace();

  // What the trace must never show from now on.
  void SetSecrets(std::vector<std::string> secrets) {
    secrets_ = std::move(secrets);
  }
  // Moves what was captured into the log and, unless final, starts a new
  // capture on handle (which may be null) when the debug log is in debug
  // mode. Nothing is thrown.
  void Flush(CURL* handle, bool final);
  // The capture file's path, "" before the first capture.
  const std::string& filePath() const { return filePath_; }

 private:
  // Points the handle's trace at a private file (mode 0600, never a link);
  // on failure logs why and leaves the handle untraced.
  void Start(CURL* handle);
  void CopyIntoLog();
  static int Write(CURL*, curl_infotype type, char* data, size_t size,
                   void* trace);

  std::FILE* file_ = nullptr;
  std::string filePath_;
  std::vector<std::string> secrets_;
};

}  // namespace norvik
