#include "cli/result_xml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "support/stdout_capture.h"

namespace norvik {
namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

BackupInfo Backup(const std::string& name, const std::string& fullName,
                  const std::string& label) {
  BackupInfo info;
  info.name = name;
  info.fullName = fullName;
  info.SetDateTimeStr(label);
  return info;
}

// A client backup with every printed field set and one CONTENT-ERROR verdict.
BackupInfo FullBackup() {
  BackupInfo info =
      Backup("backup_info_1012031530.xml",
             "clients/john/backup_info_1012031530.xml", "1012031530");
  info.description = "weekly";
  info.size = 18446744073709551615ull;
  info.ownerGuid = "G";
  info.ownerType = "reseller";
  info.objectId = "john";
  info.verificationString = "v1";
  info.validationResults.emplace_back(
      BackupStatusContentError,
      std::vector<std::string>{"clients/john/a.tgz", "clients/john/b.tgz"}, "");
  return info;
}

std::string PrintedList(const std::vector<BackupInfo>& list, bool brief) {
  kmxtest::StdoutCapture out;
  tResultDocument document;
  document.PrintDumpList(list, brief);
  return out.text();
}

std::string PrintedDump(const BackupInfo& info, bool brief) {
  kmxtest::StdoutCapture out;
  tResultDocument document;
  document.PrintDump(info, brief);
  return out.text();
}

TEST(FormatBackupStatus, WordsOfTheFourStatuses) {
  EXPECT_EQ("OK", FormatBackupStatus(BackupStatusOK));
  EXPECT_EQ("WRONG-FORMAT", FormatBackupStatus(BackupStatusWrongFormat));
  EXPECT_EQ("SIGN-ERROR", FormatBackupStatus(BackupStatusSignError));
  EXPECT_EQ("CONTENT-ERROR", FormatBackupStatus(BackupStatusContentError));
}

TEST(FormatBackupStatus, OtherValuesThrowUnexpectedValue) {
  for (int value : {4, -1, 100}) {
    try {
      FormatBackupStatus(static_cast<BackupStatus>(value));
      ADD_FAILURE() << value;
    } catch (const Exc<&UnexpectedValueError>& ex) {
      EXPECT_EQ("'status' has unexpected value '" + std::to_string(value) + "'",
                ex.what());
    }
  }
}

TEST(WriteBackupInfo, FullRecordAttributesInOrderWithContentFiles) {
  EXPECT_EQ(std::string(kDeclaration) +
                "<dump name=\"backup_info_1012031530.xml\""
                " fullname=\"clients/john/backup_info_1012031530.xml\""
                " creation-date=\"1012031530\" description=\"weekly\""
                " size=\"18446744073709551615\" owner-guid=\"G\""
                " owner-type=\"reseller\" verification-string=\"v1\">\n"
                " <dump-status dump-status=\"CONTENT-ERROR\">\n"
                "  <details>\n"
                "   <content-file-name>clients/john/a.tgz</content-file-name>\n"
                "   <content-file-name>clients/john/b.tgz</content-file-name>\n"
                "  </details>\n"
                " </dump-status>\n"
                "</dump>\n",
            PrintedDump(FullBackup(), false));
}

TEST(WriteBriefBackupInfo, NameFullnameDateAndSizeOnly) {
  BackupInfo info = FullBackup();
  info.validationResults.clear();
  EXPECT_EQ(std::string(kDeclaration) +
                "<dump name=\"backup_info_1012031530.xml\""
                " fullname=\"clients/john/backup_info_1012031530.xml\""
                " creation-date=\"1012031530\""
                " size=\"18446744073709551615\"/>\n",
            PrintedDump(info, true));
}

TEST(WriteBackupInfo, BackupWithoutVerdictsIsAnEmptyElement) {
  const std::string out =
      PrintedDump(Backup("b_info_1.xml", "b_info_1.xml", "0000000000"), false);
  EXPECT_EQ(std::string(kDeclaration) +
                "<dump name=\"b_info_1.xml\" fullname=\"b_info_1.xml\""
                " creation-date=\"0000000000\" description=\"\" size=\"0\""
                " owner-guid=\"\" owner-type=\"\""
                " verification-string=\"\"/>\n",
            out);
}

TEST(WriteValidationResult, MessageDetailsOrNothing) {
  const struct {
    BackupStatus status;
    std::vector<std::string> details;
    std::string message;
    const char* expected;
  } cases[] = {
      {BackupStatusOK, {}, "", " <dump-status dump-status=\"OK\"/>\n"},
      {BackupStatusSignError,
       {},
       "",
       " <dump-status dump-status=\"SIGN-ERROR\"/>\n"},
      // A message wins over the details.
      {BackupStatusWrongFormat,
       {"x.tgz"},
       "Failed to load XML document. ",
       " <dump-status dump-status=\"WRONG-FORMAT\">\n"
       "  <details>\n"
       "   <message>Failed to load XML document. </message>\n"
       "  </details>\n"
       " </dump-status>\n"},
      {BackupStatusContentError,
       {"a.tgz"},
       "",
       " <dump-status dump-status=\"CONTENT-ERROR\">\n"
       "  <details>\n"
       "   <content-file-name>a.tgz</content-file-name>\n"
       "  </details>\n"
       " </dump-status>\n"},
  };
  for (const auto& c : cases) {
    BackupInfo info = Backup("n", "f", "1012031530");
    info.validationResults.emplace_back(c.status, c.details, c.message);
    const std::string out = PrintedDump(info, true);
    EXPECT_EQ(std::string(kDeclaration) +
                  "<dump name=\"n\" fullname=\"f\" creation-date=\"1012031530\""
                  " size=\"0\">\n" +
                  c.expected + "</dump>\n",
              out);
  }
}

TEST(WriteBackupInfo, EscapesAttributeValuesAndTexts) {
  BackupInfo info = Backup("a&b<c\"d'.xml", "f", "1012031530");
  info.description = "<b>bold</b> & \"quoted\"";
  info.validationResults.emplace_back(BackupStatusWrongFormat,
                                      std::vector<std::string>{},
                                      "Line 3 <x> & \"y\"");
  info.validationResults.emplace_back(
      BackupStatusContentError, std::vector<std::string>{"r&d/<1>.tgz"}, "");
  const std::string out = PrintedDump(info, false);
  EXPECT_EQ(
      std::string(kDeclaration) +
          "<dump name=\"a&amp;b&lt;c&quot;d'.xml\" fullname=\"f\""
          " creation-date=\"1012031530\""
          " description=\"&lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot;\""
          " size=\"0\" owner-guid=\"\" owner-type=\"\""
          " verification-string=\"\">\n"
          " <dump-status dump-status=\"WRONG-FORMAT\">\n"
          "  <details>\n"
          "   <message>Line 3 &lt;x&gt; &amp; &quot;y&quot;</message>\n"
          "  </details>\n"
          " </dump-status>\n"
          " <dump-status dump-status=\"CONTENT-ERROR\">\n"
          "  <details>\n"
          "   <content-file-name>r&amp;d/&lt;1&gt;.tgz</content-file-name>\n"
          "  </details>\n"
          " </dump-status>\n"
          "</dump>\n",
      out);
}

// Whatever bytes a name, a description or a message holds, the result is a
// well-formed document; the bytes that are no XML characters show as U+FFFD.
TEST(WriteBackupInfo, BytesThatAreNoXmlCharactersAreReplaced) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string value, printed;
  } cases[] = {
      {"caf\xe9.xml", "caf" + fffd + ".xml"},
      {"bell\a.xml", "bell" + fffd + ".xml"},
      {std::string("nul\0.xml", 8), "nul" + fffd + ".xml"},
      {"esc\x1b[2J", "esc" + fffd + "[2J"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) {
    BackupInfo info = Backup(c.value, c.value, "1012031530");
    info.description = c.value;
    info.validationResults.emplace_back(BackupStatusWrongFormat,
                                        std::vector<std::string>{}, c.value);
    const std::string out = PrintedDump(info, false);
    xmlDocPtr doc = xmlReadMemory(out.data(), static_cast<int>(out.size()),
                                  nullptr, nullptr, XML_PARSE_NONET);
    EXPECT_NE(nullptr, doc) << out;
    xmlFreeDoc(doc);
    EXPECT_NE(std::string::npos, out.find("<dump name=\"" + c.printed +
                                          "\" fullname=\"" + c.printed + "\""))
        << out;
    EXPECT_NE(std::string::npos, out.find("description=\"" + c.printed)) << out;
    EXPECT_NE(std::string::npos,
              out.find("<message>" + c.printed + "</message>"))
        << out;
  }
}

// Sets TZ for the lifetime of the object.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (hadOld_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

TEST(WriteBackupInfo, CreationTimeWithoutDateTextIsTenDigitLocalTime) {
  BackupInfo info = Backup("n", "f", "");
  info.SetDateTime(1291390200);  // 2010-12-03 15:30:00 UTC
  {
    TimeZone utc("UTC");
    EXPECT_NE(std::string::npos,
              PrintedDump(info, true).find(" creation-date=\"1012031530\" "));
  }
  {
    TimeZone plusNine("XST-9");  // UTC+9, no summer time
    EXPECT_NE(std::string::npos,
              PrintedDump(info, true).find(" creation-date=\"1012040030\" "));
  }
}

TEST(DumpList, EmptyListIsAnEmptyRootElement) {
  EXPECT_EQ(std::string(kDeclaration) + "<dump-list/>\n",
            PrintedList({}, false));
  EXPECT_EQ(std::string(kDeclaration) + "<dump-list/>\n",
            PrintedList({}, true));
}

TEST(DumpList, RecordsInListOrderFullOrBrief) {
  BackupInfo first =
      Backup("b_info_1012031530.xml", "b_info_1012031530.xml", "1012031530");
  first.size = 5;
  first.validationResults.emplace_back(BackupStatusOK,
                                       std::vector<std::string>{}, "");
  const BackupInfo second =
      Backup("b_1101010000.tgz", "x/b_1101010000.tgz", "1101010000");
  EXPECT_EQ(
      std::string(kDeclaration) +
          "<dump-list>\n"
          " <dump name=\"b_info_1012031530.xml\""
          " fullname=\"b_info_1012031530.xml\""
          " creation-date=\"1012031530\" size=\"5\">\n"
          "  <dump-status dump-status=\"OK\"/>\n"
          " </dump>\n"
          " <dump name=\"b_1101010000.tgz\" fullname=\"x/b_1101010000.tgz\""
          " creation-date=\"1101010000\" size=\"0\"/>\n"
          "</dump-list>\n",
      PrintedList({first, second}, true));
  const std::string full = PrintedList({second, first}, false);
  EXPECT_LT(full.find("x/b_1101010000.tgz"), full.find("b_info_1012031530"));
  EXPECT_NE(std::string::npos, full.find(" owner-guid=\"\""));
}

TEST(DumpList, BuiltOneRecordAtATimeWithARestart) {
  const BackupInfo first =
      Backup("a_1012031530.tgz", "a_1012031530.tgz", "1012031530");
  const BackupInfo second =
      Backup("b_1101010000.tgz", "x/b_1101010000.tgz", "1101010000");
  for (const bool brief : {true, false}) {
    const std::string expected = PrintedList({second}, brief);
    kmxtest::StdoutCapture out;
    {
      tResultDocument document;
      document.StartDumpList();
      document.AddDump(first, brief);
      document.AddDump(second, brief);
      // Nothing is printed before the end, and a restart drops the records.
      document.RestartDumpList();
      EXPECT_EQ("", out.text());
      document.AddDump(second, brief);
      document.PrintDumpListEnd();
    }
    EXPECT_EQ(expected, out.text()) << brief;
  }
}

TEST(DumpList, BadStatusFailsBeforeAnythingIsPrinted) {
  BackupInfo info = Backup("n", "f", "1012031530");
  info.validationResults.emplace_back(static_cast<BackupStatus>(7),
                                      std::vector<std::string>{}, "");
  kmxtest::StdoutCapture out;
  tResultDocument document;
  EXPECT_THROW(document.PrintDumpList({Backup("m", "g", "1"), info}, false),
               Exc<&UnexpectedValueError>);
  EXPECT_EQ("", out.text());
}

TEST(StorageCredentials, NoDeclarationAndElementsClosedByTheEnd) {
  kmxtest::StdoutCapture out;
  tResultDocument document;
  document.PrintStorageCredentials("/var/dumps & <more>");
  EXPECT_EQ(
      "<dumps-storage-credentials>\n"
      " <root-dir>/var/dumps &amp; &lt;more&gt;</root-dir>\n"
      "</dumps-storage-credentials>\n",
      out.text());
}

TEST(WriterWrappers, LibraryFailuresThrowWithTheirDetail) {
  xmlBufferPtr buffer = xmlBufferCreate();
  ASSERT_NE(nullptr, buffer);
  xmlTextWriterPtr writer = nullptr;
  GetXmlWriter(writer, buffer);
  ASSERT_NE(nullptr, writer);
  const struct {
    void (*call)(xmlTextWriterPtr);
    const char* message;
  } cases[] = {
      // Nothing is open yet.
      {[](xmlTextWriterPtr w) { WriteEndElement(w); },
       "Xml writer error:error at xmlTextWriterEndElement"},
      {[](xmlTextWriterPtr w) { WriteAttribute(w, "a", "b"); },
       "Xml writer error:error at xmlTextWriterWriteAttribute"},
      // A declaration inside an element.
      {[](xmlTextWriterPtr w) {
         WriteStartElement(w, "e");
         WriteStartDocument(w);
       },
       "Xml writer error:Error at xmlTextWriterStartDocument"},
      {[](xmlTextWriterPtr) { WriteText(nullptr, "t"); },
       "Xml writer error:error at xmlTextWriterWriteText"},
      {[](xmlTextWriterPtr) { WriteStartElement(nullptr, "e"); },
       "Xml writer error:error at xmlTextWriterStartElement"},
      {[](xmlTextWriterPtr) { WriteEndDocument(nullptr); },
       "Xml writer error:Error at xmlTextWriterStartDocument"},
  };
  for (const auto& c : cases) {
    try {
      c.call(writer);
      ADD_FAILURE() << c.message;
    } catch (const Exc<&XmlWriterError>& ex) {
      EXPECT_STREQ(c.message, ex.what());
    }
  }
  FreeWriter(writer);
  xmlBufferFree(buffer);
}

}  // namespace
}  // namespace norvik
