/*
 * Tests tInfoXmlReader against real files in a private product root. A local storage over its
 * dumps directory holds the info XMLs, the signing utility under that root signs and verifies
 * them, and its schema judges them. Readers come from the process-wide factory and fetch their
 * file through the storage. Signed or unsigned copies go into the product's temporary directory,
 * which the cleanup test counts. The cases cover object, description and content reading, the
 * libxml2 error text, schema and well-formedness verdicts, files that are not regular, signing,
 * verification and cleanup.
 */
#include "xml/info_xml_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/exec_cmd.h"
#include "common/status_exceptions.h"
#include "support/product_root.h"
#include "transport/local_transport.h"
#include "xml/xml_document.h"

namespace norvik {
namespace {

using kmxtest::CapturedLog;
using kmxtest::listDir;
using kmxtest::logged;
using kmxtest::ProductRootCopy;
using kmxtest::ReadFile;
using kmxtest::WriteFile;

// The well-formed document most tests use. Its description holds markup and an entity, and its
// first type element is client C-1 with a nested domain D-1. One cid with a path groups two
// content files, and it conforms to the schema.
const char kInfo[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<migration-dump verification-string=\"vs-1\">\n"
    "  <description>Before <b>move</b> &amp; upgrade</description>\n"
    "  <dump-info><os>linux</os></dump-info>\n"
    "  <client guid=\"C-1\">\n"
    "    <domain guid=\"D-1\">\n"
    "      <cid type=\"sites\" path=\"domains/example.com\">\n"
    "        <content-file>httpdocs.tgz</content-file>\n"
    "        <content-file>cgi-bin.tgz</content-file>\n"
    "      </cid>\n"
    "    </domain>\n"
    "  </client>\n"
    "</migration-dump>\n";

// A local storage in a private product root, with readers over its files.
class InfoXmlReaderTest : public ::testing::Test {
 protected:
  // Names passed to put and reader are relative to the dumps directory that is the storage's base.
  InfoXmlReaderTest() : storage_(product_.dumps()) {}

  // Returns the name, not the full path, so the result can go straight to reader().
  std::string put(const std::string& name, const std::string& content) {
    WriteFile(product_.dumps() + "/" + name, content);
    return name;
  }
  std::unique_ptr<tInfoXmlReader> reader(const std::string& name) {
    // Uses the global factory, which also marks the factory as used.
    return InfoXmlReaderFactory.get(&storage_, name);
  }
  // A copy of the info XML signed by the signing utility, put into the
  // storage under name.
  std::string putSigned(const std::string& name, const std::string& content) {
    // The plain copy stays in the storage under name.plain. The signed temporary file belongs to
    // unsigned_ and is read back before unsigned_ is destroyed at the end of this call.
    auto unsigned_ = reader(put(name + ".plain", content));
    return put(name, ReadFile(unsigned_->Sign()));
  }

  // Declared before storage_, and members are built in declaration order, so the dumps directory
  // exists when storage_ is constructed from it.
  ProductRootCopy product_;
  tRepositoryLocal storage_;
};

struct ObjectCase {
  const char* xml;
  const char* type;
  const char* guid;
};

TEST_F(InfoXmlReaderTest, ReadObjectTakesTheFirstTypeElement) {
  // Only the first of the type names counts even when others are nested or follow it. "admin" is
  // reported as "server", a missing guid leaves the guid empty, and no type element leaves both
  // empty.
  const ObjectCase cases[] = {
      {"<migration-dump><admin guid=\"G\"><client guid=\"C\"/></admin>"
       "</migration-dump>",
       "server", "G"},
      {"<migration-dump><dump-info><server-info/></dump-info>"
       "<reseller guid=\"R\"/><domain guid=\"D\"/></migration-dump>",
       "reseller", "R"},
      {"<migration-dump><dump-info/></migration-dump>", "", ""},
      {"<migration-dump><domain name=\"x\"/></migration-dump>", "domain", ""},
  };
  for (const ObjectCase& c : cases) {
    // Every case overwrites the same file, but each reader is new, so no type or guid carries over
    // between cases.
    auto r = reader(put("backup_info_1012031530.xml", c.xml));
    r->ReadObject();
    EXPECT_EQ(c.type, r->GetObjectType()) << c.xml;
    EXPECT_EQ(c.guid, r->GetObjectGuid()) << c.xml;
  }
}

TEST_F(InfoXmlReaderTest, ReadObjectLogsWhatItFound) {
  CapturedLog log(true);
  auto r = reader(put("a.xml", "<migration-dump><domain/></migration-dump>"));
  r->ReadObject();
  EXPECT_TRUE(logged(log, "Xml rader: object type found: domain"));
  EXPECT_TRUE(logged(log, "Xml rader: object guid is empty."));
  auto g = reader(put("b.xml", kInfo));
  g->ReadObject();
  // In kInfo the client element comes first, so its guid C-1 is found, not the nested domain's
  // D-1.
  EXPECT_TRUE(logged(log, "Xml rader: object guid found: C-1"));
}

TEST_F(InfoXmlReaderTest, ReadDescriptionKeepsMarkupAndVerificationString) {
  auto r = reader(put("info.xml", kInfo));
  r->ReadDescription();
  // The description is the inner XML, so the markup and the &amp; entity come back as written
  // rather than as decoded text.
  EXPECT_EQ("Before <b>move</b> &amp; upgrade", r->GetDescription());
  EXPECT_EQ("vs-1", r->GetVerificationString());

  auto bare = reader(put("bare.xml",
                         "<migration-dump><domain guid=\"d\"/>"
                         "</migration-dump>"));
  // With no verification-string attribute the string is set to empty. With no description element
  // the description keeps its initial empty value.
  bare->ReadDescription();
  EXPECT_EQ("", bare->GetDescription());
  EXPECT_EQ("", bare->GetVerificationString());
}

TEST_F(InfoXmlReaderTest, ReadContentGroupsFilesByCid) {
  auto r = reader(
      put("info.xml",
          "<migration-dump><domain guid=\"d\">"
          "<cid path=\"a\"><content-file>a1.tgz</content-file>"
          "<content-file>a2.tgz</content-file></cid>"
          "<cid type=\"no path\"><content-file>skipped.tgz</content-file></cid>"
          "<cid path=\"b\"><content-file/><content-file>b1.tgz</content-file>"
          "</cid>"
          "<cid path=\"\"><content-file>here.tgz</content-file></cid>"
          "</domain></migration-dump>"));
  r->ReadContent();
  // content_ is cleared at the start of each call, so the second call gives the same three groups.
  // The cid without a path is dropped with its file. The empty content-file in "b" adds nothing,
  // because nextText finds an element start instead of text.
  r->ReadContent();  // rebuilt, not appended to
  const std::vector<CidInfo>& content = r->GetContent();
  ASSERT_EQ(3u, content.size());
  EXPECT_EQ("a", content[0].path);
  EXPECT_EQ((std::vector<std::string>{"a1.tgz", "a2.tgz"}), content[0].files);
  EXPECT_EQ("b", content[1].path);
  EXPECT_EQ(std::vector<std::string>{"b1.tgz"}, content[1].files);
  // path="" is kept as a group of its own, standing for the info XML's own directory.
  EXPECT_EQ("", content[2].path);
  EXPECT_EQ(std::vector<std::string>{"here.tgz"}, content[2].files);
}

// Hand-built xmlError values fix the format of libxmlXmlError. A position appears only for a
// nonzero column, a null message adds nothing after the colon, and a level that xmlErrorLevel does
// not name is written as its number.
TEST(InfoXmlErrorText, OneLinePerLibxmlReport) {
  struct Case {
    int line, column, level;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      // libxml2's own line break stays, so consecutive reports are
      // separated by a blank line.
      {3, 5, XML_ERR_FATAL, "Opening and ending tag mismatch\n",
       "\nLine 3 Position 5 fatal error: Opening and ending tag mismatch\n"},
      {5, 1, XML_ERR_ERROR, "two\n\n", "\nLine 5 Position 1 error: two\n\n"},
      {7, 0, XML_ERR_WARNING, "w", "\nLine 7 warning: w"},
      {1, 2, XML_ERR_ERROR, "e", "\nLine 1 Position 2 error: e"},
      {1, 1, XML_ERR_NONE, "m", "\nLine 1 Position 1 message: m"},
      {2, 0, 9, "odd", "\nLine 2 message of level 9: odd"},
      {4, 0, XML_ERR_ERROR, nullptr, "\nLine 4 error: "},
  };
  // The same reports are also appended to one string, to show that chaining them adds nothing
  // beyond each report's leading line break.
  std::string all = "start";
  std::string expectedAll = "start";
  for (const Case& c : cases) {
    xmlError error{};
    error.line = c.line;
    error.int2 = c.column;
    // Level 9 is forced into the enum here; levelNumber reads it back through its bytes.
    error.level = static_cast<xmlErrorLevel>(c.level);
    error.message = const_cast<char*>(c.message);
    std::string text;
    libxmlXmlError(text, &error);
    EXPECT_EQ(c.expected, text);
    libxmlXmlError(all, &error);
    expectedAll += c.expected;
  }
  EXPECT_EQ(expectedAll, all);
}

TEST_F(InfoXmlReaderTest, SchemaValidationVerdicts) {
  EXPECT_NO_THROW(reader(put("ok.xml", kInfo))->ValidateNorvikXsd());

  const std::string bad = kInfo;
  const std::string invalid = bad.substr(0, bad.find("httpdocs")) +
                              "<file/></content-file>" +
                              bad.substr(bad.find("<content-file>cgi"));
  try {
    reader(put("invalid.xml", invalid))->ValidateNorvikXsd();
    FAIL() << "non-conforming document accepted";
  } catch (const XmlValidationException& e) {
    // A schema failure must not be reported as a load failure.
    EXPECT_EQ(std::string::npos, std::string(e.what()).find("Failed to load"));
  }

  ::unlink(product_.schema().c_str());
  // With the schema file removed, the same valid document gives XsdNotValidException instead of a
  // verdict.
  EXPECT_THROW(reader("ok.xml")->ValidateNorvikXsd(), XsdNotValidException);
}

struct MalformedCase {
  const char* name;
  std::string xml;
  const char* prefix;  // beginning of the exception text
  const char* part;    // somewhere in it
};

TEST_F(InfoXmlReaderTest, DocumentsThatCannotBeParsed) {
  // Each malformed file must fail at the load step, with libxml2's line report after the prefix.
  // The cases are a tag mismatch, a cut-off document, a Latin-1 byte in a document declared UTF-8,
  // and an empty file.
  const MalformedCase cases[] = {
      {"mismatch.xml",
       "<migration-dump>\n<domain guid=\"d\">\n</cid></migration-dump>\n",
       "Failed to load XML document. \nLine 3 Position 7 fatal error: ",
       "Opening and ending tag mismatch"},
      {"truncated.xml", "<migration-dump>\n<domain guid=\"d\">",
       "Failed to load XML document. \nLine 2 ", "fatal error: "},
      {"latin1.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<migration-dump>\n"
       "<description>caf\xe9</description></migration-dump>\n",
       "Failed to load XML document. \nLine 3 ", "not proper UTF-8"},
      {"empty.xml", "", "Failed to load XML document. ", "fatal error: "},
  };
  for (const MalformedCase& c : cases) {
    try {
      reader(put(c.name, c.xml))->ValidateNorvikXsd();
      ADD_FAILURE() << c.name << " accepted";
    } catch (const XmlValidationException& e) {
      const std::string text = e.what();
      // find returning 0 means the text begins with the prefix.
      EXPECT_EQ(0u, text.find(c.prefix)) << c.name << ": " << text;
      EXPECT_NE(std::string::npos, text.find(c.part)) << c.name << ": " << text;
    }
  }
}

// The whole text of a failed load: every report on its own line after a
// line break, each ending in libxml2's own line break, so that consecutive
// reports are separated by a blank line and the text ends with a newline.
TEST_F(InfoXmlReaderTest, FailedLoadTextKeepsEveryReportLine) {
  // The second case keeps a non-fatal namespace error reported before the fatal mismatch, so every
  // collected report appears in order.
  const std::pair<std::string, std::string> cases[] = {
      {"<migration-dump>\n<domain guid=\"d\">\n</cid></migration-dump>\n",
       "Failed to load XML document. \n"
       "Line 3 Position 7 fatal error: Opening and ending tag mismatch: "
       "domain line 2 and cid\n"},
      {"<migration-dump>\n<x:a/>\n</migration-dum>\n",
       "Failed to load XML document. \n"
       "Line 2 Position 5 error: Namespace prefix x on a is not defined\n"
       "\n"
       "Line 3 Position 17 fatal error: Opening and ending tag mismatch: "
       "migration-dump line 1 and migration-dum\n"},
  };
  for (const auto& c : cases) {
    try {
      reader(put("broken.xml", c.first))->ValidateNorvikXsd();
      ADD_FAILURE() << c.first << " accepted";
    } catch (const XmlValidationException& e) {
      EXPECT_EQ(c.second, e.what());
    }
  }
}

TEST_F(InfoXmlReaderTest, ReadsOfBrokenDocumentsEndQuietly) {
  // Well-formed groups first, so that the reader has something to give
  // before it meets the broken place. What it gives near that place is
  // libxml2's business (it may hand out elements whose text it then cannot
  // deliver); the document is judged by ValidateNorvikXsd.
  std::string groups;
  // Two hundred groups named d0 to d199, each with the single file f.tgz.
  for (int i = 0; i < 200; ++i) {
    groups += "<cid path=\"d" + std::to_string(i) +
              "\"><content-file>f.tgz</content-file></cid>\n";
  }
  const std::pair<const char*, std::string> cases[] = {
      {"mismatch.xml", "<migration-dump>" + groups +
                           "<cid path=\"x\"><content-file>late.tgz</cid>"
                           "</migration-dump>"},
      {"latin1.xml", "<migration-dump>" + groups +
                         "<cid path=\"x\"><content-file>caf\xe9.tgz"
                         "</content-file></cid></migration-dump>"},
  };
  for (const auto& c : cases) {
    auto r = reader(put(c.first, c.second));
    // Neither read throws: TextReader's loops end as soon as xmlTextReaderRead stops returning 1,
    // so a parse error just ends the walk.
    EXPECT_NO_THROW(r->ReadContent()) << c.first;
    EXPECT_NO_THROW(r->ReadObject()) << c.first;
    // What comes before the broken place is read; nothing past it.
    ASSERT_FALSE(r->GetContent().empty()) << c.first;
    EXPECT_EQ("d0", r->GetContent()[0].path) << c.first;
    EXPECT_EQ(std::vector<std::string>{"f.tgz"}, r->GetContent()[0].files);
    // Any file read must be f.tgz; late.tgz and the Latin-1 name lie at or past the broken place.
    for (const CidInfo& cid : r->GetContent()) {
      for (const std::string& file : cid.files) {
        EXPECT_EQ("f.tgz", file) << c.first;
      }
    }
  }
}

// An info XML that is a FIFO or a symbolic link (to a well-formed document
// outside the storage) is never waited on or followed: it reads as a file
// that cannot be opened and is judged not well formed.
TEST_F(InfoXmlReaderTest, FilesThatAreNotRegularAreNeitherWaitedOnNorFollowed) {
  // The link target is a well-formed kInfo outside the dumps directory, so a followed link would
  // read it successfully.
  const std::string outside = product_.dumps() + "/../outside_info.xml";
  WriteFile(outside, kInfo);
  ASSERT_EQ(0, ::mkfifo((product_.dumps() + "/fifo_info.xml").c_str(), 0600));
  ASSERT_EQ(0, ::symlink(outside.c_str(),
                         (product_.dumps() + "/link_info.xml").c_str()));
  ::alarm(30);  // a read that waits on the FIFO ends the test run
  // The text reader and the schema load open through OpenRegularFile, and ValidateSign checks
  // IsRegularFileNoFollow first. All four calls therefore fail without blocking on the FIFO or
  // reading the link target.
  for (const std::string name : {"fifo_info.xml", "link_info.xml"}) {
    auto r = reader(name);
    EXPECT_THROW(r->ReadObject(), Exc<&tInfoXmlReader::XmlReaderError>) << name;
    EXPECT_THROW(r->ReadContent(), Exc<&tInfoXmlReader::XmlReaderError>)
        << name;
    EXPECT_THROW(r->ValidateNorvikXsd(), XmlValidationException) << name;
    // ValidateSign returns false before the signing utility runs, since the utility would wait on
    // the FIFO.
    EXPECT_FALSE(r->ValidateSign()) << name;
  }
  ::alarm(0);
}

TEST_F(InfoXmlReaderTest, MissingFilesFailInTheTransportOrTheReader) {
  // A missing storage file fails in the transport's GetLocalFile, before any XML is opened.
  EXPECT_THROW(reader("missing.xml")->ReadObject(), TransportException);
  const std::string missing = product_.dumps() + "/missing.xml";
  try {
    // IsSigned on a missing local path fails in TextReader, with the reader error's code and
    // message.
    IsSigned(missing);
    FAIL() << "missing file read";
  } catch (const Exc<&tInfoXmlReader::XmlReaderError>& e) {
    EXPECT_EQ("Xml reader error: unable to open file " + missing,
              std::string(e.what()));
    EXPECT_EQ("tInfoXmlReader::XmlReaderError", e.code());
  }
}

TEST_F(InfoXmlReaderTest, SignedCopyIsAnEnvelopeThatStillReads) {
  CapturedLog log(true);
  auto r = reader(put("info.xml", kInfo));
  const std::string local = r->GetLocalPath();
  // Sign returns a new temporary file and leaves the reader's local path pointing at the storage
  // copy.
  const std::string signedPath = r->Sign();
  EXPECT_NE(local, signedPath);
  EXPECT_EQ(local, r->GetLocalPath());
  EXPECT_TRUE(IsSigned(signedPath));
  EXPECT_TRUE(logged(log, "File '" + signedPath + "' is signed"));
  // The original stays unsigned; the signed copy is written from the utility's output.
  EXPECT_FALSE(IsSigned(local));
  EXPECT_TRUE(logged(log, "File '" + local + "' is not signed"));

  // Signing a signed file gives the file itself.
  auto again = reader(put("signed.xml", ReadFile(signedPath)));
  // IsSigned sees the Envelope root first, so the same path comes back and no temporary file is
  // made.
  EXPECT_EQ(again->GetLocalPath(), again->Sign());

  // The object and the content are found inside the envelope.
  again->ReadObject();
  // Both reads walk every element, so the type and cid elements are found beneath the Envelope
  // root.
  again->ReadContent();
  EXPECT_EQ("client", again->GetObjectType());
  EXPECT_EQ("C-1", again->GetObjectGuid());
  ASSERT_EQ(1u, again->GetContent().size());
  EXPECT_EQ(2u, again->GetContent()[0].files.size());
}

TEST_F(InfoXmlReaderTest,
       UntouchedSignaturePassesAndYieldsTheUnsignedDocument) {
  auto r = reader(putSigned("info.xml", kInfo));
  const std::string signedLocal = r->GetLocalPath();
  // ValidateSign swaps the local path for the utility's output, written to a mode-0600 temporary
  // file.
  EXPECT_TRUE(r->ValidateSign());
  const std::string unsignedLocal = r->GetLocalPath();
  EXPECT_NE(signedLocal, unsignedLocal);
  EXPECT_FALSE(IsSigned(unsignedLocal));
  struct stat st;
  ASSERT_EQ(0, ::stat(unsignedLocal.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);

  // Later reads of the same reader see the unsigned document.
  r->ReadDescription();
  // The description is read from the unsigned temporary copy and matches kInfo's.
  EXPECT_EQ("Before <b>move</b> &amp; upgrade", r->GetDescription());
  EXPECT_EQ("vs-1", r->GetVerificationString());
  EXPECT_NO_THROW(r->ValidateNorvikXsd());
}

TEST_F(InfoXmlReaderTest, TamperedOrUnsignedDocumentsFailVerification) {
  const std::string signedText =
      ReadFile(product_.dumps() + "/" + putSigned("original.xml", kInfo));
  // Three ways to fail: a content file name changed in the signed body, one character of the
  // signature flipped, and a document with no envelope.
  std::string body = signedText;
  body.replace(body.find("httpdocs.tgz"), 12, "evildocs.tgz");
  std::string signature = signedText;
  // 13 is the length of the marker hmac-sha256">, so mac indexes the first character after it.
  const size_t mac = signature.find("hmac-sha256\">") + 13;
  // Whatever that character is, it becomes '1' or '0' and so always differs from before.
  signature[mac] = signature[mac] == '0' ? '1' : '0';

  const std::pair<const char*, std::string> cases[] = {
      {"body", body}, {"signature", signature}, {"unsigned", kInfo}};
  for (const auto& c : cases) {
    auto r = reader(put(std::string(c.first) + ".xml", c.second));
    EXPECT_FALSE(r->ValidateSign()) << c.first;
  }
}

TEST_F(InfoXmlReaderTest, SchemaCheckOfASignedDocumentChecksTheBody) {
  EXPECT_NO_THROW(reader(putSigned("good.xml", kInfo))->ValidateNorvikXsd());

  std::string text =
      ReadFile(product_.dumps() + "/" + putSigned("bad.xml", kInfo));
  // The body changes without re-signing, so the signature no longer holds. ValidateNorvikXsd
  // ignores ValidateSign's verdict and still checks the unwrapped, non-conforming document.
  text.replace(text.find("httpdocs.tgz"), 12, "<file/>");
  auto r = reader(put("bad.xml", text));
  EXPECT_THROW(r->ValidateNorvikXsd(), XmlValidationException);
  // After the failed check the local path points at the unwrapped temporary copy, not at the
  // signed storage file.
  EXPECT_FALSE(IsSigned(r->GetLocalPath()));
}

TEST_F(InfoXmlReaderTest, SigningFailureIsThrown) {
  // The unclosed document makes the signing utility fail. Sign, unlike ValidateSign, lets that
  // failure through.
  auto r = reader(put("broken.xml", "<migration-dump><domain>"));
  EXPECT_THROW(r->Sign(), Exc<&ExecCmd::Failed>);
}

TEST_F(InfoXmlReaderTest, TemporaryFilesGoWithTheReaderOrClearTempFiles) {
  const std::string name = putSigned("info.xml", kInfo);
  ASSERT_TRUE(listDir(product_.tmp()).empty());
  {
    auto r = reader(name);
    r->ValidateSign();
    // Sign sees the unsigned copy left by ValidateSign and writes a second temporary file, hence
    // two.
    r->Sign();  // signs the unsigned copy again
    EXPECT_EQ(2u, listDir(product_.tmp()).size());
    r->ClearTempFiles();
    EXPECT_TRUE(listDir(product_.tmp()).empty());
    // The local path is forgotten: the storage file is read again.
    EXPECT_EQ(product_.dumps() + "//" + name, r->GetLocalPath());
    EXPECT_TRUE(IsSigned(r->GetLocalPath()));
    r->ValidateSign();
    // The second call verifies the unsigned copy made by the first and saves another output, so
    // two temporary files exist again.
    r->ValidateSign();
    EXPECT_EQ(2u, listDir(product_.tmp()).size());
  }
  // Destroying the reader removes the rest through the nothrow ClearTempFiles in its destructor.
  EXPECT_TRUE(listDir(product_.tmp()).empty());
}

TEST_F(InfoXmlReaderTest, FactoryMakesReadersOverTheGivenFile) {
  auto r = InfoXmlReaderFactory.get(&storage_, put("x.xml", kInfo));
  EXPECT_TRUE(InfoXmlReaderFactory.isUsed());
  EXPECT_EQ("x.xml", r->GetPath());
  // The reader keeps the storage-relative name; only GetLocalPath resolves it inside the dumps
  // directory.
  EXPECT_EQ(product_.dumps() + "//x.xml", r->GetLocalPath());
}

TEST(InfoXmlNames, TypeNames) {
  for (const char* name : {"server", "admin", "reseller", "client", "domain"}) {
    EXPECT_TRUE(IsValidTypeName(name)) << name;
  }
  // Matching is exact and case-sensitive, so "Server" and the plural "domains" are rejected.
  for (const char* name : {"", "Server", "user", "domains"}) {
    EXPECT_FALSE(IsValidTypeName(name)) << name;
  }
  EXPECT_EQ("server", GetTypeName("admin"));
  EXPECT_EQ("client", GetTypeName("client"));
}

}  // namespace
}  // namespace norvik
