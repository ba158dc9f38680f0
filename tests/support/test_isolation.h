// Every test process points the panel configuration and the database
// password file at paths that do not exist, so that no test reads the
// machine's /etc/zon. Tests that change them put these back.
#pragma once

#include <string>

namespace kmxtest {

// A configuration file path that does not exist.
const std::string& IsolatedZonConfPath();
// A password file path that does not exist.
const std::string& IsolatedZonShadowPath();
// Points the configuration reader back at IsolatedZonConfPath() and forgets
// what was read.
void ResetZonConfForTests();

}  // namespace kmxtest
