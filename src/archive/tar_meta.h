// The contents of a tar archive as listed by "tar -tv": the entries, their
// tree by path, their owners, and the include and exclude lists that make
// ExtractArchive extract exactly a chosen set of entries.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "archive/containment_tree.h"
#include "archive/tar_listing_entry.h"

namespace norvik {

class tRepositoryTransport;

// node's name begins with parent's whole name (a plain text prefix).
bool ArcEntryChildDetector(const ArcEntryPtr& parent, const ArcEntryPtr& node);
// node's name equals name.
bool ArcEntryNodeLinker(const ArcEntryPtr& node, const std::string& name);

typedef enode_tree<ArcEntryPtr, &ArcEntryChildDetector, &ArcEntryNodeLinker>
    ArcEntryTree;

class ArchiveMeta {
 public:
  virtual ~ArchiveMeta() = default;
  // Fills includes and excludes so that ExtractArchive extracts exactly the
  // wanted entries.
  virtual void getListsForExtract(std::vector<std::string>& wanted,
                                  std::vector<std::string>& includes,
                                  std::vector<std::string>& excludes) = 0;

  // Appends an entry to the list and places it in the tree.
  void addEntry(const ArcEntryPtr& entry);

  // Names of all entries, in listing order.
  std::vector<std::string> getFiles() const;
  // Names of the entries owned by user; with dirsOnly only directories.
  std::vector<std::string> getFiles(const std::string& user,
                                    bool dirsOnly) const;
  // Distinct owners, sorted ascending.
  std::vector<std::string> getOwners() const;

  const std::vector<ArcEntryPtr>& entries() const { return entries_; }
  const ArcEntryTree& tree() const { return tree_; }

 protected:
  std::vector<ArcEntryPtr> entries_;
  ArcEntryTree tree_;
};

class TarArchiveMeta : public ArchiveMeta {
 public:
  void getListsForExtract(std::vector<std::string>& wanted,
                          std::vector<std::string>& includes,
                          std::vector<std::string>& excludes) override;

  // The entry of one "tar -tv" line; null for a line that is not an entry
  // (links, devices, other text). Bad permission letters throw
  // ArchiveMetaException, a bad size boost::bad_lexical_cast.
  static ArcEntryPtr _newEntry(const std::string& line);
};

// Runs "tar -tv" over the local files of an archive (one file or its parts
// in order) and appends the listing lines. The parts are handed to "root"
// for the run. A failing tar throws ArchiverErrorException; a file that is
// neither gzip nor tar throws RepositoryException (status 2).
void getTarArchiveInfos(const std::vector<std::string>& parts,
                        std::vector<std::string>& lines);

// The archive metadata of local files; the caller owns the result.
boost::shared_ptr<TarArchiveMeta> getTarArchiveMetaFromLocalFiles(
    const std::vector<std::string>& localParts);

// The archive metadata of storage files, through their local copies;
// logPrefix starts the verbose log line (the repository's prefix).
boost::shared_ptr<TarArchiveMeta> getTarArchiveMetaFromParts(
    tRepositoryTransport& transport, const std::vector<std::string>& parts,
    const std::string& logPrefix = "");

}  // namespace norvik
