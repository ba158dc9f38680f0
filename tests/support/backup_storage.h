// Test helpers for the listing and validation tests: a local dump storage in
// a private copy of product-root (so that the schema checker and the signing
// utility really run), and writers of info XML files, content files,
// discovered items and index entries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "repository/backup_info.h"
#include "repository/repository.h"
#include "support/product_root.h"
#include "transport/repository_transport.h"
#include "transport/transport_factory.h"
#include "transport/transport_paths.h"
#include "xml/info_xml_reader.h"

namespace kmxtest {

namespace fs = boost::filesystem;

// One content group of an info XML.
struct Cid {
  std::string path;
  std::vector<std::string> files;
};

// An info XML that conforms to the panel schema: one object of the type
// holding the content groups.
inline std::string InfoXmlText(const std::string& type,
                               const std::vector<Cid>& cids,
                               const std::string& description = "Weekly",
                               const std::string& verification = "vs-1") {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<migration-dump verification-string=\"" +
      verification + "\">\n  <description>" + description +
      "</description>\n  <" + type + " guid=\"OBJ-1\">\n";
  for (const Cid& cid : cids) {
    xml += "    <cid type=\"x\" path=\"" + cid.path + "\">\n";
    for (const std::string& file : cid.files) {
      xml += "      <content-file>" + file + "</content-file>\n";
    }
    xml += "    </cid>\n";
  }
  return xml + "  </" + type + ">\n</migration-dump>\n";
}

// Properties of a discovered item, as entry names key_value.
typedef std::vector<std::string> Props;

// A local storage (DUMP_D of a private product root).
class BackupStorageTest : public ::testing::Test {
 protected:
  std::string root() const { return product_.dumps(); }
  std::string Disk(const std::string& rel) const { return root() + "/" + rel; }

  // Writes a file of the storage; returns its relative path.
  std::string Put(const std::string& rel, const std::string& content) const {
    fs::create_directories(fs::path(Disk(rel)).parent_path());
    WriteFile(Disk(rel), content);
    return rel;
  }
  // Writes dir/item.xml (unless xml is null) and the item's properties in
  // dir/.discovered/item; returns the info XML path.
  std::string PutBackup(const std::string& dir, const std::string& item,
                        const Props& props, const std::string* xml) const {
    const std::string infoXml = norvik::JoinPath(dir, item + ".xml");
    if (xml) Put(infoXml, *xml);
    fs::create_directories(Disk(norvik::JoinPath(dir, ".discovered/" + item)));
    for (const std::string& prop : props) {
      Put(norvik::JoinPath(dir, ".discovered/" + item + "/" + prop), "");
    }
    return infoXml;
  }
  // The same with a valid info XML of the type and its content files.
  std::string PutValidBackup(const std::string& dir, const std::string& item,
                             const Props& props,
                             const std::string& type = "client") const {
    const std::string xml = InfoXmlText(type, {{"", {item + ".tgz"}}});
    Put(norvik::JoinPath(dir, item + ".tgz"), "content");
    return PutBackup(dir, item, props, &xml);
  }
  void PutIndex(const std::string& guid, const std::string& name) const {
    Put(".discovered/" + guid + "_" + name, "");
  }
  // Item directory of an info XML on disk.
  std::string ItemDir(const std::string& infoXml) const {
    return Disk(norvik::GetDiscoveredDir(infoXml));
  }
  // Sorted entry names of a storage directory ("" when missing).
  std::vector<std::string> Entries(const std::string& rel) const {
    if (!fs::is_directory(Disk(rel))) return {};
    return listDir(Disk(rel));
  }
  // The text of xml signed by the signing utility of the product root.
  std::string SignedText(const std::string& xml) const {
    ScratchDir scratch;
    scratch.write("plain.xml", xml);
    std::unique_ptr<norvik::tRepositoryTransport> local =
        norvik::MakeTransport(scratch.path());
    local->Init("", "", false, 0);
    auto reader = norvik::InfoXmlReaderFactory.get(local.get(), "plain.xml");
    return ReadFile(reader->Sign());
  }
  std::unique_ptr<norvik::tRepository> Open() const {
    return std::make_unique<norvik::tRepository>(root(), "", "", "", false);
  }

  ProductRootCopy product_;
};

// Status words of a verdict list, in order.
inline std::vector<std::string> Words(
    const std::vector<norvik::ValidationResult>& results) {
  std::vector<std::string> words;
  for (const norvik::ValidationResult& r : results) {
    words.push_back(norvik::GetBackupStatusStr(r.status));
  }
  return words;
}

// Full names of a backup list, in order.
inline std::vector<std::string> FullNames(
    const std::vector<norvik::BackupInfo>& list) {
  std::vector<std::string> names;
  for (const norvik::BackupInfo& b : list) names.push_back(b.fullName);
  return names;
}

}  // namespace kmxtest
