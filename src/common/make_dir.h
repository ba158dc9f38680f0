// Creating a directory with its missing parents, each given an owner, a
// group and a mode.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

namespace norvik {

// Creates path and its missing parents (mode, then owner and group). An
// existing path is left alone and gives 0; a stat failure other than ENOENT
// gives -1; otherwise the result of chown.
int make_dir(char* path, unsigned owner, unsigned group, unsigned mode);
int make_dir(const std::string& path, unsigned owner, unsigned group,
             unsigned mode);
int make_dir(const boost::filesystem::path& path, unsigned owner,
             unsigned group, unsigned mode);

}  // namespace norvik
