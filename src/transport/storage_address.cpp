#include "transport/storage_address.h"

#include <cctype>
#include <cstdlib>

namespace norvik {

std::string GetUrlLogin(const std::string& address) {
  const std::string::size_type at = address.rfind('@');
  if (at == std::string::npos) return "";
  const std::string::size_type sep = address.find_first_of(":/");
  if (sep == std::string::npos) return address.substr(0, at);
  const std::string::size_type start = sep + 3;  // past "://"
  if (start < at) return address.substr(start, at - start);
  return "";
}

std::string GetUrlPlace(const std::string& address) {
  const std::string::size_type at = address.rfind('@');
  if (at == std::string::npos) return address;
  if (at + 1 == address.size()) return "";
  const std::string::size_type scheme = address.find("://");
  if (scheme != std::string::npos) {
    return address.substr(0, scheme + 3) + address.substr(at + 1);
  }
  return address.substr(at + 1);
}

void DecomposeUrl(const std::string& path, std::string& directory,
                  std::string& fileName) {
  directory.clear();
  fileName.clear();
  const std::string::size_type scheme = path.find("://");
  std::string::size_type start = scheme == std::string::npos ? 0 : scheme + 3;
  for (std::string::size_type slash = path.find('/', start);
       slash != std::string::npos && slash + 1 < path.size();
       slash = path.find('/', start)) {
    start = slash + 1;
  }
  directory = path.substr(0, start);
  fileName = path.substr(start);
}

std::string MaskLoginPassword(const std::string& login) {
  const std::string::size_type colon = login.find(':');
  return colon == std::string::npos ? login : login.substr(0, colon) + ":****";
}

namespace {

const char kSpace[] = " \t\r\n\f\v";

bool IsSchemeChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '+' || c == '.' || c == '-';
}

// Whether "://" at pos follows a scheme: a letter, then scheme characters.
bool FollowsScheme(const std::string& text, std::string::size_type pos) {
  std::string::size_type begin = pos;
  while (begin > 0 && IsSchemeChar(text[begin - 1])) --begin;
  while (begin < pos && !std::isalpha(static_cast<unsigned char>(text[begin])))
    ++begin;
  return begin < pos;
}

}  // namespace

std::string MaskAddressPasswords(const std::string& text) {
  std::string out;
  std::string::size_type done = 0;
  for (std::string::size_type sep = text.find("://"); sep != std::string::npos;
       sep = text.find("://", done)) {
    const std::string::size_type start = sep + 3;
    std::string::size_type end = text.find_first_of(kSpace, start);
    if (end == std::string::npos) end = text.size();
    out.append(text, done, start - done);
    done = start;
    if (!FollowsScheme(text, sep)) continue;
    const std::string::size_type at = text.rfind('@', end - 1);
    if (at == std::string::npos || at < start || end == start) continue;
    out += MaskLoginPassword(text.substr(start, at - start));
    done = at;
  }
  out.append(text, done, std::string::npos);
  return out;
}

std::string GetEnvPasswd(const std::string& variable) {
  const char* value = std::getenv(variable.c_str());
  return value ? value : "";
}

}  // namespace norvik
