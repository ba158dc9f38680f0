/*
 * Looks up panel settings in a configuration file of "NAME value" lines. The first lookup reads
 * the file into a process-wide table of sorted pairs. A failed read leaves the table unloaded, so
 * the next lookup tries again. Lookups by index go through a fixed table of known names with
 * compile-time defaults and keep a copy of each value found. Loading new text or resetting clears
 * the pairs and that cache together, so later lookups see only the new content.
 */
#include "common/panel_config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "common/messlog.h"

namespace norvik {

const char* const kZonConfPath = "/etc/zon/zon.conf";

namespace {

struct KnownVariable {
  const char* name;
  const char* value;
};

constexpr int kMaxIndex = 29;

// Indexes 0 and kMaxIndex hold boundary names. zonConfGetDefault searches only indexes below
// kMaxIndex, so the last entry is never found by name.
const std::array<KnownVariable, kMaxIndex + 1> kKnown = {{
    {"_MIN_POSSIBLE_ZON_CONF_VAR_NAME", "_MIN_POSSIBLE_ZON_CONF_VAR_VALUE"},
    {"NORVIK_MAILNAMES_D", "/var/qmail/mailnames"},
    {"COURIER_IMAP_ROOT_D", "/"},
    {"RBLSMTPD", "/usr/sbin/rblsmtpd"},
    {"CLIENT_PHP_BIN", "/opt/zon/bin/php-cli"},
    {"LIB_CRYPTO_PATH", "/lib/libcrypto.so"},
    {"LIB_SSL_PATH", "/lib/libssl.so"},
    {"AWSTATS_DOC_D", "/usr/share/awstats"},
    {"AWSTATS_TOOLS_D", "/usr/share/doc/awstats/examples"},
    {"AWSTATS_BIN_D", "/usr/lib/cgi-bin"},
    {"AWSTATS_ETC_D", "/etc/awstats"},
    {"CATALINA_HOME", "/var/lib/tomcat6"},
    {"MAILMAN_VAR_D", "/var/lib/mailman"},
    {"MAILMAN_ROOT_D", "/usr/lib/mailman"},
    {"PGSQL_DATA_D", "/var/lib/postgresql/8.4/main"},
    {"PGSQL_BIN_D", "/usr/lib/postgresql/8.4/bin"},
    {"MYSQL_BIN_D", "/usr/bin"},
    {"MYSQL_VAR_D", "/var/lib/mysql"},
    {"WEB_STAT", "/usr/bin/webalizer"},
    {"DUMP_D", "/var/lib/zon/dumps"},
    {"DUMP_TMP_D", "/tmp"},
    {"NAMED_RUN_ROOT_D", "/var/named/run-root"},
    {"FTPD_CONF_INC", "/etc/proftpd.include"},
    {"HTTPD_SERVICE", "apache2"},
    {"HTTPD_LOG_D", "/var/log/apache2"},
    {"HTTPD_INCLUDE_D", "/etc/apache2/conf.d"},
    {"HTTPD_CONF_D", "/etc/apache2"},
    {"HTTPD_VHOSTS_D", "/var/www/vhosts"},
    {"PRODUCT_ROOT_D", "/opt/zon"},
    {"_MAX_POSSIBLE_ZON_CONF_VAR_NAME", nullptr},
}};

using Pair = std::pair<std::string, std::string>;

// The configuration as read: sorted (name, value) pairs.
struct Config {
  // The pointers handed out point into these strings. A reload or reset replaces them.
  bool loaded = false;
  std::vector<Pair> pairs;
  // cache[i] holds a copy of the file's value for kKnown[i] once cached[i] is set.
  std::array<std::string, kMaxIndex + 1> cache;
  std::array<bool, kMaxIndex + 1> cached{};
};

Config& config() {
  static Config c;
  return c;
}

// The reader's messages go through a log hook whose threshold (6) is below
// their priority (12), so they are not shown.
constexpr int kReaderPriority = 12;
constexpr int kHookThreshold = 6;

void readerMessage(const std::string& text) {
  // With priority 12 and threshold 6 this condition is false, so reader messages are not written.
  if (kReaderPriority <= kHookThreshold) messlog2(0, 0, "%s", text.c_str());
}

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Parses one line; returns false when it defines nothing.
bool parseLine(const std::string& line, Pair& out) {
  // Example: "  DUMP_D /srv/x  # c" skips two spaces, takes the name "DUMP_D", skips the blank
  // after it, and stops the value at '#'. Trimming then leaves "/srv/x".
  size_t pos = 0;
  while (pos < line.size() &&
         std::isspace(static_cast<unsigned char>(line[pos])))
    ++pos;
  if (pos == line.size() || line[pos] == '#') return false;
  size_t nameEnd = pos;
  while (nameEnd < line.size() && isNameChar(line[nameEnd])) ++nameEnd;
  // A name must be followed by whitespace. "DUMP_D=/x" stops at '=' and defines nothing.
  if (nameEnd == line.size() ||
      !std::isspace(static_cast<unsigned char>(line[nameEnd]))) {
    readerMessage("Invalid variable definition " + line +
                  "\nExpected a space after variable name\n");
    return false;
  }
  size_t valueBegin = nameEnd;
  while (valueBegin < line.size() &&
         std::isspace(static_cast<unsigned char>(line[valueBegin])))
    ++valueBegin;
  if (valueBegin == line.size() || line[valueBegin] == '#') {
    readerMessage("Invalid variable definition " + line + "\nExpected a value");
    return false;
  }
  size_t valueEnd = line.find('#', valueBegin);
  if (valueEnd == std::string::npos) valueEnd = line.size();
  // Only trailing whitespace is trimmed, which includes a '\r' from CRLF files. Inner spaces stay,
  // so "my web  server  " becomes "my web  server".
  while (valueEnd > valueBegin &&
         std::isspace(static_cast<unsigned char>(line[valueEnd - 1])))
    --valueEnd;
  out = Pair(line.substr(pos, nameEnd - pos),
             line.substr(valueBegin, valueEnd - valueBegin));
  return true;
}

void loadText(const std::string& text) {
  Config& c = config();
  // The table is cleared first, so a load never mixes with earlier content or keeps cached values
  // from it.
  c = Config();
  std::istringstream in(text);
  std::string line;
  std::vector<Pair> pairs;
  while (std::getline(in, line)) {
    // Values leave as C strings: a line ends at its first NUL byte.
    line.erase(std::min(line.find('\0'), line.size()));
    Pair p;
    if (!parseLine(line, p)) continue;
    // A name defined twice keeps the last value.
    auto it = std::find_if(pairs.begin(), pairs.end(),
                           [&](const Pair& q) { return q.first == p.first; });
    if (it != pairs.end()) {
      it->second = p.second;
    } else {
      pairs.push_back(p);
    }
  }
  // Names are unique by this point, so sorting orders the pairs by name. zonConfGet's binary
  // search depends on that order.
  std::sort(pairs.begin(), pairs.end());
  c.pairs = std::move(pairs);
  c.loaded = true;
}

std::string& confPath() {
  static std::string path = kZonConfPath;
  return path;
}

// The whole file is read into memory and parsed as text. On an open failure the table stays
// unloaded.
bool loadFile() {
  std::ifstream in(confPath());
  if (!in) {
    readerMessage("unable to open configuration file " + confPath() + ": " +
                  std::strerror(errno) + "\n");
    return false;
  }
  std::stringstream content;
  content << in.rdbuf();
  loadText(content.str());
  return true;
}

}  // namespace

const std::string& ZonConfPath() { return confPath(); }

void SetZonConfPathForTests(const std::string& path) {
  confPath() = path;
  zonConfReset();
}

void zonConfLoadFromString(const std::string& text) { loadText(text); }

void zonConfReset() { config() = Config(); }

const char* zonConfGet(const char* name) {
  Config& c = config();
  // The table is loaded here on first use, and again after a reset.
  if (!c.loaded && !loadFile()) return nullptr;
  auto it = std::lower_bound(c.pairs.begin(), c.pairs.end(), name,
                             [](const Pair& p, const char* n) {
                               return std::strcmp(p.first.c_str(), n) < 0;
                             });
  if (it == c.pairs.end() || it->first != name) return nullptr;
  return it->second.c_str();
}

const char* zonConfGetByIndex(int index) {
  if (index < 0 || index > kMaxIndex) return nullptr;
  Config& c = config();
  if (c.cached[index]) return c.cache[index].c_str();
  // When the file lacks the name, nothing is cached. The next call looks it up again.
  const char* value = zonConfGet(kKnown[index].name);
  if (!value) return nullptr;
  Config& after = config();  // the first lookup may have loaded the file
  after.cache[index] = value;
  after.cached[index] = true;
  return after.cache[index].c_str();
}

const char* zonConfGetDefaultByIndex(int index) {
  const char* value = zonConfGetByIndex(index);
  if (value) return value;
  // Out-of-range indexes get null. Otherwise the file's value wins over the default at that index.
  return (index >= 0 && index <= kMaxIndex) ? kKnown[index].value : nullptr;
}

const char* zonConfGetDefault(const char* name) {
  for (int i = 0; i < kMaxIndex; ++i) {
    if (std::strcmp(kKnown[i].name, name) == 0) {
      return zonConfGetDefaultByIndex(i);
    }
  }
  // The report goes through messlog2, so it also carries whatever errno holds at this moment.
  messlog2(0, 0,
           "variable '%s' isn't found neither in %s nor in compile-time "
           "defaults\n",
           name, confPath().c_str());
  return nullptr;
}

std::string ReadConfigValue(const std::string& name) {
  const char* value = zonConfGetDefault(name.c_str());
  return value ? value : "";
}

std::string GetLocalRepoPath() { return ReadConfigValue("DUMP_D"); }

}  // namespace norvik
