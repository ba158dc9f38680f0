// Handlers of the commands that move backups into and out of a storage:
// import, the two exports, and the conversion of a local backup. They print
// their results on standard output; only DumpImport catches an exception
// (ImportException), every other failure passes to the caller.
#pragma once

#include <string>

namespace norvik {
class tRepository;
}

// Imports name of source into destination and checks the imported backup.
// Prints the imported info XML path (or the ImportException message) and
// returns the exit code: 0 imported and valid (verdicts OK or SIGN-ERROR
// only), 152 imported with another verdict, 111 a backup of that name
// already exists, 112 object type mismatch, 113 the backup cannot be
// decrypted with the panel's key (it stays imported), 1 otherwise.
int DumpImport(norvik::tRepository& source, const std::string& name,
               norvik::tRepository& destination, const std::string& type,
               const std::string& guid);

// Packs the backup whose info XML is infoXmlPath into fileName of target (""
// for the export's own name) and prints the produced file names, one per line.
// A path with a ".." component is refused as by CheckPathInsideStorage.
void DumpExport(norvik::tRepository& source, const std::string& infoXmlPath,
                norvik::tRepository& target, const std::string& fileName);

// Copies the exported file name (all its parts, joined) to fileTo, a storage
// address with the file name at its end. The password of that storage is
// DUMP_STORAGE_PASSWD_DST; plain FTP is used in active mode, FTP over TLS
// ("ftps://") in the mode passive asks for (libcurl may not do active mode
// over TLS at all). Prints nothing. A name with a ".." component is refused
// as by CheckPathInsideStorage.
void FileExport(norvik::tRepository& source, const std::string& name,
                const std::string& fileTo, bool passive);

// Converts the local backup whose info XML is infoXmlPath to the current panel
// version. Prints nothing. A path with a ".." component is refused as by
// CheckPathInsideStorage.
void ConvertLocalDump(norvik::tRepository& repository,
                      const std::string& infoXmlPath);
