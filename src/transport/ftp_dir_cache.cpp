/*
 * Caches FTP directory listings and per-path facts, keyed by normalized slash-joined paths where
 * the root is the empty key. Lookup combines both stores: an entry in the parent's cached listing
 * wins, then an explicit fact, then evidence from known descendants, the parent's listing, or a
 * non-directory ancestor. DirCreated, FileStored and Removed patch the listings and facts after
 * the client changes the server, so later lookups need no new listing.
 */
#include "transport/ftp_dir_cache.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <utility>

#include "transport/creation_date.h"

namespace norvik {

namespace {

// The "/" suffix keeps "ab" from counting as below "a"; an empty dirKey (root) covers every key.
bool IsBelow(const std::string& key, const std::string& dirKey) {
  return dirKey.empty() || key == dirKey ||
         boost::algorithm::starts_with(key, dirKey + "/");
}

std::vector<FtpFileInfo>::iterator FindEntry(FtpListing& listing,
                                             const std::string& name) {
  return std::find_if(
      listing.entries.begin(), listing.entries.end(),
      [&name](const FtpFileInfo& info) { return info.name == name; });
}

}  // namespace

// Drops empty and "." segments, so "/a//./b/" becomes "a/b" and "/" or "" becomes the root key "".
std::string tFtpDirCache::Key(const std::string& path) {
  std::string key;
  std::string::size_type pos = 0;
  while (pos <= path.size()) {
    std::string::size_type end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      if (!key.empty()) key += '/';
      key += part;
    }
    pos = end + 1;
  }
  return key;
}

// "a/b" gives "a"; a top-level key like "a" gives the root "".
std::string tFtpDirCache::ParentOf(const std::string& key) {
  const std::string::size_type slash = key.rfind('/');
  return slash == std::string::npos ? "" : key.substr(0, slash);
}

std::string tFtpDirCache::NameOf(const std::string& key) {
  const std::string::size_type slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

// The pointer stays valid only until that map entry is replaced or erased.
const FtpListing* tFtpDirCache::Listing(const std::string& dirKey) const {
  const auto it = listings_.find(dirKey);
  return it == listings_.end() ? nullptr : &it->second;
}

const FtpFileInfo* tFtpDirCache::Entry(const std::string& key) const {
  // The root has no parent listing, so it never has an entry.
  if (key.empty()) return nullptr;
  const FtpListing* parent = Listing(ParentOf(key));
  if (!parent) return nullptr;
  const std::string name = NameOf(key);
  for (const FtpFileInfo& info : parent->entries) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

void tFtpDirCache::StoreListing(const std::string& dirKey, FtpListing listing) {
  listings_[dirKey] = std::move(listing);
  facts_[dirKey] = Known::kDir;
}

void tFtpDirCache::StoreServerListing(const std::string& dirKey,
                                      FtpListing listing) {
  // Once any server listing shows hidden files the flag stays set; later listings never clear it.
  if (listing.showsHidden) serverShowsHidden_ = true;
  StoreListing(dirKey, std::move(listing));
}

tFtpDirCache::Known tFtpDirCache::Lookup(const std::string& key) const {
  // A parent's listed entry overrides any stored fact for the same key.
  if (const FtpFileInfo* entry = Entry(key)) {
    return entry->directory ? Known::kDir : Known::kFile;
  }
  const auto fact = facts_.find(key);
  if (fact != facts_.end()) return fact->second;
  if (key.empty()) return Known::kUnknown;
  // A cached listing or a file or directory fact below key proves key is a directory.
  if (HoldsKnownEntry(key)) return Known::kDir;
  const std::string parent = ParentOf(key);
  if (const FtpListing* listing = Listing(parent)) {
    const std::string name = NameOf(key);
    const bool mayBeHidden = name[0] == '.' && !ShowsHidden(*listing);
    // A complete parent listing proves absence, except for dot-names the listing may have hidden.
    return listing->complete && !mayBeHidden ? Known::kAbsent : Known::kUnknown;
  }
  // Below something that is no directory nothing exists.
  for (std::string up = parent;; up = ParentOf(up)) {
    const auto it = facts_.find(up);
    // A file or absent ancestor (e.g. fact kFile for "a") makes "a/b/c" absent; the walk includes
    // the root.
    if (it != facts_.end() && it->second != Known::kDir) return Known::kAbsent;
    if (up.empty()) break;
  }
  return Known::kUnknown;
}

bool tFtpDirCache::HoldsKnownEntry(const std::string& key) const {
  // Keys below key sort from key + "/" up to key + "0" ('/' + 1).
  const std::string from = key + "/";
  // For key "a" the range is ["a/", "a0"): "a/b" falls inside, while "a.txt" and "ab" sort
  // outside.
  const std::string to = key + "0";
  const auto listing = listings_.lower_bound(from);
  if (listing != listings_.end() && listing->first < to) return true;
  for (auto it = facts_.lower_bound(from); it != facts_.end() && it->first < to;
       ++it) {
    // Absent facts below key are not evidence that key exists.
    if (it->second == Known::kDir || it->second == Known::kFile) return true;
  }
  return false;
}

void tFtpDirCache::SetFact(const std::string& key, Known fact) {
  facts_[key] = fact;
}

void tFtpDirCache::DirCreated(const std::string& key) {
  if (!key.empty()) {
    const auto parent = listings_.find(ParentOf(key));
    // Only a cached parent listing is patched, and an existing entry of that name is left
    // unchanged.
    if (parent != listings_.end() && FindEntry(parent->second, NameOf(key)) ==
                                         parent->second.entries.end()) {
      FtpFileInfo info;
      info.name = NameOf(key);
      info.directory = true;
      parent->second.entries.push_back(info);
    }
  }
  FtpListing empty;
  empty.showsHidden = true;  // nothing can be hidden in a new directory
  StoreListing(key, std::move(empty));
}

void tFtpDirCache::FileStored(const std::string& key, kmxrepo_int64_t size) {
  facts_[key] = Known::kFile;
  const auto parent = listings_.find(ParentOf(key));
  if (parent == listings_.end()) return;
  auto it = FindEntry(parent->second, NameOf(key));
  if (it == parent->second.entries.end()) {
    FtpFileInfo info;
    info.name = NameOf(key);
    parent->second.entries.push_back(info);
    // Points at the element just appended.
    it = parent->second.entries.end() - 1;
  }
  it->directory = false;
  it->size = size;
  it->date = CreationDateMixin();
}

void tFtpDirCache::Removed(const std::string& key) {
  // Clears cached data for key and its whole subtree before recording the absence, so the new
  // kAbsent fact is not erased with them.
  for (auto it = listings_.begin(); it != listings_.end();) {
    it = IsBelow(it->first, key) ? listings_.erase(it) : std::next(it);
  }
  for (auto it = facts_.begin(); it != facts_.end();) {
    it = IsBelow(it->first, key) ? facts_.erase(it) : std::next(it);
  }
  facts_[key] = Known::kAbsent;
  const auto parent = listings_.find(ParentOf(key));
  // Root removal has no parent listing to patch.
  if (!key.empty() && parent != listings_.end()) {
    const auto entry = FindEntry(parent->second, NameOf(key));
    if (entry != parent->second.entries.end()) {
      parent->second.entries.erase(entry);
    }
  }
}

}  // namespace norvik
