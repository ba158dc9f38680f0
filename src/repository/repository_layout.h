// Where the dumps of each panel object lie in a storage: the server's in the
// root, every other object's in its type's group directory joined with its
// name (clients/john), possibly below another object's directory
// (resellers/r1/clients/john).
#pragma once

#include <string>
#include <vector>

namespace norvik {

class tRepositoryTransport;

// "resellers", "clients", "domains", or "" for "server". Any other type throws
// RepositoryException "unexpected object type '<type>'".
std::string GetObjectTypeGroupDir(const std::string& type);

// The directory, relative to the storage root, that receives an imported dump
// of the object: "" for "server", otherwise group dir/name. Throws
// RepositoryException for an unknown type, and (status 2) for a name that
// is not a single directory name ("", ".", "..", or holding "/" or "\"), so
// that an imported dump cannot be placed outside its group directory.
std::string GetObjectImportingDir(const std::string& type,
                                  const std::string& name);

// The group directories in which objects of the type are searched for:
// reseller: resellers, clients; client: clients; domain: domains; server:
// none; "" (any type): resellers, clients, domains. Any other type throws
// RepositoryException.
std::vector<std::string> GetObjectTypeSearchDirs(const std::string& type);

// Appends to result the directories of the objects of type whose names are in
// names, walking down from dir (depth 0 at the first call). A dir that is not
// a directory adds nothing; ".discovered" is never entered. Names and listing
// entries that are not single directory names are skipped. Transport
// failures pass to the caller with the results found so far kept.
void SearchObjectDirs(tRepositoryTransport& transport, const std::string& type,
                      const std::vector<std::string>& names,
                      std::vector<std::string>& result, const std::string& dir,
                      int depth);

}  // namespace norvik
