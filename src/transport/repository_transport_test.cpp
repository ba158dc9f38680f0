/*
 * Tests of the shared transport code against a local storage in a scratch directory. They cover
 * path joining, parent creation, Pipe, the error tags, and the default PutFile, Copy and Move.
 * Stream failures come from small custom streambufs; upload failures come from tFaultTransport,
 * built over the local transport. CapturedLog records the log lines so the tests can check the
 * exact order of steps.
 */
#include "transport/repository_transport.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <climits>
#include <ctime>
#include <sstream>

#include "common/status_exceptions.h"
#include "support/fault_transport.h"
#include "support/transport_helpers.h"
#include "transport/creation_date.h"
#include "transport/local_transport.h"
#include "transport/transport_factory.h"
#include "transport/transport_paths.h"

namespace fs = boost::filesystem;

namespace norvik {
namespace {

using kmxtest::BinaryContent;
using kmxtest::CapturedLog;
using kmxtest::ScratchDir;
using kmxtest::tFaultTransport;
using kmxtest::TransportFault;

TEST(GetFullPath, JoinsWithTwoSlashesAndNeverMakesAbsolute) {
  tRepositoryLocal t("/r/");
  EXPECT_EQ("/r//x/y", t.GetFullPath("/x/y"));
  // The literal holds two backslashes before x, and both are dropped like leading slashes.
  EXPECT_EQ("/r//x", t.GetFullPath("\\\\x"));
  EXPECT_EQ("/r//a/b.xml", t.GetFullPath("a/b.xml"));
  // A path made only of separators names the root, which leaves nothing after "//".
  EXPECT_EQ("/r//", t.GetFullPath("//"));
}

TEST(CreateParentDirs, CreatesEveryLevelAboveTheNameInOrder) {
  ScratchDir dir;
  tRepositoryLocal t(dir.path());
  CapturedLog log(true);
  // A single name has no directory above it, so no CreateDir call is logged.
  t.CreateParentDirs("file.tar");
  EXPECT_FALSE(log.Contains("Create dir"));
  // The empty pieces from the leading and doubled slashes are dropped. The final name "file" is
  // neither created as a directory nor as a file.
  t.CreateParentDirs("/a//b/file");
  const std::vector<std::string> expected{"Transport: Create dir a",
                                          "Transport: Create dir a/b"};
  EXPECT_EQ(expected, log.lines);
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
  EXPECT_FALSE(fs::exists(dir / "a/b/file"));
}

// Fails every write, like a full disk.
class RejectingBuf : public std::streambuf {
 protected:
  // Both overrides report failure, so every write sets badbit on the ostream.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// Delivers some bytes, then fails like a broken device.
class BrokenBuf : public std::streambuf {
 public:
  explicit BrokenBuf(std::string head) : head_(std::move(head)) {
    // The get area exposes exactly the head bytes. Once they are consumed, underflow runs.
    setg(&head_[0], &head_[0], &head_[0] + head_.size());
  }

 protected:
  // istream catches this during read and sets badbit. Pipe thus writes "abc", finds no eof and
  // throws InputStreamException.
  int_type underflow() override { throw std::runtime_error("device gone"); }

 private:
  std::string head_;
};

TEST(Pipe, CopiesEverything) {
  // 3 * 10240 + 17 gives three full blocks plus a 17-byte partial block.
  const std::string content = BinaryContent(3 * 10240 + 17);
  std::istringstream in(content);
  std::ostringstream out;
  Pipe(in, out);
  EXPECT_EQ(content, out.str());
}

TEST(Pipe, EmptyInputWritesNothing) {
  std::istringstream in("");
  std::ostringstream out;
  EXPECT_NO_THROW(Pipe(in, out));
  EXPECT_EQ("", out.str());
}

TEST(Pipe, FailingInputIsAnInputStreamException) {
  BrokenBuf buf("abc");
  std::istream in(&buf);
  std::ostringstream out;
  try {
    Pipe(in, out);
    FAIL() << "no exception";
  } catch (const InputStreamException& e) {
    EXPECT_EQ("Input stream error", std::string(e.what()));
  }
}

TEST(Pipe, FailingOutputIsAnOutputStreamException) {
  RejectingBuf buf;
  std::ostream out(&buf);
  // A short input reaches its end in the first block: the failed write of
  // that last block is still reported.
  for (size_t size : {size_t(10), size_t(30000)}) {
    std::istringstream in(BinaryContent(size));
    // The clear() resets the badbit left by the previous size.
    out.clear();
    try {
      Pipe(in, out);
      FAIL() << "no exception for " << size;
    } catch (const OutputStreamException& e) {
      EXPECT_EQ("Output stream error", std::string(e.what()));
    }
  }
}

TEST(TransportTags, CodeNamesAndTemplates) {
  EXPECT_STREQ("tRepositoryTransport::StreamError",
               tRepositoryTransport::StreamError(true));
  EXPECT_STREQ("Stream error: %1%", tRepositoryTransport::StreamError(false));
  EXPECT_STREQ("tRepositoryTransport::PathIsAbsoluteError",
               tRepositoryTransport::PathIsAbsoluteError(true));
  EXPECT_STREQ("Path is absolute: %1%",
               tRepositoryTransport::PathIsAbsoluteError(false));
  auto e = KMX_EXC(tRepositoryTransport::PathIsAbsoluteError) % "//host/x";
  EXPECT_EQ("Path is absolute: //host/x", std::string(e.what()));
}

class TransportAlgorithms : public ::testing::Test {
 protected:
  // Members are built in declaration order: dir_ before local_, which uses its path, and local_
  // before faulty_, which takes its address.
  TransportAlgorithms() : local_(dir_.path()), faulty_(&local_) {}
  ScratchDir dir_;
  tRepositoryLocal local_;
  tFaultTransport faulty_;
};

TEST_F(TransportAlgorithms, PutFileFromStreamReportsAFailedClose) {
  TransportFault fault;
  fault.operation = "PutFile";
  fault.kind = TransportFault::kFailOnClose;
  faulty_.AddFault(fault);
  std::istringstream in("data");
  CapturedLog log(true);
  try {
    faulty_.PutFile(in, "up.bin");
    FAIL() << "a failed upload was reported as success";
  } catch (const Exc<&tRepositoryTransport::StreamError>& e) {
    // The close failure is rewrapped with the path and the fixed reason text.
    EXPECT_EQ("Stream error: up.bin:\nunable to complete writing",
              std::string(e.what()));
  }
  EXPECT_TRUE(log.HasLine("Transport: Put file to up.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "up.bin"));
}

TEST_F(TransportAlgorithms, CopyAndMoveLogBeforeActing) {
  kmxtest::WriteFile(dir_ / "a", "x");
  CapturedLog log(true);
  local_.Copy("a", local_, "b");
  local_.Move("b", local_, "c");
  // Copy and Move log before acting. The stream PutFile logs "Put file to" before the primitive
  // logs "Put file", and Delete comes last.
  const std::vector<std::string> expected{
      "Transport: Copy from a to b", "Transport: Get file a",
      "Transport: Put file to b",    "Transport: Put file b",
      "Transport: Move from b to c", "Transport: Copy from b to c",
      "Transport: Get file b",       "Transport: Put file to c",
      "Transport: Put file c",       "Transport: Delete file b",
  };
  EXPECT_EQ(expected, log.lines);
  EXPECT_EQ("x", kmxtest::ReadFile(dir_ / "c"));
  EXPECT_FALSE(fs::exists(dir_ / "b"));
}

TEST_F(TransportAlgorithms, CopyOfUnreadableSourceDoesNotTruncateTarget) {
  kmxtest::WriteFile(dir_ / "target", "precious");
  try {
    local_.Copy("missing", local_, "target");
    FAIL() << "no exception";
  } catch (const Exc<&tRepositoryTransport::StreamError>& e) {
    EXPECT_EQ("Stream error: missing:\nunable to open for reading",
              std::string(e.what()));
  }
  // The destination keeps its old content because the open check throws before PutFile is reached.
  EXPECT_EQ("precious", kmxtest::ReadFile(dir_ / "target"));
}

}  // namespace
}  // namespace norvik
