// What an SFTP storage does differently from an FTP one over the same
// libcurl connection: the meaning of the address's path, the command words
// and their paths, the check of the server's host key and the logins.
#pragma once

#include <curl/curl.h>

#include <string>

namespace norvik {

// Panel configuration settings and environment variable of SFTP storages.
extern const char* const kSftpKnownHostsSetting;  // DUMP_SFTP_KNOWN_HOSTS
extern const char* const kSftpPrivateKeySetting;  // DUMP_SFTP_PRIVATE_KEY
extern const char* const
    kSftpPassphraseVariable;  // DUMP_STORAGE_KEY_PASSPHRASE
// Where the server's host key is looked up when the setting is absent.
extern const char* const kDefaultSftpKnownHosts;  // /root/.ssh/known_hosts

// True for an address or URL beginning with "sftp://".
bool IsSftpUrl(const std::string& url);

// The libcurl URL of an SFTP storage address. As on FTP, the address's path
// is relative to the login (home) directory: sftp://H/D gives sftp://H/~/D
// and sftp://H gives sftp://H/~. A path beginning with "/" (sftp://H//srv/D)
// is absolute and kept; a path beginning with "~/" is already relative to
// the home directory. A trailing "/" is dropped.
std::string SftpBaseUrl(const std::string& address);

// The path of a libcurl SFTP URL in the quoted form a command takes: within
// double quotes, "\" and "\"" escaped with "\". A path below the home
// directory is given relative to it (the server resolves relative paths
// there): sftp://H/~/a b/c gives "a b/c", sftp://H//srv/x gives "/srv/x".
std::string SftpQuotedPath(const std::string& url);

// The URL of the home directory on the URL's server, "sftp://H/~/": where
// commands run, since libcurl opens a URL's file even when no body is asked
// for, and a directory URL without a body is not opened at all.
std::string SftpHomeUrl(const std::string& url);

// The command that makes, removes a directory, or removes the file, at the
// URL's path: "mkdir", "rmdir", "rm" followed by SftpQuotedPath(url).
enum class SftpCommand { kMakeDir, kRemoveDir, kRemoveFile };
std::string SftpCommandLine(SftpCommand command, const std::string& url);

// How the tool logs in and what it trusts.
struct SftpSettings {
  std::string knownHosts;  // the known-hosts file; never empty
  std::string privateKey;  // private key file; "" for password logins only
  std::string passphrase;  // of the private key; "" for none
};
// The settings from the panel configuration (unset or empty known-hosts
// setting: kDefaultSftpKnownHosts) and the passphrase from the environment.
SftpSettings ReadSftpSettings();

// The outcome of the host key check of the connection's last login.
struct SftpHostCheck {
  std::string knownHosts;  // the file the key was looked up in
  bool checked = false;
  bool matched = false;
  bool differs = false;  // a key is known for the host, another one was shown
};
// libcurl's CURLOPT_SSH_KEYFUNCTION, the SftpHostCheck as its user data:
// accepts exactly a key that the known-hosts file holds for the host;
// an unknown or changed key is refused.
int SftpHostKeyCheck(CURL* handle, const curl_khkey* known,
                     const curl_khkey* found, curl_khmatch match, void* check);
// Why the server was refused, for a refusal after a failed host key check
// (libcurl's CURLE_PEER_FAILED_VERIFICATION); "" when the check passed or
// did not run.
std::string SftpHostKeyRefusal(const SftpHostCheck& check);

// Sets the SSH options of one action on handle: the known-hosts file and the
// key check (with check, which must outlive the action), the login methods
// (password and keyboard-interactive answered with the password; public
// key only when a private key is configured, never a default key file).
// Returns the first failing libcurl code, or CURLE_OK.
CURLcode SetSftpOptions(CURL* handle, const SftpSettings& settings,
                        SftpHostCheck* check);

}  // namespace norvik
