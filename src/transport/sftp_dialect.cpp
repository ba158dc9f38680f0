/*
 * Turns an SFTP storage address into libcurl URLs and quoted command paths, and sets a libcurl
 * handle's SSH options. SplitUrl cuts a URL at the first "/" after "://". HomeRelative then
 * decides whether the rest is absolute or below the home directory, and SftpBaseUrl,
 * SftpQuotedPath and SftpCommandLine all build on that pair. ReadSftpSettings gathers the file
 * names and the passphrase, and SetSftpOptions hands them to libcurl with an SftpHostCheck.
 * SftpHostKeyCheck fills that record during login, and SftpHostKeyRefusal later turns it into a
 * message.
 */
#include "transport/sftp_dialect.h"

#include <unistd.h>

#include <boost/algorithm/string/predicate.hpp>

#include "common/panel_config.h"
#include "transport/storage_address.h"

namespace norvik {

const char* const kSftpKnownHostsSetting = "DUMP_SFTP_KNOWN_HOSTS";
const char* const kSftpPrivateKeySetting = "DUMP_SFTP_PRIVATE_KEY";
const char* const kSftpPassphraseVariable = "DUMP_STORAGE_KEY_PASSPHRASE";
const char* const kDefaultSftpKnownHosts = "/root/.ssh/known_hosts";

namespace {

const char kSftpScheme[] = "sftp://";

// Splits a URL into "scheme://authority" and the path after the "/" that
// ends the authority (pathFound false when there is none).
void SplitUrl(const std::string& url, std::string& authority, std::string& path,
              bool& pathFound) {
  const std::string::size_type scheme = url.find("://");
  const std::string::size_type start =
      scheme == std::string::npos ? 0 : scheme + 3;
  // Without "://" the search starts at 0, so a bare "/x" gives authority "" and path "x".
  const std::string::size_type slash = url.find('/', start);
  pathFound = slash != std::string::npos;
  authority = url.substr(0, pathFound ? slash : std::string::npos);
  path = pathFound ? url.substr(slash + 1) : std::string();
}

// A lone "/" is kept, so a root path never becomes empty.
void StripTrailingSlashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

// The part of a path below the home directory, when it names one: "~",
// "~/x" and plain relative paths; false for an absolute path.
bool HomeRelative(const std::string& path, std::string& relative) {
  if (!path.empty() && path[0] == '/') return false;
  if (path == "~") {
    relative.clear();
  } else if (boost::starts_with(path, "~/")) {
    relative = path.substr(2);
  } else {
    relative = path;
  }
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  return true;
}

std::string Quoted(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) {
    // Only characters that would end or escape the quoted string get a backslash; spaces, "#" and
    // "%" pass unchanged, so q"uo\te becomes "q\"uo\\te".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string ConfigValue(const char* name) {
  const char* value = zonConfGet(name);
  // A null from zonConfGet becomes "", so callers test only for emptiness.
  return value ? value : "";
}

}  // namespace

bool IsSftpUrl(const std::string& url) {
  return boost::starts_with(url, kSftpScheme);
}

std::string SftpBaseUrl(const std::string& address) {
  std::string authority, path, relative;
  bool pathFound = false;
  SplitUrl(address, authority, path, pathFound);
  if (!HomeRelative(path, relative)) {
    StripTrailingSlashes(path);
    return authority + "/" + path;
  }
  return authority + "/~" + (relative.empty() ? "" : "/" + relative);
}

std::string SftpQuotedPath(const std::string& url) {
  std::string authority, path, relative;
  bool pathFound = false;
  SplitUrl(url, authority, path, pathFound);
  if (!HomeRelative(path, relative)) {
    StripTrailingSlashes(path);
    return Quoted(path);
  }
  return Quoted(relative.empty() ? "." : relative);
}

std::string SftpHomeUrl(const std::string& url) {
  std::string authority, path;
  bool pathFound = false;
  SplitUrl(url, authority, path, pathFound);
  return authority + "/~/";
}

std::string SftpCommandLine(SftpCommand command, const std::string& url) {
  // Any value other than the two directory commands falls through to "rm".
  const char* word = command == SftpCommand::kMakeDir     ? "mkdir "
                     : command == SftpCommand::kRemoveDir ? "rmdir "
                                                          : "rm ";
  return word + SftpQuotedPath(url);
}

SftpSettings ReadSftpSettings() {
  SftpSettings settings;
  settings.knownHosts = ConfigValue(kSftpKnownHostsSetting);
  // An empty setting falls back as well, which keeps knownHosts non-empty.
  if (settings.knownHosts.empty()) settings.knownHosts = kDefaultSftpKnownHosts;
  settings.privateKey = ConfigValue(kSftpPrivateKeySetting);
  settings.passphrase = GetEnvPasswd(kSftpPassphraseVariable);
  return settings;
}

int SftpHostKeyCheck(CURL*, const curl_khkey*, const curl_khkey*,
                     curl_khmatch match, void* check) {
  // The user data is the CURLOPT_SSH_KEYDATA pointer that SetSftpOptions installs; only libcurl's
  // match verdict is read, never the key pointers.
  SftpHostCheck& state = *static_cast<SftpHostCheck*>(check);
  state.checked = true;
  state.matched = match == CURLKHMATCH_OK;
  // CURLKHMATCH_MISSING leaves both matched and differs false, which SftpHostKeyRefusal reports as
  // an unknown host; every verdict but OK is rejected.
  state.differs = match == CURLKHMATCH_MISMATCH;
  return state.matched ? CURLKHSTAT_FINE : CURLKHSTAT_REJECT;
}

std::string SftpHostKeyRefusal(const SftpHostCheck& check) {
  // There is nothing to report when the callback never ran or accepted the key.
  if (!check.checked || check.matched) return "";
  if (check.differs) {
    return "the server's SSH host key differs from the one the known-hosts "
           "file " +
           check.knownHosts + " holds for it; refused";
  }
  std::string text =
      "the server's SSH host key is not in the known-hosts file " +
      check.knownHosts;
  // A known-hosts file that is missing or unreadable also ends as an unknown key, so this note
  // tells that case apart.
  if (::access(check.knownHosts.c_str(), R_OK) != 0) {
    text += " (the file cannot be read)";
  }
  return text + "; refused";
}

CURLcode SetSftpOptions(CURL* handle, const SftpSettings& settings,
                        SftpHostCheck* check) {
  *check = SftpHostCheck();
  // The option below is given check's copy of the path, and the refusal message later names the
  // same file.
  check->knownHosts = settings.knownHosts;
  long methods = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
  if (!settings.privateKey.empty()) methods |= CURLSSH_AUTH_PUBLICKEY;
  CURLcode code = curl_easy_setopt(handle, CURLOPT_SSH_KNOWNHOSTS,
                                   check->knownHosts.c_str());
  // Each further option is set only while all earlier ones succeeded, so the first failing code is
  // the one returned.
  if (code == CURLE_OK) {
    code = curl_easy_setopt(handle, CURLOPT_SSH_KEYFUNCTION, &SftpHostKeyCheck);
  }
  if (code == CURLE_OK) {
    code = curl_easy_setopt(handle, CURLOPT_SSH_KEYDATA,
                            static_cast<void*>(check));
  }
  if (code == CURLE_OK) {
    code = curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES, methods);
  }
  if (code == CURLE_OK && !settings.privateKey.empty()) {
    code = curl_easy_setopt(handle, CURLOPT_SSH_PRIVATE_KEYFILE,
                            settings.privateKey.c_str());
  }
  // An empty passphrase leaves CURLOPT_KEYPASSWD unset.
  if (code == CURLE_OK && !settings.passphrase.empty()) {
    code = curl_easy_setopt(handle, CURLOPT_KEYPASSWD,
                            settings.passphrase.c_str());
  }
  return code;
}

}  // namespace norvik
