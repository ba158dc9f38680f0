/*
 * Extracts an archive made by anyone with one tar run into destDir, then refuses members whose
 * printed names are absolute or contain a '..' component. It then walks the written tree with
 * lstat, so that symbolic links, devices, FIFOs, sockets and hard-linked regular files abort the
 * extraction. Remaining entries keep only their plain permission bits, with owner access added.
 * Every refusal throws an ArchiveException whose extracted field carries the names tar printed.
 * The caller's extracted vector grows only when every check passes.
 */
#include "archive/untrusted_extract.h"

#include <sys/stat.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem.hpp>

#include "archive/archive_extract.h"
#include "common/status_exceptions.h"

namespace norvik {

namespace fs = boost::filesystem;

namespace {

// Builds the exception from the member name and the reason, attaches the given names (empty when
// called from CheckEntry, whose caller fills them in later) and throws, so callers never continue
// past a call.
[[noreturn]] void Refuse(const std::string& member, const std::string& why,
                         const std::vector<std::string>& extracted = {}) {
  ArchiveException ex(KMX_PLACE);
  ex % ("member '" + member + "' " + why);
  ex.extracted = extracted;
  throw ex;
}

// Compares whole path components rather than substrings: 'a..b' passes, while '..' or 'a/../b' is
// caught.
bool HasParentComponent(const std::string& name) {
  for (const auto& part : fs::path(name)) {
    if (part == "..") return true;
  }
  return false;
}

void CheckEntry(const std::string& full, const std::string& member) {
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) Refuse(member, "cannot be examined");
  // Mode bits: only the permissions, and the owner may always read and
  // write (and search a directory), so the tree can be moved and removed.
  mode_t wanted;
  if (S_ISDIR(st.st_mode)) {
    // Masking with 0777 drops the set-uid, set-gid and sticky bits, and OR 0700 adds owner access;
    // for example, a directory with mode 01055 gets 0755.
    wanted = (st.st_mode & 0777) | 0700;
  } else if (S_ISREG(st.st_mode)) {
    // A second link means another path shares this inode, and chmod would change that path too, so
    // such a file is refused instead.
    if (st.st_nlink > 1) Refuse(member, "is a hard link");
    // For example, a set-uid read-only file with mode 04444 gets 0444 | 0600 = 0644.
    wanted = (st.st_mode & 0777) | 0600;
  } else {
    // lstat describes a symbolic link itself, so a link is refused here rather than followed.
    Refuse(member, "is a " + FileKindName(st.st_mode));
  }
  // Compares the full mode, including the special bits, so 02755 on a directory differs from 0755
  // and is chmodded; an entry already at its wanted mode is left untouched.
  if ((st.st_mode & 07777) != wanted && ::chmod(full.c_str(), wanted) != 0) {
    Refuse(member, "cannot get safe permissions");
  }
}

}  // namespace

std::string FileKindName(unsigned mode) {
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISREG(mode)) return "regular file";
  return "file of unknown kind";
}

void CheckExtractedTree(const std::string& dir) {
  // Cuts dir and its separator from each path, so for dir '/tmp/x' the entry '/tmp/x/a/b' is
  // reported as 'a/b'.
  const size_t skip = dir.size() + 1;
  boost::system::error_code ec;
  // The iterator does not follow symbolic links into directories by default, so each link reaches
  // CheckEntry and is refused there.
  fs::recursive_directory_iterator it(dir, ec), end;
  // increment(ec) stops the loop on a read error instead of throwing; the error is reported after
  // the loop.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string full = it->path().string();
    CheckEntry(full, full.substr(skip));
  }
  if (ec)
    throw KMX_ARCHIVE_EXC() %
        ("unable to examine " + dir + ": " + ec.message());
}

void ExtractUntrusted(const std::vector<std::string>& parts,
                      const std::string& destDir,
                      std::vector<std::string>& extracted) {
  ArchiverCmd tar("tar");
  std::vector<std::unique_ptr<TempFileGuard>> guards;
  // -x extracts, -v prints each member name (collected below), and -m sets modification times to
  // now. The --no-same options keep owners and modes out of the archive, and -C writes into
  // destDir.
  ArchiverCmd cmd = SendFilesToTar(
      tar, "", parts,
      {"-xvm", "--no-same-owner", "--no-same-permissions", "-C", destDir},
      guards);
  // The nothrow form returns tar's exit code, so the names printed before a failure can still be
  // attached to the exception.
  const int code = cmd.exec(std::nothrow);
  std::vector<std::string> names;
  AppendOutputLines(cmd.output, names);
  if (code != 0) {
    ArchiveException ex(KMX_PLACE);
    ex % ("from " + boost::algorithm::join(parts, " ") + " to " + destDir +
          ":\n" + cmd.errors);
    ex.extracted = names;
    throw ex;
  }
  // These checks run after tar has written the tree, so a refusal leaves what tar created in
  // destDir.
  for (const std::string& name : names) {
    // tar puts such a member below destDir; it is refused all the same.
    if (name[0] == '/') Refuse(name, "has an absolute name", names);
    if (HasParentComponent(name)) {
      Refuse(name, "leads out of the archive", names);
    }
  }
  // CheckEntry throws without names; the catch adds them and rethrows the same object.
  try {
    CheckExtractedTree(destDir);
  } catch (ArchiveException& ex) {
    ex.extracted = names;
    throw;
  }
  extracted.insert(extracted.end(), names.begin(), names.end());
}

}  // namespace norvik
