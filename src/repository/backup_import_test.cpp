// Import of backups into the local repository through the converters and
// the encryption utility stand-ins, unpacking into a storage with its
// transaction, and the in-place conversion of local backups.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>

#include "common/status_exceptions.h"
#include "repository/converters.h"
#include "repository/repository.h"
#include "support/capture_log.h"
#include "support/transfer_world.h"
#include "transport/files_transaction.h"

namespace norvik {
namespace {

namespace fs = boost::filesystem;
using kmxtest::LegacyDump;
using kmxtest::MakeTgz;
using kmxtest::MakeV9Archive;
using kmxtest::ReadFile;
using kmxtest::Snapshot;
using kmxtest::TransferWorld;
using kmxtest::V9Backup;
using kmxtest::WriteFile;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Fixture with a source storage over the world's source directory and a destination over its dumps
// directory. It fixes ZON_BACKUP_TIMESTAMP for the test, and the destructor removes it so the
// setting does not reach later tests.
class ImportTest : public ::testing::Test {
 protected:
  ImportTest()
      : source_(world_.Source(), "", "", "", false),
        dest_(world_.Dumps(), "", "", "", false) {
    ::setenv("ZON_BACKUP_TIMESTAMP", "1101010101", 1);
  }
  ~ImportTest() override { ::unsetenv("ZON_BACKUP_TIMESTAMP"); }

  // Puts a version 9 exported dump into the source storage.
  std::string PutV9(const V9Backup& backup,
                    const std::string& name = "exports/backup_1012031530.tgz") {
    const std::string stage = world_.Path("stage/" + name);
    // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros only compile in functions
    // returning void.
    EXPECT_TRUE(MakeV9Archive(stage, world_.Source() + "/" + name, backup));
    return name;
  }

  std::string PutFile(const std::string& name, const std::string& content) {
    WriteFile(world_.Source() + "/" + name, content);
    return name;
  }

  // Some backups that were in the repository before.
  void FillDestination() {
    WriteFile(world_.Dumps() + "/clients/john/backup_info_0901010000.xml",
              "old");
    WriteFile(world_.Dumps() +
                  "/clients/john/.discovered/backup_info_0901010000/GUID_x",
              "");
    WriteFile(world_.Dumps() + "/domains/other/backup_info_0901010000.xml",
              "old");
    fs::create_directories(world_.Dumps() + "/clients/empty");
  }

  TransferWorld world_;
  tRepository source_;
  tRepository dest_;
};

TEST_F(ImportTest, ImportsAVersion9Backup) {
  const V9Backup backup;
  const std::string name = PutV9(backup);
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // ImportFromRepo ignores its fourth argument, so passing G here changes nothing.
  const DumpImportResult result = dest_.ImportFromRepo(source_, name, "", "G");
  // The name is relative to the destination root. Status 0 means a fresh import; 1 means the early
  // return for an info XML that already exists.
  EXPECT_EQ("clients/john/backup_info_1012031530.xml", result.name);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("ImportFromRepo", dest_.GetErrorReportSender().getOperation());
  EXPECT_TRUE(log.Contains("Import from " + world_.Source() + "/" + name));

  const std::string dir = world_.Dumps() + "/clients/john/";
  for (const auto& entry : backup.Entries()) {
    EXPECT_EQ(entry.second, ReadFile(dir + entry.first)) << entry.first;
  }

  const std::vector<std::string> args = world_.EncryptCalls(".args");
  ASSERT_EQ(1u, args.size());
  EXPECT_EQ(0u, args[0].find("--encrypt-by-norvik\n-backup-files-map\n"))
      << args[0];
  const std::string mapPath = args[0].substr(36, args[0].size() - 37);
  // ImportFromRepo holds the map in a TempFileGuard, so the file is gone once the import returns.
  EXPECT_FALSE(fs::exists(mapPath)) << "the map is removed after success";
  const std::vector<std::string> maps = world_.EncryptCalls(".map");
  ASSERT_EQ(1u, maps.size());
  // The map points the utility at the object's directory in the dumps storage and names only the
  // info XML, not the content archive.
  EXPECT_TRUE(Contains(maps[0], "<dump-files source-directory=\"" +
                                    world_.Dumps() + "/clients/john\">"))
      << maps[0];
  EXPECT_TRUE(Contains(maps[0], "<file>backup_info_1012031530.xml</file>"));
  EXPECT_FALSE(Contains(maps[0], ".tgz")) << "only the .xml files are listed";
}

TEST_F(ImportTest, ASecondImportChangesNothing) {
  const std::string name = PutV9(V9Backup());
  // The first import writes the info XML. The second finds it through IsExist and returns status 1
  // before running the converter or the utility, so the dumps tree and the utility call count stay
  // the same.
  dest_.ImportFromRepo(source_, name, "", "");
  const auto before = Snapshot(world_.Dumps());
  const DumpImportResult again = dest_.ImportFromRepo(source_, name, "", "");
  EXPECT_EQ("clients/john/backup_info_1012031530.xml", again.name);
  EXPECT_EQ(1, again.status);
  EXPECT_EQ(before, Snapshot(world_.Dumps()));
  EXPECT_EQ(1u, world_.EncryptCalls(".args").size());
}

TEST_F(ImportTest, ObjectTypeCheck) {
  // The wanted type is checked only when it is neither empty nor server. A domain dump is accepted
  // where a client is wanted; a reseller dump is not, and neither is a client dump where a domain
  // is wanted.
  const struct {
    const char* dumpType;
    const char* wanted;
    bool accepted;
  } cases[] = {
      {"domain", "client", true},    {"client", "client", true},
      {"client", "", true},          {"client", "server", true},
      {"reseller", "client", false}, {"client", "domain", false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh world, so an import accepted in one case cannot turn a later one into
    // the early return for an existing info XML.
    TransferWorld world;
    tRepository source(world.Source(), "", "", "", false);
    tRepository dest(world.Dumps(), "", "", "", false);
    V9Backup backup;
    backup.type = c.dumpType;
    backup.objectId = "obj";
    ASSERT_TRUE(MakeV9Archive(world.Path("stage"),
                              world.Source() + "/backup_1012031530.tgz",
                              backup));
    const std::string where = std::string(c.dumpType) + " as " + c.wanted;
    try {
      const DumpImportResult r =
          dest.ImportFromRepo(source, "backup_1012031530.tgz", c.wanted, "");
      EXPECT_TRUE(c.accepted) << where;
      // The object directory is the dump type with an s appended, followed by the object id.
      EXPECT_EQ(std::string(c.dumpType) + "s/obj/backup_info_1012031530.xml",
                r.name);
    } catch (const ImportException& e) {
      EXPECT_FALSE(c.accepted) << where;
      EXPECT_EQ(2, e.status());
      EXPECT_EQ(
          std::string("Import error:  Dump does not match to type ") + c.wanted,
          e.what());
      // A refused type leaves the dumps empty and the utility unused, so the check runs before
      // conversion.
      EXPECT_TRUE(Snapshot(world.Dumps()).empty()) << where;
      EXPECT_TRUE(world.EncryptCalls(".args").empty()) << where;
    }
  }
}

TEST_F(ImportTest, BackupsOfAnotherKeyAreKeptAndReported) {
  // With the digest of another key, the utility run fails with return code 2. ImportFromRepo turns
  // that into ImportException status 3, with the ExecCmd failure as its inner error.
  world_.SetPanelKey("panel key");
  V9Backup other;
  other.rootAttributes =
      " encryption-key-digest=\"" + kmxtest::Sha256Hex("another key") + "\"";
  const std::string name = PutV9(other);
  try {
    dest_.ImportFromRepo(source_, name, "", "");
    FAIL() << "imported";
  } catch (const ImportException& e) {
    EXPECT_EQ(3, e.status());
    EXPECT_STREQ(
        "Import error:  Unable to decrypt backup by specified key. Backup was "
        "kept in repository with name clients/john/backup_info_1012031530.xml",
        e.what());
    const ExTraceable* inner = e.tagged().inner();
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ("ExecCmd::ExFailed", inner->code());
    EXPECT_TRUE(Contains(inner->what(), "with return code 2")) << inner->what();
  }
  // The failed decryption keeps the converted backup in place, as the message says; only the
  // temporary map is removed.
  EXPECT_TRUE(
      fs::exists(world_.Dumps() + "/clients/john/backup_info_1012031530.xml"));
  // The backup-files map handed to the utility is gone with the failure.
  EXPECT_TRUE(Snapshot(world_.Path("tmp")).empty());

  // The same backup made with the panel's key is taken.
  TransferWorld world;
  world.SetPanelKey("panel key");
  tRepository source(world.Source(), "", "", "", false);
  tRepository dest(world.Dumps(), "", "", "", false);
  V9Backup own;
  own.rootAttributes =
      " encryption-key-digest=\"" + kmxtest::Sha256Hex("panel key") + "\"";
  ASSERT_TRUE(MakeV9Archive(world.Path("stage"),
                            world.Source() + "/backup_1012031530.tgz", own));
  EXPECT_EQ(
      0, dest.ImportFromRepo(source, "backup_1012031530.tgz", "", "").status);
}

TEST_F(ImportTest, FilesNoConverterAcceptsAreRefusedBeforeWriting) {
  FillDestination();
  const auto before = Snapshot(world_.Dumps());
  V9Backup backup;
  const std::string stage = world_.Path("stage");
  // Each of these fails the converter lookup: junk is not an archive, noxml has no info XML at its
  // root, twoxml has two, and the info XML names in nolabel and plain carry no label.
  std::vector<std::string> names;
  names.push_back(PutFile("junk.tgz", "not an archive at all"));
  // A truncated archive.
  ASSERT_TRUE(MakeTgz(stage + "/t", world_.Source() + "/truncated.tgz",
                      {{"backup_info_1012031530.xml", "<x/>"},
                       {"big", kmxtest::NoiseText(200000)}},
                      "backup_info_1012031530.xml big"));
  // Halving the file cuts the compressed stream, so reading it ends in tar's Unexpected EOF
  // instead of the unknown-type refusal.
  fs::resize_file(world_.Source() + "/truncated.tgz",
                  fs::file_size(world_.Source() + "/truncated.tgz") / 2);
  // No info XML at the root, two of them, one without a label.
  ASSERT_TRUE(
      MakeTgz(stage + "/n", world_.Source() + "/noxml.tgz",
              {{"backup_site_1012031530.tgz", "c"},
               {".discovered/backup_info_1012031530/objectid_john", ""}},
              "backup_site_1012031530.tgz .discovered"));
  names.push_back("noxml.tgz");
  std::map<std::string, std::string> two = backup.Entries();
  // A copy of the info XML under a second label gives the archive two info XMLs at its root.
  two["backup_info_1012031531.xml"] = two[backup.InfoXmlName()];
  ASSERT_TRUE(MakeTgz(stage + "/2", world_.Source() + "/twoxml.tgz", two,
                      "*.xml .discovered"));
  names.push_back("twoxml.tgz");
  ASSERT_TRUE(MakeTgz(stage + "/l", world_.Source() + "/nolabel.tgz",
                      {{"backup_info_.xml", backup.InfoXmlContent()},
                       {".discovered/backup_info_/objectid_john", ""}},
                      "backup_info_.xml .discovered"));
  names.push_back("nolabel.tgz");
  ASSERT_TRUE(MakeTgz(stage + "/p", world_.Source() + "/plain.tgz",
                      {{"backup.xml", backup.InfoXmlContent()},
                       {".discovered/backup/objectid_john", ""}},
                      "backup.xml .discovered"));
  names.push_back("plain.tgz");

  for (const std::string& name : names) {
    try {
      dest_.ImportFromRepo(source_, name, "", "");
      ADD_FAILURE() << name << " was imported";
    } catch (const RepositoryException& e) {
      EXPECT_EQ(RepositoryStatusWrongFormat, e.status()) << name;
      EXPECT_EQ(
          "Repository error: Unknown archive type. Could not get converter for "
          "specified dump file '" +
              name + "'",
          e.what());
    }
    EXPECT_EQ(before, Snapshot(world_.Dumps())) << name;
  }
  // An archive that breaks off half way is an archive error with tar's
  // complaint.
  try {
    dest_.ImportFromRepo(source_, "truncated.tgz", "", "");
    ADD_FAILURE() << "truncated.tgz was imported";
  } catch (const ArchiveException& e) {
    EXPECT_EQ(
        0u, std::string(e.what()).find("Archive error: from " +
                                       world_.Source() + "//truncated.tgz to "))
        << e.what();
    EXPECT_TRUE(Contains(e.what(), "Unexpected EOF in archive")) << e.what();
  }
  EXPECT_EQ(before, Snapshot(world_.Dumps()));
  EXPECT_TRUE(world_.EncryptCalls(".args").empty());
  // Temporary files made while probing the archives are removed after every refusal.
  EXPECT_TRUE(fs::is_empty(world_.Path("tmp")))
      << "temporary files are removed";
}

TEST_F(ImportTest, RollbackRemovesAWholeImport) {
  FillDestination();
  const auto before = Snapshot(world_.Dumps());
  V9Backup backup;
  const std::string name = PutV9(backup);
  // The transaction records each file and directory the import creates, so the rollback can return
  // the dumps to the earlier snapshot.
  dest_.BeginTransaction();
  dest_.ImportFromRepo(source_, name, "", "");
  ASSERT_TRUE(
      fs::exists(world_.Dumps() + "/clients/john/" + backup.ContentName()));
  dest_.RollbackTransaction();
  EXPECT_EQ(before, Snapshot(world_.Dumps()));

  // Into an empty repository: the object's directories go as well.
  TransferWorld world;
  // In an empty dumps tree, clients is the first missing level of clients/john and is recorded
  // too, so the tree is empty after the rollback.
  tRepository source(world.Source(), "", "", "", false);
  tRepository dest(world.Dumps(), "", "", "", false);
  ASSERT_TRUE(MakeV9Archive(world.Path("stage"),
                            world.Source() + "/b_1012031530.tgz", backup));
  dest.BeginTransaction();
  dest.ImportFromRepo(source, "b_1012031530.tgz", "", "");
  dest.RollbackTransaction();
  EXPECT_TRUE(Snapshot(world.Dumps()).empty());
}

TEST_F(ImportTest, ImportsVersion8And7DumpsThroughTheConverters) {
  const std::string v8 = PutFile(
      "legacy8.dump", LegacyDump(8,
                                 {{"object_type", "domain"},
                                  {"object_id", "12"},
                                  {"object_guid", "aaaa-1111"},
                                  {"timestamp", "0901011200"}},
                                 {{"httpdocs.tgz", std::string(500, 'h')},
                                  {"db.tar", "rows"}}));
  // A domain dump is accepted where client is wanted. The converter names each file converted_,
  // object id, original stem and timestamp, as in converted_12_httpdocs_0901011200.tgz.
  const DumpImportResult r8 = dest_.ImportFromRepo(source_, v8, "client", "");
  EXPECT_EQ("domains/12/converted_12_info_0901011200.xml", r8.name);
  EXPECT_EQ(0, r8.status);
  const std::string dir8 = world_.Dumps() + "/domains/12/";
  const std::string xml = ReadFile(dir8 + "converted_12_info_0901011200.xml");
  // The converted info XML is rewritten to dump-version 10 and keeps the guid from the dump's
  // header.
  EXPECT_TRUE(Contains(xml, "<migration-dump dump-version=\"10\">"))
      << "brought to the current format: " << xml;
  EXPECT_TRUE(Contains(xml, "guid=\"aaaa-1111\""));
  EXPECT_EQ(std::string(500, 'h'),
            ReadFile(dir8 + "converted_12_httpdocs_0901011200.tgz"));
  EXPECT_TRUE(fs::exists(
      dir8 + ".discovered/converted_12_info_0901011200/objectid_12"));
  // The converter lists no files: the map holds none.
  const std::vector<std::string> maps = world_.EncryptCalls(".map");
  ASSERT_EQ(1u, maps.size());
  EXPECT_FALSE(Contains(maps[0], "<file>")) << maps[0];
  EXPECT_TRUE(Contains(
      maps[0], "source-directory=\"" + world_.Dumps() + "/domains/12\""));

  const std::string v7 =
      PutFile("legacy7.dump", LegacyDump(7,
                                         {{"object_type", "client"},
                                          {"object_id", "jane"},
                                          {"object_guid", "bbbb-2222"}},
                                         {{"mail.tgz", "mail data"}}));
  const DumpImportResult r7 = dest_.ImportFromRepo(source_, v7, "", "");
  // The version 7 dump has no timestamp field, and its names carry 1101010101, the
  // ZON_BACKUP_TIMESTAMP set by the fixture.
  EXPECT_EQ("clients/jane/converted_jane_info_1101010101.xml", r7.name);
  EXPECT_EQ(0, r7.status);
  EXPECT_EQ("mail data",
            ReadFile(world_.Dumps() +
                     "/clients/jane/converted_jane_mail_1101010101.tgz"));
  EXPECT_TRUE(Contains(ReadFile(world_.Dumps() + "/" + r7.name),
                       "dump-version=\"10\""));
}

TEST_F(ImportTest, AFailingConverterLeavesNothingAfterRollback) {
  FillDestination();
  // domains exists beforehand, so domains/12 is the first missing level recorded for rollback, and
  // domains itself must survive the rollback.
  fs::create_directories(world_.Dumps() + "/domains");
  const auto before = Snapshot(world_.Dumps());
  // The second file of the dump is cut short: the converter has written
  // the first one when it fails.
  std::string dump = LegacyDump(
      8,
      {{"object_type", "domain"},
       {"object_id", "12"},
       {"object_guid", "g"},
       {"timestamp", "0901011200"}},
      {{"first.tgz", "complete"}, {"second.tgz", std::string(1000, 's')}},
      false);
  dump.resize(dump.size() - 400);
  const std::string name = PutFile("damaged.dump", dump);
  dest_.BeginTransaction();
  try {
    dest_.ImportFromRepo(source_, name, "", "");
    FAIL() << "a damaged dump was imported";
  } catch (const RepositoryException& e) {
    EXPECT_EQ(RepositoryStatusWrongFormat, e.status());
    EXPECT_STREQ("Repository error: unable to convert dump file 'damaged.dump'",
                 e.what());
  }
  // The first converted file is on disk after the failure and no encryption ran. ConvertRecorded
  // recorded the file on the way out, so the rollback below removes it.
  EXPECT_TRUE(fs::exists(world_.Dumps() +
                         "/domains/12/converted_12_first_0901011200.tgz"));
  EXPECT_TRUE(world_.EncryptCalls(".args").empty());
  dest_.RollbackTransaction();
  EXPECT_EQ(before, Snapshot(world_.Dumps()));
}

TEST_F(ImportTest, NamesFromTheDumpStayInsideTheObjectDirectory) {
  WriteFile(world_.Dumps() + "/outside.xml", "kept");
  const auto before = Snapshot(world_.Dumps());
  // A timestamp or id containing .. ends up in the info XML name, which IsSafeEntryName refuses.
  // An id of exactly .. gives a safe file name, so it is refused later, when the object directory
  // is formed.
  const struct {
    const char* id;
    const char* timestamp;
    const char* refusal;
  } cases[] = {
      {"12", "1/../../../outside",
       "info XML name 'converted_12_info_1/../../../outside.xml' of dump "
       "file 'evil.dump' is not a file name"},
      {"../..", "0901011200",
       "info XML name 'converted_../.._info_0901011200.xml' of dump file "
       "'evil.dump' is not a file name"},
      {"..", "0901011200", "object name '..' is not a valid directory name"},
  };
  for (const auto& c : cases) {
    const std::string name =
        PutFile("evil.dump", LegacyDump(8,
                                        {{"object_type", "domain"},
                                         {"object_id", c.id},
                                         {"timestamp", c.timestamp}},
                                        {{"a.tgz", "a"}}));
    try {
      dest_.ImportFromRepo(source_, name, "", "");
      ADD_FAILURE() << c.id << " " << c.timestamp << " was imported";
    } catch (const RepositoryException& e) {
      EXPECT_EQ(RepositoryStatusWrongFormat, e.status()) << e.what();
      EXPECT_TRUE(Contains(e.what(), c.refusal)) << e.what();
    }
    // outside.xml, one level above the object directories, stays as it was, and nothing new
    // appears.
    EXPECT_EQ(before, Snapshot(world_.Dumps()));
  }
}

TEST_F(ImportTest, AVersion7ConversionFailureIsAWrongFormat) {
  const std::string name =
      PutFile("damaged7.dump",
              LegacyDump(7, {{"object_type", "client"}, {"object_id", "jane"}},
                         {{"a.tgz", "a"}}, false));
  try {
    dest_.ImportFromRepo(source_, name, "", "");
    FAIL() << "imported";
  } catch (const RepositoryException& e) {
    EXPECT_EQ(RepositoryStatusWrongFormat, e.status());
    // The converter throws this itself. ConvertRecorded records what appeared and rethrows it, so
    // ImportFromRepo's own unable-to-convert message is not used.
    EXPECT_STREQ(
        "Repository error: Could not convert backup to zon8.x format. "
        "backup-convert utility failed: exitcode 1 is returned",
        e.what());
  }
}

// ------------------------------------------------------------- unpacking

class UnpackTest : public ImportTest {
 protected:
  // An archive whose second member is cut short: tar extracts the first
  // and part of the second before it fails.
  std::string PutTruncatedArchive() {
    EXPECT_TRUE(MakeTgz(world_.Path("stage/trunc"),
                        world_.Source() + "/trunc.tgz",
                        {{"backup_info_1012031530.xml", "<x/>"},
                         {".discovered/backup_info_1012031530/GUID_g", ""},
                         {"zbig.tgz", kmxtest::NoiseText(400000)}},
                        "backup_info_1012031530.xml .discovered zbig.tgz"));
    fs::resize_file(world_.Source() + "/trunc.tgz", 200000);
    return "trunc.tgz";
  }
};

TEST_F(UnpackTest, UnpacksIntoADirectoryOfTheTargetAndRecordsIt) {
  FillDestination();
  const auto before = Snapshot(world_.Dumps());
  const V9Backup backup;
  const std::string name = PutV9(backup);
  dest_.BeginTransaction();
  // The list is assigned from the extraction rather than appended to, so the stale entry must be
  // gone.
  std::vector<std::string> files{"stale entry"};
  source_.UnpackToRepo(name, dest_, "clients/john", "", &files);
  // Directories come back with a trailing slash, as tar lists them; UnpackToRepo strips the slash
  // when it records them for rollback.
  std::vector<std::string> expected{backup.InfoXmlName(), backup.ContentName(),
                                    ".discovered/",
                                    ".discovered/" + backup.Item() + "/"};
  for (const std::string& entry : expected) {
    EXPECT_NE(files.end(), std::find(files.begin(), files.end(), entry))
        << entry;
  }
  EXPECT_EQ(files.end(), std::find(files.begin(), files.end(), "stale entry"));
  EXPECT_EQ(backup.InfoXmlContent(),
            ReadFile(world_.Dumps() + "/clients/john/" + backup.InfoXmlName()));
  dest_.RollbackTransaction();
  EXPECT_EQ(before, Snapshot(world_.Dumps()));
}

TEST_F(UnpackTest, AFailedExtractionIsRolledBackCompletely) {
  FillDestination();
  const auto before = Snapshot(world_.Dumps());
  const std::string name = PutTruncatedArchive();
  dest_.BeginTransaction();
  try {
    source_.UnpackToRepo(name, dest_, "clients/john", "", nullptr);
    FAIL() << "a truncated archive was extracted";
  } catch (const ArchiveException& e) {
    // ArchiveException carries what tar extracted before failing. UnpackToRepo records that list
    // before rethrowing, so the rollback removes the partial info XML checked next.
    EXPECT_FALSE(e.extracted.empty());
  }
  EXPECT_TRUE(
      fs::exists(world_.Dumps() + "/clients/john/backup_info_1012031530.xml"));
  dest_.RollbackTransaction();
  EXPECT_EQ(before, Snapshot(world_.Dumps()));

  // The same into a directory that did not exist.
  dest_.BeginTransaction();
  EXPECT_THROW(source_.UnpackToRepo(name, dest_, "resellers/r1", "", nullptr),
               ArchiveException);
  // The new directory exists after the failure. resellers is recorded as its first missing level,
  // and after the rollback the tree matches the earlier snapshot.
  EXPECT_TRUE(fs::exists(world_.Dumps() + "/resellers/r1"));
  dest_.RollbackTransaction();
  EXPECT_EQ(before, Snapshot(world_.Dumps()));
}

TEST_F(UnpackTest, UnpackFillsTheListAndRefusesAnUncreatableDirectory) {
  const V9Backup backup;
  const std::string name = PutV9(backup, "b.tgz");
  const std::string out = world_.Path("out");
  fs::create_directories(out);
  std::vector<std::string> files;
  // Unpack writes to a plain local path and records nothing in a transaction; the list it fills is
  // as long as the snapshot of out.
  source_.Unpack(name, out, &files);
  EXPECT_EQ(Snapshot(out).size(), files.size());
  EXPECT_EQ(std::string(3000, 'c'), ReadFile(out + "/" + backup.ContentName()));

  WriteFile(world_.Dumps() + "/afile", "x");
  try {
    // afile is a regular file, so the destination directory cannot be created, and UnpackToRepo
    // throws TransportException before extracting anything.
    source_.UnpackToRepo(name, dest_, "afile/sub", "", nullptr);
    FAIL() << "unpacked below a file";
  } catch (const TransportException& e) {
    EXPECT_EQ("Transport error:  unable to create directory " + world_.Dumps() +
                  "/afile/sub",
              e.what());
  }
}

// ------------------------------------------------------- local conversion

TEST_F(ImportTest, ConvertsALocalBackupOneVersionAtATime) {
  const std::string xml = "clients/john/backup_info_1012031530.xml";
  WriteFile(world_.Dumps() + "/" + xml,
            kmxtest::InfoXml("client", "G", {}, " dump-version=\"8\""));
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  // ConvertLocalDumpToCurrentPanelVersion asks for a local converter again after each successful
  // step, so the version 8 backup takes two utility runs, 8 to 9 and then 9 to 10.
  dest_.ConvertLocalDumpToCurrentPanelVersion(xml);
  EXPECT_TRUE(Contains(ReadFile(world_.Dumps() + "/" + xml),
                       "<migration-dump dump-version=\"10\">"));
  EXPECT_TRUE(
      log.Contains("Convert local backup to current Panel version " + xml));
  int conversions = 0;
  for (const std::string& line : log.lines) {
    if (Contains(line, "Executing utility: ") && Contains(line, " --convert "))
      ++conversions;
  }
  EXPECT_EQ(2, conversions) << "8 to 9, then 9 to 10";

  // A current backup is left as it is.
  const std::string current = ReadFile(world_.Dumps() + "/" + xml);
  // For a current backup no conversion step applies, so the loop ends at once and the file is
  // unchanged.
  dest_.ConvertLocalDumpToCurrentPanelVersion(xml);
  EXPECT_EQ(current, ReadFile(world_.Dumps() + "/" + xml));
}

TEST_F(ImportTest, LocalConversionRefusals) {
  // An empty name is refused before any existence check, with RepositoryStatusNone; a missing file
  // gives RepositoryStatusNotFound.
  const struct {
    const char* name;
    RepositoryOperationStatus status;
    const char* message;
  } cases[] = {
      {"", RepositoryStatusNone,
       "Repository error: path to conversion file is empty"},
      {"clients/x/backup_info_1012031530.xml", RepositoryStatusNotFound,
       "Repository error: file clients/x/backup_info_1012031530.xml not "
       "exists"},
  };
  for (const auto& c : cases) {
    try {
      dest_.ConvertLocalDumpToCurrentPanelVersion(c.name);
      ADD_FAILURE() << c.name;
    } catch (const RepositoryException& e) {
      EXPECT_EQ(c.status, e.status());
      EXPECT_STREQ(c.message, e.what());
    }
  }
}

}  // namespace
}  // namespace norvik
