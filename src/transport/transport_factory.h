// Building the transport of a storage address, and the rooted view of one.
#pragma once

#include <memory>
#include <string>

#include "transport/repository_transport.h"

namespace norvik {

// The transport for a storage URL, not yet initialised (the caller calls
// Init): tRepositoryFtp for "ftp://", "ftps://" (FTP over TLS) and
// "sftp://" addresses, otherwise tRepositoryLocal (a "local:" prefix is
// dropped). Owned by the caller.
std::unique_ptr<tRepositoryTransport> MakeTransport(const std::string& url);

// A decorator that roots every path under subdir of transport, owned by the
// caller. It does not own transport, which must outlive it.
std::unique_ptr<tRepositoryTransport> MakeChrootTransport(
    tRepositoryTransport* transport, const std::string& subdir);

}  // namespace norvik
