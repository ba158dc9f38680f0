// Searches of a storage for the files of one backup, by prefix and date label,
// through the transport operations ListDir, IsExist and IsDirExist. Results
// are paths built by joining the caller's relative directory with the entry
// names passed through, in listing order. Listing entries that are not single
// names (".", "..", names holding "/" or "\") are skipped, so a result never
// leaves the directory searched. Transport failures pass to the caller; what
// was appended before stays in the result.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

namespace norvik {

class tRepositoryTransport;

// Makes sure a local directory exists, creating missing parents first
// (directly on the file system, not through a transport). True when the
// directory exists afterwards; a file-system error, or a non-directory in
// the way, is logged ("Error: " + its text) and gives false.
bool SafeCreateDir(const boost::filesystem::path& path);
bool SafeCreateDir(const std::string& path);

// True when dir holds an info XML file of the prefix and label.
bool HasInfoXml(tRepositoryTransport& transport, const std::string& dir,
                const std::string& prefix, const std::string& label);

// Appends relativeDir/item for the first item of discoveredDir that matches
// the prefix and label, if any.
void FindDiscovered(tRepositoryTransport& transport,
                    const std::string& discoveredDir, const std::string& prefix,
                    const std::string& label, const std::string& relativeDir,
                    std::vector<std::string>& result);

// The names of the discovered items a directory with these entries may
// hold for the prefix and label: the info XML files of the prefix and
// label among the entries without ".xml", in listing order, then
// prefix + "_info_" + label.
std::vector<std::string> DiscoveredItemNames(
    const std::vector<std::string>& entries, const std::string& prefix,
    const std::string& label);

// Appends relativeDir/name for the first of names that is a directory in
// discoveredDir, if any. Asks for each name (IsDirExist) instead of
// listing discoveredDir: on a remote storage the item found is listed once
// and known from then on.
void FindNamedDiscovered(tRepositoryTransport& transport,
                         const std::string& discoveredDir,
                         const std::vector<std::string>& names,
                         const std::string& relativeDir,
                         std::vector<std::string>& result);

// Appends every file below dir that matches the prefix and label (except
// content files when skipContentFiles is set) and the entries of the matching
// discovered items, descending into the other sub-directories.
void FindBackupFiles(tRepositoryTransport& transport, const std::string& dir,
                     const std::string& prefix, const std::string& label,
                     const std::string& relativeDir,
                     std::vector<std::string>& result, bool skipContentFiles);

// Appends the files of dir that match the prefix and label (when
// collectFiles is set; skipping ".xml" files and content files as asked)
// and, when lookInDiscovered is set, the discovered item of a
// ".discovered" entry that FindNamedDiscovered finds for
// DiscoveredItemNames. With recurse set, other sub-directories are searched
// as well (see the source for the flags they get).
void FindInfoXmlAndDiscovered(tRepositoryTransport& transport,
                              const std::string& dir, const std::string& prefix,
                              const std::string& label,
                              const std::string& relativeDir,
                              bool lookInDiscovered,
                              std::vector<std::string>& result,
                              bool skipContentFiles, bool recurse,
                              bool collectFiles, bool skipXmlFiles);

}  // namespace norvik
