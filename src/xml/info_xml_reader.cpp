#include "xml/info_xml_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cstring>
#include <fstream>
#include <optional>
#include <type_traits>

#include "archive/exec_cmd.h"
#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/panel_config.h"
#include "common/regular_file.h"
#include "transport/repository_transport.h"
#include "xml/libxml_errors.h"
#include "xml/xml_document.h"

namespace norvik {

const char* const ENVELOPE_NAME = "Envelope";

KMX_DEFINE_TAG(tInfoXmlReader::XmlReaderError, "tInfoXmlReader::XmlReaderError",
               "Xml reader error: %1%")

tInfoXmlReaderFactory InfoXmlReaderFactory;

namespace {

std::string toString(const xmlChar* text) {
  return text ? reinterpret_cast<const char*>(text) : "";
}

// A libxml2 text reader over one local file, closed when the object goes.
class TextReader {
 public:
  // Only a regular file is read: anything else is as good as missing.
  explicit TextReader(const std::string& path) : fd_(OpenRegularFile(path)) {
    LibxmlErrorScope errors(nullptr, &logLibxmlError);
    if (fd_.get() >= 0) {
      reader_ =
          xmlReaderForFd(fd_.get(), path.c_str(), nullptr, XML_PARSE_NONET);
    }
    if (!reader_) {
      throw KMX_EXC(tInfoXmlReader::XmlReaderError) %
          ("unable to open file " + path);
    }
    xmlTextReaderSetStructuredErrorHandler(reader_, &logLibxmlError, nullptr);
  }
  ~TextReader() {
    if (!reader_) return;
    xmlTextReaderClose(reader_);
    xmlFreeTextReader(reader_);
  }
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Advances to the next element start; false at the end or on an error.
  // A node already read by nextText is looked at first.
  bool nextElement() {
    if (held_ && isElement()) {
      held_ = false;
      return true;
    }
    held_ = false;
    while (xmlTextReaderRead(reader_) == 1) {
      if (isElement()) return true;
    }
    return false;
  }
  // Reads the node after the current one: its text when it is text, else
  // the node is held for nextElement. False when there is no text.
  bool nextText(std::string& value) {
    if (xmlTextReaderRead(reader_) != 1) return false;
    const int type = xmlTextReaderNodeType(reader_);
    if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) {
      value = toString(xmlTextReaderConstValue(reader_));
      return true;
    }
    held_ = true;
    return false;
  }
  std::string name() const {
    return toString(xmlTextReaderConstLocalName(reader_));
  }
  // False when the current element has no such attribute.
  bool attribute(const char* name, std::string& value) const {
    xmlChar* raw = xmlTextReaderGetAttribute(reader_, BAD_CAST name);
    if (!raw) return false;
    value = toString(raw);
    xmlFree(raw);
    return true;
  }
  // Inner markup of the current element; false when libxml2 cannot give it.
  bool innerXml(std::string& value) {
    xmlChar* raw = xmlTextReaderReadInnerXml(reader_);
    if (!raw) return false;
    value = toString(raw);
    xmlFree(raw);
    return true;
  }

 private:
  bool isElement() const {
    return xmlTextReaderNodeType(reader_) == XML_READER_TYPE_ELEMENT;
  }
  FdGuard fd_;
  xmlTextReaderPtr reader_ = nullptr;
  bool held_ = false;
};

void collectError(void* context, xmlErrorPtr error) {
  libxmlXmlError(*static_cast<std::string*>(context), error);
}

// The level as the number stored: a report built elsewhere may carry one
// that xmlErrorLevel does not name, which must not be read as that type.
int levelNumber(const xmlError& error) {
  std::underlying_type_t<xmlErrorLevel> raw;
  static_assert(sizeof raw == sizeof error.level, "level layout");
  std::memcpy(&raw, &error.level, sizeof raw);
  return static_cast<int>(raw);
}

std::string levelWord(int level) {
  switch (level) {
    case XML_ERR_NONE:
      return "message";
    case XML_ERR_WARNING:
      return "warning";
    case XML_ERR_ERROR:
      return "error";
    case XML_ERR_FATAL:
      return "fatal error";
    default:
      return "message of level " + std::to_string(level);
  }
}

std::string productPath(const char* relative) {
  return (boost::filesystem::path(ReadConfigValue("PRODUCT_ROOT_D")) / relative)
      .string();
}

std::string signUtility() { return productPath("admin/sbin/backup_sign"); }

}  // namespace

bool IsValidTypeName(const std::string& name) {
  return name == "server" || name == "admin" || name == "reseller" ||
         name == "client" || name == "domain";
}

std::string GetTypeName(const std::string& name) {
  return name == "admin" ? "server" : name;
}

void libxmlXmlError(std::string& errorText, const xmlError* error) {
  if (!error) return;
  errorText += "\n";
  errorText += "Line " + std::to_string(error->line);
  if (error->int2 != 0) errorText += " Position " + std::to_string(error->int2);
  errorText += " " + levelWord(levelNumber(*error)) + ": ";
  // libxml2's own line break at the end of its message is kept: the
  // collected text then shows a blank line between reports and ends in one.
  if (error->message) errorText += error->message;
}

bool IsSigned(const std::string& localFile) {
  LogStep("Check file '" + localFile + "' sign existence");
  TextReader reader(localFile);
  if (!reader.nextElement()) return false;
  if (reader.name() == ENVELOPE_NAME) {
    LogStep("File '" + localFile + "' is signed");
    return true;
  }
  LogStep("File '" + localFile + "' is not signed");
  return false;
}

bool InfoXmlSigned(xmlDocPtr document) {
  xmlNodePtr root = document ? xmlDocGetRootElement(document) : nullptr;
  return root && toString(root->name) == ENVELOPE_NAME;
}

tInfoXmlReader::tInfoXmlReader(tRepositoryTransport* transport,
                               const std::string& path)
    : transport_(transport), path_(path) {}

tInfoXmlReader::~tInfoXmlReader() { ClearTempFiles(std::nothrow); }

void tInfoXmlReader::RetreaveXmlInfo() {
  if (localPath_.empty()) localPath_ = transport_->GetLocalFile(path_);
}

const std::string& tInfoXmlReader::GetLocalPath() {
  RetreaveXmlInfo();
  return localPath_;
}

void tInfoXmlReader::ReadObject() {
  TextReader reader(GetLocalPath());
  while (reader.nextElement()) {
    const std::string name = reader.name();
    if (!IsValidTypeName(name)) continue;
    objectType_ = GetTypeName(name);
    LogStep("Xml rader: object type found: " + objectType_);
    std::string guid;
    if (reader.attribute("guid", guid)) {
      objectGuid_ = guid;
      LogStep("Xml rader: object guid found: " + objectGuid_);
    } else {
      LogStep("Xml rader: object guid is empty.");
    }
    return;
  }
}

void tInfoXmlReader::ReadDescription() {
  TextReader reader(GetLocalPath());
  while (reader.nextElement()) {
    const std::string name = reader.name();
    if (name == "migration-dump") {
      std::string value;
      verificationString_ =
          reader.attribute("verification-string", value) ? value : "";
    } else if (name == "description") {
      std::string inner;
      if (reader.innerXml(inner)) description_ = inner;
      return;
    }
  }
}

void tInfoXmlReader::ReadContent() {
  content_.clear();
  TextReader reader(GetLocalPath());
  std::optional<CidInfo> current;
  while (reader.nextElement()) {
    const std::string name = reader.name();
    if (name == "cid") {
      if (current) content_.push_back(*current);
      current.reset();
      // A group without a "path" attribute is skipped; path="" is the
      // directory of the info XML itself.
      std::string path;
      if (reader.attribute("path", path)) {
        current = CidInfo{path, {}};
      }
    } else if (name == "content-file" && current) {
      std::string file;
      if (reader.nextText(file)) current->files.push_back(file);
    }
  }
  if (current) content_.push_back(*current);
}

void tInfoXmlReader::ValidateNorvikXsd() {
  LogStep("Validate xml by xsd");
  const std::string schema = productPath("KMX/norvik.xsd");
  RetreaveXmlInfo();
  std::string errorText;
  xmlDocPtr parsed;
  {
    LibxmlErrorScope errors(&errorText, &collectError);
    FdGuard fd(OpenRegularFile(localPath_));
    parsed = fd.get() < 0 ? nullptr
                          : xmlReadFd(fd.get(), localPath_.c_str(), nullptr,
                                      XML_PARSE_NONET);
  }
  if (!parsed) {
    throw XmlValidationException("Failed to load XML document. " + errorText);
  }
  const bool isSigned = InfoXmlSigned(parsed);
  xmlFreeDoc(parsed);
  // The verdict is ValidateSign's business; here only the unsigned document
  // is wanted.
  if (isSigned) ValidateSign();
  validateSchema(localPath_, schema);
}

bool tInfoXmlReader::ValidateSign() {
  LogStep("Validate xml by sign");
  RetreaveXmlInfo();
  // The utility would wait on a FIFO; what is not a regular file has no
  // signature that holds.
  if (!IsRegularFileNoFollow(localPath_)) return false;
  tLogExecCmd cmd(signUtility());
  cmd << "verify" << localPath_;
  const bool valid = cmd.exec(std::nothrow) == 0;
  localPath_ = SaveToTempFile(cmd.output, "Save unsigned xml to temp file '");
  return valid;
}

std::string tInfoXmlReader::Sign() {
  LogStep("Sign info xml");
  RetreaveXmlInfo();
  if (IsSigned(localPath_)) return localPath_;
  tLogExecCmd cmd(signUtility());
  cmd << "sign" << localPath_;
  cmd.exec();
  return SaveToTempFile(cmd.output, "Save signed xml to temp file '");
}

std::string tInfoXmlReader::SaveToTempFile(const std::string& data,
                                           const char* what) {
  const std::string path = GetTempFilePath();
  LogStep(what + path + "'");
  tempFiles_.push_back(std::make_unique<TempFileGuard>(path));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (::chown(path.c_str(), 0, 0) != 0) {
    LogError("Unable to give '" + path + "' to root: " + std::strerror(errno));
  }
  ::chmod(path.c_str(), 0600);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  // A cut-short copy would be judged instead of the real document.
  if (out.fail()) throw KMX_EXC(tError_SaveFile) % path;
  return path;
}

void tInfoXmlReader::ClearTempFiles() {
  tempFiles_.clear();
  localPath_.clear();
}

void tInfoXmlReader::ClearTempFiles(std::nothrow_t) noexcept {
  try {
    ClearTempFiles();
  } catch (const ExTraceable& e) {
    LogMsg(e);
  } catch (const std::exception& e) {
    LogError(e.what());
  } catch (...) {
    LogError("Unknown error when clear temp files");
  }
}

std::unique_ptr<tInfoXmlReader> tInfoXmlReaderFactory::get(
    tRepositoryTransport* transport, const std::string& path) {
  used_ = true;
  return std::make_unique<tInfoXmlReader>(transport, path);
}

}  // namespace norvik
