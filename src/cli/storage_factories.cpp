#include "cli/storage_factories.h"

#include "cli/options.h"
#include "transport/storage_address.h"

namespace po = boost::program_options;

namespace norvik {

namespace {

const char kDumpStorage[] = "dump-storage";

}  // namespace

std::unique_ptr<tRepository> GetRepositoryFromUrl(
    const std::string& address, bool passive, bool structured,
    const std::string& passwordVariable) {
  const std::string password = GetEnvPasswd(passwordVariable);
  return GetRepository(address, password, passive, structured);
}

std::unique_ptr<tRepository> GetRepository(const po::variables_map& options,
                                           bool structured) {
  CheckOption(options, kDumpStorage);
  const std::string address = PathOption(options, kDumpStorage);
  const bool passive = IsGiven(options, "use-ftp-passive-mode");
  return GetRepositoryFromUrl(address, passive, structured,
                              "DUMP_STORAGE_PASSWD");
}

std::unique_ptr<tRepository> GetMaybeLocalRepository(
    const po::variables_map& options, bool structured) {
  if (IsGiven(options, kDumpStorage)) return GetRepository(options, structured);
  return GetLocalRepository(structured);
}

}  // namespace norvik
