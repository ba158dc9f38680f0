#pragma once

#include <string>

namespace norvik {

// Quotes a string for the shell: special bytes get a backslash, a newline is
// written as '<newline>'. An empty string stays empty.
std::string sh_quote(const std::string& s);

}  // namespace norvik
