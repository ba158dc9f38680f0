// OpenSSH's sshd serving SFTP (internal-sftp only) on 127.0.0.1 for the
// tests, with host keys, configuration and user of its own. The user exists
// only inside the server's private mount namespace, where copies of
// /etc/passwd and /etc/shadow that hold it are bound over the real ones;
// the machine's own ssh service and its configuration are never used.
#pragma once

#include <map>
#include <string>

#include "support/ftp_server.h"

namespace kmxtest {

class SftpServer : public FtpServer {
 public:
  // kPasswordLogin: the account has the password, public keys are refused.
  // kKeyLogin: the account's password is locked; it logs in with
  // clientKey(), a private key protected by keyPassphrase().
  enum Login { kPasswordLogin, kKeyLogin };
  explicit SftpServer(Login login = kPasswordLogin,
                      const std::string& user = "kmxsftp",
                      const std::string& password = "sftp s3cr@t%pw");
  // Ends the sessions the server forked (they leave its process group).
  ~SftpServer() override;
  std::string Name() const override;
  std::string Scheme() const override { return "sftp"; }
  // The known-hosts file with the server's host key, the client key and its
  // passphrase for a key login.
  std::map<std::string, std::string> ClientConfig() const override;
  std::map<std::string, std::string> ClientEnv() const override;

  // A known-hosts file naming this server with its own host key.
  std::string knownHostsPath() const;
  // The known-hosts line "[127.0.0.1]:<port> <type> <key>", with the
  // server's host key or with another key of the same type.
  std::string KnownHostsLine(bool genuine) const;
  // The private key the account accepts, and its passphrase.
  std::string clientKey() const;
  const std::string& keyPassphrase() const { return passphrase_; }

 protected:
  bool Launch(std::string* reason) override;

 private:
  bool MakeKey(const std::string& path, const std::string& passphrase,
               std::string* reason);
  bool WriteAccountFiles(unsigned uid, std::string* reason);
  bool WriteConfig(std::string* reason);
  void EndSessions();

  Login login_;
  std::string passphrase_ = "key pass-phrase";
};

}  // namespace kmxtest
