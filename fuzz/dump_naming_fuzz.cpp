// Dump naming rules over names read from storage listings and discovered
// directories: every line of the input is a path or name, and neighbouring
// lines serve as the second argument (label, prefix, key, base, type) of the
// two-argument rules. The only exceptions allowed are the documented
// RepositoryException of the label and object id readers and the
// ImportException of CheckObjectType. IsFtpDumpName must answer as the
// regular expression of the rule does, IsSafeEntryName as the general text
// checks do and GetDumpLabel as plain string copies do.

#include <boost/regex.hpp>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/status_exceptions.h"
#include "common/text_checks.h"
#include "fuzz_support.h"
#include "repository/dump_naming.h"

namespace {

using norvik::fuzz::Fail;

// The FTP dump rule is checked by hand; it must agree with its expression.
void checkFtpDumpName(const std::string& name) {
  static const boost::regex reference(
      "^.*_[0-9]{10}\\.(tar|tgz)$",
      boost::regex::extended | boost::regex::icase);
  if (norvik::IsFtpDumpName(name) != boost::regex_match(name, reference)) {
    Fail("IsFtpDumpName('" + name + "') differs from its expression");
  }
}

// A safe entry name is what the general text checks make of it; the quick
// look at plain ASCII names must not change the answer.
void checkSafeEntryName(const std::string& name) {
  const bool expected = !name.empty() && name != "." && name != ".." &&
                        name.find_first_of("/\\") == std::string::npos &&
                        norvik::IsValidUtf8(name) &&
                        !norvik::HasControlCharacter(name);
  if (norvik::IsSafeEntryName(name) != expected) {
    Fail("IsSafeEntryName('" + name + "') differs from its definition");
  }
}

// The label is the text after the last "_" of the last component cut at its
// last ".", read here with plain string copies.
void checkDumpLabel(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  const std::string stem = name.substr(0, name.rfind('.'));
  const std::string::size_type underscore = stem.rfind('_');
  try {
    const std::string label = norvik::GetDumpLabel(path);
    if (underscore == std::string::npos ||
        label != stem.substr(underscore + 1)) {
      Fail("GetDumpLabel('" + path + "') gave '" + label + "'");
    }
  } catch (const norvik::RepositoryException& ex) {
    // what() is a C string: a name with a NUL in it ends there.
    const std::string message =
        "Repository error: file name '" + name + "' not contains '_'";
    if (underscore != std::string::npos ||
        std::string(ex.what()) != message.c_str()) {
      Fail("GetDumpLabel('" + path + "') failed: " + ex.what());
    }
  }
}

void checkName(const std::string& path) {
  norvik::IsContentFile(path);
  checkFtpDumpName(path);
  norvik::GetParentPath(path);
  norvik::GetDumpPrefix(path);
  norvik::GetInfoXmlDir(path);
  norvik::GetDiscoveredDir(path);
  norvik::GetDateLabelOrEmpty(path);
  norvik::PrepareMaskStr(path);
  if (norvik::IsSafeEntryName(path) && norvik::GetLastComponent(path) != path) {
    Fail("safe entry name '" + path + "' has a path in it");
  }
  if (norvik::GetLastComponent(path) != path.substr(path.rfind('/') + 1)) {
    Fail("GetLastComponent('" + path + "') is not the text after its last /");
  }
  checkSafeEntryName(path);
  checkDumpLabel(path);
  try {
    norvik::GetInfoXmlsLabel(path);
  } catch (const norvik::RepositoryException&) {
  }
  std::string dir, fileName, prefix, date;
  if (norvik::ExplodeDumpFullName(path, dir, fileName, prefix, date) &&
      date.size() != 10) {
    Fail("date label of '" + path + "' is '" + date + "'");
  }
  std::string item, key, value;
  if (norvik::IsAnyDiscoveredPath(path, item, key, value) &&
      (path.size() < value.size() ||
       path.compare(path.size() - value.size(), value.size(), value) != 0)) {
    Fail("discovered value of '" + path + "' is not its end");
  }
}

void checkPair(const std::string& name, const std::string& other) {
  norvik::FileMatchToPrefix(name, other);
  norvik::FileMatchToLabel(name, other);
  norvik::InfoXmlMatchToLabel(name, other);
  norvik::DiscoveredMatchToLabel(name, other);
  norvik::DirMatchToLabel(name, other);
  norvik::PathBeginsWith(other, name);
  norvik::HasMinorType(name, other);
  unsigned long part = 0;
  if (norvik::IsSplittedPart(other, name, part) &&
      name.substr(other.size()).find_first_not_of("0123456789") !=
          std::string::npos) {
    Fail("part number read from '" + name + "'");
  }
  std::string head, value;
  if (norvik::IsDiscoveredPath(name, other, head, value) &&
      head + other + "_" + value != name) {
    Fail("discovered path '" + name + "' does not split into its parts");
  }
  try {
    norvik::CheckObjectType(name, other);
  } catch (const norvik::ImportException&) {
  }
}

// The result is sorted, without duplicates and without a path under another.
void checkSortPaths(const std::vector<std::string>& paths) {
  const std::vector<std::string> sorted = norvik::SortPaths(paths);
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0 && !(sorted[i - 1] < sorted[i])) Fail("SortPaths out of order");
    for (size_t j = 0; j < sorted.size(); ++j) {
      if (i != j && norvik::PathBeginsWith(sorted[i], sorted[j])) {
        Fail("SortPaths kept '" + sorted[j] + "' under '" + sorted[i] + "'");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvik::fuzz::InstallDiscardingLog();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (size_t i = 0; i < lines.size(); ++i) {
    checkName(lines[i]);
    checkPair(lines[i], lines[(i + 1) % lines.size()]);
  }
  try {
    norvik::GetObjectId(lines);
  } catch (const norvik::RepositoryException&) {
  }
  checkSortPaths(lines);
  return 0;
}
