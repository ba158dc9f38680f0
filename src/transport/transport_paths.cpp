/*
 * String helpers for storage addresses: one drops a single trailing separator from a URL, the
 * other joins two path parts, adding a slash only when neither side has one.
 */
#include "transport/transport_paths.h"

#include "common/status_exceptions.h"

namespace norvik {

std::string NormalizeRepoUrl(const std::string& url) {
  if (url.empty()) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) % "Empty storage URL";
  }
  const char last = url.back();
  // Only one separator goes: "/a//" gives "/a/" and "/" gives an empty string.
  if (last == '/' || last == '\\') return url.substr(0, url.size() - 1);
  return url;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  // No slash is removed either, so "a/" joined with "/b" gives "a//b".
  if (b.front() == '/' || a.back() == '/') return a + b;
  return a + "/" + b;
}

}  // namespace norvik
