// Single-value look-ups in the panel database ("zon", user "admin", password
// from /etc/zon/.zon.shadow). None of these functions throws.
#pragma once

#include <mysql.h>

#include <string>

namespace norvik {

extern const char* const kZonShadowPath;

// The password file used by norvik_db_connect; kZonShadowPath unless a test
// points it elsewhere.
void SetZonShadowPathForTests(const std::string& path);

// Opens the panel database; null with the reason in errbuf on failure.
MYSQL* norvik_db_connect(char* errbuf, size_t size);
MYSQL* db_connect();
// Column 0 of the first row in a static buffer ("" when there is none), or
// null when the query cannot be run. Opens a connection when conn is null.
const char* get_param_query(const char* query, MYSQL* conn);
// The key is escaped, so no key can change the statement.
const char* get_param_simple(const char* key, const char* table,
                             const char* keyColumn, const char* valueColumn,
                             MYSQL* conn);
const char* get_param(const char* key, MYSQL* conn);
// uid of a system user, 0 (and a report) when unknown.
unsigned get_user_id(const char* name);

std::string QueryDb(const std::string& query);
// Login of a reseller or client, name of a domain; "" for other types.
std::string GetNameFromDB(const std::string& type, int id);

}  // namespace norvik
