// The conformance tests that every transport passes. The tests themselves
// are in transport_conformance_test.cpp; another test file instantiates them
// for its own transport:
//
//   INSTANTIATE_TEST_SUITE_P(Ftp, TransportConformance,
//                            ::testing::Values(MakeFtpFactory()),
//                            TransportConformance::ParamName);
//
// The factory gives every test a fresh, empty storage and the local
// directory that holds it, through which the tests seed and inspect files
// without going through the transport.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/status_exceptions.h"
#include "transport/repository_transport.h"
#include "transport/transport_test_util.h"

namespace norvik {

// How a transport is allowed to differ from the local one.
struct TransportTraits {
  // ListDirEx lists sub-directories (with size 0) as well as files.
  bool listExShowsDirs = true;
  // Listing dates and GetCreationDate are the modification times.
  bool datesAreModTimes = true;
  // GetFileSize works (otherwise it always raises TransportException).
  bool hasFileSize = true;
  // GetFile of a missing file raises instead of giving a failed stream.
  bool missingGetFileThrows = false;
  // Delete / DeleteDir of a missing path raise.
  bool missingDeleteIsError = false;
  bool missingDeleteDirIsError = false;
  // CreateDir of an existing directory raises.
  bool createExistingDirIsError = false;
  // CreateDir creates missing parent directories first (otherwise it
  // raises).
  bool createDirCreatesParents = false;
  // DeleteDir removes a directory with its content.
  bool deleteDirIsRecursive = true;
  // PutFile(path) creates missing parent directories (otherwise the write
  // fails, the stream ending in failed state).
  bool putFileCreatesParents = true;
  // IsExist of a name in a missing directory raises instead of answering
  // false (it looks the name up in the listing of the directory).
  bool isExistInMissingDirRaises = false;
  // What a listing told is kept for the transport's life: a file removed
  // behind its back still exists for IsExist.
  bool keepsListings = false;
  // Status of a failed ListDir / ListDirEx of a missing directory.
  TransportOperationStatus missingListStatus = TransportStatusNotFound;
  // Status of GetLocalFile of a missing file.
  TransportOperationStatus missingLocalFileStatus = TransportStatusNotFound;
};

// One storage for one test.
class TransportTestEnv {
 public:
  virtual ~TransportTestEnv() = default;
  // The transport under test, initialised; owned by the environment.
  virtual tRepositoryTransport& Transport() = 0;
  // The local directory that is the storage root of Transport().
  virtual std::string StorageDir() const = 0;
  // What ListDirEx puts in front of the listed path (a rooted transport
  // reports the wrapped transport's paths, which begin with its root).
  virtual std::string ListingRoot() const { return ""; }
};

struct TransportFactory {
  std::string name;  // letters, digits and "_": part of the test names
  TransportTraits traits;
  // A fresh environment with an empty storage; null (with *skipReason set)
  // when the storage cannot be had on this machine, or the test is known
  // not to pass on it yet.
  std::function<std::unique_ptr<TransportTestEnv>(std::string* skipReason)>
      create;
};

inline std::ostream& operator<<(std::ostream& out, const TransportFactory& f) {
  return out << f.name;
}

class TransportConformance : public ::testing::TestWithParam<TransportFactory> {
 public:
  static std::string ParamName(
      const ::testing::TestParamInfo<TransportFactory>& info) {
    return info.param.name;
  }

 protected:
  void SetUp() override {
    std::string reason;
    env_ = GetParam().create(&reason);
    if (!env_) GTEST_SKIP() << reason;
  }
  void TearDown() override { env_.reset(); }

  tRepositoryTransport& T() { return env_->Transport(); }
  const TransportTraits& Traits() const { return GetParam().traits; }
  std::string Disk(const std::string& rel) const {
    return env_->StorageDir() + "/" + rel;
  }
  void Seed(const std::string& rel, const std::string& content) {
    testutil::WriteFile(Disk(rel), content);
  }
  void SeedDir(const std::string& rel) {
    boost::filesystem::create_directories(Disk(rel));
  }
  bool OnDisk(const std::string& rel) const {
    return boost::filesystem::exists(Disk(rel));
  }
  std::string ReadDisk(const std::string& rel) const {
    return testutil::ReadFile(Disk(rel));
  }
  std::string ListedPath(const std::string& dir, const std::string& name) {
    return JoinPath(JoinPath(env_->ListingRoot(), dir), name);
  }

  // Reads a storage file through the transport; fails the test on a failed
  // stream.
  std::string ReadThrough(const std::string& rel) {
    std::unique_ptr<irepostream> in = T().GetFile(rel);
    EXPECT_TRUE(in && in->is_open() && !in->fail()) << rel;
    if (!in || in->fail()) return "";
    std::string content = testutil::Slurp(*in);
    in->close();
    return content;
  }
  void WriteThrough(const std::string& rel, const std::string& content) {
    std::unique_ptr<orepostream> out = T().PutFile(rel);
    ASSERT_TRUE(out && !out->fail()) << rel;
    out->write(content.data(), content.size());
    out->close();
    ASSERT_FALSE(out->fail()) << rel;
  }

  std::unique_ptr<TransportTestEnv> env_;
};

}  // namespace norvik
