// The forms of storage addresses and of the paths inside a storage.
#pragma once

#include <string>

namespace norvik {

// Removes one trailing "/" or "\" (dir// gives dir/). Throws
// TransportException for an empty URL.
std::string NormalizeRepoUrl(const std::string& url);

// A joined with B: B when A is empty, A when B is empty, plain concatenation
// when B begins with "/" or A ends with "/", otherwise A + "/" + B.
std::string JoinPath(const std::string& a, const std::string& b);

}  // namespace norvik
