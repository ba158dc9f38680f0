/*
 * Points the panel configuration and shadow readers at paths under KMX_SOURCE_DIR that do not
 * exist, from a static object built before main.
 */
#include "support/test_isolation.h"

#include "common/panel_config.h"
#include "common/panel_db.h"

namespace kmxtest {

const std::string& IsolatedZonConfPath() {
  static const std::string path =
      std::string(KMX_SOURCE_DIR) + "/tests/support/no-such-dir/zon.conf";
  return path;
}

const std::string& IsolatedZonShadowPath() {
  static const std::string path =
      std::string(KMX_SOURCE_DIR) + "/tests/support/no-such-dir/.zon.shadow";
  return path;
}

void ResetZonConfForTests() {
  norvik::SetZonConfPathForTests(IsolatedZonConfPath());
}

namespace {

// Runs before any test.
struct Isolation {
  // The configuration path is set through ResetZonConfForTests so that both ways use the same
  // path.
  Isolation() {
    ResetZonConfForTests();
    norvik::SetZonShadowPathForTests(IsolatedZonShadowPath());
  }
} isolation;

}  // namespace

}  // namespace kmxtest
