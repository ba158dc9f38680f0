/*
 * Builds the XML results of the commands with a libxml2 text writer that writes into a memory
 * buffer, and copies the buffer to standard output only when a document is finished. The free
 * Write* functions each wrap one writer call and turn its failure, or a null writer, into
 * XmlWriterError; the record writers compose them into "dump" and "dump-status" elements.
 * tResultDocument owns the buffer and writer. A document starts, gets its elements, then one
 * Print* call ends and prints it. After that the writer is null, so further writes throw until
 * Open makes a new pair.
 */
#include "cli/result_xml.h"

#include <libxml/xmlversion.h>

#include <iostream>

#include "common/exceptions.h"
#include "common/text_checks.h"

namespace norvik {

const char* const XML_ENCODING = "UTF-8";

namespace {

// e.g. a negative libxml return makes ok false and throws XmlWriterError carrying detail.
void Check(bool ok, const char* detail) {
  if (!ok) throw KMX_EXC(XmlWriterError) % detail;
}

// The pointer lives only as long as the string; X(XmlValue(text)) works because that temporary
// lasts until the whole call ends.
const xmlChar* X(const std::string& text) {
  return reinterpret_cast<const xmlChar*>(text.c_str());
}

// Values come from storages and archives anyone may have written: a byte
// that is no XML character would make the whole result unreadable, so it is
// replaced (the writer copies UTF-8 as it is given).
std::string XmlValue(const std::string& value) {
  return IsXmlText(value) ? value : ToXmlText(value);
}

}  // namespace

void GetXmlWriter(xmlTextWriterPtr& writer, xmlBufferPtr buffer) {
  writer = xmlNewTextWriterMemory(buffer, 0);
  Check(writer != nullptr, "error creating the xml writer");
  // With indentation on, each element starts on its own line in the printed result.
  Check(xmlTextWriterSetIndent(writer, 1) >= 0,
        "Error at xmlTextWriterSetIndent");
}

void WriteStartDocument(xmlTextWriterPtr writer) {
  Check(writer && xmlTextWriterStartDocument(writer, nullptr, XML_ENCODING,
                                             nullptr) >= 0,
        "Error at xmlTextWriterStartDocument");
}

void WriteStartElement(xmlTextWriterPtr writer, const std::string& name) {
  Check(writer && xmlTextWriterStartElement(writer, X(name)) >= 0,
        "error at xmlTextWriterStartElement");
}

void WriteAttribute(xmlTextWriterPtr writer, const std::string& name,
                    const std::string& value) {
  // Most values need no replacement: they are then written without a copy.
  const bool plain = IsXmlText(value);
  // A value that passes IsXmlText is passed on as it is; only a value that fails is converted, and
  // only then is a copy made.
  const std::string replaced = plain ? std::string() : ToXmlText(value);
  Check(writer && xmlTextWriterWriteAttribute(writer, X(name),
                                              X(plain ? value : replaced)) >= 0,
        "error at xmlTextWriterWriteAttribute");
}

void WriteText(xmlTextWriterPtr writer, const std::string& text) {
  Check(writer && xmlTextWriterWriteString(writer, X(XmlValue(text))) >= 0,
        "error at xmlTextWriterWriteText");
}

void WriteEndElement(xmlTextWriterPtr writer) {
  Check(writer && xmlTextWriterEndElement(writer) >= 0,
        "error at xmlTextWriterEndElement");
}

void WriteEndDocument(xmlTextWriterPtr writer) {
  Check(writer && xmlTextWriterEndDocument(writer) >= 0,
        "Error at xmlTextWriterStartDocument");
}

void FreeWriter(xmlTextWriterPtr writer) {
  if (writer) xmlFreeTextWriter(writer);
}

void WriteXmlBuf(xmlBufferPtr buffer) {
  std::cout << reinterpret_cast<const char*>(xmlBufferContent(buffer))
            << std::flush;
}

std::string FormatBackupStatus(BackupStatus status) {
  switch (status) {
    case BackupStatusOK:
      return "OK";
    case BackupStatusWrongFormat:
      return "WRONG-FORMAT";
    case BackupStatusSignError:
      return "SIGN-ERROR";
    case BackupStatusContentError:
      return "CONTENT-ERROR";
  }
  // There is no default case, so every listed status returns. Any other value leaves the switch
  // and throws with the status as a number.
  throw KMX_EXC(UnexpectedValueError) % "status" % static_cast<int>(status);
}

void WriteValidationResult(xmlTextWriterPtr writer,
                           const ValidationResult& result) {
  WriteStartElement(writer, "dump-status");
  WriteAttribute(writer, "dump-status", FormatBackupStatus(result.status));
  // A message takes precedence: details are written only when the message is empty. With both
  // empty, the element carries only its attribute.
  if (!result.message.empty()) {
    WriteStartElement(writer, "details");
    WriteStartElement(writer, "message");
    WriteText(writer, result.message);
    WriteEndElement(writer);
    WriteEndElement(writer);
  } else if (!result.details.empty()) {
    WriteStartElement(writer, "details");
    for (const std::string& detail : result.details) {
      WriteStartElement(writer, "content-file-name");
      WriteText(writer, detail);
      WriteEndElement(writer);
    }
    WriteEndElement(writer);
  }
  WriteEndElement(writer);
}

namespace {

void WriteValidationResults(xmlTextWriterPtr writer, const BackupInfo& info) {
  for (const ValidationResult& result : info.validationResults) {
    WriteValidationResult(writer, result);
  }
}

}  // namespace

void WriteBackupInfo(xmlTextWriterPtr writer, const BackupInfo& info) {
  WriteStartElement(writer, "dump");
  WriteAttribute(writer, "name", info.name);
  WriteAttribute(writer, "fullname", info.fullName);
  WriteAttribute(writer, "creation-date", info.GetDateTimeStr());
  WriteAttribute(writer, "description", info.description);
  WriteAttribute(writer, "size", std::to_string(info.size));
  WriteAttribute(writer, "owner-guid", info.ownerGuid);
  WriteAttribute(writer, "owner-type", info.ownerType);
  WriteAttribute(writer, "verification-string", info.verificationString);
  WriteValidationResults(writer, info);
  WriteEndElement(writer);
}

// Leaves out the description, owner-guid, owner-type and verification-string of the full record.
void WriteBriefBackupInfo(xmlTextWriterPtr writer, const BackupInfo& info) {
  WriteStartElement(writer, "dump");
  WriteAttribute(writer, "name", info.name);
  WriteAttribute(writer, "fullname", info.fullName);
  WriteAttribute(writer, "creation-date", info.GetDateTimeStr());
  WriteAttribute(writer, "size", std::to_string(info.size));
  WriteValidationResults(writer, info);
  WriteEndElement(writer);
}

tResultDocument::tResultDocument() {
  // LIBXML_TEST_VERSION checks that the linked libxml2 matches its headers before any writer is
  // made.
  LIBXML_TEST_VERSION
  Open();
}

tResultDocument::~tResultDocument() { Close(); }

void tResultDocument::Open() {
  // Frees any earlier pair first, so Open also serves as a reset. If the writer cannot be made,
  // the new buffer is freed too and both pointers are left null.
  Close();
  buffer_ = xmlBufferCreate();
  Check(buffer_ != nullptr, "Error creating the xml buffer");
  try {
    GetXmlWriter(writer_, buffer_);
  } catch (...) {
    Close();
    throw;
  }
}

void tResultDocument::Close() {
  FreeWriter(writer_);
  writer_ = nullptr;
  if (buffer_) xmlBufferFree(buffer_);
  buffer_ = nullptr;
}

void tResultDocument::Print() {
  // Ends the document, frees the writer, then prints the buffer. The buffer itself stays until
  // Close or the destructor.
  WriteEndDocument(writer_);
  FreeWriter(writer_);
  writer_ = nullptr;
  WriteXmlBuf(buffer_);
}

void tResultDocument::PrintDumpList(const std::vector<BackupInfo>& backups,
                                    bool brief) {
  StartDumpList();
  for (const BackupInfo& info : backups) AddDump(info, brief);
  PrintDumpListEnd();
}

void tResultDocument::StartDumpList() {
  WriteStartDocument(writer_);
  WriteStartElement(writer_, "dump-list");
}

void tResultDocument::AddDump(const BackupInfo& info, bool brief) {
  if (brief) {
    WriteBriefBackupInfo(writer_, info);
  } else {
    WriteBackupInfo(writer_, info);
  }
}

void tResultDocument::RestartDumpList() {
  // Open throws away the buffer with everything written so far. Nothing has reached standard
  // output yet, since the list is printed only by PrintDumpListEnd.
  Open();
  StartDumpList();
}

void tResultDocument::PrintDumpListEnd() {
  WriteEndElement(writer_);
  Print();
}

void tResultDocument::PrintDump(const BackupInfo& info, bool brief) {
  WriteStartDocument(writer_);
  if (brief) {
    WriteBriefBackupInfo(writer_, info);
  } else {
    WriteBackupInfo(writer_, info);
  }
  Print();
}

// No start of document here: this document has no XML declaration.
void tResultDocument::PrintStorageCredentials(const std::string& rootDir) {
  WriteStartElement(writer_, "dumps-storage-credentials");
  WriteStartElement(writer_, "root-dir");
  WriteText(writer_, rootDir);
  WriteEndElement(writer_);
  Print();
}

}  // namespace norvik
