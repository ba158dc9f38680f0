// The reading commands of kmx-ras as processes in the test sandbox: the
// dump lists, dump information, check of a dump and the domain disk usage,
// their standard output byte for byte and their exit codes, on small dump
// storages written by the tests; and the sample storage of the demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/mariadb_fixture.h"
#include "support/sandbox.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::RunResult;
using kmxtest::Sandbox;

// Every document kmx-ras prints starts with this declaration line, so each expected output below
// is built as kDecl plus the body.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Object GUIDs: 36 characters, as the storage index expects.
const char kJohnGuid[] = "aaaaaaaa-1111-4222-8333-000000000003";
// The owner GUID written into john's discovered items, and so the owner-guid attribute of every
// record of his backups.
const char kResellerGuid[] = "aaaaaaaa-1111-4222-8333-000000000002";
// The server backup's object and owner GUID; it is indexed as "admin" only in the test of the
// all-types listing.
const char kAdminGuid[] = "aaaaaaaa-1111-4222-8333-000000000001";
// Indexed only inside the disc-usage test, so before that the domain has no backups and the usage
// is 0.
const char kDomainGuid[] = "aaaaaaaa-1111-4222-8333-000000000004";

// Used where only a fragment of the output is fixed, such as a verdict or an XML parser message
// that the test does not spell out in full.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One content group of an info XML: the "cid" path and its files.
struct Cid {
  // Relative to the directory of the info XML: "" is that directory itself and "sub" its
  // subdirectory, as the content-error test shows.
  std::string path;
  // Bare file names, each written as one <content-file> element of this group.
  std::vector<std::string> files;
};

std::string InfoXml(const std::string& objectType, const std::string& guid,
                    const std::string& description,
                    const std::string& verification,
                    const std::vector<Cid>& cids) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<migration-dump verification-string=\"" +
      verification + "\">\n  <description>" + description +
      "</description>\n  <" + objectType + " guid=\"" + guid + "\">\n";
  // Each group becomes one <cid path="..."> element. An empty cids list gives an object element
  // with no groups, which the wrong-format test relies on.
  for (const Cid& cid : cids) {
    xml += "    <cid path=\"" + cid.path + "\">\n";
    for (const std::string& file : cid.files) {
      xml += "      <content-file>" + file + "</content-file>\n";
    }
    xml += "    </cid>\n";
  }
  // Closes the object element and <migration-dump>; the text ends with a newline.
  return xml + "  </" + objectType + ">\n</migration-dump>\n";
}

// The discovered properties of one backup.
struct Props {
  // Each field is written as the name of an empty file "<prefix>_<value>" in the discovered item,
  // so a value must be usable in a file name.
  std::string objectId;
  std::string owner;
  std::string ownerType;
  // The size the listings print and the disc usage adds; the size of the content files on disk is
  // not used for it.
  std::string size;
  // Left empty, no GUID_ entry is written at all.
  std::string guid;
};

// Each test gets its own Sandbox, so each starts from an empty dump storage.
class ReadingE2E : public ::testing::Test {
 protected:
  // Maps a path relative to the dump storage root to an absolute path; for example "clients/john"
  // becomes "<dumpDir>/clients/john".
  std::string dump(const std::string& relative) const {
    return sb.dumpDir() + "/" + relative;
  }
  void write(const std::string& relative, const std::string& content) const {
    // Parent directories are created first, so a test can write a deep path in any order.
    fs::create_directories(fs::path(dump(relative)).parent_path());
    Sandbox::writeFile(dump(relative), content);
  }
  void index(const std::string& guid, const std::string& name) const {
    // An index entry is an empty file named "<guid>_<name>" under the root's .discovered. This
    // lets --guid alone find an object's directory, as in the test of the list found through the
    // index.
    write(".discovered/" + guid + "_" + name, "");
  }
  // dir/backup_info_<label>.xml with its discovered item.
  std::string addBackup(const std::string& dir, const std::string& label,
                        const std::string& xml, const Props& props) const {
    // An empty dir puts the backup at the storage root, as a server backup is, with no leading
    // "/".
    const std::string base = dir.empty() ? "" : dir + "/";
    // The item directory is named after the info XML's stem, which statusItems and forgetVerdicts
    // compute again from the returned path.
    const std::string item = base + ".discovered/backup_info_" + label + "/";
    write(item + "objectid_" + props.objectId, "");
    write(item + "owner_" + props.owner, "");
    write(item + "ownertype_" + props.ownerType, "");
    write(item + "size_" + props.size, "");
    if (!props.guid.empty()) write(item + "GUID_" + props.guid, "");
    const std::string path = base + "backup_info_" + label + ".xml";
    // An empty xml leaves a discovered item without its info XML, a case the list test shows is
    // skipped.
    if (!xml.empty()) write(path, xml);
    // Returns the info XML's path relative to the storage root, even when no file was written.
    return path;
  }
  // The remembered verdicts of a backup: entry name -> content.
  std::vector<std::pair<std::string, std::string>> statusItems(
      const std::string& infoXml) const {
    const fs::path xml(dump(infoXml));
    // For example, "clients/john/backup_info_1012031530.xml" gives
    // "clients/john/.discovered/backup_info_1012031530".
    const fs::path item =
        xml.parent_path() / ".discovered" / xml.filename().stem();
    std::vector<std::pair<std::string, std::string>> result;
    // A backup that was never listed has no item, and gives an empty result rather than an error.
    if (!fs::is_directory(item)) return result;
    for (fs::directory_iterator it(item), end; it != end; ++it) {
      const std::string name = it->path().filename().string();
      // Only the verdict entries are kept; the objectid_, owner_, size_ and other property entries
      // are skipped.
      if (name.compare(0, 7, "status_") == 0) {
        result.emplace_back(name, Sandbox::readFile(it->path().string()));
      }
    }
    // Sorted because directory order is the file system's. Two verdicts therefore always compare
    // as CONTENT-ERROR before SIGN-ERROR.
    std::sort(result.begin(), result.end());
    return result;
  }
  // Removes the remembered verdicts, so the next run of kmx-ras checks the backup again instead of
  // reusing them.
  void forgetVerdicts(const std::string& infoXml) const {
    for (const auto& entry : statusItems(infoXml)) {
      const fs::path xml(dump(infoXml));
      fs::remove(xml.parent_path() / ".discovered" / xml.filename().stem() /
                 entry.first);
    }
  }
  // John's valid weekly backup with one content file of 4 bytes.
  std::string addJohnsBackup(const std::string& label = "1012031530") const {
    // A 4-byte content file whose name matches the one listed in the info XML, so the content
    // check passes.
    write("clients/john/backup_john_data_" + label + ".tgz", "data");
    // The discovered size is 2048 while the file holds 4 bytes; the records print 2048.
    return addBackup("clients/john", label,
                     InfoXml("client", kJohnGuid, "Weekly", "V1",
                             {{"", {"backup_john_data_" + label + ".tgz"}}}),
                     {"john", kResellerGuid, "reseller", "2048", kJohnGuid});
  }
  // Signs the text with the product's backup_sign tool and returns its standard output. A failing
  // signer only adds a non-fatal failure, and its output is still returned.
  std::string signedCopy(const std::string& text) const {
    const std::string plain = sb.path("plain.xml");
    Sandbox::writeFile(plain, text);
    const RunResult r =
        sb.runProgram(sb.productRoot() + "/admin/sbin/backup_sign",
                      {"sign", plain}, sb.workDir());
    EXPECT_EQ(0, r.code) << r.err;
    return r.out;
  }

  Sandbox sb;
};

// The start tag of the record of john's backup.
std::string JohnsDumpOpen(const std::string& label = "1012031530",
                          const std::string& description = "Weekly",
                          const std::string& verification = "V1") {
  // Leaves the tag open, with no ">", so callers append ">\n" and either child verdicts or the end
  // of the record. The creation date is the label itself.
  return "<dump name=\"backup_info_" + label +
         ".xml\" fullname=\"clients/john/backup_info_" + label +
         ".xml\" creation-date=\"" + label + "\" description=\"" + description +
         "\" size=\"2048\" owner-guid=\"" + kResellerGuid +
         "\" owner-type=\"reseller\" verification-string=\"" + verification +
         "\"";
}

// Only the GUID is given, so john's directory can be found only through the index entry.
TEST_F(ReadingE2E, DumpListOfAClientFoundThroughTheIndex) {
  index(kJohnGuid, "john");
  const std::string xml = addJohnsBackup();
  const RunResult r =
      sb.run({"--get-dump-list", "--type", "client", "--guid", kJohnGuid});
  EXPECT_EQ(0, r.code) << r.out;
  // One space of indent per level: the dump record under dump-list, and its status under the
  // record.
  EXPECT_EQ(std::string(kDecl) + "<dump-list>\n " + JohnsDumpOpen() +
                ">\n"
                "  <dump-status dump-status=\"OK\"/>\n"
                " </dump>\n"
                "</dump-list>\n",
            r.out);
  // Listing stores the OK verdict as an empty status_OK entry in the backup's discovered item.
  EXPECT_EQ(
      (std::vector<std::pair<std::string, std::string>>{{"status_OK", ""}}),
      statusItems(xml));
}

TEST_F(ReadingE2E, RememberedVerdictIsReusedUntilItIsGone) {
  index(kJohnGuid, "john");
  const std::string xml = addJohnsBackup();
  const std::vector<std::string> args = {"--get-dump-list", "--type", "client",
                                         "--guid", kJohnGuid};
  const RunResult first = sb.run(args);
  // ASSERT, because the later steps compare against this first output.
  ASSERT_TRUE(Contains(first.out, "dump-status=\"OK\"")) << first.out;

  // The content file is emptied: the remembered OK still answers.
  write("clients/john/backup_john_data_1012031530.tgz", "");
  const RunResult second = sb.run(args);
  // The same bytes show the emptied file was not looked at: the stored verdict answered.
  EXPECT_EQ(first.out, second.out);

  // Without the remembered verdict the backup is checked again.
  forgetVerdicts(xml);
  const RunResult third = sb.run(args);
  EXPECT_TRUE(Contains(third.out, "dump-status=\"CONTENT-ERROR\""))
      << third.out;
  // The recheck leaves exactly one verdict, the new CONTENT-ERROR, in place of the old OK.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"status_CONTENT-ERROR", ""}}),
            statusItems(xml));
}

TEST_F(ReadingE2E, DumpListSelectsTheObjectsBackups) {
  addJohnsBackup();
  // Jane's item lies in john's directory but names another object.
  addBackup("clients/john", "1101010000",
            InfoXml("client", "J", "Jane", "V2", {}),
            {"jane", kResellerGuid, "reseller", "1", ""});
  // A discovered item without its info XML is skipped.
  addBackup("clients/john", "1102020000", "",
            {"john", kResellerGuid, "reseller", "1", ""});
  // No index: the name given on the command line finds the directory.
  const RunResult r =
      sb.run({"--get-dump-list", "--type", "client", "--name", "john"});
  EXPECT_EQ(0, r.code);
  // Only john's valid backup is listed. Jane's item has another objectid and GUID, and the
  // XML-less item is absent.
  EXPECT_EQ(std::string(kDecl) + "<dump-list>\n " + JohnsDumpOpen() +
                ">\n"
                "  <dump-status dump-status=\"OK\"/>\n"
                " </dump>\n"
                "</dump-list>\n",
            r.out);

  const RunResult none =
      sb.run({"--get-dump-list", "--type", "client", "--name", "nobody"});
  EXPECT_EQ(0, none.code);
  // An unknown name is no error: exit 0 and a self-closing dump-list.
  EXPECT_EQ(std::string(kDecl) + "<dump-list/>\n", none.out);
}

TEST_F(ReadingE2E, AllTypesListingDropsPartsOfServerBackupsAndSortsByDate) {
  index(kAdminGuid, "admin");
  index(kJohnGuid, "john");
  // The server backup's content archive, at the storage root next to its info XML.
  write("backup_server_1102020000.tgz", "server");
  addBackup("", "1102020000",
            InfoXml("admin", kAdminGuid, "Server", "S",
                    {{"", {"backup_server_1102020000.tgz"}}}),
            {"admin", kAdminGuid, "server", "10", kAdminGuid});
  // Shares the server backup's label 1102020000, and this record is left out of the output below.
  addJohnsBackup("1102020000");  // part of the server backup
  addJohnsBackup("1012031530");  // a backup of its own, earlier
  // No type, GUID or name, so every backup in the storage is a candidate.
  const RunResult r = sb.run({"--get-dump-list"});
  EXPECT_EQ(0, r.code) << r.out;
  // Sorted by creation date: john's 1012031530 comes before the server's 1102020000, and john's
  // 1102020000 record is absent.
  EXPECT_EQ(std::string(kDecl) + "<dump-list>\n " + JohnsDumpOpen() +
                ">\n"
                "  <dump-status dump-status=\"OK\"/>\n"
                " </dump>\n"
                " <dump name=\"backup_info_1102020000.xml\""
                " fullname=\"backup_info_1102020000.xml\""
                " creation-date=\"1102020000\" description=\"Server\""
                " size=\"10\" owner-guid=\"" +
                kAdminGuid +
                "\" owner-type=\"server\" verification-string=\"S\">\n"
                "  <dump-status dump-status=\"OK\"/>\n"
                " </dump>\n"
                "</dump-list>\n",
            r.out);
}

// Text between <message> and </message>, with the writer's escapes undone.
std::string PrintedMessage(const std::string& out) {
  const size_t begin = out.find("<message>");
  const size_t end = out.find("</message>");
  // Without both tags, for example when there is no message at all, the result is "" rather than a
  // partial slice.
  if (begin == std::string::npos || end == std::string::npos) return "";
  // 9 is the length of "<message>"; with begin at 100, the text starts at 109 and ends just before
  // "</message>".
  std::string text = out.substr(begin + 9, end - begin - 9);
  // "&amp;" is undone last. Undoing it first would turn "&amp;lt;" into "&lt;" and then into "<",
  // decoding twice.
  const std::pair<const char*, const char*> escapes[] = {{"&lt;", "<"},
                                                         {"&gt;", ">"},
                                                         {"&quot;", "\""},
                                                         {"&#10;", "\n"},
                                                         {"&amp;", "&"}};
  for (const auto& e : escapes) {
    for (size_t at = text.find(e.first); at != std::string::npos;
         at = text.find(e.first, at + 1)) {
      text.replace(at, std::string(e.first).size(), e.second);
    }
  }
  return text;
}

TEST_F(ReadingE2E, WrongFormatVerdictKeepsItsText) {
  std::string text = InfoXml("client", kJohnGuid, "Weekly", "V1", {});
  text.replace(text.find("</client>"), 9, "</cleint>");
  const std::string xml =
      addBackup("clients/john", "1012031530", text,
                {"john", kResellerGuid, "reseller", "2048", kJohnGuid});
  // The signature is not checked here (an unsigned file fails that check).
  const std::vector<std::string> args = {
      "--get-dump-info", "--dump-file-specification", xml, "--check-sign"};
  const RunResult r = sb.run(args);
  EXPECT_EQ(0, r.code) << r.out;
  // The XML reader stops at the error before it gets to the description.
  EXPECT_EQ(
      0u, r.out.find(std::string(kDecl) + JohnsDumpOpen("1012031530", "", "") +
                     ">\n"
                     " <dump-status dump-status=\"WRONG-FORMAT\">\n"
                     "  <details>\n"
                     "   <message>Failed to load XML document. "))
      << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "</message>\n"
                       "  </details>\n"
                       " </dump-status>\n"
                       "</dump>\n"))
      << r.out;
  const std::string message = PrintedMessage(r.out);
  // The decoded message, including the parser's line and position, is fixed exactly.
  EXPECT_EQ(
      "Failed to load XML document. \nLine 5 Position 12 fatal error: "
      "Opening and ending tag mismatch: client line 4 and cleint\n",
      message);
  const auto items = statusItems(xml);
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ("status_WRONG-FORMAT", items[0].first);
  // The stored verdict keeps the message text as its entry's content, which is how the text
  // survives to a later run.
  EXPECT_EQ(message, items[0].second);

  // Repaired, the backup keeps its remembered verdict and text; only the
  // description and verification string are read again.
  write(xml, InfoXml("client", kJohnGuid, "Weekly", "V1", {}));
  const RunResult again = sb.run(args);
  // Everything from the first verdict to the end of the first output, reused as the expected tail
  // of the second run.
  const std::string verdict = r.out.substr(r.out.find(" <dump-status"));
  // The start tag now carries "Weekly" and "V1" from the repaired file, while the verdict is still
  // the remembered WRONG-FORMAT.
  EXPECT_EQ(std::string(kDecl) + JohnsDumpOpen() + ">\n" + verdict, again.out);
}

TEST_F(ReadingE2E, ContentErrorNamesEveryFileOfTheFailingGroup) {
  for (const char* name : {"a", "c"}) {
    // Files a and c hold one byte each; b, written next, is empty and so fails the content check.
    write(std::string("clients/john/backup_john_") + name + "_1012031530.tgz",
          "x");
  }
  write("clients/john/backup_john_b_1012031530.tgz", "");
  // d sits under "sub", matching its group's cid path, and is valid.
  write("clients/john/sub/backup_john_d_1012031530.tgz", "x");
  const std::string xml = addBackup(
      "clients/john", "1012031530",
      InfoXml(
          "client", kJohnGuid, "Weekly", "V1",
          {{"",
            {"backup_john_a_1012031530.tgz", "backup_john_b_1012031530.tgz"}},
           {"", {"backup_john_c_1012031530.tgz"}},  // same bad directory
           {"sub", {"backup_john_d_1012031530.tgz"}}}),
      {"john", kResellerGuid, "reseller", "2048", kJohnGuid});
  const RunResult r = sb.run(
      {"--get-dump-info", "--dump-file-specification", xml, "--check-sign"});
  EXPECT_EQ(0, r.code);
  // Only the group holding the empty b is reported, with both of its files. The group of c, in the
  // same directory, is not named.
  EXPECT_EQ(std::string(kDecl) + JohnsDumpOpen() +
                ">\n"
                " <dump-status dump-status=\"CONTENT-ERROR\">\n"
                "  <details>\n"
                "   <content-file-name>clients/john/"
                "backup_john_a_1012031530.tgz</content-file-name>\n"
                "   <content-file-name>clients/john/"
                "backup_john_b_1012031530.tgz</content-file-name>\n"
                "  </details>\n"
                " </dump-status>\n"
                "</dump>\n",
            r.out);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"status_CONTENT-ERROR", ""}}),
            statusItems(xml));
}

TEST_F(ReadingE2E, SignatureIsCheckedUnlessCheckSignIsGiven) {
  write("clients/john/backup_john_data_1012031530.tgz", "data");
  const std::string plain =
      InfoXml("client", kJohnGuid, "Weekly", "V1",
              {{"", {"backup_john_data_1012031530.tgz"}}});
  const std::string good = signedCopy(plain);
  // ASSERT, because the forgery below needs the signed text.
  ASSERT_TRUE(Contains(good, "<Envelope>")) << good;
  std::string forged = good;
  // Replaces the first "data" (4 characters) of the signed file name with "DATA", changing signed
  // content.
  forged.replace(forged.find("data_1012031530.tgz"), 4, "DATA");
  // The forged name points to a real non-empty file, so only the signature can fail.
  write("clients/john/backup_john_DATA_1012031530.tgz", "data");
  const Props props{"john", kResellerGuid, "reseller", "2048", kJohnGuid};
  const std::string xml = addBackup("clients/john", "1012031530", good, props);
  const std::vector<std::string> info = {"--get-dump-info",
                                         "--dump-file-specification", xml};
  // Single-record output of --get-dump-info: the record is not indented, and its status has one
  // space.
  const std::string ok = std::string(kDecl) + JohnsDumpOpen() +
                         ">\n <dump-status dump-status=\"OK\"/>\n</dump>\n";

  RunResult r = sb.run(info);
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(ok, r.out);

  // Without this, the remembered OK would answer for the forged file, as the test of remembered
  // verdicts shows.
  forgetVerdicts(xml);
  write(xml, forged);
  r = sb.run(info);
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(std::string(kDecl) + JohnsDumpOpen() +
                ">\n <dump-status dump-status=\"SIGN-ERROR\"/>\n</dump>\n",
            r.out);
  // The forged copy's verdict is stored in place of the OK removed above.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"status_SIGN-ERROR", ""}}),
            statusItems(xml));

  // --check-sign switches the verification off.
  forgetVerdicts(xml);
  std::vector<std::string> noCheck = info;
  // Despite its name, this flag turns the signature check off; the forged copy then passes as OK.
  noCheck.push_back("--check-sign");
  r = sb.run(noCheck);
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(ok, r.out);

  // An unsigned backup fails the default check; the verdicts of the other
  // checks follow the SIGN-ERROR.
  forgetVerdicts(xml);
  write(xml, plain);
  // The emptied content file adds a content failure on top of the missing signature.
  write("clients/john/backup_john_data_1012031530.tgz", "");
  r = sb.run(info);
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(std::string(kDecl) + JohnsDumpOpen() +
                ">\n"
                " <dump-status dump-status=\"SIGN-ERROR\"/>\n"
                " <dump-status dump-status=\"CONTENT-ERROR\">\n"
                "  <details>\n"
                "   <content-file-name>clients/john/"
                "backup_john_data_1012031530.tgz</content-file-name>\n"
                "  </details>\n"
                " </dump-status>\n"
                "</dump>\n",
            r.out);
  // Both verdicts are stored, in sorted order.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"status_CONTENT-ERROR", ""}, {"status_SIGN-ERROR", ""}}),
            statusItems(xml));
}

TEST_F(ReadingE2E, CheckDumpExitCodeFollowsTheVerdict) {
  // The valid backup, which gets a stale CONTENT-ERROR verdict written below.
  const std::string good = addJohnsBackup("1012031530");
  write("clients/john/backup_john_data_1101010000.tgz", "");
  const std::string bad =
      addBackup("clients/john", "1101010000",
                InfoXml("client", kJohnGuid, "Weekly", "V1",
                        {{"", {"backup_john_data_1101010000.tgz"}}}),
                {"john", kResellerGuid, "reseller", "2048", kJohnGuid});
  // A remembered verdict is dropped and the backup checked afresh.
  write("clients/john/.discovered/backup_info_1012031530/status_CONTENT-ERROR",
        "");

  // An absolute path is given here, while --get-dump-info gets a path relative to the storage
  // root.
  RunResult r = sb.run({"--check-dump", "--dump-file-specification", dump(good),
                        "--type", "client"});
  EXPECT_EQ(0, r.code) << r.out;
  // --check-dump prints nothing; the verdict is in the exit code alone.
  EXPECT_EQ("", r.out);
  // The stale CONTENT-ERROR entry is gone and only the fresh OK remains.
  EXPECT_EQ(
      (std::vector<std::pair<std::string, std::string>>{{"status_OK", ""}}),
      statusItems(good));

  r = sb.run({"--check-dump", "--dump-file-specification", dump(bad)});
  // A content failure gives exit code 152.
  EXPECT_EQ(152, r.code) << r.out;
  EXPECT_EQ("", r.out);

  // An unterminated root element: the file cannot be parsed.
  const std::string broken =
      addBackup("clients/john", "1102020000", "<migration-dump>",
                {"john", kResellerGuid, "reseller", "1", kJohnGuid});
  r = sb.run({"--check-dump", "--dump-file-specification", dump(broken)});
  // A format failure gives the same 152 as a content failure.
  EXPECT_EQ(152, r.code) << r.out;
  EXPECT_EQ("", r.out);
  ASSERT_EQ(1u, statusItems(broken).size());
  EXPECT_EQ("status_WRONG-FORMAT", statusItems(broken)[0].first);
}

// kmx-ras --get-dump-list with object names from the panel database.
class ReadingDbE2E : public kmxtest::MariaDbTest {
 protected:
  void SetUp() override {
    kmxtest::MariaDbTest::SetUp();
    // Stops when the base fixture skipped the test or failed to start the server, before touching
    // the database.
    if (IsSkipped() || HasFatalFailure()) return;
    // Gives kmx-ras the real admin password, so its connection can succeed.
    sb.writeShadow(server().adminPassword());
    // Points the MySQL client library at this test's server.
    sb.setEnv("MYSQL_UNIX_PORT", server().socketPath());
    const std::string dir = sb.dumpDir() + "/clients/john/";
    fs::create_directories(dir + ".discovered/backup_info_1012031530");
    // No GUID_ entry; the owner "R" and size 7 show up verbatim in the record.
    for (const char* entry :
         {"objectid_john", "owner_R", "ownertype_reseller", "size_7"}) {
      Sandbox::writeFile(dir + ".discovered/backup_info_1012031530/" + entry,
                         "");
    }
    // A non-empty content file, so the listed backup checks OK.
    Sandbox::writeFile(dir + "backup_john_1012031530.tgz", "x");
    Sandbox::writeFile(dir + "backup_info_1012031530.xml",
                       InfoXml("client", kJohnGuid, "", "",
                               {{"", {"backup_john_1012031530.tgz"}}}));
    fs::create_directories(sb.dumpDir() + "/.discovered");
    // Index entry of john's GUID, used when no database id overrides it.
    Sandbox::writeFile(
        sb.dumpDir() + "/.discovered/" + std::string(kJohnGuid) + "_john", "");
  }

  // Always passes --name john, so the tests show the database's answer counts over the
  // command-line name.
  RunResult list(const std::string& type, const std::string& guid,
                 const std::string& id) {
    return sb.run({"--get-dump-list", "--type", type, "--guid", guid, "--id",
                   id, "--name", "john"});
  }

  Sandbox sb;
};

TEST_F(ReadingDbE2E, IdReadsTheNameFromTheDatabase) {
  // Client 2 is john; the GUID has no index entries and the --name is
  // replaced by the database's.
  const RunResult r = sb.run({"--get-dump-list", "--type", "client", "--guid",
                              "unknown", "--id", "2", "--name", "other"});
  EXPECT_EQ(0, r.code) << r.out;
  // The record is john's, with size 7 and owner R from the discovered item; the GUID "unknown" and
  // --name "other" played no part.
  EXPECT_EQ(std::string(kDecl) +
                "<dump-list>\n"
                " <dump name=\"backup_info_1012031530.xml\""
                " fullname=\"clients/john/backup_info_1012031530.xml\""
                " creation-date=\"1012031530\" description=\"\" size=\"7\""
                " owner-guid=\"R\" owner-type=\"reseller\""
                " verification-string=\"\">\n"
                "  <dump-status dump-status=\"OK\"/>\n"
                " </dump>\n"
                "</dump-list>\n",
            r.out);
}

TEST_F(ReadingDbE2E, IdWithoutANameListsNothing) {
  // Row 3 has a NULL login, 99 no row, and domain 1 is not john; even the
  // index entries of the GUID and the --name do not count then.
  for (const auto& c : std::vector<std::pair<std::string, std::string>>{
           {"client", "3"}, {"client", "99"}, {"domain", "1"}}) {
    // Both john's indexed GUID and --name john are given, yet the list stays empty.
    const RunResult r = list(c.first, kJohnGuid, c.second);
    EXPECT_EQ(0, r.code) << c.second;
    EXPECT_EQ(std::string(kDecl) + "<dump-list/>\n", r.out)
        << c.first << " " << c.second;
  }
  // The default id -1 lists by GUID and name.
  EXPECT_TRUE(Contains(list("client", kJohnGuid, "-1").out,
                       "fullname=\"clients/john/backup_info_1012031530.xml\""));
}

// The <dump .../> lines of a dump-list of brief records without verdicts,
// sorted (a directory's listing order is the file system's).
std::vector<std::string> SortedDumpLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Keeps only the one-space-indented record lines, dropping the declaration and the dump-list
    // tags.
    if (line.compare(0, 6, " <dump") == 0) lines.push_back(line);
  }
  // Sorted because the storage directory is listed in file system order.
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(ReadingE2E, FtpDumpListOfALocalStorage) {
  const std::string storage = sb.path("exported");
  // A directory named like an archive, absent from every case below: only files are listed.
  fs::create_directories(storage + "/backup_dir_1012031530.tgz");
  // 5 bytes, printed as size="5".
  Sandbox::writeFile(storage + "/backup_1012031530.tgz", "12345");
  // The capital letters and .TAR still pass the default mask.
  Sandbox::writeFile(storage + "/Backup_x_1101010000.TAR", "123");
  // A part, listed only when the default mask is off.
  Sandbox::writeFile(storage + "/backup_1012031530.tgz1", "1");
  // Has no label: it prints creation-date="0000000000" and size "0".
  Sandbox::writeFile(storage + "/notes.txt", "");
  const std::string head = std::string(kDecl) + "<dump-list>\n";
  const std::string tail = "</dump-list>\n";
  // Each case gives extra arguments and the record lines expected. A --mask does not lift the
  // default mask: "backup_.*" still drops the .tgz1 part, and Backup_x shows it is case-sensitive.
  const struct {
    std::vector<std::string> extra;
    std::vector<std::string> lines;
  } cases[] = {
      {{},
       {" <dump name=\"Backup_x_1101010000.TAR\" fullname=\"Backup_x_"
        "1101010000.TAR\" creation-date=\"1101010000\" size=\"3\"/>",
        " <dump name=\"backup_1012031530.tgz\" fullname=\"backup_1012031530"
        ".tgz\" creation-date=\"1012031530\" size=\"5\"/>"}},
      {{"--mask", "backup_.*"},
       {" <dump name=\"backup_1012031530.tgz\" fullname=\"backup_1012031530"
        ".tgz\" creation-date=\"1012031530\" size=\"5\"/>"}},
      {{"--no-default-mask"},
       {" <dump name=\"Backup_x_1101010000.TAR\" fullname=\"Backup_x_"
        "1101010000.TAR\" creation-date=\"1101010000\" size=\"3\"/>",
        " <dump name=\"backup_1012031530.tgz\" fullname=\"backup_1012031530"
        ".tgz\" creation-date=\"1012031530\" size=\"5\"/>",
        // The label of a part is read after its last ".".
        " <dump name=\"backup_1012031530.tgz1\" fullname=\"backup_1012031530"
        ".tgz1\" creation-date=\"1012031530\" size=\"1\"/>",
        " <dump name=\"notes.txt\" fullname=\"notes.txt\""
        " creation-date=\"0000000000\" size=\"0\"/>"}},
      {{"--no-default-mask", "--mask", "n.*"},
       {" <dump name=\"notes.txt\" fullname=\"notes.txt\""
        " creation-date=\"0000000000\" size=\"0\"/>"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--get-ftp-dump-list", "--dump-storage",
                                     storage};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = sb.run(args);
    EXPECT_EQ(0, r.code) << r.out;
    // The output must start with the declaration and the dump-list start tag.
    EXPECT_EQ(0u, r.out.find(head)) << r.out;
    // The output must end with the dump-list end tag.
    EXPECT_EQ(r.out.size() - tail.size(), r.out.rfind(tail)) << r.out;
    std::vector<std::string> expected = c.lines;
    // Expected lines are sorted the same way as SortedDumpLines sorts the output, so order does
    // not matter.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, SortedDumpLines(r.out)) << r.out;
  }
  const RunResult empty = sb.run(
      {"--get-ftp-dump-list", "--dump-storage", storage, "--mask", "nothing"});
  // No file matches, so the list is the self-closing form.
  EXPECT_EQ(std::string(kDecl) + "<dump-list/>\n", empty.out);
}

TEST_F(ReadingE2E, FtpDumpInfoUnpacksTheExportedBackup) {
  const std::string stage = sb.path("stage");
  fs::create_directories(stage);
  Sandbox::writeFile(stage + "/backup_john_data_1012031530.tgz", "data");
  Sandbox::writeFile(stage + "/backup_info_1012031530.xml",
                     InfoXml("client", kJohnGuid, "Weekly", "V1",
                             {{"", {"backup_john_data_1012031530.tgz"}}}));
  const std::string storage = sb.path("exported");
  fs::create_directories(storage);
  // Packs the info XML and its content file into one archive at the root of the exported storage.
  const RunResult tar = sb.runProgram(
      "/bin/sh",
      {"-c", "tar czf " + storage + "/backup_1012031530.tgz -C " + stage +
                 " backup_info_1012031530.xml backup_john_data_1012031530.tgz"},
      sb.workDir());
  ASSERT_EQ(0, tar.code) << tar.err;
  // The printed size is the archive's real file size, read here rather than fixed.
  const std::string size =
      std::to_string(fs::file_size(storage + "/backup_1012031530.tgz"));

  RunResult r = sb.run({"--get-ftp-dump-info", "--dump-storage", storage,
                        "--dump-file-specification", "backup_1012031530.tgz"});
  EXPECT_EQ(0, r.code) << r.out;
  // An exported record has only name, fullname, creation date and size; the date comes from the
  // archive's label.
  EXPECT_EQ(std::string(kDecl) +
                "<dump name=\"backup_1012031530.tgz\""
                " fullname=\"backup_1012031530.tgz\""
                " creation-date=\"1012031530\" size=\"" +
                size +
                "\">\n"
                " <dump-status dump-status=\"OK\"/>\n"
                "</dump>\n",
            r.out);

  r = sb.run({"--get-ftp-dump-info", "--dump-storage", storage,
              "--dump-file-specification", "backup_1101010000.tgz"});
  // A missing archive gives exit code 151 and a "not found" message.
  EXPECT_EQ(151, r.code);
  EXPECT_TRUE(Contains(r.out, "File 'backup_1101010000.tgz' not found"))
      << r.out;
}

TEST_F(ReadingE2E, DomainDiscUsageAddsTheDomainsBackups) {
  const std::vector<std::string> usage = {"--get-domain-dumps-disc-usage",
                                          "--domain-guid", kDomainGuid};
  RunResult r = sb.run(usage);
  EXPECT_EQ(0, r.code) << r.out;
  // Without an index entry for the domain, nothing is counted and 0 is printed.
  EXPECT_EQ("0\n", r.out);

  index(kDomainGuid, "example.com");
  const std::string dir = "clients/john/domains/example.com";
  // The info XML's content plays no part here; only the discovered size_ values are added.
  addBackup(dir, "1012031530", "x",
            {"example.com", kJohnGuid, "client", "100", kDomainGuid});
  addBackup(dir, "1101010000", "x",
            {"example.com", kResellerGuid, "reseller", "20", kDomainGuid});
  addBackup(dir, "1102020000", "x",
            {"example.com", kJohnGuid, "client", "3", kDomainGuid});
  // The 1102020000 backup is part of a server backup.
  write("backup_info_1102020000.xml", "x");

  r = sb.run(usage);
  EXPECT_EQ(0, r.code) << r.out;
  // 100 + 20 + 3 = 123: every backup of the domain counts.
  EXPECT_EQ("123\n", r.out);

  std::vector<std::string> args = usage;
  args.insert(args.end(), {"--owner-guid", kJohnGuid});
  // Only john-owned backups count: 100 + 3 = 103.
  EXPECT_EQ("103\n", sb.run(args).out);
  args.push_back("--skip-server-dumps");
  // The 3-byte backup belongs to the server backup and is dropped, leaving 100.
  EXPECT_EQ("100\n", sb.run(args).out);
}

// The sample storage of the demo, generated as the demo does it.
TEST_F(ReadingE2E, SampleStorageListsEveryKindOfBackup) {
  // The sample script writes into the sandbox's dump storage, using the sandbox's product root.
  const RunResult made = sb.runProgram(
      "/bin/sh",
      {std::string(KMX_SOURCE_DIR) + "/scripts/make-sample-storage.sh",
       "--product-root", sb.productRoot(), sb.dumpDir()},
      sb.workDir());
  ASSERT_EQ(0, made.code) << made.err;

  const RunResult r = sb.run({"--get-dump-list"});
  EXPECT_EQ(0, r.code) << r.out;
  // One record per backup, in date order; the parts of the server backup
  // are left out.
  std::vector<std::string> fullnames;
  // 10 is the length of fullname=" with its quote; each value runs up to the next quote.
  for (size_t at = r.out.find("fullname=\""); at != std::string::npos;
       at = r.out.find("fullname=\"", at + 1)) {
    fullnames.push_back(
        r.out.substr(at + 10, r.out.find('"', at + 10) - at - 10));
  }
  EXPECT_EQ((std::vector<std::string>{
                "backup_info_1012031530.xml",
                "resellers/rsl1/backup_info_1102151200.xml",
                "resellers/rsl1/clients/john/backup_info_1103011000.xml",
                "resellers/rsl1/clients/john/domains/example.com/"
                "backup_info_1104011200.xml"}),
            fullnames)
      << r.out;
  const char* inOrder[] = {
      "dump-status=\"OK\"",
      "dump-status=\"OK\"",
      "dump-status=\"CONTENT-ERROR\"",
      ("<content-file-name>resellers/rsl1/clients/john/"
       "backup_john_mail_1103011000.tgz</content-file-name>"),
      "dump-status=\"WRONG-FORMAT\"",
      "<message>Failed to load XML document. "};
  size_t at = 0;
  for (const char* part : inOrder) {
    // Each fragment must appear after the previous match, so the order of the verdicts is checked.
    at = r.out.find(part, at);
    ASSERT_NE(std::string::npos, at) << part << "\n" << r.out;
    // Moves past the current match, so the two "OK" fragments must be found at two different
    // places.
    ++at;
  }
  // Fixes the description attribute exactly as printed, escapes included.
  EXPECT_TRUE(Contains(r.out,
                       " description=\"Reseller rsl1 before the "
                       "&lt;b&gt;plan change&lt;/b&gt; &amp;amp; "
                       "clean-up\""))
      << r.out;

  // The signed backup keeps a valid signature.
  const RunResult info = sb.run({"--get-dump-info", "--dump-file-specification",
                                 "resellers/rsl1/backup_info_1102151200.xml"});
  EXPECT_EQ(0, info.code) << info.out;
  EXPECT_TRUE(Contains(info.out, "verification-string=\"rsl1-1102151200\""))
      << info.out;
  EXPECT_TRUE(Contains(info.out, "<dump-status dump-status=\"OK\"/>"))
      << info.out;

  // The exported backups: one archive, and one in parts of which only the
  // first carries an exported-dump name.
  const RunResult exported =
      sb.run({"--get-ftp-dump-list", "--dump-storage", dump("exported")});
  EXPECT_EQ(0, exported.code) << exported.out;
  const std::vector<std::string> lines = SortedDumpLines(exported.out);
  // Two records only: of the parted backup, only the first part has an exported-dump name.
  ASSERT_EQ(2u, lines.size()) << exported.out;
  EXPECT_TRUE(Contains(lines[0], "name=\"backup_1012031530.tgz\"")) << lines[0];
  EXPECT_TRUE(Contains(lines[1], "name=\"backup_rsl1_1102151200.tgz\""))
      << lines[1];
  // The size of the first part of the parted backup, as the sample script writes it.
  EXPECT_TRUE(Contains(lines[1], "size=\"256\"")) << lines[1];

  const RunResult packed =
      sb.run({"--get-ftp-dump-info", "--dump-storage", dump("exported"),
              "--dump-file-specification", "backup_1012031530.tgz"});
  EXPECT_EQ(0, packed.code) << packed.out;
  EXPECT_TRUE(Contains(packed.out, "<dump-status dump-status=\"OK\"/>"))
      << packed.out;
}

}  // namespace
