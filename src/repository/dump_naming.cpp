/*
 * Works out what a dump storage holds from file and directory names alone. The name tests check
 * whether a name carries a given prefix, label or dump-name shape. The extractors cut a path into
 * parent, last component, prefix, date label, object id and discovered-item key and value. Most
 * extractors go through GetLastComponent or GetParentPath, so underscores and dots in directories
 * never reach the label and prefix logic. Nothing here keeps state: the only side effects are log
 * lines and exceptions for malformed names, and GetDateLabelOrEmpty turns those exceptions into
 * EMPTY_DATE_LABEL.
 */
#include "repository/dump_naming.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <cstring>
#include <set>
#include <string_view>

#include "common/byte_scan.h"
#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "common/text_checks.h"

namespace norvik {

namespace {

// Five characters long: GetInfoXmlsLabel skips exactly 5 after finding it, so a change here must
// change that offset too.
const char kInfoWord[] = "info_";
// Four characters long, which the size() - 4 cuts in GetInfoXmlsLabel and GetInfoXmlDir rely on.
const char kXmlExt[] = ".xml";

// Rank of an object type, 0 for an unknown one.
int TypeRank(const std::string& type) {
  // A higher number is a wider object; HasMinorType compares these numbers, and 0 is kept for
  // unknown types so it can reject them.
  if (type == "server") return 10;
  if (type == "reseller") return 9;
  if (type == "client") return 8;
  if (type == "domain") return 7;
  return 0;
}

// The last component of a "/"-separated path, read in place (memrchr looks
// at many bytes at a time, rfind at one).
std::string_view LastComponentOf(std::string_view path) {
  if (path.empty()) return path;
  // Finds the last "/" or gives a null pointer when there is none.
  const void* slash = ::memrchr(path.data(), '/', path.size());
  if (!slash) return path;
  // The + 1 skips the slash itself, so "a/" gives an empty view. The view points into the caller's
  // string and must not outlive it.
  return path.substr(static_cast<const char*>(slash) - path.data() + 1);
}

// Position of ".discovered" when it begins the path or follows a "/".
std::string::size_type FindDiscoveredMark(const std::string& path) {
  // Only the first occurrence is tried: in "x.discovered/a/.discovered/b" the first one follows
  // "x", so npos comes back although a later one follows "/". What comes after the mark is not
  // checked here (".discoveredx" passes); IsAnyDiscoveredPath checks that itself.
  const std::string::size_type pos = path.find(DISCOVERED_DIR);
  if (pos == std::string::npos) return pos;
  if (pos != 0 && path[pos - 1] != '/') return std::string::npos;
  return pos;
}

}  // namespace

bool IsContentFile(const std::string& name) {
  using boost::algorithm::ends_with;
  return ends_with(name, ".zip") || ends_with(name, ".tar") ||
         ends_with(name, ".tgz");
}

bool FileMatchToPrefix(const std::string& name, const std::string& prefix) {
  // The "_" keeps "backup" from matching "backupx_...", and it makes a name equal to the prefix
  // fail.
  return boost::algorithm::starts_with(name, prefix + "_");
}

bool FileMatchToLabel(const std::string& name, const std::string& label) {
  // Only the last dot cuts, so "backup_1012031530.tar.gz" leaves the stem "backup_1012031530.tar",
  // which does not end in "_1012031530".
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return boost::algorithm::ends_with(name.substr(0, dot), "_" + label);
}

bool InfoXmlMatchToLabel(const std::string& name, const std::string& label) {
  // The const char array joins with the std::string label through std::string's operator+.
  return boost::algorithm::ends_with(name, kInfoWord + label + kXmlExt);
}

bool DiscoveredMatchToLabel(const std::string& name, const std::string& label) {
  return boost::algorithm::ends_with(name, kInfoWord + label);
}

bool DirMatchToLabel(const std::string& name, const std::string& label) {
  return boost::algorithm::ends_with(name, "_" + label);
}

// The rule "^.*_[0-9]{10}\\.(tar|tgz)$" without regard to case, checked by
// hand: it is asked for every file of a listing. Only the last 15
// characters are fixed.
bool IsFtpDumpName(const std::string& name) {
  // The message is built only in debug mode, so the string concatenation costs nothing in a normal
  // listing.
  if (theDebugLog && theDebugLog->isDebugMode()) {
    LogMsg("Matching name '" + name + "' to ftp dumps naming rule.");
  }
  // The tail reads as index 0 "_", 1..10 digits, 11 ".", 12..14 the extension. In
  // "backup_1012031530.tgz" (21 characters) the tail starts at index 6, the "_". Whatever comes
  // before it, even nothing, stands for the expression's ".*".
  const size_t kTail = 15;  // "_", ten digits, ".", three letters
  if (name.size() < kTail) return false;
  const char* tail = name.data() + name.size() - kTail;
  if (tail[0] != '_' || tail[11] != '.') return false;
  for (int i = 1; i <= 10; ++i) {
    if (tail[i] < '0' || tail[i] > '9') return false;
  }
  // Lowers ASCII letters only, independent of the locale, as the icase match does for these
  // letters.
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const char a = lower(tail[12]), b = lower(tail[13]), c = lower(tail[14]);
  return a == 't' && ((b == 'a' && c == 'r') || (b == 'g' && c == 'z'));
}

bool IsSplittedPart(const std::string& base, const std::string& name,
                    unsigned long& part) {
  if (!boost::algorithm::starts_with(name, base)) return false;
  const std::string rest = name.substr(base.size());
  // A name equal to base is the unsplit file, reported as part 0.
  if (rest.empty()) {
    part = 0;
    return true;
  }
  // Checked before stoul, which would accept leading spaces or a sign and stop at the first
  // non-digit ("1a" gives 1).
  if (!std::all_of(rest.begin(), rest.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  try {
    // The rest is non-empty and all digits here, so only out_of_range can be thrown: "a.tgz12"
    // gives 12, and a number too large for unsigned long gives false with part left unwritten.
    part = std::stoul(rest);
  } catch (const std::out_of_range&) {
    return false;
  }
  return true;
}

bool PathBeginsWith(const std::string& prefix, const std::string& path) {
  // For "clients/john", "clients/johnny" fails on the '/' check and "clients/john/x" passes.
  if (path == prefix) return true;
  return path.size() > prefix.size() &&
         path.compare(0, prefix.size(), prefix) == 0 &&
         path[prefix.size()] == '/';
}

bool HasMinorType(const std::string& type, const std::string& other) {
  const int rank = TypeRank(type);
  const int otherRank = TypeRank(other);
  // Equal types pass: "domain" (7) under "client" (8) is true, and "client" under "domain" is
  // false.
  return rank != 0 && otherRank != 0 && rank <= otherRank;
}

bool IsSafeEntryName(const std::string& name) {
  const std::string_view view(name);  // compared without calls
  if (view.empty() || view == "." || view == "..") return false;
  // Asked for every entry of a listing: a printable ASCII name without
  // separators passes in one quick scan, any other gets the full checks.
  if (IsPrintableAsciiWithoutSlashes(name)) return true;
  // Reached only by names with a non-ASCII, control or separator byte; separators are rejected
  // first, then invalid UTF-8, then control characters.
  return name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && IsValidUtf8(name) &&
         !HasControlCharacter(name);
}

void NoteUnsafeEntry(const std::string& dir, const std::string& name,
                     size_t& skipped) {
  // Listings carry these two anyway, so they are neither counted nor logged.
  if (name == "." || name == "..") return;
  ++skipped;
  LogMsg("Skipping entry '" + LoggableText(name) + "' of '" + dir +
         "': not a plain file name");
}

void LogUnsafeEntries(const std::string& dir, size_t skipped) {
  // Nothing is logged when no entry was skipped.
  if (skipped == 0) return;
  LogStep("Skipped " + std::to_string(skipped) + " entries of '" + dir +
          "' that are not plain file names");
}

std::string GetLastComponent(const std::string& path) {
  return std::string(LastComponentOf(path));
}

std::string GetParentPath(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  // "a" and "/a" both give "", "a/" gives "a".
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string GetDumpPrefix(const std::string& path) {
  const std::string name = GetLastComponent(path);
  // With no "_", find gives npos and substr keeps the whole name; "_x" gives "".
  return name.substr(0, name.find('_'));
}

std::string GetDumpLabel(const std::string& path) {
  // Read in place: a listing asks this for every file.
  const std::string_view name = LastComponentOf(path);
  // With no dot the whole name stays the stem. "backup_info_1012031530.xml" gives the stem
  // "backup_info_1012031530", and the text after its last "_" is "1012031530".
  const std::string_view stem = name.substr(0, name.rfind('.'));
  const std::string_view::size_type underscore = stem.rfind('_');
  if (underscore == std::string_view::npos) {
    throw KMX_REPO_EXC(RepositoryStatusWrongFormat) %
        ("file name '" + std::string(name) + "' not contains '_'");
  }
  return std::string(stem.substr(underscore + 1));
}

std::string GetInfoXmlsLabel(const std::string& path) {
  const std::string name = GetLastComponent(path);
  if (!boost::algorithm::ends_with(name, kXmlExt)) {
    throw KMX_REPO_EXC(RepositoryStatusWrongFormat) %
        ("file name '" + name + "' not ends with '.xml'");
  }
  // The check above guarantees the four characters of ".xml" are there to drop.
  const std::string stem = name.substr(0, name.size() - 4);
  // The last "info_" is taken, so "backup_info_info_1012031530.xml" still gives "1012031530".
  const std::string::size_type info = stem.rfind(kInfoWord);
  if (info == std::string::npos) {
    throw KMX_REPO_EXC(RepositoryStatusWrongFormat) %
        ("file name '" + name + "' not contains 'info_'");
  }
  return stem.substr(info + 5);
}

std::string GetInfoXmlDir(const std::string& path) {
  // The comparison is case sensitive, so a ".XML" path comes back unchanged.
  if (!boost::algorithm::ends_with(path, kXmlExt)) return path;
  return path.substr(0, path.size() - 4);
}

std::string GetDiscoveredDir(const std::string& infoXmlPath) {
  const std::string item = GetInfoXmlDir(infoXmlPath);
  // With no parent, the result starts with "/", e.g. "/.discovered/backup_info_1012031530".
  return GetParentPath(item) + "/" + DISCOVERED_DIR + "/" +
         GetLastComponent(item);
}

std::string GetObjectId(const std::vector<std::string>& paths) {
  const std::string key = D_ITEM_OBJECT_ID + "_";
  // The first match in vector order wins; later "objectid_" entries are ignored. An empty vector
  // falls through to the throw.
  for (const std::string& path : paths) {
    const std::string name = GetLastComponent(path);
    if (boost::algorithm::starts_with(name, key)) {
      return name.substr(key.size());
    }
  }
  throw KMX_REPO_EXC(RepositoryStatusWrongFormat) % " Dump not have object id";
}

bool ExplodeDumpFullName(const std::string& fullName, std::string& dir,
                         std::string& fileName, std::string& prefix,
                         std::string& date) {
  // dir, fileName and prefix are written before the length check, so they hold values even when
  // false is returned.
  dir = GetParentPath(fullName);
  fileName = GetLastComponent(fullName);
  prefix = fileName.substr(0, fileName.find('_'));
  // 14 is the ten date characters plus a four-character extension such as ".xml".
  // "x_1012031530.xml" (16 characters) gives the date starting at index 2, "1012031530". The
  // characters are not checked to be digits.
  if (fileName.size() < 14) {
    LogError("dump name is malformed");
    return false;
  }
  date = fileName.substr(fileName.size() - 14, 10);
  return true;
}

std::string PrepareMaskStr(const std::string& mask) {
  return mask.empty() ? ".*" : mask;
}

std::vector<std::string> SortPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> sorted(paths);
  std::sort(sorted.begin(), sorted.end());
  // unique removes only adjacent duplicates, which the sort has brought together.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // A path is dropped when one of its ancestors was kept. Ancestors sort
  // before their descendants, but not always right before them ("a", "a-b",
  // "a/x"), so every ancestor is looked up, not only the last kept path.
  std::set<std::string> kept;
  std::vector<std::string> result;
  for (const std::string& path : sorted) {
    bool underKept = false;
    // Each "/" marks an ancestor: "a/b/c" looks up "a" and then "a/b", stopping at the first one
    // kept.
    for (std::string::size_type slash = path.find('/');
         slash != std::string::npos && !underKept;
         slash = path.find('/', slash + 1)) {
      underKept = kept.count(path.substr(0, slash)) != 0;
    }
    if (underKept) continue;
    // Only kept paths enter the set; a dropped path already has a kept ancestor, which covers its
    // own descendants.
    kept.insert(path);
    result.push_back(path);
  }
  return result;
}

std::string GetDateLabelOrEmpty(const std::string& path) {
  try {
    return GetDumpLabel(path);
  } catch (const RepositoryException& ex) {
    LogMsg(ex);
    return EMPTY_DATE_LABEL;
  }
}

bool IsDiscoveredPath(const std::string& path, const std::string& key,
                      std::string& head, std::string& value) {
  const std::string::size_type mark = FindDiscoveredMark(path);
  if (mark == std::string::npos) return false;
  const std::string keyWord = key + "_";
  // The search starts at the mark, so key text before ".discovered" is ignored. The key need not
  // begin a component.
  const std::string::size_type pos = path.find(keyWord, mark);
  if (pos == std::string::npos) return false;
  head = path.substr(0, pos);
  value = path.substr(pos + keyWord.size());
  return true;
}

bool IsAnyDiscoveredPath(const std::string& path, std::string& item,
                         std::string& key, std::string& value) {
  const std::string::size_type mark = FindDiscoveredMark(path);
  if (mark == std::string::npos) return false;
  const std::string::size_type itemStart = mark + DISCOVERED_DIR.size() + 1;
  // The item must start right after ".discovered/": ".discoveredx" fails the '/' test, and a path
  // ending at ".discovered" puts itemStart past the end.
  if (itemStart > path.size() || path[itemStart - 1] != '/') return false;
  const std::string::size_type slash = path.find('/', itemStart);
  if (slash == std::string::npos) return false;
  // The first "_" after the item ends the key, so the key holds no "_" but the value may:
  // "objectid_a_b" gives the key "objectid" and the value "a_b".
  const std::string::size_type underscore = path.find('_', slash + 1);
  if (underscore == std::string::npos) return false;
  item = path.substr(itemStart, slash - itemStart);
  key = path.substr(slash + 1, underscore - slash - 1);
  value = path.substr(underscore + 1);
  return true;
}

void CheckObjectType(const std::string& dumpType,
                     const std::string& wantedType) {
  if (!HasMinorType(dumpType, wantedType)) {
    throw ImportException(2, KMX_PLACE) %
        (" Dump does not match to type " + wantedType);
  }
}

}  // namespace norvik
