// Naming rules of a dump storage. A storage has no catalogue: what a backup
// is, which object it belongs to and when it was made are read from file and
// directory names alone. Paths are relative to the storage root and joined
// with "/". All functions here are pure string work.
#pragma once

#include <string>
#include <vector>

namespace norvik {

// Layout constants shared by the repository code.
inline const std::string DISCOVERED_DIR = ".discovered";
inline const std::string TAR_EXT = "tar";
// Date label used when a dump name carries no date.
inline const std::string EMPTY_DATE_LABEL = "0000000000";
// Keys of discovered-item properties.
inline const std::string D_ITEM_GUID = "GUID";
inline const std::string D_ITEM_OBJECT_ID = "objectid";
inline const std::string D_ITEM_OWNER = "owner";
inline const std::string D_ITEM_OWNER_TYPE = "ownertype";
inline const std::string D_ITEM_SIZE = "size";
inline const std::string D_ITEM_STATUS = "status";

// ---- Name tests ----

// Ends with ".zip", ".tar" or ".tgz" (case matters).
bool IsContentFile(const std::string& name);
// Begins with prefix + "_".
bool FileMatchToPrefix(const std::string& name, const std::string& prefix);
// The last "." of the name is immediately preceded by "_" + label; a name
// without "." is false.
bool FileMatchToLabel(const std::string& name, const std::string& label);
// Ends with "info_" + label + ".xml".
bool InfoXmlMatchToLabel(const std::string& name, const std::string& label);
// Ends with "info_" + label (a discovered sub-directory).
bool DiscoveredMatchToLabel(const std::string& name, const std::string& label);
// Ends with "_" + label.
bool DirMatchToLabel(const std::string& name, const std::string& label);
// The whole name is anything, "_", ten digits, "." and "tar" or "tgz",
// regardless of case (a single-file backup on a remote storage).
bool IsFtpDumpName(const std::string& name);
// Name is base followed by nothing (part 0) or by decimal digits only (that
// part number). Any other rest, or a number too large to hold, gives false.
bool IsSplittedPart(const std::string& base, const std::string& name,
                    unsigned long& part);
// Path equals prefix, or continues it with "/".
bool PathBeginsWith(const std::string& prefix, const std::string& path);
// Both object types are known and type ranks at most as high as other
// ("server" > "reseller" > "client" > "domain").
bool HasMinorType(const std::string& type, const std::string& other);
// A listing entry that may be joined to a storage path without leaving the
// directory listed and shown in a result: not empty, not "." or "..", no
// "/" or "\", valid UTF-8 without control characters (NUL included).
bool IsSafeEntryName(const std::string& name);
// For an entry of dir that is no safe entry name: logs it (escaped) in debug
// mode and counts it in skipped, except "." and "..", which listings hold
// as a matter of course.
void NoteUnsafeEntry(const std::string& dir, const std::string& name,
                     size_t& skipped);
// One log line for the entries of dir counted by NoteUnsafeEntry, if any.
void LogUnsafeEntries(const std::string& dir, size_t skipped);

// ---- Name parts ----

// Last component of a "/"-separated path (the whole path when it has no "/").
std::string GetLastComponent(const std::string& path);
// Everything before the last "/" ("" when there is none).
std::string GetParentPath(const std::string& path);
// The prefix of the last component: up to its first "_", or all of it.
std::string GetDumpPrefix(const std::string& path);
// Of the last component cut at its last ".": the text after its last "_".
// Throws RepositoryException (status 2) when there is no "_".
std::string GetDumpLabel(const std::string& path);
// Of the last component: the text between the last "info_" and the final
// ".xml". Throws RepositoryException (status 2) when the name does not end
// with ".xml" or holds no "info_".
std::string GetInfoXmlsLabel(const std::string& path);
// The path without a trailing ".xml" (unchanged otherwise).
std::string GetInfoXmlDir(const std::string& path);
// clients/john/backup_info_1012031530.xml gives
// clients/john/.discovered/backup_info_1012031530.
std::string GetDiscoveredDir(const std::string& infoXmlPath);
// The rest of the first last-component that begins with "objectid_".
// Throws RepositoryException (status 2) when there is none.
std::string GetObjectId(const std::vector<std::string>& paths);
// Splits a dump path. dir, fileName and prefix are always set; date is the
// ten characters ending four before the end of the file name. A file name
// shorter than 14 characters is logged as malformed and gives false.
bool ExplodeDumpFullName(const std::string& fullName, std::string& dir,
                         std::string& fileName, std::string& prefix,
                         std::string& date);
// ".*" for an empty mask, the mask otherwise.
std::string PrepareMaskStr(const std::string& mask);
// Sorted ascending (byte order), without duplicates and without any path that
// lies under another path of the result.
std::vector<std::string> SortPaths(const std::vector<std::string>& paths);

// Backup records (any type with public string fields name and fullName and a
// SetDateTimeStr member, as the listing records have).
template <class Info>
void SetBackupNameFromPath(const std::string& path, Info& info) {
  info.name = GetLastComponent(path);
  info.fullName = path;
}

// The date label of the path, or EMPTY_DATE_LABEL (logged) when the name has
// none. Setting the date text clears the numeric time.
std::string GetDateLabelOrEmpty(const std::string& path);

template <class Info>
void SetDateFromPath(Info& info, const std::string& path) {
  info.SetDateTimeStr(GetDateLabelOrEmpty(path));
}

// ---- Discovered-path parsers ----

// The path holds ".discovered" (at its start or right after "/") and, at or
// after it, key + "_": head = everything before that, value = everything
// after it. Otherwise false and the outputs are left alone.
bool IsDiscoveredPath(const std::string& path, const std::string& key,
                      std::string& head, std::string& value);
// The path holds ".discovered/" as above: item = the next component, key = the
// following text up to its first "_", value = the rest. False when that "/"
// or "_" is missing.
bool IsAnyDiscoveredPath(const std::string& path, std::string& item,
                         std::string& key, std::string& value);

// ---- Object types ----

// Passes when HasMinorType(dumpType, wantedType); otherwise throws
// ImportException with status 2.
void CheckObjectType(const std::string& dumpType,
                     const std::string& wantedType);

}  // namespace norvik
