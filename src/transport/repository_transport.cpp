/*
 * Default transport operations built from the abstract primitives: streaming copies, Copy and Move
 * over GetFile and PutFile, kind-aware listings over ListDir and IsDirExist, and path helpers over
 * the normalised base URL. A derived transport inherits these and may override any of the virtual
 * ones. Each write path checks the stream after close(), because that is where a failed store
 * shows up.
 */
#include "transport/repository_transport.h"

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <istream>
#include <ostream>
#include <vector>

#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/status_exceptions.h"
#include "transport/transport_paths.h"

namespace norvik {

KMX_DEFINE_TAG(tRepositoryTransport::StreamError,
               "tRepositoryTransport::StreamError", "Stream error: %1%")
KMX_DEFINE_TAG(tRepositoryTransport::PathIsAbsoluteError,
               "tRepositoryTransport::PathIsAbsoluteError",
               "Path is absolute: %1%")

void Pipe(std::istream& in, std::ostream& out) {
  // 10240 bytes per block, the size the header promises for Pipe.
  char buffer[10240];
  for (;;) {
    in.read(buffer, sizeof buffer);
    // A short last block sets eofbit and failbit together, yet gcount still holds the bytes read.
    // Those bytes are written before any state is checked.
    const std::streamsize got = in.gcount();
    if (got > 0) out.write(buffer, got);
    // The end test comes before the failure test. Otherwise the failbit of every normal end would
    // be reported as an InputStreamException.
    if (in.eof()) break;
    if (in.fail() || in.bad()) throw InputStreamException();
    if (out.fail() || out.bad()) throw OutputStreamException();
  }
  // The last block was written after the end was seen.
  if (out.fail() || out.bad()) throw OutputStreamException();
}

tRepositoryTransport::tRepositoryTransport(const std::string& url)
    : url_(NormalizeRepoUrl(url)) {}

TransportTraits tRepositoryTransport::Traits() const {
  return TransportTraits();
}

void tRepositoryTransport::ListDirKinds(const std::string& path,
                                        std::vector<DirEntry>& entries) {
  // Results go into local vectors first. A ListDir or IsDirExist that throws part way then leaves
  // the caller's entries untouched.
  std::vector<std::string> names;
  ListDir(path, names);
  std::vector<DirEntry> found;
  for (const std::string& name : names) {
    DirEntry entry;
    entry.name = name;
    // One IsDirExist call per entry. exists keeps its default of true, since every listed name is
    // taken as existing.
    entry.isDir = IsDirExist(JoinPath(path, name));
    found.push_back(entry);
  }
  entries.insert(entries.end(), found.begin(), found.end());
}

void tRepositoryTransport::ListDirEach(const std::string& path,
                                       ListingSink& sink) {
  std::vector<FileInfo> entries;
  // The whole listing is built before the sink sees the first entry, so Restart is never needed
  // here. An exception from Take stops the handover.
  ListDirEx(path, entries);
  for (FileInfo& entry : entries) sink.Take(std::move(entry));
}

std::string tRepositoryTransport::GetDirectLocalPath(const std::string&) {
  // An empty string tells the caller to read through GetFile's stream instead.
  return "";
}

std::string tRepositoryTransport::GetFullPath(const std::string& path) const {
  // For example, "\\x" starts at 'x'. "//" has no such character and gives npos, so base "/r/"
  // yields "/r//".
  const size_t start = path.find_first_not_of("/\\");
  const std::string rest =
      start == std::string::npos ? std::string() : path.substr(start);
  return url_ + "//" + rest;
}

void tRepositoryTransport::CreateParentDirs(const std::string& path) {
  std::vector<std::string> pieces;
  boost::split(pieces, path, boost::is_any_of("/"), boost::token_compress_on);
  // With a leading "/", split still yields an empty first token. For example, "/a//b/file" splits
  // to "", "a", "b", "file" and keeps a, b, file.
  pieces.erase(std::remove(pieces.begin(), pieces.end(), std::string()),
               pieces.end());
  if (pieces.size() < 2) return;
  std::string accumulated;
  // The last piece is the file name and is skipped. Here CreateDir("a") and then CreateDir("a/b")
  // are called, in that order.
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    accumulated = i == 0 ? pieces[i] : accumulated + "/" + pieces[i];
    CreateDir(accumulated);
  }
}

void LogCaughtException(const std::exception& e, const std::string& prefix) {
  // ExTraceable is tried before the loggable wrapper. Only a plain std::exception falls through to
  // prefix + what().
  if (const auto* traceable = dynamic_cast<const ExTraceable*>(&e)) {
    LogMsg(*traceable);
  } else if (const auto* loggable =
                 dynamic_cast<const RepoLoggableException<ExTraceable>*>(&e)) {
    LogMsg(loggable->LoggablePart());
  } else {
    LogError(prefix + e.what());
  }
}

void tRepositoryTransport::PutFile(std::istream& in, const std::string& path) {
  LogStep("Transport: Put file to " + path);
  // The stream is opened outside the try. A failure of PutFile(path) itself therefore passes
  // unlogged and unwrapped.
  std::unique_ptr<orepostream> out = PutFile(path);
  try {
    Pipe(in, *out);
    out->close();
    // A stream reports a failed transfer on close() only through failbit.
    if (out->fail()) throw std::runtime_error("unable to complete writing");
  } catch (const std::exception& e) {
    LogCaughtException(e);
    // Pipe's stream exceptions and the close failure are all logged, then rethrown as StreamError
    // carrying the path.
    throw KMX_EXC(tRepositoryTransport::StreamError) %
        (path + ":\n" + e.what());
  }
}

void tRepositoryTransport::ReadFileInto(const std::string& path,
                                        const DataSink& sink) {
  std::unique_ptr<irepostream> in = GetFile(path);
  char buffer[10240];
  // read() converts to false on a partial final block. The gcount test still delivers those bytes.
  while (in->read(buffer, sizeof(buffer)) || in->gcount() > 0) {
    sink(buffer, static_cast<size_t>(in->gcount()));
  }
  // A normal end has eofbit set. A stream that GetFile returned in failed state (a missing file)
  // never reaches eof and lands here.
  if (in->bad() || !in->eof()) throw InputStreamException();
  in->close();
}

void tRepositoryTransport::WriteFileFrom(const std::string& path,
                                         const DataSource& source) {
  std::unique_ptr<orepostream> out = PutFile(path);
  std::vector<char> buffer(10240);
  while (const size_t size = source(buffer.data(), buffer.size())) {
    if (!out->write(buffer.data(), static_cast<std::streamsize>(size))) {
      // The exception leaves without close(). The destroyed stream may then store nothing.
      throw OutputStreamException();
    }
  }
  out->close();
  // A stream reports a failed transfer on close() only through failbit.
  if (out->fail()) {
    throw KMX_EXC(tRepositoryTransport::StreamError) %
        (path + ":\n" + "unable to complete writing");
  }
}

void tRepositoryTransport::Copy(const std::string& src,
                                tRepositoryTransport& dst,
                                const std::string& dstPath) {
  LogStep("Transport: Copy from " + src + " to " + dstPath);
  std::unique_ptr<irepostream> in = GetFile(src);
  // An unreadable source must not truncate or create the destination.
  if (!*in) {
    throw KMX_EXC(tRepositoryTransport::StreamError) %
        (src + ":\n" + "unable to open for reading");
  }
  try {
    dst.PutFile(*in, dstPath);
  } catch (...) {
    // The source stream is closed on both paths before the exception continues.
    in->close();
    throw;
  }
  in->close();
}

void tRepositoryTransport::Move(const std::string& src,
                                tRepositoryTransport& dst,
                                const std::string& dstPath) {
  LogStep("Transport: Move from " + src + " to " + dstPath);
  Copy(src, dst, dstPath);
  // Delete runs only after Copy returned, so any throw from Copy leaves the source in place.
  Delete(src);
}

}  // namespace norvik
