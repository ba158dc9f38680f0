// The read and write streams of an FTP storage, built on temporary local
// files and an FTP connection.
#pragma once

#include <functional>
#include <string>

#include "transport/ftp_connection.h"
#include "transport/repository_transport.h"

namespace norvik {

// Reads an FTP file: open() downloads it into a temporary file and opens
// that; close() closes and removes it. A failed download makes open() throw
// (CurlException or tFtpConnection errors). The connection is not owned and
// must outlive the stream.
class tFtpInStream : public irepostream {
 public:
  tFtpInStream(tFtpConnection* connection, const std::string& url,
               const std::string& login, const std::string& password);
  ~tFtpInStream() override;
  void open() override;
  void close() override;
  bool is_open() const override { return std::ifstream::is_open(); }

 private:
  std::string url_;
  std::string login_;
  std::string password_;
  std::string tempPath_;
  tFtpConnection* connection_;
};

// Writes an FTP file: open() creates a temporary file; close() uploads it
// and removes it. A failed upload sets failbit and is logged; nothing is
// thrown. Destroying the stream without close() uploads nothing. The
// connection is not owned and must outlive the stream.
class tFtpOutStream : public orepostream {
 public:
  // Called with the size of the data after a successful upload.
  using UploadedHook = std::function<void(kmxrepo_int64_t)>;
  tFtpOutStream(tFtpConnection* connection, const std::string& url,
                const std::string& login, const std::string& password,
                UploadedHook uploaded = UploadedHook());
  ~tFtpOutStream() override;
  void open() override;
  void close() override;
  bool is_open() const override { return std::ofstream::is_open(); }

 private:
  std::string url_;
  std::string login_;
  std::string password_;
  std::string tempPath_;
  tFtpConnection* connection_;
  UploadedHook uploaded_;
};

}  // namespace norvik
