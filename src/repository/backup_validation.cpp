// Validation of structured backups: the remembered verdict, the signature,
// the schema check of the info XML and the content files.
#include <boost/algorithm/string/join.hpp>

#include "common/debug_log.h"
#include "common/status_exceptions.h"
#include "repository/backup_info.h"
#include "repository/repository.h"
#include "transport/repository_transport.h"
#include "transport/transport_paths.h"
#include "xml/info_xml_reader.h"
#include "xml/xml_document.h"

namespace norvik {

namespace {

const std::string kUnableToCheck = "unable to check xml validity: ";

ValidationResult Verdict(BackupStatus status) {
  return ValidationResult(status, std::vector<std::string>(), "");
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

bool IsValidContentFile(tRepositoryTransport& transport, const std::string& dir,
                        const std::vector<std::string>& files) {
  LogVerboseMsg("Validate content files " +
                boost::algorithm::join(files, ", ") + " at dir " + dir);
  try {
    for (const std::string& file : files) {
      if (transport.GetFileSize(JoinPath(dir, file)) == 0) return false;
    }
  } catch (const TransportException& ex) {
    LogMsg(ex);
    return false;
  }
  return true;
}

// Logs the step and delegates to the three-argument overload with a fresh, empty list of bad
// directories, so nothing found bad here is shared with any other call.
std::vector<ValidationResult> tRepository::ValidateBackup(
    const std::string& infoXmlPath, bool checkSign) {
  LogStep(prefix_ + "Validate backup " + infoXmlPath);
  std::vector<std::string> badDirs;
  return ValidateBackup(infoXmlPath, badDirs, checkSign);
}

// Validates one backup and returns its verdicts, using the bad-directory list that the caller may
// carry from one call to the next. Verdicts remembered by an earlier run win. Otherwise
// CheckBackup decides. A parse or schema failure becomes a stored WRONG-FORMAT verdict. Failures
// that leave validity unknown become repository exceptions and store nothing.
std::vector<ValidationResult> tRepository::ValidateBackup(
    const std::string& infoXmlPath, std::vector<std::string>& badDirs,
    bool checkSign) {
  LogVerboseMsg(prefix_ + "Validate backup (common phase) " + infoXmlPath);
  // This runs outside the try, so a RepositoryException from an unknown stored status string
  // reaches the caller untranslated.
  std::vector<ValidationResult> results = RememberedVerdicts(infoXmlPath);
  // Returning here means a remembered OK holds even when checkSign is now true or the info XML is
  // gone.
  if (!results.empty()) return results;
  try {
    // `results` may already hold SIGN-ERROR when an exception below adds WRONG-FORMAT, because
    // CheckBackup checks the signature before the schema.
    CheckBackup(infoXmlPath, badDirs, checkSign, results);
  } catch (const XmlValidationException& ex) {
    const std::string text = ex.what();
    LogMsg(text);
    results.emplace_back(BackupStatusWrongFormat, std::vector<std::string>(),
                         text);
    // The text is stored with the status, so the next run returns this same verdict and message
    // through RememberedVerdicts.
    SetDiscoveredItem(infoXmlPath, D_ITEM_STATUS,
                      GetBackupStatusStr(BackupStatusWrongFormat), text);
    if (errorReportsEnabled_) {
      errorReport_.Send(errorReport_.getOperation(), "Validation", text);
    }
  } catch (const XsdNotValidException& ex) {
    LogError(ex.what());
    throw KMX_REPO_EXC(RepositoryStatusNone) % (kUnableToCheck + ex.what());
  } catch (const Exc<&tError_XmlInternal>& ex) {
    LogMsg(ex);
    throw KMX_REPO_EXC(RepositoryStatusWrongFormat).withInner(ex) %
        (kUnableToCheck + ex.message());
  } catch (const Exc<&tInfoXmlReader::XmlReaderError>& ex) {
    LogMsg(ex);
    throw KMX_REPO_EXC(RepositoryStatusWrongFormat).withInner(ex) %
        (kUnableToCheck + ex.message());
  } catch (const TransportException&) {
    throw;
  } catch (const std::exception& ex) {
    LogError(ex.what());
    throw KMX_REPO_EXC(RepositoryStatusNone) % (kUnableToCheck + ex.what());
  }
  return results;
}

// Reads the stored status entries for the info XML as pairs of status string and text. It yields
// one result per entry, with no details and the stored text as the message. Unknown status strings
// make GetBackupStatusVal throw.
std::vector<ValidationResult> tRepository::RememberedVerdicts(
    const std::string& infoXmlPath) {
  std::vector<ValidationResult> results;
  for (const auto& stored :
       GetDiscoveredItemsWithData(infoXmlPath, D_ITEM_STATUS)) {
    const BackupStatus status = GetBackupStatusVal(stored.first);
    // A WRONG-FORMAT entry without its text is no verdict.
    if (status == BackupStatusWrongFormat && stored.second.empty()) continue;
    results.emplace_back(status, std::vector<std::string>(), stored.second);
  }
  return results;
}

// Appends verdicts to `results` and stores each one. The checks run in order: signature (only if
// asked), schema, then content. A failed signature does not stop the later checks. The schema and
// content reads throw on a bad document.
void tRepository::CheckBackup(const std::string& infoXmlPath,
                              std::vector<std::string>& badDirs, bool checkSign,
                              std::vector<ValidationResult>& results) {
  std::unique_ptr<tInfoXmlReader> reader =
      InfoXmlReaderFactory.get(active_, infoXmlPath);
  if (checkSign && !reader->ValidateSign()) {
    results.push_back(Verdict(BackupStatusSignError));
    SetDiscoveredItem(infoXmlPath, D_ITEM_STATUS,
                      GetBackupStatusStr(BackupStatusSignError));
  }
  reader->ValidateNorvikXsd();
  reader->ReadContent();

  const std::string dir = GetParentPath(infoXmlPath);
  ValidationResultUtil content;
  // Each group's directory is tested at most once per shared badDirs list. For example, with
  // groups {"sub",[b.tgz]} and {"sub",[missing.tgz]}, where b.tgz is empty, the first lists
  // sub/b.tgz and adds "sub", and the second is skipped.
  for (const CidInfo& group : reader->GetContent()) {
    const std::string contentDir = JoinPath(dir, group.path);
    if (Contains(badDirs, contentDir)) continue;
    if (IsValidContentFile(*active_, contentDir, group.files)) continue;
    content.status = BackupStatusContentError;
    // Every file of the failing group is listed, not only the bad one.
    for (const std::string& file : group.files) {
      content.details.push_back(JoinPath(contentDir, file));
    }
    badDirs.push_back(contentDir);
  }
  if (content.status != BackupStatusOK) {
    results.emplace_back(content);
    SetDiscoveredItem(infoXmlPath, D_ITEM_STATUS,
                      GetBackupStatusStr(content.status));
  }
  // OK is given only when no other verdict was added.
  if (results.empty()) {
    results.push_back(Verdict(BackupStatusOK));
    SetDiscoveredItem(infoXmlPath, D_ITEM_STATUS,
                      GetBackupStatusStr(BackupStatusOK));
  }
}

}  // namespace norvik
