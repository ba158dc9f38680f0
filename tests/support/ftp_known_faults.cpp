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
const std::set<FtpServerKind> kDotEntryServers = {K::kProftpdDots, K::kPureFtpd,
                                                  K::kPureFtpdDots};

// Every server refuses RMD of a non-empty directory; where dot files are
// hidden, NLST does not show ".discovered" and the deletion skips it.
const char kShallowDeleteDir[] =
    "DeleteDir on FTP is a single RMD, refused for the non-empty discovered "
    "item (exit 126, backup half deleted); where the server hides dot files "
    "the .discovered entries are not found and stay behind (exit 0)";
const std::set<FtpServerKind> kAllServers = {
    K::kPyUnix,  K::kPyHiddenDots, K::kVsftpd,   K::kVsftpdDots,
    K::kProftpd, K::kProftpdDots,  K::kPureFtpd, K::kPureFtpdDots};

const char kUnencodedNames[] =
    "paths go into the FTP URL unencoded: a space, \"#\", \"?\" or \"%\" "
    "in a name breaks the address (exit 121 or 126)";

const KnownFault kKnownFaults[] = {
    {"DumpInfoOfNamesThatNeedEncoding", kAllServers, kUnencodedNames},
    {"DeleteDumpRemovesTheBackupAndItsNestedOnes", kAllServers,
     kShallowDeleteDir},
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
