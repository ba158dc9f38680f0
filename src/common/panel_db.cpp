/*
 * Opens connections to the local panel database and fetches single values from it. The admin
 * password comes from the first line of a shadow file. norvik_db_connect writes its failures into
 * a caller buffer, while the helpers report through messlog2. Every parameter lookup returns a
 * pointer into one static buffer, which the next lookup overwrites.
 */
#include "common/panel_db.h"

#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/messlog.h"

namespace norvik {

const char* const kZonShadowPath = "/etc/zon/.zon.shadow";

namespace {

// Shared result buffer of get_param_query. A value lives here until the next query.
char queryBuffer[4096];

std::string& shadowPath() {
  static std::string path = kZonShadowPath;
  return path;
}

// Reads the first line of the password file (at most 99 characters, one
// trailing newline removed). A file without a first line, or whose first
// line is empty, is a failed read: an empty password is never tried.
bool readAdminPassword(char* password, size_t size, char* errbuf,
                       size_t errsize) {
  FILE* f = std::fopen(shadowPath().c_str(), "r");
  if (!f) {
    // errno is restored after the formatting calls so the caller's report shows the failure from
    // fopen.
    const int err = errno;  // left for the report of the failure
    std::snprintf(errbuf, errsize, "Unable to open admin password file: %s",
                  std::strerror(err));
    errno = err;
    return false;
  }
  // fgets at end of file sets no error, so errno is zeroed first. That keeps a stale value out of
  // the "unable to read" report for an empty file.
  errno = 0;
  // fgets stores at most size-1 characters, 99 here. A first line that is empty, or a file with no
  // line at all, counts as a failed read.
  const bool read = std::fgets(password, static_cast<int>(size), f) &&
                    password[0] != '\n' && password[0] != '\0';
  const int err = errno;
  std::fclose(f);
  if (!read) {
    std::snprintf(errbuf, errsize, "Unable to read admin password file: %s",
                  std::strerror(err));
    errno = err;
    return false;
  }
  size_t len = std::strlen(password);
  if (len > 0 && password[len - 1] == '\n') password[len - 1] = '\0';
  return true;
}

}  // namespace

void SetZonShadowPathForTests(const std::string& path) { shadowPath() = path; }

MYSQL* norvik_db_connect(char* errbuf, size_t size) {
  char password[100] = {0};
  if (!readAdminPassword(password, sizeof(password), errbuf, size)) {
    return nullptr;
  }
  MYSQL* conn = mysql_init(nullptr);
  if (!conn) {
    // ENOMEM is stored in errno so that messlog2, called later by db_connect, reports it.
    errno = ENOMEM;
    std::snprintf(errbuf, size,
                  "Unable to initialize MySQL connection structure: %s",
                  std::strerror(ENOMEM));
    return nullptr;
  }
  if (!mysql_real_connect(conn, "localhost", "admin", password, "zon", 0,
                          nullptr, 0)) {
    std::snprintf(errbuf, size, "Unable to connect to Norvik Database: %s",
                  mysql_error(conn));
    // A failed connect still owns the handle from mysql_init, so it is closed before returning
    // null.
    mysql_close(conn);
    return nullptr;
  }
  if (mysql_query(conn, "SET NAMES utf8") != 0) {
    // The handle is dropped only when the failed query left an error number. Otherwise the
    // connection is still returned, and errbuf holds the message.
    if (mysql_errno(conn)) {
      std::snprintf(errbuf, size, "DB error (%s) %u: %s", "set names query",
                    mysql_errno(conn), mysql_error(conn));
      mysql_close(conn);
      return nullptr;
    }
    std::snprintf(errbuf, size, "DB error (%s): unknown error",
                  "set names query");
  }
  return conn;
}

MYSQL* db_connect() {
  // One more byte than the 4096 used elsewhere, zero-filled, so the buffer holds a string even if
  // nothing is written.
  std::vector<char> errbuf(4097, '\0');
  MYSQL* conn = norvik_db_connect(errbuf.data(), errbuf.size());
  if (!conn) messlog2(0, 0, "%s", errbuf.data());
  return conn;
}

const char* get_param_query(const char* query, MYSQL* conn) {
  // own is set only when this call opened the connection. Every return below closes it then, and a
  // caller's connection is never closed here.
  MYSQL* own = nullptr;
  if (!conn) {
    own = conn = db_connect();
    if (!conn) {
      messlog2(0, 0, "Unable to connect to the mysql database\n");
      return nullptr;
    }
  }
  if (mysql_query(conn, query) != 0) {
    messlog2(0, 0, "Unable to query parameter by query %s: %s\n", query,
             mysql_error(conn));
    if (own) mysql_close(own);
    return nullptr;
  }
  // The buffer is emptied first. A query with no row, or a NULL first column, then returns ""
  // rather than the previous result.
  queryBuffer[0] = '\0';
  if (MYSQL_RES* result = mysql_store_result(conn)) {
    MYSQL_ROW row = mysql_fetch_row(result);
    if (row && row[0]) {
      // The value is cut to 4095 characters and always terminated.
      std::strncpy(queryBuffer, row[0], sizeof(queryBuffer) - 1);
      queryBuffer[sizeof(queryBuffer) - 1] = '\0';
    }
    mysql_free_result(result);
  }
  if (own) mysql_close(own);
  return queryBuffer;
}

const char* get_param_simple(const char* key, const char* table,
                             const char* keyColumn, const char* valueColumn,
                             MYSQL* conn) {
  MYSQL* own = nullptr;
  if (!conn) {
    own = conn = db_connect();
    if (!conn) {
      messlog2(0, 0, "Unable to connect to the mysql database\n");
      return nullptr;
    }
  }
  // The key is data: escape it for the connection's character set.
  const size_t len = std::strlen(key);
  std::vector<char> escaped(2 * len + 1);
  mysql_real_escape_string(conn, escaped.data(), key, len);
  // The first snprintf only measures the length. Example: key "a'b" becomes "select val from misc
  // where param='a\'b'".
  const int size = std::snprintf(nullptr, 0, "select %s from %s where %s='%s'",
                                 valueColumn, table, keyColumn, escaped.data());
  std::vector<char> query(size + 1);
  std::snprintf(query.data(), query.size(), "select %s from %s where %s='%s'",
                valueColumn, table, keyColumn, escaped.data());
  // conn is non-null here, so get_param_query uses it rather than opening its own. The result
  // lives in the static buffer, so it survives closing own.
  const char* value = get_param_query(query.data(), conn);
  if (own) mysql_close(own);
  return value;
}

const char* get_param(const char* key, MYSQL* conn) {
  return get_param_simple(key, "misc", "param", "val", conn);
}

unsigned get_user_id(const char* name) {
  errno = 0;  // getpwnam sets it only on an error, not for an unknown name
  struct passwd* pw = ::getpwnam(name);
  // An unknown user gives 0 after the report.
  if (!pw) {
    messlog2(0, 0, "Unable to find uid for user %s: %s", name,
             std::strerror(errno));
    return 0;
  }
  return pw->pw_uid;
}

std::string QueryDb(const std::string& query) {
  // The text is copied out of the shared buffer at once. A failure and an empty result both come
  // back as "".
  const char* value = get_param_query(query.c_str(), nullptr);
  return value ? value : "";
}

std::string GetNameFromDB(const std::string& type, int id) {
  std::string query;
  // Resellers and clients share the clients table. Any other type returns "" without a query.
  if (type == "reseller" || type == "client") {
    query = "select login from clients where id=" + std::to_string(id);
  } else if (type == "domain") {
    query = "select name from domains where id=" + std::to_string(id);
  } else {
    return "";
  }
  return QueryDb(query);
}

}  // namespace norvik
