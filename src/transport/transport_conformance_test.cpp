#include "support/transport_conformance.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <ctime>
#include <map>
#include <sstream>

#include "transport/chroot_transport.h"
#include "transport/local_transport.h"
#include "transport/transport_factory.h"

namespace fs = boost::filesystem;

namespace norvik {
namespace {

using kmxtest::BinaryContent;
using kmxtest::EntryLines;
using kmxtest::RecordingSink;
using kmxtest::ScratchDir;
using kmxtest::TransportConformance;
using kmxtest::TransportFactory;
using kmxtest::TransportTestEnv;

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Runs op and returns the status of the TransportException it raised; fails
// the test when it raises nothing or something else.
template <class Op>
TransportOperationStatus StatusOf(Op op) {
  try {
    op();
  } catch (const TransportException& e) {
    return e.status();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return TransportStatusOtherError;
  }
  ADD_FAILURE() << "no TransportException raised";
  return TransportStatusOtherError;
}

// A stream buffer that delivers some bytes and then fails like a broken
// device.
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

// ---- listing -------------------------------------------------------------

TEST_P(TransportConformance, ListDirAppendsEveryEntryAndKeepsCallerEntries) {
  Seed("dumps/a.xml", "a");
  Seed("dumps/b.tar", "bb");
  SeedDir("dumps/sub");
  std::vector<std::string> names{"kept"};
  T().ListDir("dumps", names);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ("kept", names.front());
  names.erase(names.begin());
  EXPECT_EQ(Sorted({"a.xml", "b.tar", "sub"}), Sorted(names));
}

TEST_P(TransportConformance, ListDirOfEmptyDirectoryAppendsNothing) {
  SeedDir("empty");
  std::vector<std::string> names;
  T().ListDir("empty", names);
  EXPECT_TRUE(names.empty());
}

TEST_P(TransportConformance, ListDirOfStorageRoot) {
  Seed("top.xml", "x");
  std::vector<std::string> names;
  T().ListDir("", names);
  EXPECT_EQ(std::vector<std::string>{"top.xml"}, names);
}

TEST_P(TransportConformance, ListingAMissingDirectoryFailsAndLeavesVector) {
  std::vector<std::string> names{"kept"};
  EXPECT_EQ(Traits().missingListStatus,
            StatusOf([&] { T().ListDir("missing", names); }));
  EXPECT_EQ(std::vector<std::string>{"kept"}, names);

  std::vector<FileInfo> entries(1);
  EXPECT_EQ(Traits().missingListStatus,
            StatusOf([&] { T().ListDirEx("missing", entries); }));
  EXPECT_EQ(1u, entries.size());
}

TEST_P(TransportConformance, ListDirExGivesNamePathAndSize) {
  Seed("dumps/a.xml", "12345");
  Seed("dumps/big.tar", BinaryContent(30000));
  SeedDir("dumps/sub");
  std::vector<FileInfo> entries;
  T().ListDirEx("dumps", entries);

  std::map<std::string, FileInfo> byName;
  for (const FileInfo& e : entries) byName[e.name] = e;
  ASSERT_EQ(1u, byName.count("a.xml"));
  ASSERT_EQ(1u, byName.count("big.tar"));
  EXPECT_EQ(5, byName["a.xml"].size);
  EXPECT_EQ(30000, byName["big.tar"].size);
  EXPECT_EQ(ListedPath("dumps", "a.xml"), byName["a.xml"].path);
  EXPECT_EQ(ListedPath("dumps", "big.tar"), byName["big.tar"].path);
  EXPECT_FALSE(byName["a.xml"].isDir);
  EXPECT_FALSE(byName["big.tar"].isDir);
  ASSERT_EQ(1u, byName.count("sub"));
  EXPECT_EQ(0, byName["sub"].size);
  EXPECT_TRUE(byName["sub"].isDir);
  EXPECT_EQ(3u, entries.size());
}

TEST_P(TransportConformance, ListDirEachHandsOverWhatListDirExLists) {
  Seed("dumps/a.xml", "12345");
  Seed("dumps/b.tgz", BinaryContent(3000));
  Seed("dumps/.hidden", "h");
  SeedDir("dumps/sub");
  // The first listing of the directory, then one the transport may answer
  // from what it keeps.
  RecordingSink first;
  T().ListDirEach("dumps", first);
  RecordingSink again;
  T().ListDirEach("dumps", again);
  std::vector<FileInfo> entries;
  T().ListDirEx("dumps", entries);
  const std::vector<std::string> expected = EntryLines(entries);
  EXPECT_LE(3u, expected.size());  // and ".hidden" where it is listed
  EXPECT_EQ(expected, first.lines);
  EXPECT_EQ(expected, again.lines);
  EXPECT_EQ(0, first.restarts + again.restarts);
}

TEST_P(TransportConformance, ListDirEachOfMissingDirectoryFails) {
  RecordingSink sink;
  EXPECT_EQ(Traits().missingListStatus,
            StatusOf([&] { T().ListDirEach("missing", sink); }));
  EXPECT_TRUE(sink.lines.empty());
}

TEST_P(TransportConformance, ListDirEachPassesTheSinksFailureOnUnchanged) {
  for (int i = 0; i < 40; ++i) {
    Seed("many/f" + std::to_string(i) + ".tgz", "x");
  }
  RecordingSink refusing(2);
  try {
    T().ListDirEach("many", refusing);
    ADD_FAILURE() << "the sink's failure was lost";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ("sink refused the entry", e.what());
  }
  // The transport still serves: the same listing again, and a download.
  RecordingSink later;
  T().ListDirEach("many", later);
  EXPECT_EQ(40u, later.lines.size());
  EXPECT_EQ("x", ReadThrough("many/f7.tgz"));
}

TEST_P(TransportConformance, ListDirExDatesAreModificationTimes) {
  if (!Traits().datesAreModTimes) {
    GTEST_SKIP() << "this transport lists dates as the server's text";
  }
  Seed("d/a.xml", "a");
  std::tm parts = {};
  parts.tm_year = 112;  // 2012-03-01 15:30 local time
  parts.tm_mon = 2;
  parts.tm_mday = 1;
  parts.tm_hour = 15;
  parts.tm_min = 30;
  parts.tm_isdst = -1;
  const std::time_t when = std::mktime(&parts);
  fs::last_write_time(Disk("d/a.xml"), when);

  std::vector<FileInfo> entries;
  T().ListDirEx("d", entries);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(static_cast<long>(when), entries[0].date.GetDateTime());
  EXPECT_EQ("1203011530", entries[0].date.GetDateTimeStr());
  EXPECT_EQ(static_cast<long>(when), T().GetCreationDate("d/a.xml"));
}

// ---- existence -----------------------------------------------------------

TEST_P(TransportConformance, ExistenceOfFilesAndDirectories) {
  Seed("dir/file.tar", "x");
  SeedDir("dir/sub");
  struct Case {
    const char* path;
    bool file;
    bool dir;
  } cases[] = {
      {"dir/file.tar", true, false}, {"/dir/file.tar", true, false},
      {"dir", false, true},          {"dir/sub", false, true},
      {"dir/none", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.file, T().IsExist(c.path)) << c.path;
    EXPECT_EQ(c.dir, T().IsDirExist(c.path)) << c.path;
  }
  EXPECT_FALSE(T().IsExist("nodir/file.tar"));
  EXPECT_FALSE(T().IsDirExist("nodir/file.tar"));
}

// ---- reading -------------------------------------------------------------

TEST_P(TransportConformance, GetFileReadsTheWholeContent) {
  const std::string content = BinaryContent(25000);
  Seed("d/data.bin", content);
  Seed("empty.bin", "");
  EXPECT_EQ(content, ReadThrough("d/data.bin"));
  EXPECT_EQ("", ReadThrough("empty.bin"));
}

TEST_P(TransportConformance, GetFileOfMissingFileOrDirectoryGivesNoData) {
  SeedDir("adir");
  for (const char* path : {"missing.xml", "adir"}) {
    if (Traits().missingGetFileThrows) {
      EXPECT_THROW(T().GetFile(path), TransportException) << path;
    } else {
      std::unique_ptr<irepostream> in = T().GetFile(path);
      ASSERT_TRUE(in) << path;
      EXPECT_TRUE(in->fail()) << path;
    }
  }
}

TEST_P(TransportConformance, FileVanishingAfterListingIsNotRead) {
  Seed("d/gone.xml", "content");
  std::vector<std::string> names;
  T().ListDir("d", names);
  ASSERT_EQ(std::vector<std::string>{"gone.xml"}, names);
  fs::remove(Disk("d/gone.xml"));

  EXPECT_EQ(Traits().keepsListings, T().IsExist("d/gone.xml"));
  EXPECT_EQ(Traits().missingLocalFileStatus,
            StatusOf([&] { T().GetLocalFile("d/gone.xml"); }));
  try {
    std::unique_ptr<irepostream> in = T().GetFile("d/gone.xml");
    EXPECT_TRUE(in->fail());
  } catch (const TransportException&) {
    EXPECT_TRUE(Traits().missingGetFileThrows);
  }
}

// Thrown by the sinks and sources of the streaming tests.
struct CallerFault : std::runtime_error {
  CallerFault() : std::runtime_error("caller fault") {}
};

TEST_P(TransportConformance, ReadFileIntoHandsOverTheWholeContentInOrder) {
  // Larger than any one block of a transfer.
  const std::string content = BinaryContent(700001);
  Seed("d/data.bin", content);
  Seed("empty.bin", "");
  std::string received;
  T().ReadFileInto("d/data.bin", [&received](const char* data, size_t size) {
    received.append(data, size);
  });
  EXPECT_TRUE(content == received) << received.size();
  size_t calls = 0;
  T().ReadFileInto("empty.bin",
                   [&calls](const char*, size_t size) { calls += size; });
  EXPECT_EQ(0u, calls);
}

TEST_P(TransportConformance, ReadFileIntoOfMissingFileRaisesAndGivesNothing) {
  size_t received = 0;
  const auto count = [&received](const char*, size_t size) {
    received += size;
  };
  if (Traits().missingGetFileThrows) {
    EXPECT_THROW(T().ReadFileInto("missing.bin", count), TransportException);
  } else {
    EXPECT_THROW(T().ReadFileInto("missing.bin", count), InputStreamException);
  }
  EXPECT_EQ(0u, received);
}

TEST_P(TransportConformance, ReadFileIntoPassesTheSinksFailureUnchanged) {
  const std::string content = BinaryContent(600000);
  Seed("a.bin", content);
  Seed("b.bin", "after");
  size_t calls = 0;
  EXPECT_THROW(T().ReadFileInto("a.bin",
                                [&calls](const char*, size_t) {
                                  ++calls;
                                  throw CallerFault();
                                }),
               CallerFault);
  EXPECT_EQ(1u, calls);
  // The transport is still usable.
  EXPECT_EQ("after", ReadThrough("b.bin"));
  EXPECT_EQ(content, ReadDisk("a.bin"));
}

TEST_P(TransportConformance, WriteFileFromStoresWhatTheSourceGives) {
  const std::string content = BinaryContent(650003);
  size_t at = 0;
  // Odd, small pieces: the transport asks until the source gives 0.
  T().WriteFileFrom("copy.bin", [&](char* buffer, size_t size) {
    const size_t n = std::min({size, content.size() - at, size_t{7777}});
    content.copy(buffer, n, at);
    at += n;
    return n;
  });
  EXPECT_TRUE(content == ReadDisk("copy.bin"));
  T().WriteFileFrom("empty.bin", [](char*, size_t) { return size_t{0}; });
  EXPECT_TRUE(OnDisk("empty.bin"));
  EXPECT_EQ("", ReadDisk("empty.bin"));
}

TEST_P(TransportConformance, WriteFileFromPassesTheSourcesFailureUnchanged) {
  int calls = 0;
  EXPECT_THROW(T().WriteFileFrom("broken.bin",
                                 [&calls](char* buffer, size_t size) {
                                   if (++calls > 3) throw CallerFault();
                                   std::fill(buffer, buffer + size, 'x');
                                   return size;
                                 }),
               CallerFault);
  EXPECT_EQ(4, calls);
  // The transport is still usable.
  WriteThrough("next.bin", "next");
  EXPECT_EQ("next", ReadDisk("next.bin"));
}

// ---- writing -------------------------------------------------------------

TEST_P(TransportConformance, PutFileStoresDataAndCreatesParents) {
  const std::string content = BinaryContent(21000);
  if (!Traits().putFileCreatesParents) {
    std::unique_ptr<orepostream> out = T().PutFile("x/y/z.bin");
    *out << "data";
    out->close();
    EXPECT_TRUE(out->fail());
    EXPECT_FALSE(OnDisk("x"));
    T().CreateParentDirs("x/y/z.bin");
  }
  WriteThrough("x/y/z.bin", content);
  EXPECT_EQ(content, ReadDisk("x/y/z.bin"));
  EXPECT_TRUE(T().IsDirExist("x/y"));
}

TEST_P(TransportConformance, PutFileReplacesAnExistingFile) {
  Seed("f.txt", "a much longer old content");
  WriteThrough("f.txt", "new");
  EXPECT_EQ("new", ReadDisk("f.txt"));
}

TEST_P(TransportConformance, PutFileOntoADirectoryStoresNothing) {
  SeedDir("adir");
  bool failed = false;
  try {
    std::unique_ptr<orepostream> out = T().PutFile("adir");
    *out << "data";
    out->close();
    failed = out->fail();
  } catch (const TransportException&) {
    failed = true;
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(fs::is_directory(Disk("adir")));
}

TEST_P(TransportConformance, PutFileBelowARegularFileFails) {
  Seed("plain", "x");
  bool failed = false;
  try {
    std::unique_ptr<orepostream> out = T().PutFile("plain/inner.txt");
    *out << "data";
    out->close();
    failed = out->fail();
  } catch (const TransportException&) {
    failed = true;
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ("x", ReadDisk("plain"));
}

TEST_P(TransportConformance, PutFileFromStreamCopiesTheStream) {
  const std::string content = BinaryContent(40000);
  std::istringstream in(content);
  if (!Traits().putFileCreatesParents) T().CreateParentDirs("s/copy.bin");
  T().PutFile(in, "s/copy.bin");
  EXPECT_EQ(content, ReadDisk("s/copy.bin"));

  std::istringstream empty("");
  T().PutFile(empty, "s/empty.bin");
  EXPECT_TRUE(OnDisk("s/empty.bin"));
  EXPECT_EQ("", ReadDisk("s/empty.bin"));
}

TEST_P(TransportConformance, PutFileFromFailingStreamRaisesStreamError) {
  BrokenBuf buf("partial");
  std::istream in(&buf);
  try {
    T().PutFile(in, "broken.bin");
    FAIL() << "no exception";
  } catch (const Exc<&tRepositoryTransport::StreamError>& e) {
    EXPECT_EQ("tRepositoryTransport::StreamError", e.code());
    // A rooted transport names the path of the storage it wraps.
    EXPECT_EQ("Stream error: " + ListedPath("", "broken.bin") +
                  ":\nInput stream error",
              std::string(e.what()));
  }
}

// ---- deleting ------------------------------------------------------------

TEST_P(TransportConformance, DeleteRemovesOnlyThatFile) {
  Seed("d/a.xml", "a");
  Seed("d/b.xml", "b");
  T().Delete("d/a.xml");
  EXPECT_FALSE(OnDisk("d/a.xml"));
  EXPECT_TRUE(OnDisk("d/b.xml"));
}

TEST_P(TransportConformance, DeleteOfMissingFile) {
  if (Traits().missingDeleteIsError) {
    EXPECT_THROW(T().Delete("missing.xml"), TransportException);
  } else {
    EXPECT_NO_THROW(T().Delete("missing.xml"));
  }
}

TEST_P(TransportConformance, DeleteOfNonEmptyDirectoryFailsAndKeepsIt) {
  Seed("full/a.xml", "a");
  EXPECT_THROW(T().Delete("full"), TransportException);
  EXPECT_EQ("a", ReadDisk("full/a.xml"));
}

TEST_P(TransportConformance, CreateDirCreatesOneLevel) {
  T().CreateDir("one");
  EXPECT_TRUE(fs::is_directory(Disk("one")));
  T().CreateDir("one/two");
  EXPECT_TRUE(fs::is_directory(Disk("one/two")));
  EXPECT_NO_THROW(T().CreateDir("one"));
  EXPECT_TRUE(fs::is_directory(Disk("one/two")));
}

TEST_P(TransportConformance, CreateDirWithoutParentOrOverAFile) {
  Seed("plain", "x");
  if (Traits().createDirCreatesParents) {
    T().CreateDir("no/such/parent");
    EXPECT_TRUE(fs::is_directory(Disk("no/such/parent")));
  } else {
    EXPECT_THROW(T().CreateDir("no/such/parent"), TransportException);
  }
  EXPECT_THROW(T().CreateDir("plain"), TransportException);
  EXPECT_THROW(T().CreateDir("plain/below"), TransportException);
  EXPECT_EQ("x", ReadDisk("plain"));
}

TEST_P(TransportConformance, CreateParentDirsCreatesEveryLevelAboveTheName) {
  T().CreateParentDirs("/a/b/file.tar");
  EXPECT_TRUE(fs::is_directory(Disk("a/b")));
  EXPECT_FALSE(OnDisk("a/b/file.tar"));
}

TEST_P(TransportConformance, DeleteDirRemovesTheDirectory) {
  SeedDir("gone/inner");
  Seed("gone/a.xml", "a");
  Seed("keep/b.xml", "b");
  T().DeleteDir("gone");
  EXPECT_FALSE(OnDisk("gone"));
  EXPECT_EQ("b", ReadDisk("keep/b.xml"));
}

TEST_P(TransportConformance, DeleteDirOfMissingDirectory) {
  EXPECT_NO_THROW(T().DeleteDir("missing"));
}

// ---- copying and moving --------------------------------------------------

TEST_P(TransportConformance, CopyWithinTheStorage) {
  const std::string content = BinaryContent(12345);
  Seed("src/a.bin", content);
  if (!Traits().putFileCreatesParents) T().CreateParentDirs("dst/deep/a.bin");
  T().Copy("src/a.bin", T(), "dst/deep/a.bin");
  EXPECT_EQ(content, ReadDisk("dst/deep/a.bin"));
  EXPECT_EQ(content, ReadDisk("src/a.bin"));
}

TEST_P(TransportConformance, CopyAndMoveToAnotherStorage) {
  ScratchDir other;
  tRepositoryLocal dst(other.path());
  Seed("a.bin", "copy me");
  Seed("b.bin", "move me");
  T().Copy("a.bin", dst, "in/a.bin");
  T().Move("b.bin", dst, "in/b.bin");
  EXPECT_EQ("copy me", kmxtest::ReadFile(other / "in/a.bin"));
  EXPECT_EQ("move me", kmxtest::ReadFile(other / "in/b.bin"));
  EXPECT_TRUE(OnDisk("a.bin"));
  EXPECT_FALSE(OnDisk("b.bin"));
}

TEST_P(TransportConformance, CopyOfMissingSourceLeavesDestinationAlone) {
  ScratchDir other;
  tRepositoryLocal dst(other.path());
  kmxtest::WriteFile(other / "keep.bin", "precious");
  EXPECT_ANY_THROW(T().Copy("missing.bin", dst, "keep.bin"));
  EXPECT_ANY_THROW(T().Move("missing.bin", dst, "new.bin"));
  EXPECT_EQ("precious", kmxtest::ReadFile(other / "keep.bin"));
  EXPECT_FALSE(fs::exists(other / "new.bin"));
}

TEST_P(TransportConformance, MoveKeepsSourceWhenTheCopyFails) {
  ScratchDir other;
  tRepositoryLocal dst(other.path());
  fs::create_directories(other / "occupied");
  Seed("a.bin", "stay");
  EXPECT_THROW(T().Move("a.bin", dst, "occupied"),
               Exc<&tRepositoryTransport::StreamError>);
  EXPECT_EQ("stay", ReadDisk("a.bin"));
}

// ---- local copies and receiving ------------------------------------------

TEST_P(TransportConformance, GetLocalFileGivesTheContent) {
  const std::string content = BinaryContent(3000);
  Seed("d/a.tar", content);
  const std::string local = T().GetLocalFile("d/a.tar");
  EXPECT_EQ(content, kmxtest::ReadFile(local));
}

TEST_P(TransportConformance, GetLocalFileOfMissingFileOrDirectory) {
  SeedDir("adir");
  EXPECT_EQ(Traits().missingLocalFileStatus,
            StatusOf([&] { T().GetLocalFile("missing.tar"); }));
  EXPECT_ANY_THROW(T().GetLocalFile("adir"));
}

TEST_P(TransportConformance, GetLocalDirFilesOfFileAndDirectory) {
  Seed("tree/a.xml", "A");
  Seed("tree/sub/b.xml", "B");
  const std::string file = T().GetLocalDirFiles("tree/a.xml", nullptr);
  EXPECT_EQ("A", kmxtest::ReadFile(file));

  const std::string dir = T().GetLocalDirFiles("tree", nullptr);
  EXPECT_EQ("A", kmxtest::ReadFile(dir + "/a.xml"));
  EXPECT_EQ("B", kmxtest::ReadFile(dir + "/sub/b.xml"));

  const std::vector<std::string> only{"a.xml"};
  const std::string listed = T().GetLocalDirFiles("tree", &only);
  EXPECT_EQ("A", kmxtest::ReadFile(listed + "/a.xml"));
}

TEST_P(TransportConformance, GetLocalDirFilesOfMissingPathIsNotFound) {
  EXPECT_EQ(TransportStatusNotFound,
            StatusOf([&] { T().GetLocalDirFiles("missing", nullptr); }));
}

TEST_P(TransportConformance, ReceiveDirTakesAStagedTree) {
  T().CreateDir("recv");
  const std::string staging = T().GetReceivingDir();
  kmxtest::WriteFile(staging + "/recv/a.xml", "A");
  kmxtest::WriteFile(staging + "/recv/x/b.xml", "B");
  T().ReceiveDir("recv");
  EXPECT_EQ("A", ReadDisk("recv/a.xml"));
  EXPECT_EQ("B", ReadDisk("recv/x/b.xml"));
  EXPECT_TRUE(T().IsExist("recv/x/b.xml"));
}

// ---- sizes, dates, paths -------------------------------------------------

TEST_P(TransportConformance, GetFileSize) {
  Seed("s/a.bin", BinaryContent(54321));
  Seed("s/empty", "");
  EXPECT_EQ(54321, T().GetFileSize("s/a.bin"));
  EXPECT_EQ(0, T().GetFileSize("s/empty"));
  EXPECT_EQ(0, T().GetFileSize("s/missing"));
}

TEST_P(TransportConformance, GetCreationDateOfMissingFile) {
  if (!Traits().datesAreModTimes) {
    EXPECT_EQ(0, T().GetCreationDate("missing"));
  } else {
    EXPECT_EQ(TransportStatusNotFound,
              StatusOf([&] { T().GetCreationDate("missing"); }));
  }
}

// "/d" and "d" name the same place; "" is the storage root.
TEST_P(TransportConformance, LeadingSlashAndEmptyPathForms) {
  Seed("d/a.xml", "A");
  EXPECT_EQ("A", ReadThrough("/d/a.xml"));
  WriteThrough("/d/b.xml", "B");
  EXPECT_EQ("B", ReadDisk("d/b.xml"));
  std::vector<std::string> names;
  T().ListDir("/d", names);
  EXPECT_EQ(Sorted({"a.xml", "b.xml"}), Sorted(names));
  EXPECT_TRUE(T().IsDirExist("/d"));
  EXPECT_TRUE(T().IsDirExist(""));
  std::vector<FileInfo> root;
  T().ListDirEx("", root);
  ASSERT_EQ(1u, root.size());
  EXPECT_EQ("d", root[0].name);
  EXPECT_TRUE(root[0].isDir);
}

TEST_P(TransportConformance, FullPathJoinsWithTwoSlashes) {
  EXPECT_EQ(T().GetUrl() + "//a/b.xml", T().GetFullPath("a/b.xml"));
  EXPECT_EQ(T().GetUrl() + "//a", T().GetFullPath("/\\/a"));
}

// ---- instantiation for the local and rooted transports -------------------

class LocalEnv : public TransportTestEnv {
 public:
  LocalEnv() : transport_(dir_.path()) { transport_.Init("", "", false, 0); }
  tRepositoryTransport& Transport() override { return transport_; }
  std::string StorageDir() const override { return dir_.path(); }

 private:
  ScratchDir dir_;
  tRepositoryLocal transport_;
};

class ChrootEnv : public TransportTestEnv {
 public:
  explicit ChrootEnv(const std::string& root)
      : root_(root), wrapped_(dir_.path()) {
    fs::create_directories(dir_ / root);
    rooted_ = MakeChrootTransport(&wrapped_, root);
    rooted_->Init("", "", false, 0);
  }
  tRepositoryTransport& Transport() override { return *rooted_; }
  std::string StorageDir() const override { return dir_ / root_; }
  std::string ListingRoot() const override { return root_; }

 private:
  ScratchDir dir_;
  std::string root_;
  tRepositoryLocal wrapped_;
  std::unique_ptr<tRepositoryTransport> rooted_;
};

TransportFactory LocalFactory() {
  return {"Local", [](std::string*) {
            return std::unique_ptr<TransportTestEnv>(new LocalEnv());
          }};
}

TransportFactory ChrootFactory(const std::string& name,
                               const std::string& root) {
  return {name, [root](std::string*) {
            return std::unique_ptr<TransportTestEnv>(new ChrootEnv(root));
          }};
}

INSTANTIATE_TEST_SUITE_P(
    Local, TransportConformance,
    ::testing::Values(LocalFactory(), ChrootFactory("Rooted", "sub"),
                      ChrootFactory("RootedNested", "a/b/")),
    TransportConformance::ParamName);

}  // namespace
}  // namespace norvik
