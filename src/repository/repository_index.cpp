// Discovered items of backups and the repository index.
#include "repository/repository_index.h"

#include <boost/algorithm/string/predicate.hpp>
#include <map>

#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "repository/repository.h"
#include "transport/files_transaction.h"
#include "transport/repository_transport.h"
#include "transport/transport_paths.h"

namespace norvik {

namespace {

// Keeps per-item metadata for discovered objects as files whose names carry a key and value. Each
// item lives under dir/DISCOVERED_DIR/item on the active_ transport, optionally with data in the
// file body. A repository-wide index of empty files named guid_objectId sits in the top-level
// DISCOVERED_DIR on base_. CreateDiscovered writes the properties and then the index entry.
// CreateRepositoryIndexFromImported rebuilds index entries from imported file paths, and
// GetDiscoveredNames reads them back through any transport.
const size_t kReadBlock = 10240;
// A GUID is 36 characters; an index entry is GUID + "_" + name.
const size_t kGuidEntryHead = 37;

// Throws when name could not be written as one entry of a directory.
void RequireEntryName(const std::string& name, const char* what) {
  // Callers run this before creating any directory or file, so a bad name throws before anything
  // is written.
  if (!IsSafeEntryName(name)) {
    throw KMX_REPO_EXC(RepositoryStatusWrongFormat) %
        (std::string(what) + " '" + name + "' is not a valid file name");
  }
}

// Only builds the path; unlike MakeDiscoveredItemDir it checks and creates nothing, so it suits
// read paths.
std::string ItemDirOf(const std::string& dir, const std::string& item) {
  return JoinPath(JoinPath(dir, DISCOVERED_DIR), item);
}

// Item of an info XML path: its file name without a trailing ".xml".
std::string ItemOf(const std::string& infoXmlPath) {
  return GetLastComponent(GetInfoXmlDir(infoXmlPath));
}

}  // namespace

// The path is recorded with transaction_ before the open is checked, so a failed open still leaves
// the path registered.
void tRepository::PutInfo(const std::string& path, const std::string& data) {
  LogVerboseMsg(prefix_ + "Put info to " + path);
  std::unique_ptr<orepostream> out = active_->PutFile(path);
  transaction_->AddCreatedFile(path);
  if (!out || out->fail()) {
    throw KMX_EXC(tRepository::StreamError) % ("Unable to open " + path);
  }
  // The explicit size writes every byte of data, embedded NUL characters included.
  out->write(data.data(), static_cast<std::streamsize>(data.size()));
  if (out->fail()) throw KMX_EXC(tRepository::StreamError) % path;
  // Closing stores the data on remote storages: its failure is a failed
  // write too.
  out->close();
  if (out->fail()) throw KMX_EXC(tRepository::StreamError) % path;
}

// Reads the whole file into memory in kReadBlock-sized chunks and throws StreamError on any open
// or read failure.
std::string tRepository::GetInfo(const std::string& path) {
  LogVerboseMsg(prefix_ + "Get info from " + path);
  std::unique_ptr<irepostream> in = active_->GetFile(path);
  if (!in || in->fail()) {
    throw KMX_EXC(tRepository::StreamError) % ("Unable to open " + path);
  }
  std::string text;
  char block[kReadBlock];
  for (;;) {
    in->read(block, sizeof block);
    // The bytes are appended before the eof test because the last short read both sets eof and
    // delivers data: a 15000-byte file gives 10240 bytes, then 4760 with eof set.
    text.append(block, static_cast<size_t>(in->gcount()));
    if (in->eof()) break;
    // Tested only after eof because a short read at end of file also sets failbit, which must not
    // count as an error.
    if (in->fail()) throw KMX_EXC(tRepository::StreamError) % path;
  }
  in->close();
  return text;
}

// Each level is created only when missing, so repeated SetDiscoveredItem calls for one item reuse
// the same directory.
std::string tRepository::MakeDiscoveredItemDir(const std::string& dir,
                                               const std::string& item) {
  const std::string discovered = JoinPath(dir, DISCOVERED_DIR);
  if (!active_->IsDirExist(discovered)) CreateDir(discovered);
  const std::string itemDir = JoinPath(discovered, item);
  if (!active_->IsDirExist(itemDir)) CreateDir(itemDir);
  return itemDir;
}

void tRepository::SetDiscoveredItem(const std::string& dir,
                                    const std::string& item,
                                    const std::string& key,
                                    const std::string& value,
                                    const std::string& data) {
  // The value is encoded in the file name, and data goes into the file body: key "size" and value
  // "42" give the entry "size_42".
  const std::string entry = key + "_" + value;
  LogVerboseMsg(prefix_ + "Create item '" + entry + "' for discovered '" +
                item + "' at path " + dir);
  RequireEntryName(item, "discovered item");
  RequireEntryName(entry, "discovered property");
  const std::string itemDir = MakeDiscoveredItemDir(dir, item);
  PutInfo(JoinPath(itemDir, entry), data);
}

void tRepository::SetDiscoveredItem(const std::string& infoXmlPath,
                                    const std::string& key,
                                    const std::string& value,
                                    const std::string& data) {
  // Splits the info XML path into its parent directory and its item name, then delegates.
  SetDiscoveredItem(GetParentPath(infoXmlPath), ItemOf(infoXmlPath), key, value,
                    data);
}

void tRepository::SetDiscoveredItem(const std::string& infoXmlPath,
                                    const std::string& key,
                                    const std::string& value) {
  // Writes an empty file, so only the name carries the value.
  SetDiscoveredItem(infoXmlPath, key, value, "");
}

void tRepository::CreateDiscovered(
    const std::string& dir, const std::string& item, unsigned long long size,
    const std::string& owner, const std::string& ownerType,
    const std::string& guid, const std::string& objectId) {
  LogVerboseMsg(prefix_ + "Create discovered " + item + " at path " + dir);
  // Each property becomes one empty file; size is written in decimal, so 1024 yields D_ITEM_SIZE +
  // "_1024".
  const std::vector<std::string> entries = {
      D_ITEM_SIZE + "_" + std::to_string(size), D_ITEM_OWNER + "_" + owner,
      D_ITEM_OWNER_TYPE + "_" + ownerType,      D_ITEM_GUID + "_" + guid,
      D_ITEM_OBJECT_ID + "_" + objectId,
  };
  RequireEntryName(item, "discovered item");
  for (const std::string& entry : entries) {
    RequireEntryName(entry, "discovered property");
  }
  // The index entry name is validated here too, so a bad guid or objectId fails before any
  // directory is made.
  RequireEntryName(guid + "_" + objectId, "repository index item");

  const std::string discovered = JoinPath(dir, DISCOVERED_DIR);
  if (!active_->IsDirExist(discovered)) CreateDir(discovered);
  const std::string itemDir = JoinPath(discovered, item);
  // Unlike the DISCOVERED_DIR level above, the item directory is created without an existence
  // check.
  CreateDir(itemDir);
  for (const std::string& entry : entries) {
    PutInfo(JoinPath(itemDir, entry), "");
  }
  // Runs last and writes to base_ rather than active_, after all property files are in place.
  CreateRepositoryIndex(guid + "_" + objectId);
}

std::vector<std::string> tRepository::GetDiscoveredItems(
    const std::string& dir, const std::string& item, const std::string& key) {
  LogVerboseMsg(prefix_ + "Get items '" + key + "' for discovered '" + item +
                "' at path " + dir);
  std::vector<std::string> values;
  const std::string itemDir = ItemDirOf(dir, item);
  // A missing directory yields an empty result rather than an error.
  if (!active_->IsDirExist(JoinPath(dir, DISCOVERED_DIR)) ||
      !active_->IsDirExist(itemDir)) {
    return values;
  }
  std::vector<std::string> entries;
  active_->ListDir(itemDir, entries);
  const std::string head = key + "_";
  for (const std::string& entry : entries) {
    // Entries that are not safe names are skipped silently; the value is everything after the key
    // and separator, e.g. "size_42" with key "size" gives "42".
    if (IsSafeEntryName(entry) && boost::algorithm::starts_with(entry, head)) {
      values.push_back(entry.substr(head.size()));
    }
  }
  return values;
}

std::vector<std::string> tRepository::GetDiscoveredItems(
    const std::string& infoXmlPath, const std::string& key) {
  return GetDiscoveredItems(GetParentPath(infoXmlPath), ItemOf(infoXmlPath),
                            key);
}

std::map<std::string, std::string> tRepository::GetDiscoveredItemsWithData(
    const std::string& dir, const std::string& item, const std::string& key) {
  std::map<std::string, std::string> result;
  const std::string itemDir = ItemDirOf(dir, item);
  for (const std::string& value : GetDiscoveredItems(dir, item, key)) {
    // A value already in the map keeps its first data, so each file is read at most once; a
    // GetInfo failure propagates.
    if (result.count(value)) continue;
    result.emplace(value, GetInfo(JoinPath(itemDir, key + "_" + value)));
  }
  return result;
}

std::map<std::string, std::string> tRepository::GetDiscoveredItemsWithData(
    const std::string& infoXmlPath, const std::string& key) {
  return GetDiscoveredItemsWithData(GetParentPath(infoXmlPath),
                                    ItemOf(infoXmlPath), key);
}

// Index entries are empty files whose names alone carry the information.
void tRepository::CreateRepositoryIndex(const std::string& entry) {
  LogVerboseMsg(prefix_ + "Create repository index item " + entry);
  RequireEntryName(entry, "repository index item");
  if (!base_->IsDirExist(DISCOVERED_DIR)) base_->CreateDir(DISCOVERED_DIR);
  const std::string path = DISCOVERED_DIR + "/" + entry;
  // An existing entry makes the call a no-op, so creating the same index entry twice is harmless.
  if (base_->IsExist(path)) return;
  std::unique_ptr<orepostream> out = base_->PutFile(path);
  if (!out || out->fail()) {
    throw KMX_EXC(tRepository::StreamError) % ("Unable to create " + path);
  }
  out->close();
  // Closing can fail on its own, and that failure counts as failing to create the entry.
  if (out->fail()) {
    throw KMX_EXC(tRepository::StreamError) % ("Unable to create " + path);
  }
}

void tRepository::CreateRepositoryIndexFromImported(
    const std::vector<std::string>& paths) {
  LogVerboseMsg(prefix_ + "Create repository index from " +
                std::to_string(paths.size()) + " imported files");
  // Imported GUID and object-id files are paired through the head IsDiscoveredPath reports for
  // each. The first map is keyed by guid and the second by head; for a repeated key, the later
  // path overwrites the earlier one.
  std::map<std::string, std::string> headOfGuid;
  std::map<std::string, std::string> objectIdOfHead;
  for (const std::string& path : paths) {
    std::string head, value;
    if (IsDiscoveredPath(path, D_ITEM_GUID, head, value)) {
      headOfGuid[value] = head;
    } else if (IsDiscoveredPath(path, D_ITEM_OBJECT_ID, head, value)) {
      objectIdOfHead[head] = value;
    }
  }
  for (const auto& guidHead : headOfGuid) {
    const std::string& guid = guidHead.first;
    const auto objectId = objectIdOfHead.find(guidHead.second);
    // Unlike CreateDiscovered, a missing object id or an invalid joined name is logged and skipped
    // instead of thrown, so one bad import does not stop the rest.
    if (objectId == objectIdOfHead.end()) {
      LogMsg("Object id for object guid '" + guid + "' not found. Skipping.");
      continue;
    }
    const std::string entry = guid + "_" + objectId->second;
    if (!IsSafeEntryName(entry)) {
      LogMsg("Index item '" + entry + "' is not a valid file name. Skipping.");
      continue;
    }
    CreateRepositoryIndex(entry);
  }
}

// Returns the part of each index entry after the guid. With an empty guid, every entry has its
// fixed head stripped; otherwise only entries starting with guid are used.
std::vector<std::string> GetDiscoveredNames(tRepositoryTransport& transport,
                                            const std::string& guid) {
  LogVerboseMsg("Get discovered names");
  std::vector<std::string> names;
  if (!transport.IsDirExist(DISCOVERED_DIR)) {
    LogMsg("directory '" + DISCOVERED_DIR + "' at top level not found");
    return names;
  }
  // Index items are files; the listing tells them from anything else.
  std::vector<DirEntry> listed;
  transport.ListDirKinds(DISCOVERED_DIR, listed);
  for (const DirEntry& item : listed) {
    const std::string& entry = item.name;
    // Directories and entries reported as not existing are ignored, as are names that fail
    // IsSafeEntryName.
    if (!IsSafeEntryName(entry) || item.isDir || !item.exists) continue;
    std::string name;
    if (guid.empty()) {
      // An entry of exactly kGuidEntryHead characters would leave an empty name, so it is rejected
      // along with shorter ones.
      if (entry.size() <= kGuidEntryHead) {
        LogMsg("index item '" + entry + "' is malformed");
        continue;
      }
      name = entry.substr(kGuidEntryHead);
    } else if (boost::algorithm::starts_with(entry, guid)) {
      if (entry.size() <= guid.size() + 1) {
        LogMsg("index item '" + entry + "' for guid '" + guid +
               "' is malformed");
        continue;
      }
      // Skips the guid and one separator character: a 36-character guid with entry guid + "_obj1"
      // (41 characters) gives "obj1".
      name = entry.substr(guid.size() + 1);
    } else {
      continue;
    }
    // The extracted suffix is checked again because it is used as a directory name on its own.
    if (!IsSafeEntryName(name)) {
      LogMsg("index item '" + entry + "' does not name a directory");
      continue;
    }
    names.push_back(name);
  }
  if (names.empty()) LogMsg("index item for guid '" + guid + "' not found");
  return names;
}

}  // namespace norvik
