// One entry of a tar listing: its type, permissions, owner, size, date and
// name.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace norvik {

// Parse errors of archive listings.
class ArchiveMetaException : public std::runtime_error {
 public:
  explicit ArchiveMetaException(const std::string& message)
      : std::runtime_error(message) {}
};

// Owner, group and the nine permission letters; mode keeps them as three
// hexadecimal nibbles (rwxr-xr-x is 0x755), read 4, write 2, execute 1.
class ArcEntryPermissions {
 public:
  struct Flags {
    bool read = false;
    bool write = false;
    bool execute = false;
  };

  ArcEntryPermissions() = default;
  ArcEntryPermissions(const std::string& user, const std::string& group,
                      const std::string& letters)
      : user(user), group(group), mode(_parse_permissions(letters)) {}

  // "rwxr-xr-x" and the like.
  std::string permissions_string() const;
  // "0" and one digit per nibble: "0755".
  std::string permissions_octal() const;
  // The nibble that applies to user: the owner's when user owns the entry,
  // the group's when user's primary group is the entry's group, else others'.
  Flags getUserPermissions(const std::string& user) const;
  Flags getUserPermissions(const std::string& user,
                           const std::string& group) const;

  // Throws ArchiveMetaException for a text that is not 9 letters of rwx-.
  static int _parse_permissions(const std::string& letters);
  // Name of the primary group of user; "" when the account or group is
  // unknown.
  static std::string _getUserGroup(const std::string& user);

  std::string user;
  std::string group;
  int mode = 0;
};

struct ArcEntry {
  std::string name;
  std::string date;
  std::int64_t size = 0;
  bool isDir = false;
  ArcEntryPermissions permissions;
};

typedef boost::shared_ptr<ArcEntry> ArcEntryPtr;

}  // namespace norvik
