// The panel configuration file: the input is the text of zon.conf. Loading
// never throws; every value found is trimmed, non-empty and free of line
// breaks and comments.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/panel_config.h"
#include "fuzz_support.h"

namespace {

const char* const kKnownNames[] = {"DUMP_D",
                                   "DUMP_TMP_D",
                                   "PRODUCT_ROOT_D",
                                   "HTTPD_VHOSTS_D",
                                   "MYSQL_BIN_D",
                                   "_MIN_POSSIBLE_ZON_CONF_VAR_NAME",
                                   "_MAX_POSSIBLE_ZON_CONF_VAR_NAME"};

void checkValue(const std::string& name, const char* value) {
  if (!value) return;
  const std::string v = value;
  const auto space = [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
  };
  if (v.empty() || space(v.front()) || space(v.back()) ||
      v.find_first_of("\n#") != std::string::npos) {
    norvik::fuzz::Fail("value of " + name + " is '" + v + "'");
  }
}

// The first word of every line, looked up as a variable name.
void lookUpLineNames(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    if (!(words >> name)) continue;
    checkValue(name, norvik::zonConfGet(name.c_str()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  norvik::zonConfLoadFromString(text);
  lookUpLineNames(text);
  for (const char* name : kKnownNames) {
    checkValue(name, norvik::zonConfGet(name));
    // The sentinels are no variables: asking for their defaults is reported.
    if (name[0] != '_') norvik::ReadConfigValue(name);
  }
  for (int i = -1; i <= 30; ++i) {
    checkValue("#" + std::to_string(i), norvik::zonConfGetByIndex(i));
    norvik::zonConfGetDefaultByIndex(i);
  }
  norvik::zonConfReset();
  return 0;
}
