// The panel configuration file (/etc/zon/zon.conf) with compile-time
// defaults. None of these functions throws.
#pragma once

#include <string>

namespace norvik {

extern const char* const kZonConfPath;

// The file the reader uses; kZonConfPath unless a test points it elsewhere.
// Setting it also forgets what was read.
const std::string& ZonConfPath();
void SetZonConfPathForTests(const std::string& path);

// Value from the file, or null when undefined or the file cannot be read.
// The file is read on first use and kept; a failed read is retried.
const char* zonConfGet(const char* name);
const char* zonConfGetByIndex(int index);
const char* zonConfGetDefaultByIndex(int index);
// Value from the file or its compile-time default; null (and a report) for a
// name that is not in the table of known variables.
const char* zonConfGetDefault(const char* name);

// Parses configuration text into the lookup table (used by the reader and
// tests); replaces what was read before.
void zonConfLoadFromString(const std::string& text);
// Forgets what was read, so the next lookup reads the file again.
void zonConfReset();

// zonConfGetDefault as a string, "" when null.
std::string ReadConfigValue(const std::string& name);
// The local dump repository: ReadConfigValue("DUMP_D").
std::string GetLocalRepoPath();

}  // namespace norvik
