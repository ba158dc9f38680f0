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
// without going through the transport. Where transports may differ, the
// tests hold each one to the traits it declares (Traits()).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/status_exceptions.h"
#include "support/transport_helpers.h"
#include "transport/repository_transport.h"
#include "transport/transport_paths.h"

namespace kmxtest {

// One storage for one test.
class TransportTestEnv {
 public:
  virtual ~TransportTestEnv() = default;
  // The transport under test, initialised; owned by the environment.
  virtual norvik::tRepositoryTransport& Transport() = 0;
  // The local directory that is the storage root of Transport().
  virtual std::string StorageDir() const = 0;
  // What ListDirEx puts in front of the listed path (a rooted transport
  // reports the wrapped transport's paths, which begin with its root).
  virtual std::string ListingRoot() const { return ""; }
};

struct TransportFactory {
  std::string name;  // letters, digits and "_": part of the test names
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

  norvik::tRepositoryTransport& T() { return env_->Transport(); }
  // What the transport under test declares where transports may differ.
  norvik::TransportTraits Traits() { return T().Traits(); }
  std::string Disk(const std::string& rel) const {
    return env_->StorageDir() + "/" + rel;
  }
  void Seed(const std::string& rel, const std::string& content) {
    WriteFile(Disk(rel), content);
  }
  void SeedDir(const std::string& rel) {
    boost::filesystem::create_directories(Disk(rel));
  }
  bool OnDisk(const std::string& rel) const {
    return boost::filesystem::exists(Disk(rel));
  }
  std::string ReadDisk(const std::string& rel) const {
    return ReadFile(Disk(rel));
  }
  std::string ListedPath(const std::string& dir, const std::string& name) {
    return norvik::JoinPath(norvik::JoinPath(env_->ListingRoot(), dir), name);
  }

  // Reads a storage file through the transport; fails the test on a failed
  // stream.
  std::string ReadThrough(const std::string& rel) {
    std::unique_ptr<norvik::irepostream> in = T().GetFile(rel);
    EXPECT_TRUE(in && in->is_open() && !in->fail()) << rel;
    if (!in || in->fail()) return "";
    std::string content = Slurp(*in);
    in->close();
    return content;
  }
  void WriteThrough(const std::string& rel, const std::string& content) {
    std::unique_ptr<norvik::orepostream> out = T().PutFile(rel);
    ASSERT_TRUE(out && !out->fail()) << rel;
    out->write(content.data(), content.size());
    out->close();
    ASSERT_FALSE(out->fail()) << rel;
  }

  std::unique_ptr<TransportTestEnv> env_;
};

}  // namespace kmxtest
