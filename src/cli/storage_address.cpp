#include "cli/storage_address.h"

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

std::string GetEnvPasswd(const std::string& variable) {
  const char* value = std::getenv(variable.c_str());
  return value ? value : "";
}

}  // namespace norvik
