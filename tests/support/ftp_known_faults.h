// Faults of the FTP transport that some real servers show and that are not
// fixed yet. A test that fails on a server only because of one of them is
// kept and skipped there, the skip naming the fault; remove the entry once
// the fault is fixed and the test passes on every server.
#pragma once

#include <string>

#include "support/ftp_server.h"

namespace kmxtest {

// The known fault that makes the running test fail on a server of the
// kind, "" when there is none. Entries name the test without its
// parameter suffix ("ListDirOfStorageRoot").
std::string KnownFtpFault(FtpServerKind kind);

// Skips the running test (GTEST_SKIP, "known fault: ...") when
// KnownFtpFault names one; true when it did. Call it from SetUp or the
// test body and return when it answers true.
bool SkipKnownFtpFault(FtpServerKind kind);

}  // namespace kmxtest
