// The staging area of imports: a directory ".kmx-import" in the local
// directory of the destination storage (so that taking a backup into place
// is a matter of renames on one file system), holding one locked run
// directory per import in progress. A run extracts into its tree, then
// Install moves the tree into the storage, journaling every step so that
// what a killed run had moved is taken back by the next run.
#pragma once

#include <string>
#include <vector>

namespace norvik {

// Name of the staging area inside the storage's local directory.
extern const char IMPORT_STAGING_DIR[];

class tImportStaging {
 public:
  // Opens a new run below root/IMPORT_STAGING_DIR after removing what runs
  // that are no longer alive left there (taking back the files and
  // directories they had moved into root but not committed). Throws
  // TransportException when the area cannot be made.
  explicit tImportStaging(const std::string& root);
  // Removes the run directory (and the area when it is empty).
  ~tImportStaging();
  tImportStaging(const tImportStaging&) = delete;
  tImportStaging& operator=(const tImportStaging&) = delete;

  // The private directory to extract into.
  const std::string& tree() const { return tree_; }

  // Moves the whole tree into root/dir: directories are created, files
  // renamed, the ".xml" files last (the top-level one at the very end).
  // Refused, with ArchiveException naming the member and nothing changed,
  // when a file would replace anything that exists, when a directory would
  // take the place of a non-directory or add to another backup's discovered
  // item, or when a level of dir is not a directory. The created paths,
  // relative to root/dir, are appended to files and dirs (parents first).
  // Afterwards the run is committed and its directory removed.
  void Install(const std::string& dir, std::vector<std::string>& files,
               std::vector<std::string>& dirs);

 private:
  void Journal(char kind, const std::string& path);
  void Remove();

  std::string root_;
  std::string area_;
  std::string run_;
  std::string tree_;
  int runLock_ = -1;
  int journal_ = -1;
  std::vector<std::string> done_;  // journal lines written, in order
};

}  // namespace norvik
