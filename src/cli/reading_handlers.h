// Handlers of the commands that only read a storage. Each is called by its
// command branch (cli/commands.h) with the storage the branch built, passes
// the options to one tRepository operation and prints the result on
// standard output (an XML document of cli/result_xml.h, or a number).
// Failures pass to the caller; what was printed before a failure stays.
#pragma once

#include <string>

namespace norvik {
class tRepository;
}

// --get-dump-list: the "dump-list" document of the backups visible for the
// object, with full records. With id > 0 the object's name is read from the
// panel database instead of name; an id without a name there lists nothing.
void GetDumpList(norvik::tRepository& repository, const std::string& type,
                 const std::string& guid, int id, const std::string& name);

// --get-ftp-dump-list: the "dump-list" document of the packed backups of the
// storage root whose names match mask ("" for any), brief records.
// useDefaultMask keeps only names of exported dumps.
void GetFtpDumpList(norvik::tRepository& repository, const std::string& mask,
                    bool useDefaultMask);

// --get-dump-info: the full "dump" record of the backup of the info XML,
// with its verdicts; the signature is checked only when checkSign is set.
void DumpInfo(norvik::tRepository& repository, const std::string& infoXmlPath,
              bool checkSign);

// --get-ftp-dump-info: the brief "dump" record of a packed backup with the
// verdicts found by unpacking it.
void FtpDumpInfo(norvik::tRepository& repository, const std::string& path);

// --check-dump: checks an imported backup; returns the exit code: 152 when
// a verdict is neither OK nor SIGN-ERROR, else 0. Prints nothing.
int CheckDumpObject(norvik::tRepository& repository, const std::string& name,
                    const std::string& type, const std::string& guid);

// --get-domain-dumps-disc-usage: prints the bytes taken by the domain's
// backups (only those of ownerGuid when it is not empty; without the parts
// of server backups when skipServerDumps) and a newline.
void DomainDiscUsage(norvik::tRepository& repository,
                     const std::string& domainGuid,
                     const std::string& ownerGuid, bool skipServerDumps);
