/*
 * Builds the metadata of a tar archive from the verbose tar listing: each line describing a
 * directory or plain file becomes an entry, kept both in listing order and in a tree by name
 * prefix. Owner and file queries read the ordered list, while getListsForExtract walks the tree to
 * turn wanted names into include and exclude lists. Storage parts are first fetched to local files
 * in order, then listed by one tar run.
 */
#include "archive/tar_meta.h"

#include <algorithm>
#include <boost/algorithm/string/join.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>
#include <set>

#include "archive/archive_extract.h"
#include "common/debug_log.h"
#include "transport/repository_transport.h"

namespace norvik {

// The test is a plain text prefix, so "dir/ab" counts as below "dir/a" but "varx" does not count
// as below "var/".
bool ArcEntryChildDetector(const ArcEntryPtr& parent, const ArcEntryPtr& node) {
  return node->name.compare(0, parent->name.size(), parent->name) == 0 &&
         node->name.size() >= parent->name.size();
}

bool ArcEntryNodeLinker(const ArcEntryPtr& node, const std::string& name) {
  return node->name == name;
}

void ArchiveMeta::addEntry(const ArcEntryPtr& entry) {
  entries_.push_back(entry);
  tree_.insert(entry);
}

std::vector<std::string> ArchiveMeta::getFiles() const {
  std::vector<std::string> names;
  for (const ArcEntryPtr& entry : entries_) names.push_back(entry->name);
  return names;
}

std::vector<std::string> ArchiveMeta::getFiles(const std::string& user,
                                               bool dirsOnly) const {
  std::vector<std::string> names;
  for (const ArcEntryPtr& entry : entries_) {
    if (entry->permissions.user == user && (!dirsOnly || entry->isDir)) {
      names.push_back(entry->name);
    }
  }
  return names;
}

std::vector<std::string> ArchiveMeta::getOwners() const {
  std::set<std::string> owners;
  for (const ArcEntryPtr& entry : entries_) {
    owners.insert(entry->permissions.user);
  }
  return std::vector<std::string>(owners.begin(), owners.end());
}

namespace {

typedef ArcEntryTree::node Node;

// Removes every node that lies below another node of the list.
std::vector<const Node*> topNodes(std::vector<const Node*> nodes) {
  // An erase shifts the indices, so the scan restarts and ends only after a full pass removes
  // nothing.
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t a = 0; a < nodes.size() && !changed; ++a) {
      for (size_t b = a + 1; b < nodes.size() && !changed; ++b) {
        if (nodes[a]->hasDescendant(nodes[b])) {
          nodes.erase(nodes.begin() + b);
          changed = true;
        } else if (nodes[b]->hasDescendant(nodes[a])) {
          nodes.erase(nodes.begin() + a);
          changed = true;
        }
      }
    }
  }
  return nodes;
}

}  // namespace

void TarArchiveMeta::getListsForExtract(std::vector<std::string>& wanted,
                                        std::vector<std::string>& includes,
                                        std::vector<std::string>& excludes) {
  std::vector<std::string> names = includes;
  names.insert(names.end(), wanted.begin(), wanted.end());
  // Each excluded name cancels one occurrence: includes {"top"}, wanted {"var/a"} and excludes
  // {"top"} leave only "var/a".
  for (const std::string& excluded : excludes) {
    auto it = std::find(names.begin(), names.end(), excluded);
    if (it != names.end()) names.erase(it);
  }

  std::vector<const Node*> found;
  // Names with no entry in the tree are dropped.
  for (const std::string& name : names) {
    if (const Node* node = tree_.find(name)) found.push_back(node);
  }

  // An unwanted directory above a wanted entry is not excluded: excluding it
  // would exclude the wanted entry with it.
  auto keep = [&](const Node& node) {
    return std::any_of(found.begin(), found.end(), [&](const Node* f) {
      return f == &node || node.hasDescendant(f);
    });
  };
  // Tops are appended after whatever includes already held. Below each top, nodes that are neither
  // wanted nor above a wanted node are excluded: wanting "var/" and "var/d/e" excludes "var/a" and
  // "var/b" but keeps "var/d/".
  for (const Node* top : topNodes(found)) {
    includes.push_back(top->value()->name);
    top->forEachDescendant([&](const Node& node) {
      if (!keep(node)) excludes.push_back(node.value()->name);
    });
  }
}

ArcEntryPtr TarArchiveMeta::_newEntry(const std::string& line) {
  // The owner/group field is one run of non-blanks, so it is matched as an
  // atomic group: the same split (at the last "/" that leaves a group), but
  // a line that fails after it is given up at once instead of retrying every
  // "/" of a huge field.
  static const boost::regex kLine(
      "(d|-)([rwx-]{9})\\s+(?>(\\S+)\\/(\\S+))\\s+(\\d+)\\s+"
      "((\\d{4}-\\d{2}-\\d{2}\\s\\d{2}:\\d{2}(?::\\d{2})?)|"
      "((jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)\\s+\\d+\\s+"
      "(\\d+:\\d+|\\d{4})))\\s+(.*)",
      boost::regex::perl | boost::regex::icase);
  boost::smatch m;
  // Links, hard links, devices, and lines missing a group, a name or a known date form fail to
  // match and give null.
  if (!boost::regex_match(line, m, kLine)) return ArcEntryPtr();
  auto entry = boost::make_shared<ArcEntry>();
  // Group 11 takes the rest of the line with its trailing spaces; group 6 is the date in either
  // form, as printed.
  entry->name = m[11];
  entry->date = m[6];
  entry->size = boost::lexical_cast<std::int64_t>(m.str(5));
  entry->isDir = m[1] == "d";
  // The letters are in m[2]; the constructor throws when one of them is out of place.
  entry->permissions = ArcEntryPermissions(m[3], m[4], m[2]);
  return entry;
}

void getTarArchiveInfos(const std::vector<std::string>& parts,
                        std::vector<std::string>& lines) {
  ArchiverCmd tar("tar");
  tar << "-tvm";
  // guards lives in this scope, so whatever SendFilesToTar places in it lasts until the output is
  // read.
  std::vector<std::unique_ptr<TempFileGuard>> guards;
  ArchiverCmd cmd = SendFilesToTar(tar, "root", parts, {}, guards);
  // On a nonzero status nothing is appended to lines, and the error names every part.
  if (cmd.exec(std::nothrow) != 0) {
    ThrowArchiveError(
        BOOST_CURRENT_FUNCTION, __FILE__, __LINE__,
        "from " + boost::algorithm::join(parts, ", ") + ":\n" + cmd.errors);
  }
  AppendOutputLines(cmd.output, lines);
}

boost::shared_ptr<TarArchiveMeta> getTarArchiveMetaFromLocalFiles(
    const std::vector<std::string>& localParts) {
  std::vector<std::string> lines;
  getTarArchiveInfos(localParts, lines);
  auto meta = boost::make_shared<TarArchiveMeta>();
  for (const std::string& line : lines) {
    // Non-entry lines are skipped; a parse exception propagates and no metadata is returned.
    if (ArcEntryPtr entry = TarArchiveMeta::_newEntry(line)) {
      meta->addEntry(entry);
    }
  }
  return meta;
}

boost::shared_ptr<TarArchiveMeta> getTarArchiveMetaFromParts(
    tRepositoryTransport& transport, const std::vector<std::string>& parts,
    const std::string& logPrefix) {
  LogVerboseMsg(logPrefix + "getTarArchiveMeta from " +
                boost::algorithm::join(parts, ", "));
  std::vector<std::string> local;
  // The local copies keep the order of the parts, which the listing reads as one archive.
  for (const std::string& part : parts) {
    local.push_back(transport.GetLocalFile(part));
  }
  return getTarArchiveMetaFromLocalFiles(local);
}

}  // namespace norvik
