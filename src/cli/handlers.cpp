#include "cli/handlers.h"

#include <libxml/xmlwriter.h>

#include <iostream>
#include <memory>

#include "common/exceptions.h"
#include "common/panel_config.h"
#include "common/status_exceptions.h"

using norvik::XmlWriterError;

namespace {

void Check(int result, const char* detail) {
  if (result < 0) throw KMX_EXC(XmlWriterError) % detail;
}

const xmlChar* X(const char* text) {
  return reinterpret_cast<const xmlChar*>(text);
}

// The document is written without an XML declaration: root element, one
// "root-dir" child, and the elements closed by the end of the document.
std::string CredentialsDocument(const std::string& rootDir) {
  LIBXML_TEST_VERSION
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(),
                                                              &xmlBufferFree);
  if (!buffer) throw KMX_EXC(XmlWriterError) % "Error creating the xml buffer";
  std::unique_ptr<xmlTextWriter, decltype(&xmlFreeTextWriter)> writer(
      xmlNewTextWriterMemory(buffer.get(), 0), &xmlFreeTextWriter);
  if (!writer) {
    throw KMX_EXC(XmlWriterError) % "error creating the xml writer";
  }
  Check(xmlTextWriterSetIndent(writer.get(), 1),
        "Error at xmlTextWriterSetIndent");
  Check(xmlTextWriterStartElement(writer.get(), X("dumps-storage-credentials")),
        "error at xmlTextWriterStartElement");
  Check(xmlTextWriterStartElement(writer.get(), X("root-dir")),
        "error at xmlTextWriterStartElement");
  Check(xmlTextWriterWriteString(writer.get(), X(rootDir.c_str())),
        "error at xmlTextWriterWriteText");
  Check(xmlTextWriterEndElement(writer.get()),
        "error at xmlTextWriterEndElement");
  Check(xmlTextWriterEndDocument(writer.get()),
        "Error at xmlTextWriterStartDocument");
  writer.reset();  // flushes into the buffer
  return reinterpret_cast<const char*>(xmlBufferContent(buffer.get()));
}

}  // namespace

void DumpsStorageCredentials(const std::string& storageType) {
  if (storageType != "local") {
    throw KMX_EXC(norvik::UnexpectedValueError) % "storage-type" % storageType;
  }
  const std::string path = norvik::GetLocalRepoPath();
  if (path.empty()) {
    throw KMX_REPO_EXC(norvik::RepositoryStatusNone) %
        "unable to get local storage path";
  }
  std::cout << CredentialsDocument(path) << std::flush;
}
