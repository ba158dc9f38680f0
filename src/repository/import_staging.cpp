#include "repository/import_staging.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <cstring>
#include <fstream>

#include "archive/untrusted_extract.h"
#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "repository/dump_naming.h"
#include "transport/repository_transport.h"
#include "transport/transport_paths.h"

namespace norvik {

const char IMPORT_STAGING_DIR[] = ".kmx-import";

namespace fs = boost::filesystem;

namespace {

const char kJournal[] = "journal";
const char kCommitted[] = "C";

[[noreturn]] void Refuse(const std::string& member, const std::string& why) {
  throw KMX_ARCHIVE_EXC() % ("member '" + member + "' " + why);
}

[[noreturn]] void ThrowSystem(const std::string& what) {
  throw KMX_TRANSPORT_EXC(TransportStatusNone) %
      (what + ": " + std::strerror(errno));
}

// Opens and locks (exclusively) the area, creating it when missing; an area
// removed by another run between the two steps is made afresh.
int LockArea(const std::string& area) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (::mkdir(area.c_str(), 0700) != 0 && errno != EEXIST) {
      ThrowSystem("unable to create directory " + area);
    }
    const int fd =
        ::open(area.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) ThrowSystem("unable to open directory " + area);
    struct stat st;
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      return fd;
    }
    ::close(fd);
  }
  ThrowSystem("unable to lock directory " + area);
}

// Removes the area when no run is left in it, then unlocks it.
void ReleaseArea(const std::string& area, int fd) {
  ::rmdir(area.c_str());
  ::close(fd);
}

// True when the journal's run finished moving its backup into place: it
// wrote the commit line, or its last rename (of the top-level info XML,
// journaled as "X") was done, so the backup shows whole.
bool Committed(const std::string& root, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line == kCommitted) return true;
    struct stat st;
    if (line.size() > 2 && line[0] == 'X' &&
        ::lstat(JoinPath(root, line.substr(2)).c_str(), &st) == 0) {
      return true;
    }
  }
  return false;
}

// Takes back, newest first, what an uncommitted journal records: its lines
// are "D <path>" (a created directory), "F <path>" and "X <path>" (a file
// moved into place), each written before its step is taken.
// The run's own rollback (force) takes back every step it took.
void RollBack(const std::string& root, const std::vector<std::string>& lines,
              bool force = false) {
  if (!force && Committed(root, lines)) return;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->size() < 3) continue;
    const std::string path = JoinPath(root, it->substr(2));
    const int rc =
        (*it)[0] == 'D' ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (rc == 0) LogMsg("Import staging: took back " + path);
  }
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path.c_str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Removes the dead runs of the locked area.
void CleanUpLocked(const std::string& root, const std::string& area) {
  boost::system::error_code ec;
  for (fs::directory_iterator it(area, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string run = it->path().string();
    const int fd =
        ::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);  // a run in progress
      continue;
    }
    if (fd >= 0) {
      LogMsg("Import staging: removing what a stopped import left in " + run);
      RollBack(root, ReadLines(JoinPath(run, kJournal)));
    }
    fs::remove_all(run, ec);
    if (fd >= 0) ::close(fd);
  }
}

struct Entry {
  std::string rel;  // relative to the tree
  bool isDir;
  mode_t mode;
};

std::vector<Entry> TreeEntries(const std::string& tree) {
  std::vector<Entry> entries;
  const size_t skip = tree.size() + 1;
  for (fs::recursive_directory_iterator it(tree), end; it != end; ++it) {
    struct stat st;
    const std::string full = it->path().string();
    if (::lstat(full.c_str(), &st) != 0)
      ThrowSystem("unable to examine " + full);
    entries.push_back(
        {full.substr(skip), S_ISDIR(st.st_mode) != 0, st.st_mode & 0777});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.rel < b.rel; });
  return entries;
}

// Files in the order they go into place: info XML files last, the deeper
// ones first, so that a backup shows only when all of it is there.
std::vector<const Entry*> InstallOrder(const std::vector<Entry>& entries) {
  std::vector<const Entry*> files;
  for (const Entry& e : entries) {
    if (!e.isDir) files.push_back(&e);
  }
  auto rank = [](const Entry* e) {
    if (!boost::algorithm::ends_with(e->rel, ".xml")) return 0L;
    return 1000000L -
           static_cast<long>(std::count(e->rel.begin(), e->rel.end(), '/'));
  };
  std::stable_sort(
      files.begin(), files.end(),
      [&](const Entry* a, const Entry* b) { return rank(a) < rank(b); });
  return files;
}

bool InDiscoveredDir(const std::string& rel) {
  return GetLastComponent(GetParentPath(rel)) == DISCOVERED_DIR;
}

// Moves from to to, failing with EEXIST when to exists. Where the file system
// cannot refuse atomically (no RENAME_NOREPLACE), the check and the rename
// are two steps.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

tImportStaging::tImportStaging(const std::string& root)
    : root_(root), area_(JoinPath(root, IMPORT_STAGING_DIR)) {
  const int areaLock = LockArea(area_);
  try {
    CleanUpLocked(root_, area_);
    std::string name = JoinPath(area_, "run-XXXXXX");
    if (!::mkdtemp(&name[0])) ThrowSystem("unable to create a run in " + area_);
    run_ = name;
    runLock_ = ::open(run_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (runLock_ < 0 || ::flock(runLock_, LOCK_EX) != 0) {
      ThrowSystem("unable to lock " + run_);
    }
    tree_ = JoinPath(run_, "tree");
    if (::mkdir(tree_.c_str(), 0700) != 0) {
      ThrowSystem("unable to create directory " + tree_);
    }
    const std::string journal = JoinPath(run_, kJournal);
    journal_ = ::open(journal.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (journal_ < 0) ThrowSystem("unable to create " + journal);
  } catch (...) {
    ::close(areaLock);
    Remove();
    throw;
  }
  ::close(areaLock);
}

tImportStaging::~tImportStaging() { Remove(); }

void tImportStaging::Journal(char kind, const std::string& path) {
  const std::string line = kind == kCommitted[0]
                               ? std::string(kCommitted) + "\n"
                               : std::string(1, kind) + " " + path + "\n";
  if (::write(journal_, line.data(), line.size()) !=
      static_cast<ssize_t>(line.size())) {
    ThrowSystem("unable to write the import journal");
  }
  done_.push_back(line.substr(0, line.size() - 1));
}

void tImportStaging::Remove() {
  if (run_.empty()) return;
  boost::system::error_code ec;
  fs::remove_all(run_, ec);
  if (journal_ >= 0) ::close(journal_);
  if (runLock_ >= 0) ::close(runLock_);
  journal_ = runLock_ = -1;
  run_.clear();
  struct stat st;
  if (::lstat(area_.c_str(), &st) == 0) ReleaseArea(area_, LockArea(area_));
}

void tImportStaging::Install(const std::string& dir,
                             std::vector<std::string>& files,
                             std::vector<std::string>& dirs) {
  // The levels of dir: each one there must be a directory, not a link.
  std::vector<std::string> newLevels;
  std::string level;
  for (const auto& part : fs::path(dir)) {
    level = JoinPath(level, part.string());
    struct stat st;
    if (newLevels.empty() &&
        ::lstat(JoinPath(root_, level).c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        LogError("Error: " + JoinPath(root_, level) + " is a " +
                 FileKindName(st.st_mode) + ", not a directory");
        throw KMX_TRANSPORT_EXC(TransportStatusNone) %
            (" unable to create directory " + JoinPath(root_, dir));
      }
    } else {
      newLevels.push_back(level);
    }
  }
  const std::vector<Entry> entries = TreeEntries(tree_);
  std::vector<const Entry*> newDirs;
  std::vector<std::string> created;  // new directories, relative to dir
  auto isNew = [&](const std::string& rel) {
    return std::binary_search(created.begin(), created.end(), rel);
  };
  for (const Entry& e : entries) {
    if (e.rel.find('\n') != std::string::npos)
      Refuse(e.rel, "has a line break");
    const std::string parent = GetParentPath(e.rel);
    struct stat st;
    const bool exists =
        newLevels.empty() && !isNew(parent) &&
        ::lstat(JoinPath(JoinPath(root_, dir), e.rel).c_str(), &st) == 0;
    if (!exists) {
      if (e.isDir) {
        newDirs.push_back(&e);
        created.insert(std::upper_bound(created.begin(), created.end(), e.rel),
                       e.rel);
      }
      continue;
    }
    if (!e.isDir || !S_ISDIR(st.st_mode)) {
      Refuse(e.rel, "would replace an existing " + FileKindName(st.st_mode));
    }
    if (InDiscoveredDir(e.rel)) {
      Refuse(e.rel, "would add to the existing discovered item");
    }
  }

  try {
    for (const std::string& lvl : newLevels) {
      Journal('D', lvl);
      if (::mkdir(JoinPath(root_, lvl).c_str(), 0777) != 0) {
        ThrowSystem("unable to create directory " + lvl);
      }
    }
    for (const Entry* e : newDirs) {
      const std::string rel = JoinPath(dir, e->rel);
      Journal('D', rel);
      if (::mkdir(JoinPath(root_, rel).c_str(), e->mode) != 0) {
        ThrowSystem("unable to create directory " + rel);
      }
    }
    const std::vector<const Entry*> order = InstallOrder(entries);
    for (const Entry* e : order) {
      const std::string rel = JoinPath(dir, e->rel);
      Journal(e == order.back() ? 'X' : 'F', rel);
      if (RenameNoReplace(JoinPath(tree_, e->rel), JoinPath(root_, rel)) != 0) {
        const int error = errno;
        done_.pop_back();  // not taken: what is there is not ours
        errno = error;
        if (errno == EEXIST) Refuse(e->rel, "would replace an existing file");
        ThrowSystem("unable to move " + e->rel + " into " + rel);
      }
      files.push_back(e->rel);
    }
    Journal(kCommitted[0], "");
  } catch (...) {
    RollBack(root_, done_, true);
    files.clear();
    throw;
  }
  for (const Entry* e : newDirs) dirs.push_back(e->rel);
  Remove();
}

}  // namespace norvik
