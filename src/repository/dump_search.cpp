/*
 * Finds the files and discovered items of one backup run in a storage by prefix and date label,
 * working only through a tRepositoryTransport, and separately creates local directories on the
 * file system. Each search lists a directory through ListSafeEntries and only then matches names.
 * Paths are joined onto the caller's relativeDir, not onto the directory searched, so the caller
 * chooses whether results are relative or full. FindInfoXmlAndDiscovered uses one listing both to
 * match files and to build the names FindNamedDiscovered asks for under ".discovered".
 * FindBackupFiles instead lists the matching discovered item and returns its entries.
 */
#include "repository/dump_search.h"

#include <algorithm>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include "common/debug_log.h"
#include "repository/dump_naming.h"
#include "transport/repository_transport.h"
#include "transport/transport_paths.h"

namespace fs = boost::filesystem;

namespace norvik {

namespace {

// The entries of dir that can safely be joined to it.
std::vector<std::string> ListSafeEntries(tRepositoryTransport& transport,
                                         const std::string& dir) {
  // The filtering below keeps the order that ListDir gives, so every search result follows the
  // storage's listing order.
  std::vector<std::string> entries;
  transport.ListDir(dir, entries);
  std::vector<std::string> safe;
  size_t skipped = 0;
  for (const std::string& entry : entries) {
    if (IsSafeEntryName(entry)) {
      safe.push_back(entry);
    } else {
      NoteUnsafeEntry(dir, entry, skipped);
    }
  }
  LogUnsafeEntries(dir, skipped);
  return safe;
}

// A backup file must match both the label and the prefix: "other_info_1012031530.xml" has the
// label 1012031530 but not the prefix "backup".
bool MatchesBackup(const std::string& name, const std::string& prefix,
                   const std::string& label) {
  return FileMatchToLabel(name, label) && FileMatchToPrefix(name, prefix);
}

bool IsDiscoveredItemOf(const std::string& name, const std::string& prefix,
                        const std::string& label) {
  return DiscoveredMatchToLabel(name, label) && FileMatchToPrefix(name, prefix);
}

}  // namespace

// Parents are created first, by recursion. "/a/b/c" calls itself for "/a/b", "/a" and "/". The
// parent of "/" is empty, so the recursion stops there, and each level checks or creates its own
// directory on the way back. The parent != path test stops a path that is its own parent from
// recursing forever.
bool SafeCreateDir(const fs::path& path) {
  // An empty path is what a single relative name such as "single" has as its parent; there is
  // nothing to create, so it counts as success.
  if (path.empty()) return true;
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path && !SafeCreateDir(parent)) {
    return false;
  }
  // The error-code overloads make file-system failures come back in ec instead of being thrown, so
  // every failure ends in a logged false.
  boost::system::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  if (fs::exists(path, ec)) {
    LogError("Error: '" + path.string() + "' exists and is not a directory");
    return false;
  }
  fs::create_directory(path, ec);
  if (ec) {
    LogError("Error: " + ec.message() + ": '" + path.string() + "'");
    return false;
  }
  return true;
}

bool SafeCreateDir(const std::string& path) {
  return SafeCreateDir(fs::path(path));
}

bool HasInfoXml(tRepositoryTransport& transport, const std::string& dir,
                const std::string& prefix, const std::string& label) {
  LogMsg("Check info xml by label " + label + " in dir " + dir);
  for (const std::string& entry : ListSafeEntries(transport, dir)) {
    if (entry == DISCOVERED_DIR) continue;
    // IsExist is checked last, only for names that already match. A directory named
    // "backup_info_1012031530.xml" does not count, as the tests show.
    if (InfoXmlMatchToLabel(entry, label) && FileMatchToPrefix(entry, prefix) &&
        transport.IsExist(JoinPath(dir, entry))) {
      return true;
    }
  }
  return false;
}

void FindDiscovered(tRepositoryTransport& transport,
                    const std::string& discoveredDir, const std::string& prefix,
                    const std::string& label, const std::string& relativeDir,
                    std::vector<std::string>& result) {
  LogMsg("Search discovered by label '" + label + "' and prefix '" + prefix +
         "' in dir " + discoveredDir);
  // Returns after the first match in listing order, so at most one path is appended even when
  // several items match.
  for (const std::string& entry : ListSafeEntries(transport, discoveredDir)) {
    if (IsDiscoveredItemOf(entry, prefix, label)) {
      const std::string found = JoinPath(relativeDir, entry);
      LogMsg("Found discovered dir " + found);
      result.push_back(found);
      return;
    }
  }
}

std::vector<std::string> DiscoveredItemNames(
    const std::vector<std::string>& entries, const std::string& prefix,
    const std::string& label) {
  std::vector<std::string> names;
  for (const std::string& entry : entries) {
    if (InfoXmlMatchToLabel(entry, label) && FileMatchToPrefix(entry, prefix)) {
      names.push_back(GetInfoXmlDir(entry));
    }
  }
  // The usual name goes last, and only if no info XML already produced it. So the entry
  // "backup_info_1012031530.xml" leaves a list of one name.
  const std::string usual = prefix + "_info_" + label;
  if (std::find(names.begin(), names.end(), usual) == names.end()) {
    names.push_back(usual);
  }
  return names;
}

void FindNamedDiscovered(tRepositoryTransport& transport,
                         const std::string& discoveredDir,
                         const std::vector<std::string>& names,
                         const std::string& relativeDir,
                         std::vector<std::string>& result) {
  LogMsg("Search discovered " + boost::algorithm::join(names, ", ") +
         " in dir " + discoveredDir);
  for (const std::string& name : names) {
    // Each name is screened like a listing entry before it is joined, so names such as ".." never
    // reach IsDirExist. The order of names, not the listing order, decides which one is found.
    if (!IsSafeEntryName(name)) continue;
    if (transport.IsDirExist(JoinPath(discoveredDir, name))) {
      const std::string found = JoinPath(relativeDir, name);
      LogMsg("Found discovered dir " + found);
      result.push_back(found);
      return;
    }
  }
}

void FindBackupFiles(tRepositoryTransport& transport, const std::string& dir,
                     const std::string& prefix, const std::string& label,
                     const std::string& relativeDir,
                     std::vector<std::string>& result, bool skipContentFiles) {
  for (const std::string& entry : ListSafeEntries(transport, dir)) {
    const std::string full = JoinPath(dir, entry);
    const std::string rel = JoinPath(relativeDir, entry);
    // The ".discovered" entry is handled only here. It is never matched as a backup file or
    // searched as an ordinary directory.
    if (entry == DISCOVERED_DIR) {
      for (const std::string& item : ListSafeEntries(transport, full)) {
        if (!IsDiscoveredItemOf(item, prefix, label)) continue;
        const std::string itemRel = JoinPath(rel, item);
        for (const std::string& x :
             ListSafeEntries(transport, JoinPath(full, item))) {
          result.push_back(JoinPath(itemRel, x));
        }
        // Only the first matching item is used, and only its direct entries are appended.
        break;
      }
    } else if (MatchesBackup(entry, prefix, label) && transport.IsExist(full)) {
      if (!(skipContentFiles && IsContentFile(entry))) result.push_back(rel);
    } else if (transport.IsDirExist(full)) {
      FindBackupFiles(transport, full, prefix, label, rel, result,
                      skipContentFiles);
    }
  }
}

void FindInfoXmlAndDiscovered(tRepositoryTransport& transport,
                              const std::string& dir, const std::string& prefix,
                              const std::string& label,
                              const std::string& relativeDir,
                              bool lookInDiscovered,
                              std::vector<std::string>& result,
                              bool skipContentFiles, bool recurse,
                              bool collectFiles, bool skipXmlFiles) {
  LogMsg("Search info xml and discovered by label '" + label +
         "' and prefix '" + prefix + "' in dir " + dir);
  // Listed once: the same entries feed both the file matching below and DiscoveredItemNames. The
  // candidate item names therefore come from the info XML files that sit beside ".discovered".
  const std::vector<std::string> entries = ListSafeEntries(transport, dir);
  for (const std::string& entry : entries) {
    const std::string full = JoinPath(dir, entry);
    const std::string rel = JoinPath(relativeDir, entry);
    if (lookInDiscovered && entry == DISCOVERED_DIR) {
      FindNamedDiscovered(transport, full,
                          DiscoveredItemNames(entries, prefix, label), rel,
                          result);
    } else if (MatchesBackup(entry, prefix, label) && transport.IsExist(full)) {
      // skipXmlFiles drops every matching ".xml" entry, info XML files included, but only in this
      // call.
      const bool skip =
          (skipXmlFiles && boost::algorithm::ends_with(entry, ".xml")) ||
          (skipContentFiles && IsContentFile(entry));
      if (!skip && collectFiles) {
        LogMsg("Found file " + rel);
        result.push_back(rel);
      }
    } else if (recurse && transport.IsDirExist(full)) {
      // Below the top level, discovered items are looked for everywhere
      // when the caller did not ask for them, and otherwise only under the
      // hosting content directory "phosting".
      const bool childLooksInDiscovered =
          !lookInDiscovered || entry == "phosting";
      // Recursive calls always recurse, collect files and keep ".xml" files, whatever flags this
      // call got; only skipContentFiles passes through. So with skipXmlFiles set at the top,
      // "domains/example.com/backup_example.com_info_1012031530.xml" is still collected.
      FindInfoXmlAndDiscovered(transport, full, prefix, label, rel,
                               childLooksInDiscovered, result, skipContentFiles,
                               true, true, false);
    }
  }
}

}  // namespace norvik
