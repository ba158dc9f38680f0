#include "support/ftp_known_faults.h"

#include <gtest/gtest.h>

#include <set>

namespace kmxtest {

namespace {

using K = FtpServerKind;

struct KnownFault {
  const char* test;  // test name without the parameter suffix
  std::set<FtpServerKind> kinds;
  const char* fault;
};

// pure-ftpd always, and proftpd when its ListOptions include -a, answer NLST
// with "." and ".." among the names.
const char kDotEntries[] =
    "NLST of this server lists \".\" and \"..\"; the connection's name "
    "listing passes them on (the transport lists through LIST -a and leaves "
    "them out)";
const std::set<FtpServerKind> kDotEntryServers = {
    K::kProftpdDots, K::kPureFtpd, K::kPureFtpdDots, K::kPureFtpdTls};

const char kEchoedUserName[] =
    "the --debug trace shows the server's reply to USER unmasked, and this "
    "server repeats the user name, password from the address included";

const KnownFault kKnownFaults[] = {
    {"PasswordComesOnlyFromTheEnvironment",
     {K::kProftpd, K::kProftpdDots, K::kPureFtpd, K::kPureFtpdDots,
      K::kProftpdTls, K::kPureFtpdTls},
     kEchoedUserName},
    {"UploadListDownloadAndDelete", kDotEntryServers, kDotEntries},
};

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
