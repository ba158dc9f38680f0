#include "transport/repository_transport.h"

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <ctime>
#include <istream>
#include <ostream>
#include <vector>

#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/status_exceptions.h"
#include "transport/chroot_transport.h"
#include "transport/ftp_transport.h"
#include "transport/local_transport.h"

namespace norvik {

KMX_DEFINE_TAG(tRepositoryTransport::StreamError,
               "tRepositoryTransport::StreamError", "Stream error: %1%")
KMX_DEFINE_TAG(tRepositoryTransport::PathIsAbsoluteError,
               "tRepositoryTransport::PathIsAbsoluteError",
               "Path is absolute: %1%")

std::string GetDateString(long time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm parts;
  if (!::localtime_r(&t, &parts)) return "";
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, "%y%m%d%H%M", &parts);
  return std::string(buffer, n);
}

void CreationDateMixin::SetDateTime(long time) {
  time_ = time;
  text_.clear();
}

void CreationDateMixin::SetDateTime(const CreationDateMixin& other) {
  time_ = other.time_;
  text_ = other.text_;
}

void CreationDateMixin::SetDateTimeStr(const std::string& text) {
  text_ = text;
  time_ = 0;
}

std::string CreationDateMixin::GetDateTimeStr() const {
  return text_.empty() ? GetDateString(time_) : text_;
}

std::string NormalizeRepoUrl(const std::string& url) {
  if (url.empty()) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) % "Empty storage URL";
  }
  const char last = url.back();
  if (last == '/' || last == '\\') return url.substr(0, url.size() - 1);
  return url;
}

std::string LoggableLogin(const std::string& login) {
  const std::string::size_type colon = login.find(':');
  return colon == std::string::npos ? login : login.substr(0, colon) + ":****";
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (b.front() == '/' || a.back() == '/') return a + b;
  return a + "/" + b;
}

void Pipe(std::istream& in, std::ostream& out) {
  char buffer[10240];
  for (;;) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    if (got > 0) out.write(buffer, got);
    if (in.eof()) break;
    if (in.fail() || in.bad()) throw InputStreamException();
    if (out.fail() || out.bad()) throw OutputStreamException();
  }
  // The last block was written after the end was seen.
  if (out.fail() || out.bad()) throw OutputStreamException();
}

tRepositoryTransport::tRepositoryTransport(const std::string& url)
    : url_(NormalizeRepoUrl(url)) {}

// The one place that builds the FTP transport.
static std::unique_ptr<tRepositoryTransport> MakeFtpTransport(
    const std::string& url) {
  return std::make_unique<tRepositoryFtp>(url);
}

std::unique_ptr<tRepositoryTransport> tRepositoryTransport::Get(
    const std::string& url) {
  LogStep("Transport: Get repository transport " + url);
  std::string trimmed = url;
  while (!trimmed.empty() &&
         (trimmed.back() == '/' || trimmed.back() == '\\')) {
    trimmed.pop_back();
  }
  if (boost::starts_with(trimmed, "ftp://")) return MakeFtpTransport(url);
  if (boost::starts_with(trimmed, "local:")) {
    return std::make_unique<tRepositoryLocal>(url.substr(6));
  }
  return std::make_unique<tRepositoryLocal>(url);
}

std::string tRepositoryTransport::GetFullPath(const std::string& path) const {
  const size_t start = path.find_first_not_of("/\\");
  const std::string rest =
      start == std::string::npos ? std::string() : path.substr(start);
  return url_ + "//" + rest;
}

void tRepositoryTransport::CreateParentDirs(const std::string& path) {
  std::vector<std::string> pieces;
  boost::split(pieces, path, boost::is_any_of("/"), boost::token_compress_on);
  pieces.erase(std::remove(pieces.begin(), pieces.end(), std::string()),
               pieces.end());
  if (pieces.size() < 2) return;
  std::string accumulated;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    accumulated = i == 0 ? pieces[i] : accumulated + "/" + pieces[i];
    CreateDir(accumulated);
  }
}

void LogCaughtException(const std::exception& e, const std::string& prefix) {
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
  std::unique_ptr<orepostream> out = PutFile(path);
  try {
    Pipe(in, *out);
    out->close();
    // A stream reports a failed transfer on close() only through failbit.
    if (out->fail()) throw std::runtime_error("unable to complete writing");
  } catch (const std::exception& e) {
    LogCaughtException(e);
    throw KMX_EXC(tRepositoryTransport::StreamError) %
        (path + ":\n" + e.what());
  }
}

void tRepositoryTransport::ReadFileInto(const std::string& path,
                                        const DataSink& sink) {
  std::unique_ptr<irepostream> in = GetFile(path);
  char buffer[10240];
  while (in->read(buffer, sizeof(buffer)) || in->gcount() > 0) {
    sink(buffer, static_cast<size_t>(in->gcount()));
  }
  if (in->bad() || !in->eof()) throw InputStreamException();
  in->close();
}

void tRepositoryTransport::WriteFileFrom(const std::string& path,
                                         const DataSource& source) {
  std::unique_ptr<orepostream> out = PutFile(path);
  std::vector<char> buffer(10240);
  while (const size_t size = source(buffer.data(), buffer.size())) {
    if (!out->write(buffer.data(), static_cast<std::streamsize>(size))) {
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
  Delete(src);
}

std::unique_ptr<tRepositoryTransport> tRepositoryTransport::Chroot(
    tRepositoryTransport* transport, const std::string& subdir) {
  return std::make_unique<tRepositoryTransportChroot>(transport, subdir);
}

}  // namespace norvik
