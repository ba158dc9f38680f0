// Storage addresses "[<type>://][<login>@][<server>/]<dumpstoragepath>" and
// the passwords that go with them. The password is never part of an address:
// it comes from an environment variable. (PreparePath, the hook every path
// option passes through, is in cli/options.h.)
#pragma once

#include <string>

namespace norvik {

// The login part of an address (between "://" and the last "@"), or "".
// A login may itself contain "@".
std::string GetUrlLogin(const std::string& address);
// The address without its login part: ftp://L@H/D gives ftp://H/D; an
// address ending with "@" gives "".
std::string GetUrlPlace(const std::string& address);
// Splits a storage file address after its last "/" that is not the final
// character (and not before the scheme's "://"): directory keeps the "/",
// fileName is the rest.
void DecomposeUrl(const std::string& path, std::string& directory,
                  std::string& fileName);
// The login with what follows its first ':' (a password typed into the
// address) replaced by "****": "L:P" gives "L:****", "L" stays "L".
std::string MaskLoginPassword(const std::string& login);
// The text with the login of every address "<scheme>://<login>@<server>..."
// in it passed through MaskLoginPassword. An address runs to the next white
// space, and its login to the last "@" in it, so a login may hold "@" (and a
// ':' before an "@" of the path is masked as well). Other text is kept.
std::string MaskAddressPasswords(const std::string& text);
// The value of the environment variable, or "" when it is not set.
std::string GetEnvPasswd(const std::string& variable);

}  // namespace norvik
