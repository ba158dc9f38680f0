// Storage addresses and file specifications: every line of the input is one
// address, as given to --dump-storage or a file option. The address
// functions never throw; NormalizeRepoUrl throws TransportException only for
// an empty address. DecomposeUrl loses nothing: directory and file name
// put together give the path back.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/status_exceptions.h"
#include "fuzz_support.h"
#include "transport/repository_transport.h"
#include "transport/storage_address.h"
#include "transport/transport_paths.h"

namespace {

void checkAddress(const std::string& address) {
  const std::string login = norvik::GetUrlLogin(address);
  const std::string place = norvik::GetUrlPlace(address);
  if (login.size() > address.size()) {
    norvik::fuzz::Fail("login longer than the address '" + address + "'");
  }

  std::string directory, fileName;
  norvik::DecomposeUrl(address, directory, fileName);
  if (directory + fileName != address) {
    norvik::fuzz::Fail("DecomposeUrl lost text of '" + address + "'");
  }
  norvik::DecomposeUrl(place, directory, fileName);

  try {
    const std::string normal = norvik::NormalizeRepoUrl(address);
    if (address.compare(0, normal.size(), normal) != 0 ||
        normal.size() + 1 < address.size()) {
      norvik::fuzz::Fail("NormalizeRepoUrl changed '" + address + "'");
    }
  } catch (const norvik::TransportException&) {
    if (!address.empty()) {
      norvik::fuzz::Fail("NormalizeRepoUrl refused '" + address + "'");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvik::fuzz::InstallDiscardingLog();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  while (std::getline(in, line)) checkAddress(line);
  return 0;
}
