/*
 * Picks the transport for a storage URL by its scheme, and wraps an existing transport in a rooted
 * view. The scheme tests run on a copy with trailing separators removed. The chosen transport is
 * built from the URL as given, and the caller still calls Init.
 */
#include "transport/transport_factory.h"

#include <boost/algorithm/string/predicate.hpp>

#include "common/debug_log.h"
#include "transport/chroot_transport.h"
#include "transport/ftp_tls.h"
#include "transport/ftp_transport.h"
#include "transport/local_transport.h"
#include "transport/sftp_dialect.h"

namespace norvik {

std::unique_ptr<tRepositoryTransport> MakeTransport(const std::string& url) {
  LogStep("Transport: Get repository transport " + url);
  std::string trimmed = url;
  while (!trimmed.empty() &&
         (trimmed.back() == '/' || trimmed.back() == '\\')) {
    trimmed.pop_back();
  }
  if (IsFtpAddress(trimmed) || IsSftpUrl(trimmed)) {
    return std::make_unique<tRepositoryFtp>(url);
  }
  if (boost::starts_with(trimmed, "local:")) {
    // The six characters of "local:" are cut from the original URL, so "local:/var/dumps/" hands
    // "/var/dumps/" to the constructor, trailing slash still there.
    return std::make_unique<tRepositoryLocal>(url.substr(6));
  }
  return std::make_unique<tRepositoryLocal>(url);
}

std::unique_ptr<tRepositoryTransport> MakeChrootTransport(
    tRepositoryTransport* transport, const std::string& subdir) {
  return std::make_unique<tRepositoryTransportChroot>(transport, subdir);
}

}  // namespace norvik
