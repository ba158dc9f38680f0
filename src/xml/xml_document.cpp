/*
 * Wraps a libxml2 document in a shared Cell that frees it when the last tXmlDocument copy goes
 * away, builds elements, attributes, text and CDATA nodes in it, and serialises it to a file,
 * standard output or a std::ostream. Each save runs inside a LibxmlErrorScope with logLibxmlError,
 * so libxml2's reports go to the debug log and not to standard error. The atomic save writes a
 * temporary file in the target's directory, gives it to zonadm and renames it over the target,
 * removing it on any failure. validateSchema runs an external checker and maps its failures to two
 * exception types.
 */
#include "xml/xml_document.h"

#include <libxml/xmlsave.h>
#include <pwd.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cstring>

#include "archive/exec_cmd.h"
#include "common/exceptions.h"
#include "common/panel_config.h"
#include "common/temp_files.h"
#include "xml/libxml_errors.h"

namespace norvik {

namespace {

// Views the string's bytes as xmlChar without copying, so the pointer is only valid while s lives
// unchanged.
const xmlChar* X(const std::string& s) {
  return reinterpret_cast<const xmlChar*>(s.c_str());
}

// Chunk writer for saveToStream: failure once the stream has failed.
int writeToStream(void* context, const char* buffer, int len) {
  auto* out = static_cast<std::ostream*>(context);
  out->write(buffer, len);
  // A negative result tells libxml2 the write failed and ends the save; returning len reports the
  // whole chunk as taken.
  return (out->fail() || out->bad()) ? -1 : len;
}

// Nothing to close: the stream belongs to the caller.
int closeStream(void*) { return 0; }

// uid and primary gid of the panel's system user; 0 and 0 when unknown.
void zonadmIds(uid_t& uid, gid_t& gid) {
  // With no zonadm account both ids stay 0, so the chown in the atomic save then gives the file to
  // root.
  uid = 0;
  gid = 0;
  if (const struct passwd* pw = ::getpwnam("zonadm")) {
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
}

}  // namespace

// Sole owner of the xmlDoc, held through document_'s shared_ptr, so the document is freed exactly
// once, when the last tXmlDocument sharing it is destroyed; copying a Cell is deleted so no second
// Cell can free the same pointer.
struct tXmlDocument::Cell {
  explicit Cell(xmlDocPtr d) : doc(d) {}
  ~Cell() { xmlFreeDoc(doc); }
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;
  xmlDocPtr doc;
};

tXmlDocument::tXmlDocument() {
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) {
    throw KMX_EXC(tError_XmlInternal) %
        "#0001: Can not create new XML document.";
  }
  document_ = std::make_shared<Cell>(doc);
}

tXmlDocument::~tXmlDocument() = default;

xmlDocPtr tXmlDocument::getDoc() const { return document_->doc; }

int tXmlDocument::saveToFile(const char* path) {
  // Both checks come before libxml2 sees the path; the null check must come first because the
  // empty check dereferences it.
  if (path == nullptr) throw KMX_EXC(AssertionFailed) % "filename != NULL";
  if (*path == 0) throw KMX_EXC(AssertionFailed) % "*filename != 0";
  // The scope lasts until the function leaves, by return or by throw, and then restores the
  // previous handler.
  LibxmlErrorScope errors(nullptr, &logLibxmlError);
  // xmlSaveFile returns the number of bytes written or -1; the path "-" means standard output.
  int written = xmlSaveFile(path, getDoc());
  if (written < 0) throw KMX_EXC(tError_SaveFile) % path;
  return written;
}

int tXmlDocument::saveToFile(const std::string& path) {
  return saveToFile(path.c_str());
}

int tXmlDocument::saveToStdout() {
  // The byte count is dropped, but save errors still propagate as exceptions.
  saveToFile("-");
  return 0;
}

int tXmlDocument::saveToStream(std::ostream& out) const {
  LibxmlErrorScope errors(nullptr, &logLibxmlError);
  xmlSaveCtxtPtr ctxt =
      xmlSaveToIO(&writeToStream, &closeStream, &out, "UTF-8", 0);
  if (!ctxt) return 1;
  xmlSaveDoc(ctxt, getDoc());
  // Closing flushes what libxml2 still buffers through writeToStream and frees the context; the
  // result of xmlSaveDoc is not checked, so a failed stream shows only in the stream's own state.
  xmlSaveClose(ctxt);
  return 1;
}

void tXmlDocument::saveToFileAtomically(const std::string& path) {
  const boost::filesystem::path target(path);
  // For "files.xml" the parent path is empty; for "/a/b.xml" it is "/a".
  std::string dir = target.parent_path().string();
  // A bare file name lives in the current directory, not in the default
  // temporary directory, so that the rename stays on one file system.
  if (dir.empty()) dir = ".";
  const std::string temp = KMX_getTempFileName(dir, target.filename().string());
  try {
    // saveToFile is virtual, so a subclass override is what runs here; whatever it throws is
    // rethrown after the partial temporary file is removed.
    saveToFile(temp);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  uid_t uid;
  gid_t gid;
  zonadmIds(uid, gid);
  // Ownership is set before the rename, so the target never shows up with the wrong owner.
  if (::chown(temp.c_str(), uid, gid) != 0) {
    // The message is taken before unlink, which may overwrite errno.
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    throw KMX_EXC(CantTakeFileOwnership) % temp % reason;
  }
  // Because the temporary file is in the same directory as the target, rename replaces the target
  // in one step; if it fails, the old target stays in place.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    throw KMX_EXC(CantRenameFile) % temp % path % reason;
  }
}

xmlAttrPtr tXmlDocument::addAttribute(xmlNodePtr node, const std::string& name,
                                      const std::string& value) {
  // xmlSetProp overwrites an attribute of the same name rather than adding a second one.
  return xmlSetProp(node, X(name), X(value));
}

xmlNodePtr tXmlDocument::newTextChild(xmlNodePtr parent,
                                      const std::string& name,
                                      const std::string& text) {
  // xmlNewTextChild escapes the content, unlike xmlNewChild.
  return xmlNewTextChild(parent, nullptr, X(name), X(text));
}

xmlNodePtr tXmlDocument::newChild(xmlNodePtr parent, const std::string& name) {
  // The node is created in this document first and only then linked under parent; if creation
  // fails, null is returned and parent is left unchanged.
  xmlNodePtr node = xmlNewDocNode(getDoc(), nullptr, X(name), nullptr);
  return node ? xmlAddChild(parent, node) : nullptr;
}

xmlNodePtr tXmlDocument::newCDataBlock(xmlNodePtr parent,
                                       const std::string& text) {
  xmlNodePtr node =
      xmlNewCDataBlock(getDoc(), X(text), static_cast<int>(text.size()));
  return node ? xmlAddChild(parent, node) : nullptr;
}

int tXmlKmxDocument::initNewDoc(const std::string& rootName) {
  xmlNodePtr node = xmlNewDocNode(getDoc(), nullptr, X(rootName), nullptr);
  if (!node) {
    throw KMX_EXC(tError_XmlInternal) % "#0002: Can not create new node";
  }
  // The new element becomes the document root; root_ keeps the pointer for getRoot.
  xmlDocSetRootElement(getDoc(), node);
  root_ = node;
  return 1;
}

namespace files {

std::string getLibxmlProxyFileName() {
  return ReadConfigValue("PRODUCT_ROOT_D") + "/admin/sbin/libxml-proxy";
}

}  // namespace files

void validateSchema(const std::string& xmlFile, const std::string& schemaFile) {
  const std::string proxy = files::getLibxmlProxyFileName();
  // A checker that cannot be run says nothing about the document.
  if (::access(proxy.c_str(), X_OK) != 0) {
    // An exception is thrown before anything runs when the program is missing or not executable;
    // strerror gives the reason from access.
    throw XsdNotValidException("Unable to run the schema checker '" + proxy +
                               "': " + std::strerror(errno));
  }
  ExecCmd cmd(proxy);
  // The checker gets exactly three arguments in this order: the mode flag, then the XML file, then
  // the schema file.
  cmd << "--validate-xml"
      << "--xml-file=" + xmlFile << "--xsd-file=" + schemaFile;
  try {
    cmd.exec();
  } catch (const Exc<&ExecCmd::Failed>& e) {
    // Exit status 11 is the only one mapped to XsdNotValidException; any other ExecCmd::Failed
    // becomes XmlValidationException, and exceptions of other types pass through.
    if (cmd.returnCode == 11) throw XsdNotValidException(e.what());
    throw XmlValidationException(e.what());
  }
}

}  // namespace norvik
