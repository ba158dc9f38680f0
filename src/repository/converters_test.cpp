// The legacy dump converters over local storages, with the converter
// utility stand-ins of product-root (or small replacements written by a
// test where a utility must misbehave).
#include "repository/converters.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include "common/sh_quote.h"
#include "repository/repository.h"
#include "support/capture_log.h"
#include "support/transfer_world.h"

namespace norvik {
namespace {

namespace fs = boost::filesystem;
using kmxtest::LegacyDump;
using kmxtest::MakeV9Archive;
using kmxtest::ReadFile;
using kmxtest::TransferWorld;
using kmxtest::V9Backup;
using kmxtest::WriteFile;

// source_ and dest_ are repositories over the world's source and dumps directories;
// ZON_BACKUP_TIMESTAMP is set for each test and removed afterwards.
class ConverterTest : public ::testing::Test {
 protected:
  ConverterTest()
      : source_(world_.Source(), "", "", "", false),
        dest_(world_.Dumps(), "", "", "", false) {
    ::setenv("ZON_BACKUP_TIMESTAMP", "1101010101", 1);
  }
  ~ConverterTest() override { ::unsetenv("ZON_BACKUP_TIMESTAMP"); }

  // Returns the bare name, which is the dump name the converters take.
  std::string Put(const std::string& name, const std::string& content) {
    WriteFile(world_.Source() + "/" + name, content);
    return name;
  }
  // The fixed GUID g-8 and timestamp 0901011200 let the expected XML names be written out
  // literally.
  std::string PutV8(const std::string& name, const std::string& type,
                    const std::string& id) {
    return Put(name, LegacyDump(8,
                                {{"object_type", type},
                                 {"object_id", id},
                                 {"object_guid", "g-8"},
                                 {"timestamp", "0901011200"}},
                                {{"a.tgz", "aaa"}}));
  }
  // Replaces a utility of the private product root with a shell script.
  void ReplaceUtility(const std::string& relative, const std::string& body) {
    // Mode 0755 lets the converter execute the script; later runs in the same test use the
    // replacement until it is written back.
    const std::string path = world_.Path("product/" + relative);
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }

  TransferWorld world_;
  tRepository source_;
  tRepository dest_;
};

TEST_F(ConverterTest, SplitInfoReadsTheIdentityLines) {
  // Row 2 has no space after the colons, so nothing matches. Row 3: the later id wins. Row 4: the
  // indented line misses, but the last line matches without a newline. Row 5: an empty value gives
  // an empty GUID.
  const struct {
    const char* text;
    const char* type;
    const char* id;
    const char* guid;
    const char* timestamp;
  } cases[] = {
      {"object_type: domain\nobject_id: 12\nobject_guid: G\ntimestamp: "
       "0901011200\n",
       "domain", "12", "G", "0901011200"},
      {"object_id:12\nobject_type:domain\nnoise line\n", "", "", "", ""},
      {"object_id: 1\nobject_id: 2\n", "", "2", "", ""},
      {"  object_id: 3\nobject_type: client", "client", "", "", ""},
      {"object_guid: \n", "", "", "", ""},
  };
  for (const auto& c : cases) {
    tConverterZon8 converter(source_, dest_, "x");
    kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
    converter.splitInfo(c.text);
    EXPECT_EQ(c.type, converter.getObjectType()) << c.text;
    EXPECT_EQ(c.id, converter.getObjectId()) << c.text;
    EXPECT_EQ(c.guid, converter.getObjectGuid()) << c.text;
    EXPECT_EQ(c.timestamp, converter.getTimestamp()) << c.text;
    // The log is checked only when a type is expected, because splitInfo logs a field only when it
    // is set.
    if (*c.type) {
      EXPECT_TRUE(log.Contains(std::string("object type is set to ") + c.type));
    }
  }
}

TEST_F(ConverterTest, Version8XmlFileNames) {
  const struct {
    const char* id;
    const char* xml;
  } cases[] = {
      {"12", "converted_12_info_0901011200.xml"},
      {"admin", "converted_info_0901011200.xml"},
      {"", "converted_info_0901011200.xml"},
  };
  for (const auto& c : cases) {
    // Each id gets its own dump file; the empty id is paired with type admin.
    const std::string name = PutV8(std::string("d") + c.id + ".dump",
                                   *c.id ? "domain" : "admin", c.id);
    tConverterZon8 converter(source_, dest_, name);
    kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
    EXPECT_TRUE(converter.init()) << c.id;
    EXPECT_TRUE(converter.canConvert());
    EXPECT_EQ(c.xml, converter.getXmlFileName());
    // The expected command line shows the local path exactly as the repository reports it, double
    // slash included.
    EXPECT_TRUE(
        log.Contains("Executing utility: " +
                     sh_quote(world_.Path("product/bin/pre9-backup-convert")) +
                     " info " + sh_quote(world_.Source() + "//" + name)));
  }
}

TEST_F(ConverterTest, ChoosesTheConverterThatRecognisesTheDump) {
  V9Backup backup;
  ASSERT_TRUE(
      MakeV9Archive(world_.Path("stage"), world_.Source() + "/v9.tgz", backup));
  PutV8("v8.dump", "domain", "12");
  Put("v7.dump", LegacyDump(7,
                            {{"object_type", "client"},
                             {"object_id", "jane"},
                             {"object_guid", "g-7"}},
                            {{"a.tgz", "a"}}));
  // Each format must come back wrapped in tConverterZon10 with its own identity. The version 7
  // dump has no timestamp, and its expected name uses the fixture's ZON_BACKUP_TIMESTAMP value.
  const struct {
    const char* name;
    const char* type;
    const char* id;
    const char* guid;
    std::string xml;
  } cases[] = {
      {"v9.tgz", "client", "john", backup.guid.c_str(), backup.InfoXmlName()},
      {"v8.dump", "domain", "12", "g-8", "converted_12_info_0901011200.xml"},
      {"v7.dump", "client", "jane", "g-7",
       "converted_jane_info_1101010101.xml"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<IConverter> converter =
        ConverterManager::getConverter(source_, dest_, c.name);
    ASSERT_TRUE(converter) << c.name;
    EXPECT_NE(nullptr, dynamic_cast<tConverterZon10*>(converter.get()));
    EXPECT_TRUE(converter->canConvert());
    EXPECT_EQ(c.type, converter->getObjectType()) << c.name;
    EXPECT_EQ(c.id, converter->getObjectId()) << c.name;
    EXPECT_EQ(c.guid, converter->getObjectGuid()) << c.name;
    EXPECT_EQ(c.xml, converter->getXmlFileName()) << c.name;
  }
  // Junk must be refused by all three converters, and recognition must leave no temporary file.
  Put("junk", "nothing of the kind");
  EXPECT_FALSE(ConverterManager::getConverter(source_, dest_, "junk"));
  EXPECT_TRUE(fs::is_empty(world_.Path("tmp")));
}

TEST_F(ConverterTest, Version9WinsWhenALegacyUtilityWouldAcceptToo) {
  // A utility that accepts everything, in place of the version 7 one.
  ReplaceUtility("bin/backup-convert",
                 "echo 'object_type: domain'; echo 'object_id: 7'");
  // The version 9 archive is still taken by tConverterZon9, because it is tried first.
  V9Backup backup;
  ASSERT_TRUE(
      MakeV9Archive(world_.Path("stage"), world_.Source() + "/v9.tgz", backup));
  std::unique_ptr<IConverter> converter =
      ConverterManager::getConverter(source_, dest_, "v9.tgz");
  ASSERT_TRUE(converter);
  EXPECT_EQ(backup.InfoXmlName(), converter->getXmlFileName());
  // And the version 7 class comes before the version 8 one.
  PutV8("v8.dump", "domain", "12");
  // The script accepts the version 8 dump, so version 7 claims it; id 7 comes from the script's
  // output.
  converter = ConverterManager::getConverter(source_, dest_, "v8.dump");
  ASSERT_TRUE(converter);
  EXPECT_EQ("7", converter->getObjectId());
}

TEST_F(ConverterTest, Version9RecognitionProblems) {
  const std::string stage = world_.Path("stage");
  V9Backup backup;
  // Adds a second root XML next to the backup's own one.
  std::map<std::string, std::string> two = backup.Entries();
  two["backup_info_1012031531.xml"] = "<x/>";
  ASSERT_TRUE(kmxtest::MakeTgz(stage + "/2", world_.Source() + "/two.tgz", two,
                               "*.xml .discovered"));
  // The root holds only a tgz and discovered entries, with no XML.
  ASSERT_TRUE(kmxtest::MakeTgz(
      stage + "/0", world_.Source() + "/none.tgz",
      {{"a_site_1012031530.tgz", "x"}, {".discovered/i/objectid_j", ""}},
      "a_site_1012031530.tgz .discovered"));
  // Nothing stands between the prefix and the extension, so no label can be read from the name.
  ASSERT_TRUE(kmxtest::MakeTgz(
      stage + "/l", world_.Source() + "/nolabel.tgz",
      {{"backup_info_.xml", "<x/>"}, {".discovered/i/objectid_j", ""}},
      "backup_info_.xml .discovered"));
  const struct {
    const char* name;
    const char* logged;
  } cases[] = {
      {"two.tgz", "root of arhive two.tgz contains more than 1 xml file"},
      {"none.tgz", "root of archive none.tgz doesn't contain xml files"},
      {"nolabel.tgz", "info file is mailformed: backup_info_.xml"},
  };
  for (const auto& c : cases) {
    tConverterZon9 converter(source_, dest_, c.name);
    kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
    EXPECT_FALSE(converter.init()) << c.name;
    EXPECT_FALSE(converter.canConvert());
    EXPECT_TRUE(log.Contains(c.logged)) << c.name;
  }
  // Rejected archives must leave no temporary file behind.
  EXPECT_TRUE(fs::is_empty(world_.Path("tmp")));
}

TEST_F(ConverterTest, SplitDumps) {
  V9Backup backup;
  ASSERT_TRUE(
      MakeV9Archive(world_.Path("stage"), world_.Path("whole.tgz"), backup));
  const std::string whole = ReadFile(world_.Path("whole.tgz"));
  // Each piece holds size/3+1 bytes and the last takes the rest; for 100 bytes that is 34, 34 and
  // 32. The names are split.tgz, split.tgz1 and split.tgz2.
  const size_t third = whole.size() / 3 + 1;
  for (int i = 0; i < 3; ++i) {
    Put(std::string("split.tgz") + (i ? std::to_string(i) : ""),
        whole.substr(i * third, third));
  }
  // Version 9 extracts all parts in order, so the split archive is recognised.
  std::unique_ptr<IConverter> converter =
      ConverterManager::getConverter(source_, dest_, "split.tgz");
  ASSERT_TRUE(converter);
  EXPECT_EQ("john", converter->getObjectId());

  PutV8("legacy.dump", "domain", "12");
  // The second part makes the version 8 converter refuse the dump.
  Put("legacy.dump1", "more");
  tConverterZon8 legacy(source_, dest_, "legacy.dump");
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  EXPECT_FALSE(legacy.init());
  EXPECT_TRUE(log.Contains(
      "Error during archive processing: could not process several archive "
      "files together"));
}

TEST_F(ConverterTest, FailingUtilitiesInRecognition) {
  PutV8("v8.dump", "domain", "12");
  // The script fails every call, so version 8 info fails with exit code 4.
  ReplaceUtility("bin/pre9-backup-convert", "exit 4");
  tConverterZon8 v8(source_, dest_, "v8.dump");
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  EXPECT_FALSE(v8.init());
  EXPECT_TRUE(log.Contains(
      "Could not get info for dump from pre9-backup-convert.exe utility: "
      "exitcode 4 is returned"));

  // Version 7: info accepted, no timestamp to be had.
  ReplaceUtility("bin/backup-convert", "echo 'object_type: client'");
  // Version 7 info passes through the script, but the timestamp comes from the still-failing
  // version 8 utility.
  tConverterZon7 v7(source_, dest_, "v8.dump");
  EXPECT_FALSE(v7.init());
  EXPECT_TRUE(log.Contains(
      "Could not get timestamp for dump from pre9-backup-convert utility: "
      "exitcode 4 is returned"));
  // The end line appears even though init failed.
  EXPECT_TRUE(log.Contains("tConverterZon7::init end"));
}

TEST_F(ConverterTest, AFailingCurrentFormatStepFailsTheConversion) {
  PutV8("v8.dump", "domain", "12");
  // The failure comes after the inner version 8 conversion has already run.
  ReplaceUtility("bin/pre10-backup-convert", "echo broken >&2; exit 3");
  std::unique_ptr<IConverter> converter =
      ConverterManager::getConverter(source_, dest_, "v8.dump");
  ASSERT_TRUE(converter);
  std::vector<std::string> files;
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  EXPECT_FALSE(converter->convert("domains/12", files));
  EXPECT_TRUE(
      log.Contains("XML filename domains/12/converted_12_info_0901011200.xml"));
  // The converted XML stays in place after the failure.
  EXPECT_TRUE(fs::exists(world_.Dumps() +
                         "/domains/12/converted_12_info_0901011200.xml"));
}

// The version 7 conversion goes through a temporary file in DUMP_TMP_D,
// which is removed whatever the outcome, success included.
TEST_F(ConverterTest, Version7TemporaryFileIsRemovedWhateverTheOutcome) {
  Put("v7.dump", LegacyDump(7,
                            {{"object_type", "client"},
                             {"object_id", "jane"},
                             {"object_guid", "g-7"}},
                            {{"a.tgz", "a"}}));
  const std::string real = ReadFile(world_.Path("product/bin/backup-convert"));
  const std::string realPre9 =
      ReadFile(world_.Path("product/bin/pre9-backup-convert"));
  const struct {
    const char* name;
    const char* v7Convert;    // replaces backup-convert for the conversion
    const char* pre9Convert;  // replaces pre9-backup-convert likewise
    int outcome;              // 1 converted, 0 false, -1 exception
  } cases[] = {
      {"success", nullptr, nullptr, 1},
      {"version 7 step fails", "exit 6", nullptr, -1},
      {"final step fails", nullptr,
       "case \"$1\" in convert) exit 5;; *) echo 'timestamp: 1101010101';; "
       "esac",
       0},
  };
  // The real utilities are restored before init each round, because init needs a working info and
  // gettimestamp; the replacements affect only convert.
  for (const auto& c : cases) {
    WriteFile(world_.Path("product/bin/backup-convert"), real);
    WriteFile(world_.Path("product/bin/pre9-backup-convert"), realPre9);
    tConverterZon7 converter(source_, dest_, "v7.dump");
    ASSERT_TRUE(converter.init()) << c.name;
    if (c.v7Convert) ReplaceUtility("bin/backup-convert", c.v7Convert);
    if (c.pre9Convert) ReplaceUtility("bin/pre9-backup-convert", c.pre9Convert);
    std::vector<std::string> files;
    kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
    // Stays -1 when convert throws the RepositoryException.
    int outcome = -1;
    try {
      outcome = converter.convert("clients/jane", files) ? 1 : 0;
    } catch (const RepositoryException&) {
      outcome = -1;
    }
    EXPECT_EQ(c.outcome, outcome) << c.name;
    // The file was used (its path is on the converter's command line) and
    // is gone.
    EXPECT_TRUE(log.Contains("--output " + world_.Path("tmp") + "/")) << c.name;
    EXPECT_TRUE(fs::is_empty(world_.Path("tmp"))) << c.name;
  }
  // Checked once after all rounds; the success round produced this file.
  EXPECT_TRUE(fs::exists(world_.Dumps() +
                         "/clients/jane/converted_jane_info_1101010101.xml"));
}

TEST_F(ConverterTest, LocalConverterAsksTheCurrentFormatUtility) {
  WriteFile(world_.Dumps() + "/b_info_1012031530.xml", "<x/>");
  const struct {
    const char* prints;
    bool converts;
  } cases[] = {
      {"printf true", true},
      {"printf 'true\\n'", false},
      {"printf false", false},
  };
  // Only output that is exactly "true" counts; a trailing newline or "false" does not.
  for (const auto& c : cases) {
    ReplaceUtility("bin/pre10-backup-convert", c.prints);
    tLocalConverterZon10 converter(dest_, "b_info_1012031530.xml");
    EXPECT_EQ(c.converts, converter.canConvertLocal()) << c.prints;
    // getLocalConverter gives a converter exactly when canConvertLocal is true.
    EXPECT_EQ(c.converts, static_cast<bool>(ConverterManager::getLocalConverter(
                              dest_, "b_info_1012031530.xml")));
  }
  // A failing utility throws from both calls instead of giving false.
  ReplaceUtility("bin/pre10-backup-convert", "exit 1");
  tLocalConverterZon10 failing(dest_, "b_info_1012031530.xml");
  EXPECT_THROW(failing.canConvertLocal(), Exc<&ExecCmd::Failed>);
  EXPECT_THROW(failing.convertLocal(), Exc<&ExecCmd::Failed>);
}

}  // namespace
}  // namespace norvik
