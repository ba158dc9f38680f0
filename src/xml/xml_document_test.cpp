/*
 * Tests the document wrapper and the schema check by what can be seen from outside: the text from
 * saveToStream, the file and descriptor 1 written by the file saves, and the inode, owner and
 * directory listing after an atomic save. They also check the exceptions and arguments of the
 * checker program. Helpers build one sample document, reparse output to check escaping, imitate a
 * stream that runs out of room and a save that fails half way, and run saves in a child without
 * root's rights. Tests that must chown to zonadm skip unless run as root; ScratchDir and
 * ProductRootCopy supply the directories they write into.
 */
#include "xml/xml_document.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <streambuf>

#include "common/exceptions.h"
#include "common/temp_files.h"
#include "support/product_root.h"

namespace norvik {
namespace {

using kmxtest::listDir;
using kmxtest::ProductRootCopy;
using kmxtest::ReadFile;
using kmxtest::ScratchDir;
using kmxtest::WriteFile;

// This is the declaration saveToStream writes because it passes "UTF-8"; saveToFile writes one
// without an encoding.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Every serialisation through this helper also checks that saveToStream returns 1.
std::string toStream(const tXmlDocument& doc) {
  std::ostringstream out;
  EXPECT_EQ(1, doc.saveToStream(out));
  return out.str();
}

// The "dump-files" document of the encryption step: one attribute, two
// text children.
tXmlKmxDocument dumpFiles() {
  // The document is returned by value; the copy shares the same libxml2 document, and its root_
  // still points into it.
  tXmlKmxDocument doc;
  EXPECT_EQ(1, doc.initNewDoc("dump-files"));
  doc.addAttribute(doc.getRoot(), "dir", "clients/john");
  doc.newTextChild(doc.getRoot(), "file", "backup_1012031530.tgz");
  // The name holds two-byte UTF-8 characters, which the stream save writes as raw bytes.
  doc.newTextChild(doc.getRoot(), "file", "r\xc3\xa9sum\xc3\xa9.tgz");
  return doc;
}

// The expected stream output is the declaration, then the whole tree on one line without
// indentation, then a newline.
const std::string kDumpFilesText =
    std::string(kDeclaration) +
    "<dump-files dir=\"clients/john\"><file>backup_1012031530.tgz</file>"
    "<file>r\xc3\xa9sum\xc3\xa9.tgz</file></dump-files>\n";

// The text content of the first child of the root of a serialised document.
std::string firstChildText(const std::string& xml) {
  // XML_PARSE_NONET keeps the parser from fetching anything over the network while it reads the
  // output.
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()),
                                nullptr, nullptr, XML_PARSE_NONET);
  // The sentinel never equals an expected text, so output that is not well formed fails the
  // caller's comparison.
  if (!doc) return "<not well formed>";
  // For <r><t>...</t></r> the first child is <t> and its content is the text; for a CDATA document
  // it is the CDATA node itself.
  xmlChar* content = xmlNodeGetContent(xmlDocGetRootElement(doc)->children);
  std::string text = reinterpret_cast<const char*>(content);
  xmlFree(content);
  xmlFreeDoc(doc);
  return text;
}

TEST(XmlDocument, SavesDeclarationRootAttributeAndChildrenInOrderAsUtf8) {
  EXPECT_EQ(kDumpFilesText, toStream(dumpFiles()));
}

TEST(XmlDocument, AddAttributeReplacesAnEarlierValue) {
  tXmlKmxDocument doc;
  doc.initNewDoc("error");
  doc.addAttribute(doc.getRoot(), "code", "1");
  // The second call for "code" replaces the first value, so the output has one code attribute,
  // with the value 2.
  xmlAttrPtr attr = doc.addAttribute(doc.getRoot(), "code", "2");
  ASSERT_NE(nullptr, attr);
  EXPECT_EQ(std::string(kDeclaration) + "<error code=\"2\"/>\n", toStream(doc));
}

TEST(XmlDocument, TextIsEscapedAndCdataIsKeptVerbatim) {
  // The text holds <, &, > and double quotes; as the expected string shows, quotes in element
  // content are not escaped.
  const std::string text = "a < b && c > \"d\"";
  tXmlKmxDocument escaped;
  escaped.initNewDoc("r");
  escaped.newTextChild(escaped.getRoot(), "t", text);
  const std::string escapedXml = toStream(escaped);
  EXPECT_NE(std::string::npos,
            escapedXml.find("<t>a &lt; b &amp;&amp; c &gt; \"d\"</t>"));
  // Escaped once, not twice: parsing gives the text back.
  EXPECT_EQ(text, firstChildText(escapedXml));

  tXmlKmxDocument cdata;
  cdata.initNewDoc("r");
  ASSERT_NE(nullptr, cdata.newCDataBlock(cdata.getRoot(), text));
  const std::string cdataXml = toStream(cdata);
  // The text contains no "]]>", so it stays one CDATA section, byte for byte.
  EXPECT_EQ(std::string(kDeclaration) + "<r><![CDATA[" + text + "]]></r>\n",
            cdataXml);
  EXPECT_EQ(text, firstChildText(cdataXml));
}

TEST(XmlDocument, NewChildAppendsEmptyElementsInOrder) {
  tXmlKmxDocument doc;
  doc.initNewDoc("dump");
  xmlNodePtr status = doc.newChild(doc.getRoot(), "dump-status");
  doc.newChild(doc.getRoot(), "details");
  // Adding a child to status after "details" was appended shows that earlier node pointers stay
  // usable and children go under the node given.
  doc.newTextChild(status, "message", "m");
  EXPECT_EQ(std::string(kDeclaration) +
                "<dump><dump-status><message>m</message></dump-status>"
                "<details/></dump>\n",
            toStream(doc));
}

TEST(XmlDocument, CopiesShareOneDocumentThatOutlivesTheOriginal) {
  auto original = std::make_unique<tXmlKmxDocument>();
  original->initNewDoc("list");
  // The implicit copy copies the shared pointer and root_, so both objects reach the same nodes.
  tXmlKmxDocument copy(*original);
  copy.newTextChild(copy.getRoot(), "item", "added through the copy");
  // A child added through the copy shows up in the original's output too.
  EXPECT_EQ(toStream(copy), toStream(*original));
  // Destroying the original leaves the document alive, because the copy still holds the Cell.
  original.reset();
  EXPECT_EQ(std::string(kDeclaration) +
                "<list><item>added through the copy</item></list>\n",
            toStream(copy));
}

// Accepts a fixed number of bytes, then fails every write.
class ShortBuffer : public std::streambuf {
 public:
  explicit ShortBuffer(size_t room) : room_(room) {}
  std::string data;

 protected:
  // It takes at most room_ bytes; once room_ is 0 it returns 0, and ostream::write then sets
  // badbit, because fewer bytes were taken than asked.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize taken =
        std::min<std::streamsize>(n, static_cast<std::streamsize>(room_));
    data.append(s, static_cast<size_t>(taken));
    room_ -= static_cast<size_t>(taken);
    return taken;
  }
  // Single-character writes fail as well, so no path can get past the limit.
  int_type overflow(int_type) override { return traits_type::eof(); }

 private:
  size_t room_;
};

TEST(XmlDocument, FailingStreamStopsTheSaveWhichStillReturnsOne) {
  tXmlKmxDocument doc;
  doc.initNewDoc("big");
  // 5000 children of about 20 bytes each make the output far larger than the 10000 bytes of room,
  // so the failure happens in the middle of the save.
  for (int i = 0; i < 5000; ++i) {
    doc.newTextChild(doc.getRoot(), "file", "file-" + std::to_string(i));
  }
  const std::string full = toStream(doc);
  ASSERT_GT(full.size(), 60000u);

  ShortBuffer buffer(10000);
  std::ostream out(&buffer);
  EXPECT_EQ(1, doc.saveToStream(out));
  EXPECT_TRUE(out.fail());
  // Exactly the first 10000 bytes of the full output arrive and the rest is dropped, yet the save
  // still returns 1.
  EXPECT_EQ(10000u, buffer.data.size());
  EXPECT_EQ(full.substr(0, 10000), buffer.data);

  std::ostringstream failed;
  // The stream has already failed, so write adds nothing, writeToStream returns -1 on the first
  // chunk and the output stays empty.
  failed.setstate(std::ios::failbit);
  EXPECT_EQ(1, doc.saveToStream(failed));
  EXPECT_EQ("", failed.str());
}

TEST(XmlDocument, SaveToFileRejectsNullAndEmptyPaths) {
  tXmlKmxDocument doc;
  doc.initNewDoc("r");
  try {
    // The cast selects the const char* overload so the null check is reached.
    doc.saveToFile(static_cast<const char*>(nullptr));
    FAIL() << "null path accepted";
  } catch (const Exc<&AssertionFailed>& e) {
    EXPECT_STREQ("Assertion failed: filename != NULL", e.what());
  }
  try {
    // An empty std::string reaches the const char* overload as "" and fails the second check, not
    // the first.
    doc.saveToFile(std::string());
    FAIL() << "empty path accepted";
  } catch (const Exc<&AssertionFailed>& e) {
    EXPECT_STREQ("Assertion failed: *filename != 0", e.what());
  }
}

TEST(XmlDocument, SaveToFileWritesTheDocumentOrThrowsSaveFile) {
  ScratchDir dir;
  const std::string path = dir / "files.xml";
  EXPECT_GT(dumpFiles().saveToFile(path), 0);
  const std::string saved = ReadFile(path);
  // The plain save writes a declaration without an encoding, and the root starts right after it at
  // offset 0.
  EXPECT_EQ(0u, saved.find("<?xml version=\"1.0\"?>\n<dump-files "));
  // The plain save may write characters as references; the document is
  // the same.
  EXPECT_EQ("backup_1012031530.tgz", firstChildText(saved));
  EXPECT_NE(std::string::npos, saved.find("r&#xE9;sum&#xE9;.tgz"));

  // The parent directory does not exist, so xmlSaveFile fails and the message quotes the path.
  const std::string missing = dir / "no-such-dir/files.xml";
  try {
    dumpFiles().saveToFile(missing);
    FAIL() << "saved into a missing directory";
  } catch (const Exc<&tError_SaveFile>& e) {
    EXPECT_EQ("Can not save the XML document to file '" + missing + "'",
              std::string(e.what()));
  }
}

TEST(XmlDocument, SaveToStdoutWritesToDescriptorOne) {
  ScratchDir dir;
  const std::string captured = dir / "stdout";
  // Flushing before redirecting keeps earlier buffered stdio output out of the captured file.
  std::fflush(stdout);
  // The duplicate keeps the real standard output so it can be put back on descriptor 1 afterwards.
  const int saved = ::dup(1);
  const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 1);
  ::close(fd);
  const int result = dumpFiles().saveToStdout();
  // The second flush pushes what the save left in stdout's buffer into the captured file before
  // descriptor 1 is restored.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_EQ(0, result);
  EXPECT_NE(std::string::npos,
            ReadFile(captured).find("<dump-files dir=\"clients/john\">"));
}

// This works out the ids the same way the atomic save does, root's when there is no zonadm
// account, and compares them with the file's owner.
void expectOwnedByZonadm(const std::string& path) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (const struct passwd* pw = ::getpwnam("zonadm")) {
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(uid, st.st_uid);
  EXPECT_EQ(gid, st.st_gid);
}

TEST(XmlDocumentAtomicSave, ReplacesAnExistingFileInOneStep) {
  // Only root may chown a file to another account, so the success cases skip without it.
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give files to zonadm";
  ProductRootCopy product;  // temporary files must not be taken elsewhere
  ScratchDir dir;
  const std::string path = dir / "files.xml";
  WriteFile(path, "old content");
  // A reader that opened the old file keeps seeing the old content: the new
  // file is renamed over it, not written into it.
  std::ifstream oldReader(path);
  struct stat before;
  ASSERT_EQ(0, ::stat(path.c_str(), &before));

  dumpFiles().saveToFileAtomically(path);

  struct stat after;
  ASSERT_EQ(0, ::stat(path.c_str(), &after));
  // A new inode shows the file was replaced by rename, not written in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  std::string old;
  std::getline(oldReader, old);
  EXPECT_EQ("old content", old);
  EXPECT_NE(std::string::npos, ReadFile(path).find("<dump-files"));
  expectOwnedByZonadm(path);
  // Only the target is left in the directory, so the temporary file was renamed and not copied.
  EXPECT_EQ(std::vector<std::string>{"files.xml"}, listDir(dir.path()));
  // The product's temporary directory stays empty, so the temporary file was not created there.
  EXPECT_TRUE(listDir(product.tmp()).empty());
}

TEST(XmlDocumentAtomicSave, BareFileNameIsSavedInTheCurrentDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give files to zonadm";
  ProductRootCopy product;
  ScratchDir dir;
  char cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  // After changing into the scratch directory, the bare name resolves there; the old directory is
  // restored before the checks.
  ASSERT_EQ(0, ::chdir(dir.path().c_str()));
  dumpFiles().saveToFileAtomically("files.xml");
  ASSERT_EQ(0, ::chdir(cwd));
  EXPECT_EQ(std::vector<std::string>{"files.xml"}, listDir(dir.path()));
  EXPECT_TRUE(listDir(product.tmp()).empty());
}

TEST(XmlDocumentAtomicSave, FailedRenameLeavesTargetAndNoTemporaryFile) {
  ScratchDir dir;
  // A non-empty directory cannot be replaced by a file.
  const std::string target = dir.write("report.xml/keep", "kept");
  const std::string path = dir / "report.xml";
  try {
    dumpFiles().saveToFileAtomically(path);
    FAIL() << "renamed over a directory";
  } catch (const Exc<&CantRenameFile>& e) {
    const std::string text = e.what();
    // The message is "Cannot rename <temp> to <path>: <reason>", and the temporary name starts
    // with the target's full path, here dir/report.xml followed by more characters.
    EXPECT_EQ(0u, text.find("Cannot rename " + dir.path() + "/report.xml"));
    EXPECT_NE(std::string::npos, text.find(" to " + path + ": "));
  }
  EXPECT_EQ("kept", ReadFile(target));
  // Only the directory report.xml is left, so the temporary file was removed after the failed
  // rename.
  EXPECT_EQ(std::vector<std::string>{"report.xml"}, listDir(dir.path()));
}

// Writes half a document into the file, then fails, like a full disk.
class HalfWrittenDocument : public tXmlKmxDocument {
 public:
  using tXmlDocument::saveToFile;
  // This overrides the std::string overload that saveToFileAtomically calls virtually; the using
  // declaration keeps the const char* overload visible. It leaves a partial file at the temporary
  // path, then throws.
  int saveToFile(const std::string& path) override {
    WriteFile(path, "<dump-files><fi");
    throw KMX_EXC(tError_SaveFile) % path;
  }
};

TEST(XmlDocumentAtomicSave, FailedSaveLeavesTargetAndNoTemporaryFile) {
  ScratchDir dir;
  const std::string path = dir.write("files.xml", "old content");
  HalfWrittenDocument doc;
  doc.initNewDoc("dump-files");
  EXPECT_THROW(doc.saveToFileAtomically(path), Exc<&tError_SaveFile>);
  // The target keeps its old content and the half-written temporary file is gone.
  EXPECT_EQ("old content", ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"files.xml"}, listDir(dir.path()));
}

// Runs an atomic save as an account without root's powers (a child that
// gave them up when the tests run as root). 0 when the save threw an
// exception of the tag T, 1 when it succeeded, 2 for any other outcome.
template <ExTag T>
int saveWithoutRoot(const std::string& path) {
  // The lambda turns the outcome into 0, 1 or 2 so it can travel back as a child's exit status.
  auto attempt = [&path]() {
    try {
      dumpFiles().saveToFileAtomically(path);
      return 1;
    } catch (const Exc<T>&) {
      return 0;
    } catch (...) {
      return 2;
    }
  };
  // A process already without root runs the save directly, with no child.
  if (::geteuid() != 0) return attempt();
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    // The group is dropped before the user because, once the uid is no longer root, setgid is no
    // longer allowed; exit 3 marks a failed drop, which the tests do not accept as 0.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(attempt());
  }
  int status = 0;
  // A child killed by a signal or not reaped counts as "other outcome".
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 2;
  return WEXITSTATUS(status);
}

TEST(XmlDocumentAtomicSave, UnwritableDirectoryLeavesTargetUntouched) {
  ScratchDir dir;
  const std::string path = dir.write("files.xml", "old content");
  // Mode 0555 forbids creating the temporary file; root would ignore this, hence the save runs
  // without root.
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0555));
  const int result = saveWithoutRoot<&CantCreateTempFile>(path);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(0, result);
  EXPECT_EQ("old content", ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"files.xml"}, listDir(dir.path()));
}

TEST(XmlDocumentAtomicSave, FailedOwnershipLeavesTargetAndNoTemporaryFile) {
  const struct passwd* zonadm = ::getpwnam("zonadm");
  // A test run as zonadm could give the file to itself, so the chown would not fail.
  if (zonadm && zonadm->pw_uid == ::geteuid()) {
    GTEST_SKIP() << "the tests run as zonadm, who may own the file";
  }
  ScratchDir dir;
  const std::string path = dir.write("files.xml", "old content");
  // Anyone may create the temporary file, only root may give it away.
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0777));
  // The child can create the temporary file in the 0777 directory, but as an ordinary account it
  // cannot chown it to zonadm or root, so the save throws CantTakeFileOwnership.
  EXPECT_EQ(0, saveWithoutRoot<&CantTakeFileOwnership>(path));
  EXPECT_EQ("old content", ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"files.xml"}, listDir(dir.path()));
}

const char kValidInfo[] =
    "<?xml version=\"1.0\"?>\n"
    "<migration-dump verification-string=\"v\">"
    "<domain guid=\"D\"><cid path=\"a\"><content-file>a.tgz</content-file>"
    "</cid></domain></migration-dump>\n";

// The checker rejects this document with a message that names content-file.
const char kInvalidInfo[] =
    "<?xml version=\"1.0\"?>\n"
    "<migration-dump><cid path=\"a\"><content-file><file/></content-file>"
    "</cid></migration-dump>\n";

TEST(XmlSchemaCheck, VerdictsOfTheSchemaCheckProgram) {
  ProductRootCopy product;
  const std::string valid = product.scratch().write("valid.xml", kValidInfo);
  const std::string invalid =
      product.scratch().write("invalid.xml", kInvalidInfo);
  const std::string broken =
      product.scratch().write("broken.xml", "<migration-dump>");

  EXPECT_NO_THROW(validateSchema(valid, product.schema()));
  try {
    validateSchema(invalid, product.schema());
    FAIL() << "non-conforming document accepted";
  } catch (const XmlValidationException& e) {
    const std::string text = e.what();
    // The message is ExecCmd's failure text, which starts with "Execution of ".
    EXPECT_EQ(0u, text.find("Execution of "));
    EXPECT_NE(std::string::npos, text.find("content-file"));
  }
  // A document that is not well formed also counts as a failed check, not as a check that could
  // not be made.
  EXPECT_THROW(validateSchema(broken, product.schema()),
               XmlValidationException);
  // A missing schema makes the checker exit with 11, which validateSchema reports as
  // XsdNotValidException.
  EXPECT_THROW(validateSchema(valid, product.root() + "/KMX/missing.xsd"),
               XsdNotValidException);
  ::unlink(product.schema().c_str());
  EXPECT_THROW(validateSchema(valid, product.schema()), XsdNotValidException);
}

TEST(XmlSchemaCheck, MissingCheckerMeansTheCheckCannotBeMade) {
  ProductRootCopy product;
  const std::string valid = product.scratch().write("valid.xml", kValidInfo);
  ::unlink(files::getLibxmlProxyFileName().c_str());
  EXPECT_THROW(validateSchema(valid, product.schema()), XsdNotValidException);
}

TEST(XmlSchemaCheck, CheckerGetsItsThreeArgumentsInOrder) {
  ProductRootCopy product;
  const std::string args = product.scratch() / "args";
  const std::string proxy = files::getLibxmlProxyFileName();
  EXPECT_EQ(product.root() + "/admin/sbin/libxml-proxy", proxy);
  // The fake checker writes each of its arguments on its own line into args.
  WriteFile(proxy, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + "'\n");
  ::chmod(proxy.c_str(), 0755);
  // These paths need not exist, because the fake checker never opens them.
  validateSchema("/d/info.xml", "/s/norvik.xsd");
  EXPECT_EQ(
      "--validate-xml\n--xml-file=/d/info.xml\n--xsd-file=/s/norvik.xsd\n",
      ReadFile(args));
}

}  // namespace
}  // namespace norvik
