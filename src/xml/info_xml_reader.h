// Reading and checking of a backup's info XML: the backed-up object, the
// description, the content files, the schema check and the signature.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/temp_files.h"

namespace norvik {

class tRepositoryTransport;

// Root element name of a signed info XML.
extern const char* const ENVELOPE_NAME;  // "Envelope"

// One group of content files: a directory relative to the info XML's
// directory ("" for that directory) and the file names in it.
struct CidInfo {
  std::string path;
  std::vector<std::string> files;
};

// "server", "admin", "reseller", "client" or "domain".
bool IsValidTypeName(const std::string& name);
// "admin" gives "server"; every other name is returned unchanged.
std::string GetTypeName(const std::string& name);

// Appends "\nLine <n>[ Position <col>] <level word>: <message>" for one
// libxml2 report (the position only when the column is not 0); the message
// is libxml2's as given, its final line break included.
void libxmlXmlError(std::string& errorText, const xmlError* error);

// True when the first element of the file is "Envelope". Throws
// Exc<&tInfoXmlReader::XmlReaderError> when the file cannot be opened.
bool IsSigned(const std::string& localFile);
// True when the root element of the parsed document is "Envelope".
bool InfoXmlSigned(xmlDocPtr document);

// One reader per info XML and operation. The transport is borrowed and must
// outlive the reader. Files made by ValidateSign and Sign live as long as the
// reader (or until ClearTempFiles).
class tInfoXmlReader {
 public:
  // "tInfoXmlReader::XmlReaderError", "Xml reader error: %1%".
  static const char* XmlReaderError(bool code);

  tInfoXmlReader(tRepositoryTransport* transport, const std::string& path);
  virtual ~tInfoXmlReader();
  tInfoXmlReader(const tInfoXmlReader&) = delete;
  tInfoXmlReader& operator=(const tInfoXmlReader&) = delete;

  // The local file that is read, fetched through the transport on first
  // use; transport failures pass to the caller.
  const std::string& GetLocalPath();

  // Fills the object type (GetTypeName of the first type element) and its
  // "guid"; both stay as they were when there is no type element.
  void ReadObject();
  // Fills the verification string ("migration-dump") and the inner XML of
  // the first "description" element.
  void ReadDescription();
  // Rebuilds the content list from the "cid" elements that have a "path".
  void ReadContent();
  // Throws XmlValidationException for a document that is not well formed
  // ("Failed to load XML document. " + the libxml2 lines) or does not
  // conform to PRODUCT_ROOT_D/KMX/norvik.xsd, XsdNotValidException when the
  // check cannot be made. A signed document is unwrapped first (see
  // ValidateSign) and the unsigned one is checked.
  void ValidateNorvikXsd();
  // True when the signing utility accepts the signature. Either way the
  // local path becomes the utility's output (the unsigned document).
  bool ValidateSign();
  // The local path when already signed, otherwise a signed copy owned by
  // this reader. A failing signing utility throws Exc<&ExecCmd::Failed>.
  std::string Sign();
  // Deletes the reader's temporary files and forgets the local path.
  void ClearTempFiles();
  // The same; logs failures instead of throwing.
  void ClearTempFiles(std::nothrow_t) noexcept;

  const std::string& GetPath() const { return path_; }
  const std::vector<CidInfo>& GetContent() const { return content_; }
  const std::string& GetDescription() const { return description_; }
  const std::string& GetVerificationString() const {
    return verificationString_;
  }
  const std::string& GetObjectType() const { return objectType_; }
  const std::string& GetObjectGuid() const { return objectGuid_; }

 private:
  void RetreaveXmlInfo();
  // Writes data into a new temporary file (root-owned, mode 0600) that the
  // reader owns; returns its path.
  std::string SaveToTempFile(const std::string& data, const char* what);

  tRepositoryTransport* transport_;
  std::string path_;
  std::vector<CidInfo> content_;
  std::string description_;
  std::string verificationString_;
  std::string localPath_;
  std::vector<std::unique_ptr<TempFileGuard>> tempFiles_;
  std::string objectType_;
  std::string objectGuid_;
};

// Process-wide maker of readers (InfoXmlReaderFactory).
class tInfoXmlReaderFactory {
 public:
  // A new reader owned by the caller; marks the factory as used.
  std::unique_ptr<tInfoXmlReader> get(tRepositoryTransport* transport,
                                      const std::string& path);
  bool isUsed() const { return used_; }

 private:
  bool used_ = false;
};

extern tInfoXmlReaderFactory InfoXmlReaderFactory;

}  // namespace norvik
