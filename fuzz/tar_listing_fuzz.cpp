// "tar -tv" listings: the input is the listing text, cut into lines as the
// archive code cuts tar's output. Each line becomes an entry or none; the
// documented failures of a matching line (bad permission letters, a size out
// of range) are the only exceptions allowed. The entries then go through the
// tree, the owner queries and the extraction lists.

#include <boost/lexical_cast.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/tar_meta.h"
#include "fuzz_support.h"

namespace {

using norvik::ArcEntryPtr;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    if (eol > pos) out.push_back(text.substr(pos, eol - pos));
    pos = eol + 1;
  }
  return out;
}

void checkPermissions(const norvik::ArcEntryPermissions& p) {
  const std::string letters = p.permissions_string();
  if (norvik::ArcEntryPermissions::_parse_permissions(letters) != p.mode) {
    norvik::fuzz::Fail("permissions do not read back: " + letters);
  }
  p.permissions_octal();
  p.getUserPermissions(p.user, p.group);
  p.getUserPermissions(p.user + "x", p.group);
  p.getUserPermissions(p.user + "x", p.group + "x");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  norvik::TarArchiveMeta meta;
  std::vector<std::string> wanted;
  for (const std::string& line : lines(text)) {
    ArcEntryPtr entry;
    try {
      entry = norvik::TarArchiveMeta::_newEntry(line);
    } catch (const norvik::ArchiveMetaException&) {
      continue;
    } catch (const boost::bad_lexical_cast&) {
      continue;
    }
    if (!entry) continue;
    checkPermissions(entry->permissions);
    meta.addEntry(entry);
    // Every other entry is wanted, and one name that is not in the archive.
    if (meta.entries().size() % 2 == 1) wanted.push_back(entry->name);
  }
  wanted.push_back("not/in/the/archive");

  meta.getFiles();
  for (const std::string& owner : meta.getOwners()) {
    meta.getFiles(owner, true);
    meta.getFiles(owner, false);
  }
  std::vector<std::string> includes, excludes;
  meta.getListsForExtract(wanted, includes, excludes);
  if (includes.size() > wanted.size()) {
    norvik::fuzz::Fail("more includes than wanted names");
  }
  return 0;
}
