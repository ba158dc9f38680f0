/*
 * Tests that MaskSecrets hides every occurrence of each secret, including one nested in a longer
 * secret, and that TraceSecrets lists the password and a login's part after a colon, each as given
 * and encoded.
 */
#include "transport/ftp_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvik {
namespace {

TEST(FtpTraceTest, MaskSecretsHidesEveryOccurrence) {
  struct Case {
    std::string in;
    std::vector<std::string> secrets;
    std::string out;
  } cases[] = {
      {"< 331 Password required for kmxpro:pro-s3cr@t%pw\r\n",
       {"pro-s3cr@t%pw", "pro-s3cr%40t%25pw"},
       "< 331 Password required for kmxpro:****\r\n"},
      {"< 331 User kmx:pw%40x OK. pw%40x again",
       {"pw@x", "pw%40x"},
       "< 331 User kmx:**** OK. **** again"},
      // A secret inside a longer one leaves nothing of the longer behind.
      {"login abc:abcdef", {"abc", "abcdef"}, "login ****:****"},
      {"nothing secret here", {"pw"}, "nothing secret here"},
      {"an empty secret masks nothing", {""}, "an empty secret masks nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, MaskSecrets(c.in, c.secrets));
}

TEST(FtpTraceTest, SecretsAreThePasswordAndALoginsPartAfterAColon) {
  EXPECT_EQ((std::vector<std::string>{"p@ss", "p%40ss"}),
            TraceSecrets("john", "p@ss"));
  // Neither password "pw" has anything to encode, so it appears twice. The login's part "s/x"
  // follows, with its slash encoded as "%2F".
  EXPECT_EQ((std::vector<std::string>{"pw", "pw", "s/x", "s%2Fx"}),
            TraceSecrets("dom:s/x", "pw"));
  EXPECT_TRUE(TraceSecrets("john", "").empty());
}

}  // namespace
}  // namespace norvik
