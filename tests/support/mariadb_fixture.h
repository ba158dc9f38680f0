// A private MariaDB server for tests: its own data directory and socket, no
// network, database "zon" with user "admin"@"localhost" and the tables
// clients(id, login), domains(id, name) and misc(param, val).
//
// One server is started per test process on first use and stopped (by its
// own process id) when the process exits. MYSQL_UNIX_PORT is set to its
// socket before any test runs, so that client code using the default socket
// reaches it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kmxtest {

class MariaDbServer {
 public:
  // The process-wide server, started on first use. Null when no mariadbd
  // binary is installed; check ok() for a failed start.
  static MariaDbServer* Instance();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& socketPath() const { return socket_; }
  // The password of "admin"@"localhost"; never print it.
  const std::string& adminPassword() const { return password_; }

  // Runs statements as root in database "zon"; returns "" on success or the
  // server's error text.
  std::string execAsRoot(const std::string& sql) const;

  // Rows of the seeded tables.
  struct Row {
    int id;
    const char* value;  // null for SQL NULL
  };
  static const std::vector<Row>& Clients();
  static const std::vector<Row>& Domains();

  void stop();

 private:
  MariaDbServer() = default;
  void start(const std::string& mariadbd, const std::string& installDb);
  bool waitForSocket();
  std::string logTail() const;

  std::string dir_;
  std::string socket_;
  std::string password_;
  std::string error_;
  pid_t pid_ = -1;
  pid_t owner_ = -1;
};

// Test fixture: skips when MariaDB is not installed, fails when it does not
// start.
class MariaDbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  MariaDbServer& server() { return *server_; }

 private:
  MariaDbServer* server_ = nullptr;
};

}  // namespace kmxtest
