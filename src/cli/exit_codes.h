// Process exit codes of kmx-ras and the mapping of failure statuses to them.
#pragma once

#include "common/status_exceptions.h"

namespace norvik {

enum ExitCode {
  kExitSuccess = 0,
  // Help asked for, a parse error, a missing or invalid option, any failure
  // without a code of its own.
  kExitFailure = 1,
  kExitImportTargetExists = 111,
  kExitImportObjectMismatch = 112,
  kExitImportDecryptionFailed = 113,
  // Also used when a content check finds a backup neither OK nor SIGN-ERROR.
  kExitRepositoryWrongFormat = 152,
};

// Transport statuses 2..7 give 121..126 and status 1 (not found) gives 127;
// any other status, including "none", gives 1.
int GetTransportReturnCode(TransportOperationStatus status);
int GetTransportReturnCode(const TransportException& ex);
// Repository statuses 1..3 give 151..153; any other status gives 1.
int GetRepositoryReturnCode(RepositoryOperationStatus status);
int GetRepositoryReturnCode(const RepositoryException& ex);

}  // namespace norvik
