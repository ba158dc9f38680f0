/*
 * Checks the info XML helpers of tRepository on real files in a scratch directory.
 * ReadPropsFromXml runs over a local transport while the log is captured.
 * GenerateXmlForBackupEncrypt is checked by parsing its output back with libxml2. Attribute and
 * Text copy libxml2-allocated strings into std::string and free them at once, so each assertion
 * works on an owned value and an absent property reads as an empty string.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "repository/repository.h"
#include "support/capture_log.h"
#include "support/transport_helpers.h"
#include "transport/local_transport.h"
#include "xml/info_xml_reader.h"

namespace norvik {
namespace {

using kmxtest::ScratchDir;
using kmxtest::WriteFile;

std::string Attribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, BAD_CAST name);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// xmlNodeGetContent returns the node's text with entities resolved, so a name written out escaped,
// such as "odd & <name>.xml", compares equal to the name as it was given.
std::string Text(xmlNodePtr node) {
  xmlChar* value = xmlNodeGetContent(node);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// The description keeps its inner markup as text, so "<b>" survives. Both outputs start as "stale"
// to show they are overwritten. The log is captured in verbose mode so the read message can be
// found.
TEST(RepositoryXmlTest, ReadPropsFromXml) {
  ScratchDir root;
  WriteFile(root / "clients/john/backup_info_1012031530.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<migration-dump verification-string=\"vs-42\">"
            "<description>Nightly <b>john</b></description>"
            "<client name=\"john\" guid=\"G\"/>"
            "</migration-dump>\n");
  tRepositoryLocal transport(root.path());
  kmxtest::CapturedLog log(/*debug=*/true, /*verbose=*/true);
  std::string description = "stale", verification = "stale";
  tRepository::ReadPropsFromXml(transport,
                                "clients/john/backup_info_1012031530.xml",
                                description, verification);
  EXPECT_EQ("Nightly <b>john</b>", description);
  EXPECT_EQ("vs-42", verification);
  EXPECT_TRUE(log.Contains(
      "Read properties from xml clients/john/backup_info_1012031530.xml"));
}

// No file is written, so the reader's TransportException must reach the caller as the same
// exception type.
TEST(RepositoryXmlTest, ReadPropsFromXmlPassesReaderErrors) {
  ScratchDir root;
  tRepositoryLocal transport(root.path());
  std::string description, verification;
  EXPECT_THROW(tRepository::ReadPropsFromXml(transport, "missing_info_1.xml",
                                             description, verification),
               TransportException);
}

// The target is pre-filled to show that its old content is replaced. The list mixes suffixes to
// show that only a trailing ".xml" counts. The name with & and < checks that escaping on write
// round-trips.
TEST(RepositoryXmlTest, GenerateXmlForBackupEncryptListsOnlyXmlFiles) {
  ScratchDir dir;
  const std::string target = dir / "backup-files.xml";
  WriteFile(target, "old content");
  tRepository::GenerateXmlForBackupEncrypt(
      target,
      {"clients/john/a.xml", "clients/john/b.tgz", "c.xml", "d.xml.tgz",
       "odd & <name>.xml"},
      "/var/lib/zon/dumps/clients/john");

  xmlDocPtr doc = xmlReadFile(target.c_str(), nullptr, 0);
  ASSERT_NE(nullptr, doc);
  xmlNodePtr root = xmlDocGetRootElement(doc);
  EXPECT_STREQ("dump-files", reinterpret_cast<const char*>(root->name));
  EXPECT_EQ("/var/lib/zon/dumps/clients/john",
            Attribute(root, "source-directory"));
  std::vector<std::string> files;
  // Whitespace text nodes between elements are skipped, so only the file elements are compared, in
  // document order.
  for (xmlNodePtr child = root->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    EXPECT_STREQ("file", reinterpret_cast<const char*>(child->name));
    files.push_back(Text(child));
  }
  xmlFreeDoc(doc);
  EXPECT_EQ(std::vector<std::string>(
                {"clients/john/a.xml", "c.xml", "odd & <name>.xml"}),
            files);
}

// With no matching name, the root is still written, with an empty attribute and no element
// children.
TEST(RepositoryXmlTest, GenerateXmlForBackupEncryptWithNoXmlFiles) {
  ScratchDir dir;
  const std::string target = dir / "files.xml";
  tRepository::GenerateXmlForBackupEncrypt(target, {"a.tgz"}, "");
  xmlDocPtr doc = xmlReadFile(target.c_str(), nullptr, 0);
  ASSERT_NE(nullptr, doc);
  xmlNodePtr root = xmlDocGetRootElement(doc);
  EXPECT_STREQ("dump-files", reinterpret_cast<const char*>(root->name));
  EXPECT_EQ("", Attribute(root, "source-directory"));
  EXPECT_EQ(nullptr, xmlFirstElementChild(root));
  xmlFreeDoc(doc);
}

}  // namespace
}  // namespace norvik
