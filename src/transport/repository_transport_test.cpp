#include "transport/repository_transport.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <climits>
#include <ctime>
#include <sstream>

#include "common/status_exceptions.h"
#include "transport/fault_transport.h"
#include "transport/local_transport.h"
#include "transport/transport_test_util.h"

namespace fs = boost::filesystem;

namespace norvik {
namespace {

using kmxtest::CapturedLog;
using testutil::BinaryContent;
using testutil::ScratchDir;

TEST(TransportGet, ChoosesTheImplementationByUrl) {
  struct Case {
    const char* url;
    const char* base;
  } cases[] = {
      {"local:/var/dumps", "/var/dumps"}, {"local:/var/dumps/", "/var/dumps"},
      {"/var/dumps", "/var/dumps"},       {"/var/dumps/", "/var/dumps"},
      {"FTP://host", "FTP://host"},  // the ftp prefix is case-sensitive
      {"relative/dir", "relative/dir"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<tRepositoryTransport> t = tRepositoryTransport::Get(c.url);
    ASSERT_TRUE(dynamic_cast<tRepositoryLocal*>(t.get())) << c.url;
    EXPECT_EQ(c.base, t->GetUrl()) << c.url;
  }
}

TEST(TransportGet, FtpAddressesNeverGiveALocalTransport) {
  for (const char* url : {"ftp://host/dir/", "ftp://host//", "ftp://h/d\\"}) {
    try {
      std::unique_ptr<tRepositoryTransport> t = tRepositoryTransport::Get(url);
      EXPECT_FALSE(dynamic_cast<tRepositoryLocal*>(t.get())) << url;
    } catch (const TransportException& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(url));
    }
  }
}

TEST(TransportGet, LogsTheUrl) {
  CapturedLog log(true);
  tRepositoryTransport::Get("/var/dumps/");
  EXPECT_TRUE(log.HasLine("Transport: Get repository transport /var/dumps/"));
}

TEST(NormalizeRepoUrl, RemovesOneTrailingSeparator) {
  EXPECT_EQ("/a/", NormalizeRepoUrl("/a//"));
  EXPECT_EQ("/a", NormalizeRepoUrl("/a\\"));
  EXPECT_EQ("/a", NormalizeRepoUrl("/a/"));
  EXPECT_EQ("/a", NormalizeRepoUrl("/a"));
  EXPECT_EQ("", NormalizeRepoUrl("/"));
  EXPECT_THROW(NormalizeRepoUrl(""), TransportException);
}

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
    EXPECT_EQ(c.joined, JoinPath(c.a, c.b)) << c.a << " + " << c.b;
  }
}

TEST(GetFullPath, JoinsWithTwoSlashesAndNeverMakesAbsolute) {
  tRepositoryLocal t("/r/");
  EXPECT_EQ("/r//x/y", t.GetFullPath("/x/y"));
  EXPECT_EQ("/r//x", t.GetFullPath("\\\\x"));
  EXPECT_EQ("/r//a/b.xml", t.GetFullPath("a/b.xml"));
  EXPECT_EQ("/r//", t.GetFullPath("//"));
}

TEST(CreateParentDirs, CreatesEveryLevelAboveTheNameInOrder) {
  ScratchDir dir;
  tRepositoryLocal t(dir.path());
  CapturedLog log(true);
  t.CreateParentDirs("file.tar");
  EXPECT_FALSE(log.Contains("Create dir"));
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
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// Delivers some bytes, then fails like a broken device.
class BrokenBuf : public std::streambuf {
 public:
  explicit BrokenBuf(std::string head) : head_(std::move(head)) {
    setg(&head_[0], &head_[0], &head_[0] + head_.size());
  }

 protected:
  int_type underflow() override { throw std::runtime_error("device gone"); }

 private:
  std::string head_;
};

TEST(Pipe, CopiesEverything) {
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
    out.clear();
    try {
      Pipe(in, out);
      FAIL() << "no exception for " << size;
    } catch (const OutputStreamException& e) {
      EXPECT_EQ("Output stream error", std::string(e.what()));
    }
  }
}

TEST(CreationDateMixin, TimeAndTextReplaceEachOther) {
  CreationDateMixin d;
  d.SetDateTimeStr("1203011530");
  EXPECT_EQ(0, d.GetDateTime());
  EXPECT_EQ("1203011530", d.GetDateTimeStr());

  std::tm parts = {};
  parts.tm_year = 99;  // 1999-12-31 23:59 local time
  parts.tm_mon = 11;
  parts.tm_mday = 31;
  parts.tm_hour = 23;
  parts.tm_min = 59;
  parts.tm_isdst = -1;
  const long when = static_cast<long>(std::mktime(&parts));
  d.SetDateTime(when);
  EXPECT_EQ(when, d.GetDateTime());
  EXPECT_EQ("9912312359", d.GetDateTimeStr());
  EXPECT_EQ("9912312359", GetDateString(when));

  CreationDateMixin text;
  text.SetDateTimeStr("Mar  1 15:30");
  CreationDateMixin copy;
  copy.SetDateTime(when);
  copy.SetDateTime(text);
  EXPECT_EQ(0, copy.GetDateTime());
  EXPECT_EQ("Mar  1 15:30", copy.GetDateTimeStr());
}

TEST(CreationDateMixin, UnformattableTimeGivesEmptyText) {
  EXPECT_EQ("", GetDateString(LONG_MAX));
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
    EXPECT_EQ("Stream error: up.bin:\nunable to complete writing",
              std::string(e.what()));
  }
  EXPECT_TRUE(log.HasLine("Transport: Put file to up.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "up.bin"));
}

TEST_F(TransportAlgorithms, CopyAndMoveLogBeforeActing) {
  testutil::WriteFile(dir_ / "a", "x");
  CapturedLog log(true);
  local_.Copy("a", local_, "b");
  local_.Move("b", local_, "c");
  const std::vector<std::string> expected{
      "Transport: Copy from a to b", "Transport: Get file a",
      "Transport: Put file to b",    "Transport: Put file b",
      "Transport: Move from b to c", "Transport: Copy from b to c",
      "Transport: Get file b",       "Transport: Put file to c",
      "Transport: Put file c",       "Transport: Delete file b",
  };
  EXPECT_EQ(expected, log.lines);
  EXPECT_EQ("x", testutil::ReadFile(dir_ / "c"));
  EXPECT_FALSE(fs::exists(dir_ / "b"));
}

TEST_F(TransportAlgorithms, CopyOfUnreadableSourceDoesNotTruncateTarget) {
  testutil::WriteFile(dir_ / "target", "precious");
  try {
    local_.Copy("missing", local_, "target");
    FAIL() << "no exception";
  } catch (const Exc<&tRepositoryTransport::StreamError>& e) {
    EXPECT_EQ("Stream error: missing:\nunable to open for reading",
              std::string(e.what()));
  }
  EXPECT_EQ("precious", testutil::ReadFile(dir_ / "target"));
}

}  // namespace
}  // namespace norvik
