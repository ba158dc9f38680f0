/*
 * Extracts tar archives, possibly split into several parts and possibly gzipped, into a directory
 * by building an ArchiverCmd for tar and running it. One part is passed to tar as its file;
 * several parts are joined by a cat pipeline in a shell command, which a perl script written to a
 * temporary file runs. Include and exclude lists go to temporary list files. Each TempFileGuard
 * held in a Guards vector removes its file when the vector goes, so the guards must outlive
 * cmd.exec. The names tar reports verbosely are collected into `extracted`, and failures throw
 * ArchiverErrorException or ArchiveException.
 */
#include "archive/archive_extract.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <boost/algorithm/string/join.hpp>
#include <fstream>
#include <memory>

#include "archive/archive_format.h"
#include "common/debug_log.h"
#include "common/panel_db.h"
#include "common/status_exceptions.h"

namespace norvik {

// Tag of the exception ThrowArchiveError throws; its message fills the %1% of the pattern.
KMX_DEFINE_TAG(ArchiverError, "tRepository::StreamError", "Archiver error: %1%")

namespace {

using Guards = std::vector<std::unique_ptr<TempFileGuard>>;

std::string join(const std::vector<std::string>& items, const char* sep) {
  return boost::algorithm::join(items, sep);
}

// Shell word for an argument; an empty one is written as ''.
std::string shArg(const std::string& arg) {
  // Writing '' keeps an empty argument as a word of its own in the shell command instead of
  // letting it vanish.
  return arg.empty() ? std::string("''") : sh_quote(arg);
}

// True when path is prefix or lies below it.
bool pathBeginsWith(const std::string& prefix, const std::string& path) {
  // Example with prefix "a/b": "a/b" and "a/b/c" match, "a/bc" does not because the next character
  // must be '/'.
  if (path == prefix) return true;
  return path.size() > prefix.size() &&
         path.compare(0, prefix.size(), prefix) == 0 &&
         path[prefix.size()] == '/';
}

// Sorted paths without duplicates and without paths below a kept path.
std::vector<std::string> sortPaths(std::vector<std::string> paths) {
  // Each path is compared only with the last kept one, so sorting is what brings duplicates and
  // children next to it; {"b","a","a/x","a"} becomes {"a","b"}.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> result;
  for (const std::string& path : paths) {
    if (result.empty() || !pathBeginsWith(result.back(), path)) {
      result.push_back(path);
    }
  }
  return result;
}

// A new temporary list file, removed with the guards, given to owner.
std::string makeListFile(const std::string& owner, Guards& guards) {
  const std::string path = GetTempFilePath();
  // The guard is taken before the chown, so the file is removed even if a later step throws; a
  // failed chown is only logged.
  guards.push_back(std::make_unique<TempFileGuard>(path));
  if (!owner.empty()) {
    // The file is ours and temporary: its status needs no restoring.
    if (::chown(path.c_str(), get_user_id(owner.c_str()),
                static_cast<gid_t>(-1)) != 0) {
      LogError("Unable to change owner of " + path);
    }
  }
  return path;
}

void writeLines(const std::string& path,
                const std::vector<std::string>& lines) {
  // The stream is checked after close() so that a failed final flush also counts as a write
  // failure.
  std::ofstream out(path.c_str(), std::ios::out | std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
  out.close();
  if (!out) {
    ThrowArchiveError(BOOST_CURRENT_FUNCTION, __FILE__, __LINE__,
                      "unable to write " + path);
  }
}

void extractWithArgs(const std::vector<std::string>& parts,
                     const std::string& destDir, const std::string& owner,
                     std::vector<std::string>& extracted,
                     const std::vector<std::string>& args) {
  ArchiverCmd tar("tar");
  tar.owner = owner;
  Guards guards;
  ArchiverCmd cmd = SendFilesToTar(tar, owner, parts, args, guards);
  // Output lines are collected only on success here; on failure the message carries tar's errors
  // instead.
  if (cmd.exec(std::nothrow) != 0) {
    ThrowArchiveError(BOOST_CURRENT_FUNCTION, __FILE__, __LINE__,
                      "unable to extract files from " + join(parts, ", ") +
                          " to " + destDir + ":\n" + cmd.errors);
  }
  AppendOutputLines(cmd.output, extracted);
}

}  // namespace

void ThrowArchiveError(const std::string& function, const std::string& file,
                       int line, const std::string& message) {
  throw ArchiverErrorException(function, file, line) % message;
}

// Escapes the characters perl interpolates or ends a double-quoted string with, e.g. a"$b becomes
// a\"\$b.
std::string perlQuoted(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '@') out += '\\';
    out += c;
  }
  return out;
}

std::string shQuoteFileName(const std::string& name) {
  // A leading '-' gets "./" so cat reads the name as a file, not an option: "-x.tar" becomes
  // "./-x.tar".
  if (!name.empty() && name[0] == '-') return sh_quote("./" + name);
  return shArg(name);
}

void AppendOutputLines(const std::string& text,
                       std::vector<std::string>& lines) {
  size_t start = 0;
  // Using <= lets a text without a final newline yield its last line; empty pieces such as the gap
  // inside "\r\n" are skipped.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

ArchiverCmd SendFilesToTar(ArchiverCmd& tar, const std::string& owner,
                           const std::vector<std::string>& parts,
                           const std::vector<std::string>& extraArgs,
                           Guards& guards) {
  if (parts.empty()) {
    ThrowArchiveError(BOOST_CURRENT_FUNCTION, __FILE__, __LINE__,
                      "no files to extract");
  }
  // Compression is judged from the first part alone and applies to the whole concatenated stream.
  if (IsGzipped(parts[0])) tar << "-z";
  if (parts.size() == 1) {
    // With one part, tar reads the file directly and the part is handed to owner through
    // tar.chown.
    tar << "-f" << parts[0];
    if (!owner.empty()) {
      tar.owner = owner;
      tar.chown(parts[0]);
    }
    for (const std::string& arg : extraArgs) tar << arg;
    return tar;
  }

  // With several parts, tar reads standard input, fed by cat inside the shell command that perl
  // runs.
  tar << "-f"
      << "-";
  ArchiverCmd perl("perl");
  if (!owner.empty()) {
    perl.owner = owner;
    for (const std::string& part : parts) perl.chown(part);
  }
  const std::string script = GetTempFilePath();
  guards.push_back(std::make_unique<TempFileGuard>(script));
  if (!owner.empty()) perl.chown(script);

  // The shell command is quoted for the shell word by word, then the whole
  // of it for the perl string literal that carries it.
  std::vector<std::string> names, extras;
  for (const std::string& part : parts) names.push_back(shQuoteFileName(part));
  for (const std::string& arg : extraArgs) extras.push_back(shArg(arg));
  // Options added to tar so far (-z, -f -) are inside getString(); the extra arguments are
  // appended after it, each quoted separately.
  const std::string shell = "cat " + join(names, " ") + " | " +
                            tar.getString() + " " + join(extras, " ");
  // The second script line makes perl die when the pipeline fails, so perl's exit status reports
  // tar's failure.
  writeLines(script,
             {"system(\"" + perlQuoted(shell) + "\");", "$? == 0 or die $?;"});
  perl << script;
  return perl;
}

void ExtractArchive(const std::vector<std::string>& parts,
                    const std::string& destDir, const std::string& owner,
                    std::vector<std::string>& extracted,
                    const std::vector<std::string>& includes,
                    const std::vector<std::string>& excludes) {
  ArchiverCmd tar("tar");
  tar.owner = owner;
  // -v makes tar print each extracted name, which becomes `extracted`; -m leaves modification
  // times unrestored.
  std::vector<std::string> args{"-xvm", "-C", destDir};
  Guards guards;

  const std::string includeFile = makeListFile(owner, guards);
  if (!includes.empty()) {
    writeLines(includeFile, sortPaths(includes));
    // Verbatim: a listed name that looks like an option stays a name.
    args.insert(args.end(), {"--wildcards", "--verbatim-files-from",
                             "--files-from=" + includeFile});
  }
  const std::string excludeFile = makeListFile(owner, guards);
  if (!excludes.empty()) {
    // tar matches a directory by its name without the final "/" that its
    // listing shows, so "dir/" would exclude nothing.
    std::vector<std::string> trimmed;
    for (std::string path : excludes) {
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      trimmed.push_back(path);
    }
    std::vector<std::string> lines;
    for (const std::string& path : sortPaths(trimmed)) {
      lines.push_back(path);
      lines.push_back(path + "/*");
    }
    writeLines(excludeFile, lines);
    args.insert(args.end(),
                {"--wildcards", "--anchored", "--exclude-from=" + excludeFile});
  }

  ArchiverCmd cmd = SendFilesToTar(tar, owner, parts, args, guards);
  const int code = cmd.exec(std::nothrow);
  // Output is collected before the exit code is checked so the thrown exception carries what was
  // extracted before the failure.
  AppendOutputLines(cmd.output, extracted);
  if (code != 0) {
    ArchiveException ex(BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    ex % ("from " + join(parts, " ") + " to " + destDir + ":\n" + cmd.errors);
    ex.extracted = extracted;
    throw ex;
  }
}

void ExtractArchive(const std::vector<std::string>& parts,
                    const std::string& destDir,
                    std::vector<std::string>& extracted,
                    const std::vector<std::string>& includes,
                    const std::vector<std::string>& excludes) {
  // An empty owner means no chown anywhere in the chain.
  ExtractArchive(parts, destDir, "", extracted, includes, excludes);
}

void ExtractArchiveSubDir(const std::vector<std::string>& parts,
                          const std::string& subDir, const std::string& destDir,
                          const std::string& owner,
                          std::vector<std::string>& extracted) {
  extractWithArgs(parts, destDir, owner, extracted,
                  {"-xv", "-C", destDir, "--wildcards", subDir + "/*"});
}

void ExtractArchiveSubDir(const std::vector<std::string>& parts,
                          const std::string& subDir, const std::string& destDir,
                          std::vector<std::string>& extracted) {
  ExtractArchiveSubDir(parts, subDir, destDir, "", extracted);
}

void ExtractArchiveRoot(const std::vector<std::string>& parts,
                        const std::string& destDir, const std::string& owner,
                        std::vector<std::string>& extracted) {
  extractWithArgs(parts, destDir, owner, extracted,
                  {"-xv", "-C", destDir, "--exclude=*/*"});
}

void ExtractArchiveRoot(const std::vector<std::string>& parts,
                        const std::string& destDir,
                        std::vector<std::string>& extracted) {
  ExtractArchiveRoot(parts, destDir, "", extracted);
}

}  // namespace norvik
