#include "cli/exit_codes.h"

namespace norvik {

int GetTransportReturnCode(TransportOperationStatus status) {
  static const int kCodes[] = {127, 121, 122, 123, 124, 125, 126};
  const int s = static_cast<int>(status);
  return s >= 1 && s <= 7 ? kCodes[s - 1] : kExitFailure;
}

int GetTransportReturnCode(const TransportException& ex) {
  return GetTransportReturnCode(ex.status());
}

int GetRepositoryReturnCode(RepositoryOperationStatus status) {
  static const int kCodes[] = {151, 152, 153};
  const int s = static_cast<int>(status);
  return s >= 1 && s <= 3 ? kCodes[s - 1] : kExitFailure;
}

int GetRepositoryReturnCode(const RepositoryException& ex) {
  return GetRepositoryReturnCode(ex.status());
}

}  // namespace norvik
