/*
 * Converts between the nine rwx letters of a tar listing and a mode that holds owner, group and
 * others in one hexadecimal nibble each, and picks the nibble that applies to an account. Letters
 * are checked by position, and account lookups use the reentrant system user and group calls.
 */
#include "archive/tar_listing_entry.h"

#include <grp.h>
#include <pwd.h>

#include <vector>

namespace norvik {

namespace {

int nibble(int mode, int shift) { return (mode >> shift) & 7; }

ArcEntryPermissions::Flags flagsOf(int bits) {
  ArcEntryPermissions::Flags flags;
  flags.read = bits & 4;
  flags.write = bits & 2;
  flags.execute = bits & 1;
  return flags;
}

}  // namespace

std::string ArcEntryPermissions::permissions_string() const {
  static const char* const kTriples[] = {"---", "--x", "-w-", "-wx",
                                         "r--", "r-x", "rw-", "rwx"};
  // Each nibble indexes kTriples, so mode 0x750 gives "rwx" + "r-x" + "---".
  return std::string(kTriples[nibble(mode, 8)]) + kTriples[nibble(mode, 4)] +
         kTriples[nibble(mode, 0)];
}

std::string ArcEntryPermissions::permissions_octal() const {
  std::string out = "0";
  for (int shift : {8, 4, 0})
    out += static_cast<char>('0' + nibble(mode, shift));
  return out;
}

ArcEntryPermissions::Flags ArcEntryPermissions::getUserPermissions(
    const std::string& name) const {
  // Checking the owner first spares the owner an account lookup.
  if (name == user) return flagsOf(nibble(mode, 8));
  return getUserPermissions(name, _getUserGroup(name));
}

ArcEntryPermissions::Flags ArcEntryPermissions::getUserPermissions(
    const std::string& name, const std::string& nameGroup) const {
  if (name == user) return flagsOf(nibble(mode, 8));
  if (nameGroup == group) return flagsOf(nibble(mode, 4));
  return flagsOf(nibble(mode, 0));
}

int ArcEntryPermissions::_parse_permissions(const std::string& letters) {
  if (letters.size() != 9) {
    throw ArchiveMetaException(
        "unable to parse permission symbols: length of permissions string is "
        "invalid");
  }
  static const char kLetters[] = "rwx";
  static const int kBits[] = {4, 2, 1};
  int mode = 0;
  for (int triple = 0; triple < 3; ++triple) {
    int bits = 0;
    for (int i = 0; i < 3; ++i) {
      const char c = letters[triple * 3 + i];
      // Each slot takes only its own letter or '-', so "wrx" throws.
      if (c == kLetters[i]) {
        bits |= kBits[i];
      } else if (c != '-') {
        throw ArchiveMetaException("unable to parse permission symbols");
      }
    }
    // Each triple becomes one nibble: "rw-r-----" builds 6, then 0x64, then 0x640.
    mode = (mode << 4) | bits;
  }
  return mode;
}

std::string ArcEntryPermissions::_getUserGroup(const std::string& name) {
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // A nonzero result is an error, and a null found means there is no such account; both give "".
  if (::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) !=
          0 ||
      !found) {
    return "";
  }
  // The gid is copied out before getgrgid_r reuses the buffer that pw's strings point into.
  const gid_t gid = found->pw_gid;
  struct group gr;
  struct group* foundGroup = nullptr;
  if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &foundGroup) != 0 ||
      !foundGroup) {
    return "";
  }
  return foundGroup->gr_name;
}

}  // namespace norvik
