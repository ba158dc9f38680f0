// What an FTP transport has learnt of the server's directories during one
// run: the full listings it fetched and the answers of its directory probes,
// kept up to date by the transport's own changes, so that no directory has
// to be asked about twice.
#pragma once

#include <map>
#include <string>

#include "transport/ftp_connection.h"

namespace norvik {

class tFtpDirCache {
 public:
  // kNotDir: no directory there, a file may be.
  enum class Known { kFile, kDir, kAbsent, kNotDir, kUnknown };

  // A storage path in the form the cache keys on: no empty or "."
  // components, no leading or trailing "/" ("/a//b/" gives "a/b"; the
  // storage root is "").
  static std::string Key(const std::string& path);
  // The directory part and the name of a key ("a/b" gives "a" and "b").
  static std::string ParentOf(const std::string& key);
  static std::string NameOf(const std::string& key);

  // The listing of a directory, or null when it was not fetched.
  const FtpListing* Listing(const std::string& dirKey) const;
  // Whether dot files missing from the listing of dirKey are missing on the
  // server: the listing showed some, or another listing the server sent in
  // this run did (a server hides dot files from all its listings or from
  // none).
  bool ShowsHidden(const FtpListing& listing) const {
    return listing.showsHidden || serverShowsHidden_;
  }
  // The entry of the listing of its parent, or null.
  const FtpFileInfo* Entry(const std::string& key) const;
  // A listing the server sent, or one the transport knows (a new
  // directory's). A listing handed over with std::move is kept without a
  // copy of its entries; any other is copied.
  void StoreListing(const std::string& dirKey, FtpListing listing);
  void StoreServerListing(const std::string& dirKey, FtpListing listing);

  // What is known of the entry at key: from the listing of its parent (a
  // name that the listing may have hidden, or a listing with lines not
  // understood, gives kUnknown), from a probe, kDir above something known
  // to be there, or kAbsent below something that is known not to be a
  // directory.
  Known Lookup(const std::string& key) const;

  // A probe's answer (kDir, kFile, kNotDir or kAbsent).
  void SetFact(const std::string& key, Known fact);
  // A directory created by the transport: present in its parent's listing
  // and known to be empty.
  void DirCreated(const std::string& key);
  // A file stored by the transport; size -1 when not known.
  void FileStored(const std::string& key, kmxrepo_int64_t size);
  // A file or directory (with everything below it) removed.
  void Removed(const std::string& key);

 private:
  // True when a listing, a directory or a file is known below key: key is
  // a directory.
  bool HoldsKnownEntry(const std::string& key) const;

  std::map<std::string, FtpListing> listings_;
  std::map<std::string, Known> facts_;
  bool serverShowsHidden_ = false;
};

}  // namespace norvik
