// Test helpers for the deletion and rotation of backups: snapshots of a
// storage tree on disk, fixture files, and a transport decorator that orders
// listings, adds names that are no entries of a directory and raises
// exceptions of any kind from Delete.
#pragma once

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "support/fault_transport.h"
#include "support/transport_helpers.h"

namespace kmxtest {

// Relative paths of every file and directory below a root; directories end
// with "/".
using Tree = std::set<std::string>;

inline Tree StorageTree(const std::string& root) {
  namespace fs = boost::filesystem;
  Tree tree;
  const std::string base = fs::canonical(root).string() + "/";
  for (fs::recursive_directory_iterator it(base), end; it != end; ++it) {
    std::string rel = it->path().string().substr(base.size());
    if (fs::is_directory(it->path())) rel += "/";
    tree.insert(rel);
  }
  return tree;
}

// The tree without the paths; a path ending with "/" takes everything below
// it too. Every path must be in the tree, so that a typo in a test shows.
inline Tree Without(const Tree& tree, const std::vector<std::string>& paths) {
  Tree rest = tree;
  for (const std::string& path : paths) {
    if (!tree.count(path)) {
      throw std::runtime_error("not in the tree: " + path);
    }
    for (auto it = rest.begin(); it != rest.end();) {
      const bool below =
          path.back() == '/' && it->compare(0, path.size(), path) == 0;
      it = (*it == path || below) ? rest.erase(it) : std::next(it);
    }
  }
  return rest;
}

// Creates the files (content: their own path), with their directories.
inline void Touch(const std::string& root,
                  std::initializer_list<std::string> files) {
  for (const std::string& file : files) {
    WriteFile(root + "/" + file, file);
  }
}

// A structured backup prefix "backup" in dir: the info XML, the content
// files and the discovered item with the given property entries.
inline void MakeBackup(const std::string& root, const std::string& dir,
                       const std::string& label,
                       const std::vector<std::string>& contents,
                       const std::vector<std::string>& properties) {
  const std::string at = dir.empty() ? root : root + "/" + dir;
  WriteFile(at + "/backup_info_" + label + ".xml", "<migration-dump/>");
  for (const std::string& content : contents) {
    WriteFile(at + "/" + content, "data");
  }
  for (const std::string& property : properties) {
    WriteFile(at + "/.discovered/backup_info_" + label + "/" + property, "");
  }
}

// Listings come sorted by name (reversed on demand) after the foreign
// names; Delete of a path containing throwOnDeleteOf calls thrower first.
class ScriptedTransport : public tFaultTransport {
 public:
  using tFaultTransport::tFaultTransport;

  void ListDir(const std::string& path,
               std::vector<std::string>& names) override {
    std::vector<std::string> own;
    tFaultTransport::ListDir(path, own);
    std::sort(own.begin(), own.end());
    if (reverseListings) std::reverse(own.begin(), own.end());
    names.insert(names.end(), foreignNames.begin(), foreignNames.end());
    names.insert(names.end(), own.begin(), own.end());
  }
  void Delete(const std::string& path) override {
    if (thrower && path.find(throwOnDeleteOf) != std::string::npos) thrower();
    tFaultTransport::Delete(path);
  }

  bool reverseListings = false;
  std::vector<std::string> foreignNames;
  std::string throwOnDeleteOf;
  std::function<void()> thrower;
};

// Puts a ScriptedTransport in front of the repository's transport and
// returns it (owned by the repository).
template <class Repository>
ScriptedTransport& Script(Repository& repo) {
  ScriptedTransport* scripted = nullptr;
  repo.InterposeTransport([&scripted](norvik::tRepositoryTransport* wrapped) {
    auto decorator = std::make_unique<ScriptedTransport>(wrapped);
    scripted = decorator.get();
    return std::unique_ptr<norvik::tRepositoryTransport>(std::move(decorator));
  });
  return *scripted;
}

}  // namespace kmxtest
