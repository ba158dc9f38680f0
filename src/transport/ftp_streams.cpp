/*
 * Gives FTP storage files a local stream interface by staging them in a temporary file. The read
 * stream downloads the remote file into that file on open() and reads it as an ifstream. The write
 * stream collects data in the temporary file and uploads it on close(). Each stream keeps the
 * temporary file's path in tempPath_, and close() and the destructor both remove that file. The
 * connection is initialised with the URL and credentials just before each transfer, so open() must
 * come before close().
 */
#include "transport/ftp_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/temp_files.h"
#include "transport/storage_address.h"

namespace norvik {

namespace {

// Clears the path after the attempt, so a later call such as close() followed by the destructor
// does nothing. A file that is already gone (ENOENT) is not logged.
void RemoveTempFile(std::string& path) {
  if (path.empty()) return;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    LogError("Unable to delete file '" + path + "': " + std::strerror(errno));
  }
  path.clear();
}

}  // namespace

tFtpInStream::tFtpInStream(tFtpConnection* connection, const std::string& url,
                           const std::string& login,
                           const std::string& password)
    : url_(url), login_(login), password_(password), connection_(connection) {}

// A stream dropped without close() still removes its temporary copy.
tFtpInStream::~tFtpInStream() {
  if (std::ifstream::is_open()) std::ifstream::close();
  RemoveTempFile(tempPath_);
}

void tFtpInStream::open() {
  // Each open() gets a new temporary path.
  tempPath_ = GetTempFilePath();
  try {
    connection_->Init(url_, login_, password_);
    connection_->DownloadFile(tempPath_);
  } catch (...) {
    RemoveTempFile(tempPath_);
    throw;
  }
  std::ifstream::open(tempPath_, std::ios::in | std::ios::binary);
}

void tFtpInStream::close() {
  std::ifstream::close();
  RemoveTempFile(tempPath_);
}

tFtpOutStream::tFtpOutStream(tFtpConnection* connection, const std::string& url,
                             const std::string& login,
                             const std::string& password, UploadedHook uploaded)
    : url_(url),
      login_(login),
      password_(password),
      connection_(connection),
      uploaded_(std::move(uploaded)) {}

// Without close() nothing is uploaded; the temporary file goes anyway.
tFtpOutStream::~tFtpOutStream() {
  if (std::ofstream::is_open()) std::ofstream::close();
  RemoveTempFile(tempPath_);
}

void tFtpOutStream::open() {
  tempPath_ = GetTempFilePath();
  std::ofstream::open(tempPath_,
                      std::ios::out | std::ios::binary | std::ios::trunc);
}

void tFtpOutStream::close() {
  std::ofstream::close();
  // Without a prior open(), or on a second close(), there is nothing to upload.
  if (tempPath_.empty()) return;
  bool uploaded = false;
  if (fail()) {
    // A write or flush of the local copy failed: the copy is incomplete.
    LogError("Error: unable to write temporary file " + tempPath_ +
             ", nothing uploaded to " + MaskAddressPasswords(url_));
  } else {
    try {
      connection_->Init(url_, login_, password_);
      connection_->UploadFile(tempPath_);
      uploaded = true;
      if (uploaded_) {
        struct stat st;
        // The hook gets the size of the local copy that was uploaded, or -1 if stat fails.
        uploaded_(::stat(tempPath_.c_str(), &st) == 0 ? st.st_size : -1);
      }
    } catch (const CurlException& e) {
      LogMsg(e);
    } catch (const ExTraceable& e) {
      LogMsg(e);
    } catch (const std::exception& e) {
      LogError(std::string("Error: ") + e.what());
    }
  }
  // Failbit is how the caller learns that nothing reached the server.
  if (!uploaded) setstate(std::ios::failbit);
  RemoveTempFile(tempPath_);
}

}  // namespace norvik
