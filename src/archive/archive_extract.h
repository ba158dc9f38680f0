// Extraction of tar archives (plain or gzip, one file or split into parts)
// with the system tar; split archives are fed to tar's standard input by a
// short perl script that concatenates the parts.
#pragma once

#include <string>
#include <vector>

#include "archive/exec_cmd.h"
#include "common/exceptions.h"
#include "common/temp_files.h"

namespace norvik {

using ArchiverCmd = ChownedArgsCmd<tLogExecCmd>;

// Archiver failures of the repository ("Archiver error: %1%"); the repository
// raises them as tRepository::ArchiverError.
const char* ArchiverError(bool code);
using ArchiverErrorException = Exc<&ArchiverError>;

[[noreturn]] void ThrowArchiveError(const std::string& function,
                                    const std::string& file, int line,
                                    const std::string& message);

// Prepares the command that reads the archive made of parts: tar itself for
// one part, perl running a concatenation script for several. Adds "-z" for a
// gzip archive; a file that is neither gzip nor tar throws RepositoryException
// (status 2) and no parts throw ArchiverErrorException. With an owner the
// parts (and the script) are handed to that account until the last copy of
// the returned command goes. Temporary files are added to guards. Every name
// in the script is quoted, so it is read as a name by the shell.
ArchiverCmd SendFilesToTar(ArchiverCmd& tar, const std::string& owner,
                           const std::vector<std::string>& parts,
                           const std::vector<std::string>& extraArgs,
                           std::vector<std::unique_ptr<TempFileGuard>>& guards);

// Extracts the whole archive, or the entries selected by includes minus
// excludes, into destDir (modification times set to now). The names tar
// printed are appended to extracted, also on failure; a failing tar throws
// ArchiveException carrying a copy of extracted.
void ExtractArchive(const std::vector<std::string>& parts,
                    const std::string& destDir, const std::string& owner,
                    std::vector<std::string>& extracted,
                    const std::vector<std::string>& includes = {},
                    const std::vector<std::string>& excludes = {});
void ExtractArchive(const std::vector<std::string>& parts,
                    const std::string& destDir,
                    std::vector<std::string>& extracted,
                    const std::vector<std::string>& includes = {},
                    const std::vector<std::string>& excludes = {});

// Extracts the entries below subDir. On success the printed names are
// appended to extracted; a failing tar throws ArchiverErrorException.
void ExtractArchiveSubDir(const std::vector<std::string>& parts,
                          const std::string& subDir, const std::string& destDir,
                          const std::string& owner,
                          std::vector<std::string>& extracted);
void ExtractArchiveSubDir(const std::vector<std::string>& parts,
                          const std::string& subDir, const std::string& destDir,
                          std::vector<std::string>& extracted);

// Extracts only the entries at the archive's top level; failures as for
// ExtractArchiveSubDir.
void ExtractArchiveRoot(const std::vector<std::string>& parts,
                        const std::string& destDir, const std::string& owner,
                        std::vector<std::string>& extracted);
void ExtractArchiveRoot(const std::vector<std::string>& parts,
                        const std::string& destDir,
                        std::vector<std::string>& extracted);

// Cuts text at every newline and carriage return, dropping empty pieces, and
// appends the pieces to lines.
void AppendOutputLines(const std::string& text,
                       std::vector<std::string>& lines);

// A text for a perl double-quoted string literal: \ " $ @ get a backslash.
std::string perlQuoted(const std::string& text);

// sh_quote, with "./" put before a relative name that begins with "-" so that
// no program takes it for an option.
std::string shQuoteFileName(const std::string& name);

}  // namespace norvik
