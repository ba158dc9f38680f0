// The info XML helpers of tRepository.
#include <boost/algorithm/string/predicate.hpp>

#include "common/debug_log.h"
#include "repository/repository.h"
#include "xml/info_xml_reader.h"
#include "xml/xml_document.h"

namespace norvik {

// Both outputs are assigned only after ReadDescription returns. A reader failure therefore leaves
// them unchanged and passes out to the caller; the tests show a missing file giving
// TransportException.
void tRepository::ReadPropsFromXml(tRepositoryTransport& transport,
                                   const std::string& infoXmlPath,
                                   std::string& description,
                                   std::string& verificationString) {
  LogVerboseMsg("Read properties from xml " + infoXmlPath);
  std::unique_ptr<tInfoXmlReader> reader =
      InfoXmlReaderFactory.get(&transport, infoXmlPath);
  reader->ReadDescription();
  description = reader->GetDescription();
  verificationString = reader->GetVerificationString();
}

// Only names ending in ".xml" become file children, kept in input order, so "d.xml.tgz" and
// "b.tgz" are skipped. The new document replaces any earlier content of targetPath, and an empty
// sourceDirectory still writes an empty attribute.
void tRepository::GenerateXmlForBackupEncrypt(
    const std::string& targetPath, const std::vector<std::string>& files,
    const std::string& sourceDirectory) {
  tXmlKmxDocument document;
  document.initNewDoc("dump-files");
  xmlNodePtr root = document.getRoot();
  document.addAttribute(root, "source-directory", sourceDirectory);
  for (const std::string& file : files) {
    if (boost::algorithm::ends_with(file, ".xml")) {
      document.newTextChild(root, "file", file);
    }
  }
  document.saveToFileAtomically(targetPath);
}

}  // namespace norvik
