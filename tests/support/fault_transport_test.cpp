/*
 * Exercises tFaultTransport over a tRepositoryLocal rooted in a scratch directory, judging each
 * fault kind by what reaches the disk and by what the caller catches. Throwing faults are checked
 * for their status, their message, the after and times counters and the path filter. Stream faults
 * are checked on raw streams and through PutFile(istream), Copy and Move, which run over the
 * decorator and so meet the same faults. A traits test compares the decorator with the FTP
 * transport it wraps, and the shared conformance suite runs over a fault-free decorator to show
 * that it then behaves as a plain transport.
 */
#include "support/fault_transport.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <sstream>

#include "support/transport_conformance.h"
#include "support/transport_helpers.h"
#include "transport/ftp_transport.h"
#include "transport/local_transport.h"

namespace fs = boost::filesystem;

namespace kmxtest {
namespace {

using namespace norvik;

class FaultTransportTest : public ::testing::Test {
 protected:
  FaultTransportTest() : local_(dir_.path()), faulty_(&local_) {}

  // Declaration order is construction order: the scratch directory exists before local_ is rooted
  // at its path, and local_ exists before faulty_ keeps a pointer to it.
  ScratchDir dir_;
  tRepositoryLocal local_;
  tFaultTransport faulty_;
};

TEST_F(FaultTransportTest, FailsTheNamedOperationAfterSuccessfulCalls) {
  WriteFile(dir_ / "a", "a");
  WriteFile(dir_ / "b", "b");
  // after = 1: the first Delete reaches the disk and the second throws; times stays 0, so every
  // later Delete would fail as well.
  faulty_.FailOperation("Delete", TransportStatusAccessDenied, 1);

  faulty_.Delete("a");
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  try {
    faulty_.Delete("b");
    FAIL() << "no fault injected";
  } catch (const TransportException& e) {
    EXPECT_EQ(TransportStatusAccessDenied, e.status());
    EXPECT_EQ("Transport error: injected fault", std::string(e.what()));
  }
  EXPECT_TRUE(fs::exists(dir_ / "b"));
  // Calls counts the failed Delete too, while Injected counts only that one.
  EXPECT_EQ(2u, faulty_.Calls("Delete"));
  EXPECT_EQ(1u, faulty_.Injected());
  // Other operations are untouched.
  EXPECT_TRUE(faulty_.IsExist("b"));
}

TEST_F(FaultTransportTest, PathFilterAndHealing) {
  TransportFault fault;
  fault.operation = "CreateDir";
  // Only paths containing .discovered count, so creating dumps neither fails nor uses up the
  // fault; times = 1 lets exactly one matching call fail.
  fault.pathContains = ".discovered";
  fault.times = 1;
  fault.status = TransportStatusConnectFailed;
  fault.message = "link down";
  faulty_.AddFault(fault);

  faulty_.CreateDir("dumps");
  try {
    faulty_.CreateDir("dumps/.discovered");
    FAIL() << "no fault injected";
  } catch (const TransportException& e) {
    EXPECT_EQ(TransportStatusConnectFailed, e.status());
    EXPECT_EQ("Transport error: link down", std::string(e.what()));
  }
  EXPECT_FALSE(fs::exists(dir_ / "dumps/.discovered"));
  faulty_.CreateDir("dumps/.discovered");  // healed after one failure
  EXPECT_TRUE(fs::is_directory(dir_ / "dumps/.discovered"));

  faulty_.ClearFaults();
  // With the defaults after 0 and times 0, the very first ListDir throws and the fault lasts until
  // ClearFaults.
  faulty_.FailOperation("ListDir");
  std::vector<std::string> names;
  EXPECT_THROW(faulty_.ListDir("dumps", names), TransportException);
  faulty_.ClearFaults();
  faulty_.ListDir("dumps", names);
  EXPECT_EQ(std::vector<std::string>{".discovered"}, names);
}

TEST_F(FaultTransportTest, WriteBrokenHalfWayKeepsThePrefixAndFails) {
  TransportFault fault;
  fault.operation = "PutFile";
  fault.kind = TransportFault::kBreakStream;
  // 10000 of the 30000 bytes pass: the write sets the fail state, close keeps it, and the stored
  // file is exactly that prefix.
  fault.breakAfterBytes = 10000;
  faulty_.AddFault(fault);

  const std::string content = BinaryContent(30000);
  std::unique_ptr<orepostream> out = faulty_.PutFile("d/part.bin");
  ASSERT_FALSE(out->fail());
  out->write(content.data(), content.size());
  EXPECT_TRUE(out->fail());
  out->close();
  EXPECT_TRUE(out->fail());
  EXPECT_EQ(content.substr(0, 10000), ReadFile(dir_ / "d/part.bin"));
}

TEST_F(FaultTransportTest, BrokenWriteInsidePutFileFromStreamIsAStreamError) {
  TransportFault fault;
  fault.operation = "PutFile";
  fault.kind = TransportFault::kBreakStream;
  fault.breakAfterBytes = 15000;
  faulty_.AddFault(fault);

  std::istringstream in(BinaryContent(50000));
  try {
    // Writing from an istream meets the same 15000-byte break, and it surfaces as a StreamError
    // naming the path rather than as a TransportException.
    faulty_.PutFile(in, "x.bin");
    FAIL() << "no error";
  } catch (const Exc<&tRepositoryTransport::StreamError>& e) {
    EXPECT_EQ("Stream error: x.bin:\nOutput stream error",
              std::string(e.what()));
  }
}

TEST_F(FaultTransportTest, FailedWriteStreamStoresNothing) {
  TransportFault fault;
  fault.operation = "PutFile";
  fault.kind = TransportFault::kFailedStream;
  faulty_.AddFault(fault);

  std::unique_ptr<orepostream> out = faulty_.PutFile("never.bin");
  // kFailedStream gives a stream that is failed and not open from the start; closing it creates no
  // file.
  EXPECT_TRUE(out->fail());
  EXPECT_FALSE(out->is_open());
  out->close();
  EXPECT_FALSE(fs::exists(dir_ / "never.bin"));
}

TEST_F(FaultTransportTest, ReadBrokenHalfWayFailsTheCopy) {
  const std::string content = BinaryContent(40000);
  WriteFile(dir_ / "src.bin", content);
  TransportFault fault;
  fault.operation = "GetFile";
  fault.kind = TransportFault::kBreakStream;
  fault.breakAfterBytes = 12000;
  faulty_.AddFault(fault);

  std::unique_ptr<irepostream> in = faulty_.GetFile("src.bin");
  std::string got;
  // Reads in 1000-byte blocks; 12000 is a multiple of 1000, so twelve full blocks are appended and
  // the thirteenth read fails without dropping anything. bad() rather than eof() is what tells a
  // broken stream from the end of the file.
  char block[1000];
  while (in->read(block, sizeof block)) got.append(block, in->gcount());
  EXPECT_TRUE(in->bad());
  EXPECT_FALSE(in->eof());
  EXPECT_EQ(content.substr(0, 12000), got);

  ScratchDir other;
  tRepositoryLocal dst(other.path());
  try {
    // The fault has no times limit, so the GetFile that Copy makes through the decorator breaks
    // too; the error names the destination path and reports an input stream error.
    faulty_.Copy("src.bin", dst, "copy.bin");
    FAIL() << "no error";
  } catch (const Exc<&tRepositoryTransport::StreamError>& e) {
    EXPECT_EQ("Stream error: copy.bin:\nInput stream error",
              std::string(e.what()));
  }
}

TEST_F(FaultTransportTest, MoveKeepsTheSourceWhenReadOrDeleteFails) {
  WriteFile(dir_ / "a.bin", "payload");
  ScratchDir other;
  tRepositoryLocal dst(other.path());

  TransportFault unreadable;
  unreadable.operation = "GetFile";
  unreadable.kind = TransportFault::kFailedStream;
  // times = 1: only the first Move's read fails, so the second Move below gets past reading.
  unreadable.times = 1;
  faulty_.AddFault(unreadable);
  EXPECT_THROW(faulty_.Move("a.bin", dst, "a.bin"),
               Exc<&tRepositoryTransport::StreamError>);
  EXPECT_FALSE(fs::exists(other / "a.bin"));
  EXPECT_EQ("payload", ReadFile(dir_ / "a.bin"));

  // This time the copy lands in dst, but deleting the source throws, so both files hold the
  // payload.
  faulty_.FailOperation("Delete", TransportStatusAccessDenied);
  EXPECT_THROW(faulty_.Move("a.bin", dst, "a.bin"), TransportException);
  EXPECT_EQ("payload", ReadFile(other / "a.bin"));
  EXPECT_EQ("payload", ReadFile(dir_ / "a.bin"));
}

TEST_F(FaultTransportTest, ThrowingGetFileAndMoveFaults) {
  WriteFile(dir_ / "a.bin", "payload");
  faulty_.FailOperation("GetFile", TransportStatusNotFound);
  try {
    faulty_.GetFile("a.bin");
    FAIL() << "no fault injected";
  } catch (const TransportException& e) {
    EXPECT_EQ(TransportStatusNotFound, e.status());
  }
  faulty_.ClearFaults();
  // A Move fault throws before Move's own algorithm starts. The single GetFile counted is the
  // failed call above, since ClearFaults leaves the call counts alone.
  faulty_.FailOperation("Move");
  EXPECT_THROW(faulty_.Move("a.bin", faulty_, "b.bin"), TransportException);
  EXPECT_FALSE(fs::exists(dir_ / "b.bin"));
  EXPECT_EQ(1u, faulty_.Calls("GetFile"));  // Move failed before reading
}

TEST(FaultTransportTraits, AreThoseOfTheWrappedTransport) {
  tRepositoryFtp ftp("ftp://host/dumps");
  tFaultTransport faulty(&ftp);
  EXPECT_EQ(TraitsText(ftp.Traits()), TraitsText(faulty.Traits()));
  // Default traits differ from the FTP ones, so the equality above cannot be met by both sides
  // just being defaults.
  EXPECT_NE(TraitsText(TransportTraits()), TraitsText(faulty.Traits()));
}

// Without faults the decorator is a faithful transport.
class FaultFreeEnv : public TransportTestEnv {
 public:
  FaultFreeEnv() : local_(dir_.path()), faulty_(&local_) {
    // Init passes straight through to the wrapped local transport; the members keep the fixture's
    // declaration order for the same construction reasons.
    faulty_.Init("", "", false, 0);
  }
  tRepositoryTransport& Transport() override { return faulty_; }
  std::string StorageDir() const override { return dir_.path(); }

 private:
  ScratchDir dir_;
  tRepositoryLocal local_;
  tFaultTransport faulty_;
};

INSTANTIATE_TEST_SUITE_P(FaultFree, TransportConformance,
                         ::testing::Values(TransportFactory{
                             "FaultFree",
                             [](std::string*) {
                               // Each test gets a fresh environment; the string argument is
                               // ignored.
                               return std::unique_ptr<TransportTestEnv>(
                                   new FaultFreeEnv());
                             }}),
                         TransportConformance::ParamName);

}  // namespace
}  // namespace kmxtest
