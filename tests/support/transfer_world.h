// Test helpers for export, import and the converters: backups in the forms
// the panel produces them (a version 9 archive with its info XML and
// discovered items at the root, the legacy single-file dumps of versions 8
// and 7 that the converter stand-ins read), tree snapshots, and a scratch
// world with a private copy of product-root.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/panel_config.h"
#include "common/sh_quote.h"
#include "support/test_files.h"

namespace kmxtest {

namespace fs = boost::filesystem;

// Runs a shell command built by the test from its own paths.
inline int Shell(const std::string& command) {
  return std::system(command.c_str());
}

// Content of the info XML of a backup of an object (element "client",
// "domain", ...) whose content files lie beside it.
inline std::string InfoXml(const std::string& objectElement,
                           const std::string& guid,
                           const std::vector<std::string>& contentFiles,
                           const std::string& rootAttributes = "") {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<migration-dump" +
      rootAttributes + ">\n  <description>test backup</description>\n  <" +
      objectElement + " guid=\"" + guid + "\">\n    <cid path=\".\">\n";
  for (const std::string& file : contentFiles) {
    xml += "      <content-file>" + file + "</content-file>\n";
  }
  return xml + "    </cid>\n  </" + objectElement + ">\n</migration-dump>\n";
}

// One backup as the archive of an exported version 9 dump holds it:
// relative path -> content, directories ending with "/".
struct V9Backup {
  std::string prefix = "backup";
  std::string label = "1012031530";
  std::string type = "client";
  std::string objectId = "john";
  std::string guid = "4f1e7c1a-0000-4000-8000-000000000001";
  std::string rootAttributes;  // of "migration-dump"

  std::string InfoXmlName() const { return prefix + "_info_" + label + ".xml"; }
  std::string ContentName() const { return prefix + "_site_" + label + ".tgz"; }
  std::string Item() const { return prefix + "_info_" + label; }
  std::string InfoXmlContent() const {
    return InfoXml(type, guid, {ContentName()}, rootAttributes);
  }
  std::map<std::string, std::string> Entries() const {
    return {
        {InfoXmlName(), InfoXmlContent()},
        {ContentName(), std::string(3000, 'c')},
        {".discovered/" + Item() + "/GUID_" + guid, ""},
        {".discovered/" + Item() + "/objectid_" + objectId, ""},
    };
  }
};

// Writes the entries below stage and archives the named members with GNU
// tar (gzip) into archive. Returns false when tar fails.
inline bool MakeTgz(const std::string& stage, const std::string& archive,
                    const std::map<std::string, std::string>& entries,
                    const std::string& members) {
  for (const auto& entry : entries)
    WriteFile(stage + "/" + entry.first, entry.second);
  fs::create_directories(fs::path(archive).parent_path());
  return Shell("cd " + norvik::sh_quote(stage) + " && tar -czf " +
               norvik::sh_quote(archive) + " " + members) == 0;
}

// A version 9 exported dump: the info XML, the content file and the
// ".discovered" tree at the archive root.
inline bool MakeV9Archive(const std::string& stage, const std::string& archive,
                          const V9Backup& backup) {
  return MakeTgz(stage, archive, backup.Entries(),
                 norvik::sh_quote(backup.InfoXmlName()) + " " +
                     norvik::sh_quote(backup.ContentName()) + " .discovered");
}

// A legacy dump (product-root/bin/LegacyDump.pm) of the version with the
// header lines given (key -> value, "" values are left out) and the files.
inline std::string LegacyDump(
    int version, const std::vector<std::pair<std::string, std::string>>& header,
    const std::vector<std::pair<std::string, std::string>>& files,
    bool complete = true) {
  std::string text = "ZONDUMP " + std::to_string(version) + "\n";
  for (const auto& line : header) {
    if (!line.second.empty()) text += line.first + ": " + line.second + "\n";
  }
  for (const auto& file : files) {
    text += "file " + std::to_string(file.second.size()) + " " + file.first +
            "\n" + file.second + "\n";
  }
  return complete ? text + "end\n" : text;
}

// A scratch world: "dumps" (the local repository), "src" (a source
// storage), "tmp" (DUMP_TMP_D) and "product" (a copy of product-root, so
// that the stand-ins' keys and spools stay here).
class TransferWorld {
 public:
  TransferWorld() : scratch_("kmx-transfer-test"), root_(scratch_.path()) {
    for (const char* dir : {"dumps", "src", "tmp", "stage"}) {
      fs::create_directories(Path(dir));
    }
    fs::copy(fs::path(KMX_SOURCE_DIR) / "product-root", Path("product"),
             fs::copy_options::recursive);
    norvik::zonConfLoadFromString("DUMP_D " + Path("dumps") + "\nDUMP_TMP_D " +
                                  Path("tmp") + "\nPRODUCT_ROOT_D " +
                                  Path("product") + "\n");
  }
  ~TransferWorld() { norvik::zonConfReset(); }
  TransferWorld(const TransferWorld&) = delete;
  TransferWorld& operator=(const TransferWorld&) = delete;

  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  std::string Dumps() const { return Path("dumps"); }
  std::string Source() const { return Path("src"); }
  // What the encryption utility kept of its calls: the arguments (ext
  // ".args") or the maps (".map").
  std::vector<std::string> EncryptCalls(const std::string& ext) const {
    std::vector<std::string> calls;
    const fs::path spool = Path("product/admin/var/backup-encrypt");
    if (!fs::exists(spool)) return calls;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(spool), end; it != end; ++it) {
      if (it->path().extension() == ext) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) calls.push_back(ReadFile(file.string()));
    return calls;
  }
  // Sets the panel's encryption key of the encryption utility stand-in.
  void SetPanelKey(const std::string& key) const {
    WriteFile(Path("product/admin/conf/backup_encrypt.key"), key + "\n");
  }

 private:
  ScratchDir scratch_;  // removed with everything in it after the reset
  std::string root_;
};

// The SHA-256 digest (hex) of text, as the encryption stand-in computes it.
inline std::string Sha256Hex(const std::string& text) {
  char templ[] = "/tmp/kmx-digest-XXXXXX";
  const int fd = ::mkstemp(templ);
  if (fd < 0) return "";
  ::close(fd);
  WriteFile(templ, text);
  const std::string out = std::string(templ) + ".out";
  Shell("sha256sum " + norvik::sh_quote(templ) + " | cut -c1-64 > " +
        norvik::sh_quote(out));
  std::string digest = ReadFile(out);
  ::unlink(templ);
  ::unlink(out.c_str());
  while (!digest.empty() && digest.back() == '\n') digest.pop_back();
  return digest;
}

}  // namespace kmxtest
