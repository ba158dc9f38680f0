/*
 * Wraps another repository transport and checks a list of scripted faults before it passes each
 * call on. Every operation goes through Match, which counts the call by operation name and returns
 * the first added fault whose operation, path fragment, skip count and repeat limit fit. Check
 * turns a hit into a transport exception that carries the fault's status and message. GetFile and
 * PutFile can instead hand back streams that fail at once, break after a byte budget, or fail only
 * on close; these are built from the buffers below. ListDirEach can also feed a sink the same
 * listing twice, with a restart between the passes. A fault's counters start at zero when it is
 * added, so it only sees calls made after AddFault.
 */
#include "support/fault_transport.h"

#include <algorithm>
#include <stdexcept>
#include <streambuf>

#include "common/debug_log.h"

namespace kmxtest {

using namespace norvik;

namespace {

// Passes bytes to another buffer until a budget is spent, then fails.
class BreakingBuf : public std::streambuf {
 public:
  // One budget serves whichever direction the buffer is used in; each stream here uses it for one
  // direction only.
  BreakingBuf(std::streambuf* target, std::streamsize budget)
      : target_(target), budget_(budget) {}

 protected:
  // An eof argument is a flush request and succeeds without spending budget. A real byte costs one
  // unit, and once none is left, returning eof reports the write as failed.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    if (budget_ <= 0) return traits_type::eof();
    --budget_;
    return target_->sputc(traits_type::to_char_type(c));
  }
  // The break shows as a short write. With budget 5 and a 12-byte write, 5 bytes reach the target
  // and 5 is returned, so the ostream marks itself bad; later writes pass nothing.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize allowed =
        std::min(n, std::max<std::streamsize>(0, budget_));
    const std::streamsize written = target_->sputn(s, allowed);
    budget_ -= written;
    return written;
  }
  int sync() override { return target_->pubsync(); }
  // Reads come in chunks of at most 4096 bytes and never go past the budget. With budget 10000 the
  // chunks are 4096, 4096 and 1808, and the next refill throws instead of returning eof, so the
  // read ends in an error rather than an end of file. An inner stream that ends first gives a
  // normal eof.
  int_type underflow() override {
    if (budget_ <= 0) throw std::runtime_error("injected read fault");
    const std::streamsize want =
        std::min<std::streamsize>(budget_, sizeof chunk_);
    const std::streamsize got = target_->sgetn(chunk_, want);
    if (got <= 0) return traits_type::eof();
    budget_ -= got;
    setg(chunk_, chunk_, chunk_ + got);
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  std::streambuf* target_;
  std::streamsize budget_;
  char chunk_[4096];
};

// Accepts and forgets every byte.
class SinkBuf : public std::streambuf {
 protected:
  // Reporting every byte as written keeps writes from failing, so only close() fails.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A read stream that reads through another one and breaks, or one that
// never opened.
class FaultInStream : public irepostream {
 public:
  // inner_ is declared before buf_, so it is already set when buf_ takes its buffer. Replacing the
  // stream's buffer with buf_ routes every read through the budget.
  FaultInStream(std::unique_ptr<irepostream> inner, std::streamsize budget)
      : inner_(std::move(inner)), buf_(inner_->rdbuf(), budget) {
    std::ios::rdbuf(&buf_);
  }
  // With failbit set and no inner stream, reads fail at once and is_open is false.
  FaultInStream() : buf_(nullptr, 0) { setstate(std::ios::failbit); }
  void open() override {}
  void close() override {
    if (inner_) inner_->close();
  }
  bool is_open() const override { return inner_ && inner_->is_open(); }

 private:
  std::unique_ptr<irepostream> inner_;
  BreakingBuf buf_;
};

// A write stream that writes through another one and breaks, or one that
// never opened.
class FaultOutStream : public orepostream {
 public:
  FaultOutStream(std::unique_ptr<orepostream> inner, std::streamsize budget)
      : inner_(std::move(inner)), buf_(inner_->rdbuf(), budget) {
    std::ios::rdbuf(&buf_);
  }
  // A stream that never opened; with acceptWrites, one that takes every
  // byte and fails on close().
  explicit FaultOutStream(bool acceptWrites = false) : buf_(nullptr, 0) {
    // The accepting stream reports open until close, so a writer gets through all its writes and
    // meets the failure only at the end.
    if (acceptWrites) {
      std::ios::rdbuf(&sink_);
      accepting_ = true;
    } else {
      setstate(std::ios::failbit);
    }
  }
  void open() override {}
  // Completes the transfer of what was written; a broken stream stays
  // failed.
  void close() override {
    // Without an inner stream, close always fails and is_open turns false; this is the
    // fail-on-close case.
    if (!inner_) {
      accepting_ = false;
      setstate(std::ios::failbit);
      return;
    }
    // The stream stays failed if bytes were lost before close or if the inner close fails, so a
    // caller that checks the state after close sees the break.
    const bool broken = fail();
    flush();
    inner_->close();
    if (broken || inner_->fail()) setstate(std::ios::failbit);
  }
  bool is_open() const override {
    return accepting_ || (inner_ && inner_->is_open());
  }

 private:
  std::unique_ptr<orepostream> inner_;
  BreakingBuf buf_;
  SinkBuf sink_;
  bool accepting_ = false;
};

}  // namespace

tFaultTransport::tFaultTransport(tRepositoryTransport* wrapped)
    : tRepositoryTransport(wrapped->GetUrl(), RawUrl()), wrapped_(wrapped) {}

void tFaultTransport::AddFault(const TransportFault& fault) {
  // Both counters start at zero: seen counts the calls this fault matched, and failed counts the
  // ones it broke.
  faults_.push_back(ActiveFault{fault, 0, 0});
}

void tFaultTransport::FailOperation(const std::string& operation,
                                    TransportOperationStatus status,
                                    unsigned after) {
  TransportFault fault;
  fault.operation = operation;
  fault.status = status;
  fault.after = after;
  AddFault(fault);
}

unsigned tFaultTransport::Calls(const std::string& operation) const {
  auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

const TransportFault* tFaultTransport::Match(const std::string& operation,
                                             const std::string& path) {
  // The call is counted before any fault is checked, so Calls reports every attempt, whether it
  // failed or not.
  ++calls_[operation];
  for (ActiveFault& active : faults_) {
    const TransportFault& f = active.fault;
    if (f.operation != operation) continue;
    // An empty fragment matches every path.
    if (path.find(f.pathContains) == std::string::npos) continue;
    // The first after matching calls go through. With after 2 and times 1, calls one and two pass,
    // the third fails and the fourth passes again. seen keeps counting after the limit is reached.
    if (active.seen++ < f.after) continue;
    // A times of 0 means no limit.
    if (f.times != 0 && active.failed >= f.times) continue;
    ++active.failed;
    ++injected_;
    LogStep("Transport: injected fault in " + operation + " " + path);
    return &f;
  }
  return nullptr;
}

void tFaultTransport::Check(const std::string& operation,
                            const std::string& path) {
  if (const TransportFault* f = Match(operation, path)) {
    throw KMX_TRANSPORT_EXC(f->status) % f->message;
  }
}

TransportTraits tFaultTransport::Traits() const { return wrapped_->Traits(); }

void tFaultTransport::Init(const std::string& login,
                           const std::string& password, bool passive,
                           unsigned long timeout) {
  Check("Init", login);
  wrapped_->Init(login, password, passive, timeout);
}

std::unique_ptr<irepostream> tFaultTransport::GetFile(const std::string& path) {
  const TransportFault* f = Match("GetFile", path);
  if (!f) return wrapped_->GetFile(path);
  // The stream kinds fail later, during the transfer; any other kind throws here, before the
  // wrapped transport is asked.
  switch (f->kind) {
    case TransportFault::kFailedStream:
      return std::make_unique<FaultInStream>();
    case TransportFault::kBreakStream:
      return std::make_unique<FaultInStream>(wrapped_->GetFile(path),
                                             f->breakAfterBytes);
    default:
      throw KMX_TRANSPORT_EXC(f->status) % f->message;
  }
}

std::unique_ptr<orepostream> tFaultTransport::PutFile(const std::string& path) {
  const TransportFault* f = Match("PutFile", path);
  if (!f) return wrapped_->PutFile(path);
  switch (f->kind) {
    case TransportFault::kFailedStream:
      return std::make_unique<FaultOutStream>();
    case TransportFault::kBreakStream:
      return std::make_unique<FaultOutStream>(wrapped_->PutFile(path),
                                              f->breakAfterBytes);
    case TransportFault::kFailOnClose:
      return std::make_unique<FaultOutStream>(true);
    default:
      throw KMX_TRANSPORT_EXC(f->status) % f->message;
  }
}

// The interface's own algorithm, so that PutFile faults (streams included)
// apply to it.
void tFaultTransport::PutFile(std::istream& in, const std::string& path) {
  tRepositoryTransport::PutFile(in, path);
}

void tFaultTransport::Copy(const std::string& src, tRepositoryTransport& dst,
                           const std::string& dstPath) {
  // Only the source path is matched, and the copy runs through the base algorithm rather than the
  // wrapped transport's Copy.
  Check("Copy", src);
  tRepositoryTransport::Copy(src, dst, dstPath);
}

void tFaultTransport::Delete(const std::string& path) {
  Check("Delete", path);
  wrapped_->Delete(path);
}

void tFaultTransport::Move(const std::string& src, tRepositoryTransport& dst,
                           const std::string& dstPath) {
  Check("Move", src);
  tRepositoryTransport::Move(src, dst, dstPath);
}

void tFaultTransport::CreateDir(const std::string& path) {
  Check("CreateDir", path);
  wrapped_->CreateDir(path);
}

void tFaultTransport::DeleteDir(const std::string& path) {
  Check("DeleteDir", path);
  wrapped_->DeleteDir(path);
}

void tFaultTransport::ListDir(const std::string& path,
                              std::vector<std::string>& names) {
  Check("ListDir", path);
  wrapped_->ListDir(path, names);
}

void tFaultTransport::ListDirEx(const std::string& path,
                                std::vector<FileInfo>& entries) {
  Check("ListDirEx", path);
  wrapped_->ListDirEx(path, entries);
}

void tFaultTransport::ListDirEach(const std::string& path, ListingSink& sink) {
  // This is matched and counted under "ListDirEx", so one fault covers both listing calls.
  const TransportFault* f = Match("ListDirEx", path);
  if (!f) return wrapped_->ListDirEach(path, sink);
  if (f->kind != TransportFault::kListAgain) {
    throw KMX_TRANSPORT_EXC(f->status) % f->message;
  }
  // The first pass hands over copies so that the entries are still whole for the second pass,
  // which moves them.
  std::vector<FileInfo> entries;
  wrapped_->ListDirEx(path, entries);
  for (const FileInfo& entry : entries) sink.Take(FileInfo(entry));
  sink.Restart();
  for (FileInfo& entry : entries) sink.Take(std::move(entry));
}

bool tFaultTransport::IsExist(const std::string& path) {
  Check("IsExist", path);
  return wrapped_->IsExist(path);
}

bool tFaultTransport::IsDirExist(const std::string& path) {
  Check("IsDirExist", path);
  return wrapped_->IsDirExist(path);
}

const std::string& tFaultTransport::GetReceivingDir() {
  // This is matched with an empty path, so only a fault with an empty fragment can hit it.
  Check("GetReceivingDir", "");
  return wrapped_->GetReceivingDir();
}

void tFaultTransport::ReceiveDir(const std::string& dir) {
  Check("ReceiveDir", dir);
  wrapped_->ReceiveDir(dir);
}

long tFaultTransport::GetCreationDate(const std::string& path) {
  Check("GetCreationDate", path);
  return wrapped_->GetCreationDate(path);
}

std::string tFaultTransport::GetLocalFile(const std::string& path) {
  Check("GetLocalFile", path);
  return wrapped_->GetLocalFile(path);
}

std::string tFaultTransport::GetLocalDirFiles(
    const std::string& path, const std::vector<std::string>* names) {
  Check("GetLocalDirFiles", path);
  return wrapped_->GetLocalDirFiles(path, names);
}

kmxrepo_int64_t tFaultTransport::GetFileSize(const std::string& path) {
  Check("GetFileSize", path);
  return wrapped_->GetFileSize(path);
}

}  // namespace kmxtest
