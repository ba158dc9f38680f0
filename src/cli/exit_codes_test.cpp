#include "cli/exit_codes.h"

#include <gtest/gtest.h>

namespace norvik {
namespace {

TEST(ExitCodes, TransportStatusesMapToTheirCodes) {
  const struct {
    int status;
    int code;
  } cases[] = {
      {TransportStatusNone, 1},
      {TransportStatusNotFound, 127},
      {TransportStatusAccessDenied, 121},
      {TransportStatusLoginFailed, 122},
      {TransportStatusUserRejected, 123},
      {TransportStatusHostNotFound, 124},
      {TransportStatusConnectFailed, 125},
      {TransportStatusOtherError, 126},
      {8, 1},
      {-1, 1},
  };
  for (const auto& c : cases) {
    const auto status = static_cast<TransportOperationStatus>(c.status);
    EXPECT_EQ(c.code, GetTransportReturnCode(status)) << c.status;
    EXPECT_EQ(c.code, GetTransportReturnCode(KMX_TRANSPORT_EXC(status)))
        << c.status;
  }
}

TEST(ExitCodes, RepositoryStatusesMapToTheirCodes) {
  const struct {
    int status;
    int code;
  } cases[] = {
      {RepositoryStatusNone, 1},
      {RepositoryStatusNotFound, 151},
      {RepositoryStatusWrongFormat, 152},
      {RepositoryStatusAlreadyExists, 153},
      {4, 1},
      {-3, 1},
  };
  for (const auto& c : cases) {
    const auto status = static_cast<RepositoryOperationStatus>(c.status);
    EXPECT_EQ(c.code, GetRepositoryReturnCode(status)) << c.status;
    EXPECT_EQ(c.code, GetRepositoryReturnCode(KMX_REPO_EXC(status)))
        << c.status;
  }
}

}  // namespace
}  // namespace norvik
