// Small XML documents that the utility builds itself (file lists, error
// reports) and saves to a stream, a file or standard output, plus the check
// of an XML file against a schema through the panel's schema-check program.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace norvik {

// The document does not conform to the schema, or is not well formed.
class XmlValidationException : public std::runtime_error {
 public:
  explicit XmlValidationException(const std::string& text)
      : std::runtime_error(text) {}
};

// The schema check itself could not be made (no schema, no checker).
class XsdNotValidException : public std::runtime_error {
 public:
  explicit XsdNotValidException(const std::string& text)
      : std::runtime_error(text) {}
};

// Owner of one libxml2 document. Copies share the document; the last one
// frees it. Nodes handed out belong to the document: never free them.
class tXmlDocument {
 public:
  // An empty document of version "1.0". Throws Exc<&tError_XmlInternal>.
  tXmlDocument();
  virtual ~tXmlDocument();
  // Plain libxml2 save ("-" is standard output); returns the bytes written.
  // Throws Exc<&AssertionFailed> for a null or empty path and
  // Exc<&tError_SaveFile> when the file cannot be written.
  virtual int saveToFile(const char* path);
  virtual int saveToFile(const std::string& path);
  // saveToFile("-"); returns 0.
  virtual int saveToStdout();

  // Writes the document, XML declaration included, in UTF-8. Writing stops
  // once the stream is in fail or bad state; returns 1 either way.
  int saveToStream(std::ostream& out) const;
  // Saves into a temporary file next to path, gives it to "zonadm" and
  // renames it over path. Throws CantTakeFileOwnership / CantRenameFile /
  // the save errors; on any failure path is untouched and the temporary file
  // is removed.
  void saveToFileAtomically(const std::string& path);

  // Adds or replaces the attribute; returns the attribute node.
  xmlAttrPtr addAttribute(xmlNodePtr node, const std::string& name,
                          const std::string& value);
  // Appends an element holding text (escaped as character data).
  xmlNodePtr newTextChild(xmlNodePtr parent, const std::string& name,
                          const std::string& text);
  // Appends an empty element.
  xmlNodePtr newChild(xmlNodePtr parent, const std::string& name);
  // Appends a CDATA section holding the whole text.
  xmlNodePtr newCDataBlock(xmlNodePtr parent, const std::string& text);

  xmlDocPtr getDoc() const;

 private:
  struct Cell;
  std::shared_ptr<Cell> document_;
};

// A document with a root element.
class tXmlKmxDocument : public tXmlDocument {
 public:
  // Creates the root element (no namespace); returns 1. Throws
  // Exc<&tError_XmlInternal> when the element cannot be made.
  int initNewDoc(const std::string& rootName);
  // Null before initNewDoc.
  xmlNodePtr getRoot() const { return root_; }

 private:
  xmlNodePtr root_ = nullptr;
};

namespace files {
// PRODUCT_ROOT_D + "/admin/sbin/libxml-proxy".
std::string getLibxmlProxyFileName();
}  // namespace files

// Checks xmlFile against schemaFile with the schema-check program. Throws
// XsdNotValidException when the check cannot be made (exit status 11, or no
// runnable checker) and XmlValidationException for any other failure of the
// check; other failures to run the program pass as they are.
void validateSchema(const std::string& xmlFile, const std::string& schemaFile);

}  // namespace norvik
