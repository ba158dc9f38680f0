// The front end's ways from command-line options to tRepository objects.
// Each factory returns a new repository owned by the caller. The flag
// "structured" selects the storage sub-directory of structured repositories.
#pragma once

#include <boost/program_options/variables_map.hpp>
#include <memory>
#include <string>

#include "repository/repository.h"

namespace norvik {

// The repository at address, with the password read from the environment
// variable passwordVariable ("" when it is not set).
std::unique_ptr<tRepository> GetRepositoryFromUrl(
    const std::string& address, bool passive, bool structured,
    const std::string& passwordVariable);

// The repository of --dump-storage (password DUMP_STORAGE_PASSWD, passive
// mode when --use-ftp-passive-mode is given). Throws Exc<&MissingOptionError>
// when --dump-storage is not given.
std::unique_ptr<tRepository> GetRepository(
    const boost::program_options::variables_map& options, bool structured);

// The repository of --dump-storage when given, otherwise the panel's local
// dump repository (DUMP_D).
std::unique_ptr<tRepository> GetMaybeLocalRepository(
    const boost::program_options::variables_map& options, bool structured);

}  // namespace norvik
