#include "support/ftp_known_faults.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kmxtest {

namespace {

struct KnownFault {
  const char* test;  // test name without the parameter suffix
  std::set<FtpServerKind> kinds;
  const char* fault;
};

// Faults of the tool that a server brings out and that are not fixed yet,
// with the servers they show on. None at present.
const std::vector<KnownFault> kKnownFaults;

std::string BaseName(const std::string& name) {
  return name.substr(0, name.find('/'));
}

}  // namespace

std::string KnownFtpFault(FtpServerKind kind) {
  const ::testing::TestInfo* info =
      ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "";
  const std::string test = BaseName(info->name());
  for (const KnownFault& known : kKnownFaults) {
    if (test == known.test && known.kinds.count(kind)) return known.fault;
  }
  return "";
}

namespace {

void Skip(const std::string& fault) {
  GTEST_SKIP() << "known fault: " << fault;
}

}  // namespace

bool SkipKnownFtpFault(FtpServerKind kind) {
  const std::string fault = KnownFtpFault(kind);
  if (fault.empty()) return false;
  Skip(fault);
  return true;
}

}  // namespace kmxtest
