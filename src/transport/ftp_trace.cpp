#include "transport/ftp_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/temp_files.h"
#include "transport/ftp_url.h"
#include "transport/storage_address.h"

namespace norvik {

namespace {

bool IsPassCommand(const std::string& text) {
  return boost::istarts_with(text, "PASS");
}

}  // namespace

// The password as given and as an address carries it, and one typed into
// the login after a colon, as sent and as encoded.
std::vector<std::string> TraceSecrets(const std::string& login,
                                      const std::string& password) {
  const std::string::size_type colon = login.find(':');
  std::vector<std::string> secrets;
  for (const std::string& secret :
       {password,
        colon == std::string::npos ? std::string() : login.substr(colon + 1)}) {
    if (secret.empty()) continue;
    secrets.push_back(secret);
    secrets.push_back(EncodeCredential(secret));
  }
  return secrets;
}

std::string MaskSecrets(std::string text,
                        const std::vector<std::string>& secrets) {
  // The longer first, so that no part of one is left where a shorter one
  // inside it was masked.
  std::vector<std::string> sorted = secrets;
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) {
              return a.size() > b.size();
            });
  for (const std::string& secret : sorted) {
    if (!secret.empty()) boost::replace_all(text, secret, "****");
  }
  return text;
}

tFtpTrace::~tFtpTrace() {
  if (file_) std::fclose(file_);
  if (!filePath_.empty()) ::unlink(filePath_.c_str());
}

// Writes libcurl's trace in the form of its own verbose output, with the
// password of the PASS command and of URLs masked, and every secret of the
// trace wherever it shows.
int tFtpTrace::Write(CURL*, curl_infotype type, char* data, size_t size,
                     void* trace) {
  const char* prefix = nullptr;
  switch (type) {
    case CURLINFO_TEXT:
      prefix = "* ";
      break;
    case CURLINFO_HEADER_IN:
      prefix = "< ";
      break;
    case CURLINFO_HEADER_OUT:
      prefix = "> ";
      break;
    default:
      return 0;
  }
  try {
    std::string text(data, size);
    if (type == CURLINFO_HEADER_OUT && IsPassCommand(text)) {
      text = "PASS ****\r\n";
    } else if (type == CURLINFO_HEADER_OUT &&
               boost::istarts_with(text, "USER ")) {
      // A password typed into the address stays in the login after a colon.
      text = "USER " +
             MaskLoginPassword(boost::trim_right_copy(text.substr(5))) + "\r\n";
    } else {
      text = MaskAddressPasswords(text);
    }
    const auto* target = static_cast<const tFtpTrace*>(trace);
    text = MaskSecrets(text, target->secrets_);
    std::FILE* out = target->file_;
    std::fputs(prefix, out);
    std::fwrite(text.data(), 1, text.size(), out);
  } catch (...) {
    // A lost trace line must not disturb the transfer.
  }
  return 0;
}

void tFtpTrace::Flush(CURL* handle, bool final) {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
    if (handle) {
      curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
      curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION,
                       static_cast<curl_debug_callback>(nullptr));
      curl_easy_setopt(handle, CURLOPT_DEBUGDATA, static_cast<void*>(nullptr));
      curl_easy_setopt(handle, CURLOPT_STDERR,
                       static_cast<std::FILE*>(nullptr));
    }
    CopyIntoLog();
  }
  if (!final && handle && theDebugLog && theDebugLog->isDebugMode()) {
    Start(handle);
  }
}

void tFtpTrace::CopyIntoLog() {
  std::ifstream in(filePath_, std::ios::binary);
  std::string line;
  bool started = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!started) {
      if (line.empty()) continue;
      LogMsg("Curl output :");
      started = true;
    }
    LogMsg(line);
  }
  in.close();
  ::unlink(filePath_.c_str());
}

void tFtpTrace::Start(CURL* handle) {
  try {
    if (filePath_.empty()) filePath_ = GetTempFilePath();
  } catch (const ExTraceable& e) {
    LogMsg(e);
    return;
  } catch (const std::exception& e) {
    LogError(std::string("Error: ") + e.what());
    return;
  }
  const int fd =
      ::open(filePath_.c_str(),
             O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogError("Unable to open curl trace file " + filePath_ + ": " +
             std::strerror(errno));
    return;
  }
  file_ = ::fdopen(fd, "w+b");
  if (!file_) {
    ::close(fd);
    return;
  }
  curl_easy_setopt(handle, CURLOPT_STDERR, file_);
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &tFtpTrace::Write);
  curl_easy_setopt(handle, CURLOPT_DEBUGDATA, static_cast<void*>(this));
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
}

}  // namespace norvik
