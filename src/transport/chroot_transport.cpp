/*
 * Forwards every storage call to the wrapped transport, putting root_ in front of each path
 * argument through GetRealPath. Traits and Init pass through untouched, and results and exceptions
 * come back exactly as the wrapped transport gives them. Two joins run in opposite orders:
 * GetRealPath puts the root first for requests, while GetRootedPath and the URL helper append the
 * root to a base to name where the view sits. Destination paths of Copy and Move are left unrooted
 * because dst interprets them. The only cached state is the receiving directory, built on its
 * first request.
 */
#include "transport/chroot_transport.h"

#include "transport/transport_paths.h"

namespace norvik {

namespace {

// The rooted form of the wrapped URL, computed before the base is built.
std::string RootedUrl(tRepositoryTransport* wrapped, const std::string& root) {
  // The base class is constructed before wrapped_ and root_, so the URL has to be computed from
  // the constructor arguments rather than from the members.
  return JoinPath(wrapped->GetUrl(), root);
}

}  // namespace

tRepositoryTransportChroot::tRepositoryTransportChroot(
    tRepositoryTransport* wrapped, const std::string& root)
    : tRepositoryTransport(RootedUrl(wrapped, root), RawUrl()),
      wrapped_(wrapped),
      root_(root) {}

std::string tRepositoryTransportChroot::GetRootedPath(
    const std::string& path) const {
  // The base comes first and the root's leading slash is dropped: "base" with root "/sub" gives
  // "base/sub", the same as with root "sub".
  return JoinPath(path, root_);
}

std::string tRepositoryTransportChroot::GetRealPath(
    const std::string& path) const {
  // Root "sub" with "a.xml" or "/a.xml" gives "sub/a.xml". Root "sub/" with "/a.xml" gives
  // "sub//a.xml", because a trailing slash on the first part stops any collapsing. An empty path
  // yields the root itself, e.g. "a/b".
  return JoinPath(root_, path);
}

TransportTraits tRepositoryTransportChroot::Traits() const {
  return wrapped_->Traits();
}

void tRepositoryTransportChroot::Init(const std::string& login,
                                      const std::string& password, bool passive,
                                      unsigned long timeout) {
  wrapped_->Init(login, password, passive, timeout);
}

std::unique_ptr<irepostream> tRepositoryTransportChroot::GetFile(
    const std::string& path) {
  return wrapped_->GetFile(GetRealPath(path));
}

std::unique_ptr<orepostream> tRepositoryTransportChroot::PutFile(
    const std::string& path) {
  return wrapped_->PutFile(GetRealPath(path));
}

void tRepositoryTransportChroot::PutFile(std::istream& in,
                                         const std::string& path) {
  wrapped_->PutFile(in, GetRealPath(path));
}

void tRepositoryTransportChroot::ReadFileInto(const std::string& path,
                                              const DataSink& sink) {
  wrapped_->ReadFileInto(GetRealPath(path), sink);
}

void tRepositoryTransportChroot::WriteFileFrom(const std::string& path,
                                               const DataSource& source) {
  wrapped_->WriteFileFrom(GetRealPath(path), source);
}

void tRepositoryTransportChroot::Copy(const std::string& src,
                                      tRepositoryTransport& dst,
                                      const std::string& dstPath) {
  // Only src is rooted and dstPath reaches dst unchanged. It is rooted only when dst is itself a
  // rooted view, which is how a move onto this same view lands under the root.
  wrapped_->Copy(GetRealPath(src), dst, dstPath);
}

void tRepositoryTransportChroot::Delete(const std::string& path) {
  wrapped_->Delete(GetRealPath(path));
}

void tRepositoryTransportChroot::Move(const std::string& src,
                                      tRepositoryTransport& dst,
                                      const std::string& dstPath) {
  wrapped_->Move(GetRealPath(src), dst, dstPath);
}

void tRepositoryTransportChroot::CreateDir(const std::string& path) {
  wrapped_->CreateDir(GetRealPath(path));
}

void tRepositoryTransportChroot::DeleteDir(const std::string& path) {
  wrapped_->DeleteDir(GetRealPath(path));
}

void tRepositoryTransportChroot::ListDir(const std::string& path,
                                         std::vector<std::string>& names) {
  wrapped_->ListDir(GetRealPath(path), names);
}

void tRepositoryTransportChroot::ListDirEx(const std::string& path,
                                           std::vector<FileInfo>& entries) {
  wrapped_->ListDirEx(GetRealPath(path), entries);
}

void tRepositoryTransportChroot::ListDirEach(const std::string& path,
                                             ListingSink& sink) {
  wrapped_->ListDirEach(GetRealPath(path), sink);
}

bool tRepositoryTransportChroot::IsExist(const std::string& path) {
  return wrapped_->IsExist(GetRealPath(path));
}

bool tRepositoryTransportChroot::IsDirExist(const std::string& path) {
  return wrapped_->IsDirExist(GetRealPath(path));
}

const std::string& tRepositoryTransportChroot::GetReceivingDir() {
  // Built once from the wrapped transport's answer and then kept, so every call returns the same
  // reference. A local base D rooted at "sub" gives "D/sub", and later changes in the wrapped
  // receiving directory are not seen.
  if (!receivingDir_) {
    receivingDir_ = std::make_unique<std::string>(
        GetRootedPath(wrapped_->GetReceivingDir()));
  }
  return *receivingDir_;
}

void tRepositoryTransportChroot::ReceiveDir(const std::string& dir) {
  // The argument is rooted with GetRealPath, the request form, not the form GetReceivingDir
  // returns.
  wrapped_->ReceiveDir(GetRealPath(dir));
}

long tRepositoryTransportChroot::GetCreationDate(const std::string& path) {
  return wrapped_->GetCreationDate(GetRealPath(path));
}

std::string tRepositoryTransportChroot::GetLocalFile(const std::string& path) {
  // The local path is the wrapped transport's own, returned unchanged; over a local transport it
  // reads like "<base>//sub/a.xml".
  return wrapped_->GetLocalFile(GetRealPath(path));
}

void tRepositoryTransportChroot::ListDirKinds(const std::string& path,
                                              std::vector<DirEntry>& entries) {
  wrapped_->ListDirKinds(GetRealPath(path), entries);
}

std::string tRepositoryTransportChroot::GetDirectLocalPath(
    const std::string& path) {
  return wrapped_->GetDirectLocalPath(GetRealPath(path));
}

std::string tRepositoryTransportChroot::GetLocalDirFiles(
    const std::string& path, const std::vector<std::string>* names) {
  // Only the directory is rooted; the names pointer is passed on as given.
  return wrapped_->GetLocalDirFiles(GetRealPath(path), names);
}

kmxrepo_int64_t tRepositoryTransportChroot::GetFileSize(
    const std::string& path) {
  return wrapped_->GetFileSize(GetRealPath(path));
}

}  // namespace norvik
