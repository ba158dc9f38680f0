/*
 * Maps libcurl result codes to transport statuses, grouping them into access, login, rejection,
 * host and connection failures.
 */
#include "common/status_exceptions.h"

namespace norvik {

TransportOperationStatus GetTransportStatus(int curlCode) {
  switch (curlCode) {
    case 9:   // remote access denied
    case 67:  // login denied
      return TransportStatusAccessDenied;
    case 10:
    case 11:
      return TransportStatusLoginFailed;
    case 12:
      return TransportStatusUserRejected;
    case 6:
    case 15:
      return TransportStatusHostNotFound;
    case 7:
    case 16:
      return TransportStatusConnectFailed;
    // Any other code, including 0, gives TransportStatusOtherError.
    default:
      return TransportStatusOtherError;
  }
}

// Applies the same mapping to the code the exception carries.
TransportOperationStatus GetTransportStatus(const CurlException& ex) {
  return GetTransportStatus(ex.status());
}

}  // namespace norvik
