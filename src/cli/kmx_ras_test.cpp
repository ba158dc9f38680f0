#include "cli/kmx_ras.h"

#include <gtest/gtest.h>

#include "common/session.h"
#include "support/capture_log.h"

namespace norvik {
namespace {

TEST(LoggableArguments, StartLineMasksPasswordTypedIntoAnAddress) {
  kmxtest::CapturedLog log;
  const char* argv[] = {"kmx-ras",
                        "--dump-storage",
                        "ftp://bob:s3cr@t/pw@host:21/dumps",
                        "--dump-file-specification",
                        "ftp://bob@host/d/f:1",
                        "a:b@c"};
  { StartStopLogger record("kmx-ras", LoggableArguments(6, argv)); }
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(
      "kmx-ras started : kmx-ras --dump-storage "
      "ftp://bob:\\*\\*\\*\\*@host:21/dumps --dump-file-specification "
      "ftp://bob@host/d/f:1 a:b@c",
      log.lines.front());
}

}  // namespace
}  // namespace norvik
