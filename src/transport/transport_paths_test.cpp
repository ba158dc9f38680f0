/*
 * Pins the edge cases of NormalizeRepoUrl and JoinPath, including empty inputs and doubled
 * separators.
 */
#include "transport/transport_paths.h"

#include <gtest/gtest.h>

#include "common/status_exceptions.h"

namespace norvik {
namespace {

TEST(NormalizeRepoUrl, RemovesOneTrailingSeparator) {
  EXPECT_EQ("/a/", NormalizeRepoUrl("/a//"));
  EXPECT_EQ("/a", NormalizeRepoUrl("/a\\"));
  EXPECT_EQ("/a", NormalizeRepoUrl("/a/"));
  EXPECT_EQ("/a", NormalizeRepoUrl("/a"));
  // A lone "/" normalizes to the empty string without throwing; only an empty input throws.
  EXPECT_EQ("", NormalizeRepoUrl("/"));
  EXPECT_THROW(NormalizeRepoUrl(""), TransportException);
}

// The "a//b" case shows that JoinPath never collapses the slashes both sides bring, and two empty
// parts give an empty result.
TEST(JoinPath, Rules) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
  } cases[] = {
      {"", "b", "b"},       {"a", "", "a"},
      {"", "", ""},         {"a", "b", "a/b"},
      {"a/", "b", "a/b"},   {"a", "/b", "a/b"},
      {"a/", "/b", "a//b"}, {"dumps", "a.xml", "dumps/a.xml"},
  };
  for (const Case& c : cases) {
    // Several cases share the result "a/b", so each failure message names both parts.
    EXPECT_EQ(c.joined, JoinPath(c.a, c.b)) << c.a << " + " << c.b;
  }
}

}  // namespace
}  // namespace norvik
