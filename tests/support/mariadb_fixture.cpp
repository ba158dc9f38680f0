/*
 * Starts at most one MariaDB server per test process in a fresh directory under /tmp, seeds it and
 * removes it again at exit. Instance() finds mariadbd, creates the single server object, registers
 * stopAtExit and calls start(). start() runs mariadb-install-db, spawns mariadbd, waits in
 * waitForSocket() until a root login succeeds, then creates the database, the admin user and the
 * seeded tables through runSql(). The static socketEnvironment object and start() both take the
 * directory from serverDir(), so MYSQL_UNIX_PORT and the server's socket name the same path.
 * Failures are kept as text in error_, which ok() and MariaDbTest::SetUp() check.
 */
#include "support/mariadb_fixture.h"

#include <fcntl.h>
#include <mysql.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/test_files.h"

namespace kmxtest {

namespace {

// Each character is an independent uniform draw from the 16 hex digits, so a length of 8 gives 8
// characters and 32 random bits.
std::string randomHex(size_t length) {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string text;
  for (size_t i = 0; i < length; ++i) text += "0123456789abcdef"[digit(device)];
  return text;
}

// The server's directory is chosen before any test runs, because the client
// library reads MYSQL_UNIX_PORT once, when it is first initialised.
const std::string& serverDir() {
  // A function-local static is initialised once, on the first call, so every later caller gets the
  // same path, for example "/tmp/kmx-mariadb-4242-3fa09c1e".
  static const std::string dir =
      "/tmp/kmx-mariadb-" + std::to_string(::getpid()) + "-" + randomHex(8);
  return dir;
}

std::string socketOf(const std::string& dir) { return dir + "/mysql.sock"; }

// The global instance below is built during static initialisation, before main and so before any
// test; the third argument of setenv replaces a value already in the environment.
struct SocketEnvironment {
  SocketEnvironment() {
    ::setenv("MYSQL_UNIX_PORT", socketOf(serverDir()).c_str(), 1);
  }
} socketEnvironment;

bool isExecutable(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

// Looks in the usual places and then along PATH; "" when absent.
std::string findProgram(const std::string& name) {
  // The fixed directories are searched before PATH, so a program found there wins over one listed
  // earlier on PATH.
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/libexec",
                          "/usr/local/sbin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (isExecutable(path)) return path;
  }
  const char* env = std::getenv("PATH");
  // With PATH unset the stream is empty and the loop never runs; empty PATH entries are skipped
  // rather than read as the current directory.
  std::stringstream dirs(env ? env : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && isExecutable(dir + "/" + name)) return dir + "/" + name;
  }
  return "";
}

// Starts argv with its output going to logFile; returns the process id.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logFile,
            bool dieWithParent) {
  // The pointers refer into the caller's strings, which stay alive in the child until execv
  // replaces it.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Flushing first keeps buffered output from being written a second time by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  // The parent gets the child's id, or -1 when fork fails; only the child goes on past this line.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child is sent SIGTERM if the parent ends first, so a crashed test run leaves no server
  // behind.
  if (dieWithParent) ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The log is appended to, so output of several runs into one file accumulates.
  const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int null = ::open("/dev/null", O_RDONLY);
  if (log >= 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
  }
  // Standard input comes from /dev/null; close_range then closes every descriptor from 3 up, the
  // two opened here included, and 127 is the exit code when execv fails.
  if (null >= 0) ::dup2(null, 0);
  ::close_range(3, ~0U, 0);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Retries on EINTR; the result is the exit code, or -1 when the child died from a signal or
// waitpid failed.
int waitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs statements as root over the socket; "" on success, else the error.
std::string runSql(const std::string& socket, const char* database,
                   const std::vector<std::string>& statements) {
  // Connects as root with an empty password through the socket path; an empty statement list only
  // checks that a login works, as waitForSocket uses it.
  MYSQL* conn = mysql_init(nullptr);
  if (!conn) return "mysql_init failed";
  std::string error;
  if (!mysql_real_connect(conn, "localhost", "root", "", database, 0,
                          socket.c_str(), 0)) {
    error = mysql_error(conn);
  } else {
    // Statements run in order and the first failure stops the batch, naming its 1-based position.
    for (size_t i = 0; i < statements.size(); ++i) {
      // The statement itself is not reported: it may hold the password.
      if (mysql_query(conn, statements[i].c_str()) != 0) {
        error = std::string(mysql_error(conn)) + " (statement " +
                std::to_string(i + 1) + ")";
        break;
      }
      // Statements without a result set yield null; any result set is fetched and freed before the
      // next query.
      if (MYSQL_RES* result = mysql_store_result(conn)) {
        mysql_free_result(result);
      }
    }
  }
  mysql_close(conn);
  return error;
}

// Null becomes an unquoted NULL; quotes and backslashes get a backslash, so "o'brien" becomes
// 'o\'brien'.
std::string sqlValue(const char* value) {
  if (!value) return "NULL";
  std::string quoted = "'";
  for (const char* p = value; *p; ++p) {
    if (*p == '\'' || *p == '\\') quoted += '\\';
    quoted += *p;
  }
  return quoted + "'";
}

// For Domains() this builds "INSERT INTO domains VALUES (1, 'example.com'), (2, 'example.org'),
// (3, NULL)".
std::string insertRows(const std::string& table,
                       const std::vector<MariaDbServer::Row>& rows) {
  std::string sql = "INSERT INTO " + table + " VALUES ";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) sql += ", ";
    sql +=
        "(" + std::to_string(rows[i].id) + ", " + sqlValue(rows[i].value) + ")";
  }
  return sql;
}

// Shared by Instance() and stopAtExit(); the object is never deleted.
MariaDbServer* theServer = nullptr;

void stopAtExit() {
  if (theServer) theServer->stop();
}

}  // namespace

// The rows include a NULL value and an embedded quote, so readers of the table meet both cases.
const std::vector<MariaDbServer::Row>& MariaDbServer::Clients() {
  static const std::vector<Row> rows = {
      {1, "admin"}, {2, "john"}, {3, nullptr}, {4, "o'brien"}};
  return rows;
}

const std::vector<MariaDbServer::Row>& MariaDbServer::Domains() {
  static const std::vector<Row> rows = {
      {1, "example.com"}, {2, "example.org"}, {3, nullptr}};
  return rows;
}

// Only the first call tries to start a server; later calls return the same pointer, null, or a
// server whose ok() is false.
MariaDbServer* MariaDbServer::Instance() {
  static bool tried = false;
  if (!tried) {
    tried = true;
    const std::string mariadbd = findProgram("mariadbd");
    if (mariadbd.empty()) return nullptr;
    theServer = new MariaDbServer();
    // Registered before start(), so a start that fails part way still has its directory removed at
    // exit.
    std::atexit(stopAtExit);
    theServer->start(mariadbd, findProgram("mariadb-install-db"));
  }
  return theServer;
}

void MariaDbServer::start(const std::string& mariadbd,
                          const std::string& installDb) {
  // Forked children inherit the atexit handler; stop() compares against this id so that only this
  // process stops the server.
  owner_ = ::getpid();
  dir_ = serverDir();
  socket_ = socketOf(dir_);
  password_ = randomHex(24);
  if (installDb.empty()) {
    error_ = "mariadb-install-db not found";
    return;
  }
  // mkdir fails when the directory already exists; dir_ is cleared so stop() never removes a
  // directory this process did not create.
  if (::mkdir(dir_.c_str(), 0700) != 0) {
    error_ = "cannot create " + dir_ + ": " + std::strerror(errno);
    dir_.clear();
    return;
  }
  // When the effective user is root, both the installer and the server are given --user=root.
  const bool root = ::geteuid() == 0;
  // A private temporary directory: servers of concurrent test processes
  // would otherwise share /tmp for their internal temporary tables.
  const std::string tmp = dir_ + "/tmp";
  ::mkdir(tmp.c_str(), 0700);
  std::vector<std::string> install = {
      installDb,
      "--no-defaults",
      "--auth-root-authentication-method=normal",
      "--datadir=" + dir_ + "/data",
      "--tmpdir=" + tmp,
      "--skip-test-db"};
  if (root) install.push_back("--user=root");
  // Runs synchronously; a non-zero code, or -1, records the error together with the installer's
  // log.
  const int code = waitExit(spawn(install, dir_ + "/install.log", true));
  if (code != 0) {
    error_ = "mariadb-install-db failed with " + std::to_string(code) + ":\n" +
             ReadFile(dir_ + "/install.log");
    return;
  }
  std::vector<std::string> server = {mariadbd,
                                     "--no-defaults",
                                     "--datadir=" + dir_ + "/data",
                                     "--socket=" + socket_,
                                     "--tmpdir=" + tmp,
                                     "--skip-networking",
                                     "--pid-file=" + dir_ + "/mariadbd.pid",
                                     "--log-error=" + dir_ + "/error.log",
                                     "--innodb-buffer-pool-size=16M",
                                     "--loose-innodb-use-native-aio=0"};
  if (root) server.push_back("--user=root");
  pid_ = spawn(server, dir_ + "/server.log", true);
  if (pid_ < 0) {
    error_ = std::string("fork failed: ") + std::strerror(errno);
    return;
  }
  // waitForSocket() sets error_ itself when it fails.
  if (!waitForSocket()) return;

  // No default database yet, because "zon" is only created by this batch; the returned "" means
  // success and leaves ok() true.
  error_ = runSql(
      socket_, nullptr,
      {"CREATE DATABASE zon CHARACTER SET utf8mb4",
       "CREATE USER 'admin'@'localhost' IDENTIFIED BY '" + password_ + "'",
       "GRANT ALL PRIVILEGES ON zon.* TO 'admin'@'localhost'"});
  if (!ok()) return;
  // The misc row 'it''s' uses SQL's doubled quote, independent of sqlValue.
  error_ = runSql(
      socket_, "zon",
      {"CREATE TABLE clients (id INT PRIMARY KEY, login VARCHAR(255) NULL)",
       "CREATE TABLE domains (id INT PRIMARY KEY, name VARCHAR(255) NULL)",
       "CREATE TABLE misc (param VARCHAR(255) PRIMARY KEY, val VARCHAR(255))",
       insertRows("clients", Clients()), insertRows("domains", Domains()),
       "INSERT INTO misc VALUES ('version', '17.8'), ('it''s', 'quoted')"});
}

// Polls every 100 ms for up to 120 s: an exit of the child is reaped and pid_ reset so stop() will
// not signal it, and the socket file alone is not enough, a root login must also succeed.
bool MariaDbServer::waitForSocket() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "mariadbd ended while starting:\n" + logTail();
      return false;
    }
    struct stat st;
    if (::stat(socket_.c_str(), &st) == 0 &&
        runSql(socket_, nullptr, {}).empty()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_ = "mariadbd did not open its socket in time:\n" + logTail();
  return false;
}

std::string MariaDbServer::logTail() const {
  const std::string log = ReadFile(dir_ + "/error.log");
  // Keeps only the last 4000 bytes of the error log, so a long log stays readable in a failure
  // message.
  return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
}

std::string MariaDbServer::execAsRoot(const std::string& sql) const {
  return runSql(socket_, "zon", {sql});
}

void MariaDbServer::stop() {
  // Only the process that started the server stops it (not forked children).
  if (::getpid() != owner_) return;
  // SIGTERM first, then a poll every 50 ms for up to 30 s; a waitpid error other than EINTR also
  // ends the wait.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      ended = r == pid_ || (r < 0 && errno != EINTR);
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A server still running after 30 s is killed with SIGKILL and reaped with a blocking wait.
    if (!ended) {
      ::kill(pid_, SIGKILL);
      waitExit(pid_);
    }
    pid_ = -1;
  }
  // Errors while removing are ignored; with pid_ at -1 and dir_ cleared, a second call does
  // nothing.
  if (!dir_.empty()) {
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

void MariaDbTest::SetUp() {
  server_ = MariaDbServer::Instance();
  if (!server_) GTEST_SKIP() << "mariadbd is not installed";
  ASSERT_TRUE(server_->ok()) << "MariaDB did not start: " << server_->error();
}

}  // namespace kmxtest
