/*
 * Tests the rooted transport, mostly over a local transport in a scratch directory. A table pins
 * down the joining rules, and traits are compared against both a local and an FTP transport. The
 * fixture checks that reads, moves, copies, listings, the receiving directory, errors and Init all
 * reach the wrapped transport under "sub". Members are declared as scratch directory, local
 * transport, then rooted view, so the view is destroyed first and never outlives the transport it
 * points to.
 */
#include "transport/chroot_transport.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "common/status_exceptions.h"
#include "support/transport_helpers.h"
#include "transport/ftp_transport.h"
#include "transport/local_transport.h"
#include "transport/transport_factory.h"

namespace fs = boost::filesystem;

namespace norvik {
namespace {

using kmxtest::CapturedLog;
using kmxtest::ReadFile;
using kmxtest::ScratchDir;
using kmxtest::WriteFile;

TEST(ChrootPaths, JoinRules) {
  tRepositoryLocal local("/var/dumps");
  struct Case {
    const char* root;
    const char* path;
    const char* real;
    const char* url;
  } cases[] = {
      {"sub", "a.xml", "sub/a.xml", "/var/dumps/sub"},
      {"sub", "/a.xml", "sub/a.xml", "/var/dumps/sub"},
      {"sub/", "a.xml", "sub/a.xml", "/var/dumps/sub/"},
      {"sub/", "/a.xml", "sub//a.xml", "/var/dumps/sub/"},
      {"/sub", "a.xml", "/sub/a.xml", "/var/dumps/sub"},
      {"a/b", "", "a/b", "/var/dumps/a/b"},
  };
  for (const Case& c : cases) {
    tRepositoryTransportChroot rooted(&local, c.root);
    EXPECT_EQ(c.real, rooted.GetRealPath(c.path)) << c.root << " " << c.path;
    EXPECT_EQ(c.url, rooted.GetUrl()) << c.root;
    // The expected value drops the root's leading slash, so "/sub" and "sub" both give "base/sub".
    EXPECT_EQ(std::string("base/") + (c.root[0] == '/' ? c.root + 1 : c.root),
              rooted.GetRootedPath("base"))
        << c.root;
  }
}

// A rooted view differs from a local directory exactly where the transport
// it wraps does (the FTP transport differs in every trait but one).
TEST(ChrootTraits, AreThoseOfTheWrappedTransport) {
  tRepositoryLocal local("/var/dumps");
  tRepositoryFtp ftp("ftp://host/dumps");
  // The two trait sets must differ first; otherwise the equality check below could not show which
  // transport was consulted.
  ASSERT_NE(kmxtest::TraitsText(local.Traits()),
            kmxtest::TraitsText(ftp.Traits()));
  for (tRepositoryTransport* wrapped :
       {static_cast<tRepositoryTransport*>(&local),
        static_cast<tRepositoryTransport*>(&ftp)}) {
    std::unique_ptr<tRepositoryTransport> rooted =
        MakeChrootTransport(wrapped, "sub");
    EXPECT_EQ(kmxtest::TraitsText(wrapped->Traits()),
              kmxtest::TraitsText(rooted->Traits()))
        << wrapped->GetUrl();
  }
}

class ChrootTest : public ::testing::Test {
 protected:
  ChrootTest()
      : local_(dir_.path()), rooted_(MakeChrootTransport(&local_, "sub")) {
    // The sub directory is made only after the view is built, so constructing the view does not
    // need it to exist.
    fs::create_directories(dir_ / "sub");
  }
  ScratchDir dir_;
  tRepositoryLocal local_;
  std::unique_ptr<tRepositoryTransport> rooted_;
};

TEST_F(ChrootTest, ReadsTheWrappedRootedPath) {
  WriteFile(dir_ / "sub/a.xml", "rooted");
  WriteFile(dir_ / "a.xml", "outside");
  CapturedLog log(true);
  std::unique_ptr<irepostream> in = rooted_->GetFile("a.xml");
  EXPECT_EQ("rooted", kmxtest::Slurp(*in));
  // The log holds exactly one line, showing the real path: the view adds no log lines of its own.
  EXPECT_EQ(std::vector<std::string>{"Transport: Get file sub/a.xml"},
            log.lines);
  // The local path comes back exactly as the local transport builds it, double slash included.
  EXPECT_EQ(dir_.path() + "//sub/a.xml", rooted_->GetLocalFile("a.xml"));
}

TEST_F(ChrootTest, MoveDeletesTheRootedSourceOnly) {
  WriteFile(dir_ / "sub/a.xml", "A");
  WriteFile(dir_ / "sub/c.xml", "C");
  rooted_->Move("a.xml", *rooted_, "b.xml");
  EXPECT_FALSE(fs::exists(dir_ / "sub/a.xml"));
  EXPECT_EQ("A", ReadFile(dir_ / "sub/b.xml"));

  // The destination path is not rooted: it belongs to the destination.
  rooted_->Move("c.xml", local_, "c.xml");
  EXPECT_EQ("C", ReadFile(dir_ / "c.xml"));
  EXPECT_FALSE(fs::exists(dir_ / "sub/c.xml"));
  rooted_->Copy("b.xml", local_, "b-copy.xml");
  EXPECT_EQ("A", ReadFile(dir_ / "b-copy.xml"));
  // Copy leaves the rooted source in place.
  EXPECT_TRUE(fs::exists(dir_ / "sub/b.xml"));
}

TEST_F(ChrootTest, ListingPathsAreTheWrappedPaths) {
  WriteFile(dir_ / "sub/d/a.xml", "A");
  std::vector<FileInfo> entries;
  rooted_->ListDirEx("d", entries);
  ASSERT_EQ(1u, entries.size());
  // The listed path carries the root while the name does not, because results are not translated
  // back.
  EXPECT_EQ("sub/d/a.xml", entries[0].path);
  EXPECT_EQ("a.xml", entries[0].name);
}

TEST_F(ChrootTest, ReceivingDirIsRootedAndKept) {
  const std::string& first = rooted_->GetReceivingDir();
  EXPECT_EQ(dir_.path() + "/sub", first);
  // Getting the same address twice shows the string is cached rather than rebuilt.
  EXPECT_EQ(&first, &rooted_->GetReceivingDir());
}

TEST_F(ChrootTest, FailuresOfTheWrappedTransportPassThrough) {
  std::vector<std::string> names;
  try {
    rooted_->ListDir("missing", names);
    FAIL() << "no exception";
  } catch (const TransportException& e) {
    EXPECT_EQ(TransportStatusNotFound, e.status());
    // The message names the real path sub/missing, showing the error comes straight from the
    // wrapped call.
    EXPECT_EQ("Transport error: Dir is not exists sub/missing",
              std::string(e.what()));
  }
}

TEST_F(ChrootTest, InitPassesThroughAndDestructionKeepsTheWrapped) {
  CapturedLog log(true);
  rooted_->Init("bob", "pw", false, 10);
  EXPECT_TRUE(log.HasLine("Transport: Init credentials for user 'bob'"));
  WriteFile(dir_ / "sub/a.xml", "A");
  // Destroying the view must leave the wrapped transport and its files usable.
  rooted_.reset();
  EXPECT_TRUE(fs::exists(dir_ / "sub/a.xml"));
  EXPECT_TRUE(local_.IsExist("sub/a.xml"));
}

}  // namespace
}  // namespace norvik
