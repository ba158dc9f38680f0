// The XML documents that commands print on standard output ("dump-list",
// "dump", "dumps-storage-credentials"): thin wrappers over libxml2's text
// writer, the record writers of backup information and validation results,
// and the document procedure that builds a document in memory and prints it.
// Writer failures throw Exc<&XmlWriterError> ("Xml writer error:" + detail).
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <string>
#include <vector>

#include "repository/backup_info.h"

namespace norvik {

// The encoding declared by every result document.
extern const char* const XML_ENCODING;

// ---- Writer wrappers: each calls one libxml2 function and throws
// Exc<&XmlWriterError> with the detail named when it fails. ----

// A new indenting writer over buffer; the caller frees it with FreeWriter.
void GetXmlWriter(xmlTextWriterPtr& writer, xmlBufferPtr buffer);
// XML declaration: version 1.0, encoding XML_ENCODING, no standalone.
void WriteStartDocument(xmlTextWriterPtr writer);
void WriteStartElement(xmlTextWriterPtr writer, const std::string& name);
// The value is escaped by the writer; a byte that is no XML character
// (invalid UTF-8, a control character other than tab, LF and CR) is written
// as U+FFFD, so the document stays well-formed whatever the value holds.
void WriteAttribute(xmlTextWriterPtr writer, const std::string& name,
                    const std::string& value);
// The text is escaped and its bytes checked as for WriteAttribute.
void WriteText(xmlTextWriterPtr writer, const std::string& text);
void WriteEndElement(xmlTextWriterPtr writer);
// Closes every element still open.
void WriteEndDocument(xmlTextWriterPtr writer);
// Frees the writer, flushing what it holds into its buffer. Null is allowed.
void FreeWriter(xmlTextWriterPtr writer);
// Prints the buffer's content on standard output.
void WriteXmlBuf(xmlBufferPtr buffer);

// ---- Record writers ----

// "OK", "WRONG-FORMAT", "SIGN-ERROR", "CONTENT-ERROR"; any other value
// throws Exc<&UnexpectedValueError> for "status".
std::string FormatBackupStatus(BackupStatus status);

// Element "dump" with name, fullname, creation-date, description, size,
// owner-guid, owner-type and verification-string, then one "dump-status"
// per validation result.
void WriteBackupInfo(xmlTextWriterPtr writer, const BackupInfo& info);
// Element "dump" with name, fullname, creation-date and size only, then the
// validation results.
void WriteBriefBackupInfo(xmlTextWriterPtr writer, const BackupInfo& info);
// Element "dump-status"; "details" holds the message when there is one,
// otherwise one "content-file-name" per detail; nothing when both are empty.
void WriteValidationResult(xmlTextWriterPtr writer,
                           const ValidationResult& result);

// ---- Documents ----

// An in-memory result document. The constructor checks the libxml2 version
// and creates the buffer (Exc<&XmlWriterError> "Error creating the xml
// buffer" when it cannot) and the writer; one of the Print members then
// writes the elements, ends the document, frees the writer and prints the
// buffer. Nothing is printed when a failure comes first. Use once.
class tResultDocument {
 public:
  tResultDocument();
  ~tResultDocument();
  tResultDocument(const tResultDocument&) = delete;
  tResultDocument& operator=(const tResultDocument&) = delete;

  xmlTextWriterPtr writer() const { return writer_; }

  // The "dump-list" document: one full record per backup, or brief ones.
  void PrintDumpList(const std::vector<BackupInfo>& backups, bool brief);
  // The same document built one backup at a time: StartDumpList, AddDump
  // for each backup, then PrintDumpListEnd. RestartDumpList drops every
  // record added so far.
  void StartDumpList();
  void AddDump(const BackupInfo& info, bool brief);
  void RestartDumpList();
  void PrintDumpListEnd();
  // The document of one backup: a full or a brief "dump" record.
  void PrintDump(const BackupInfo& info, bool brief);
  // "dumps-storage-credentials" with one "root-dir" holding the path,
  // written without an XML declaration.
  void PrintStorageCredentials(const std::string& rootDir);

 private:
  // A new buffer and writer in place of the old ones.
  void Open();
  void Close();
  // WriteEndDocument, FreeWriter, WriteXmlBuf.
  void Print();

  xmlBufferPtr buffer_ = nullptr;
  xmlTextWriterPtr writer_ = nullptr;
};

}  // namespace norvik
