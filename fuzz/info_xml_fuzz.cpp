// Backup info XML files as they come out of a storage: the input is the
// document, written to a file of a local storage and read with
// tInfoXmlReader. Reading an object, a description or the content list of
// any document must not fail at all; the well-formedness check may fail only
// with its documented exceptions. The product root is an empty directory, so
// the schema check stops at the missing checker (no child processes).

#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "common/exceptions.h"
#include "common/panel_config.h"
#include "fuzz_support.h"
#include "transport/local_transport.h"
#include "xml/info_xml_reader.h"
#include "xml/xml_document.h"

namespace {

const char kInfoName[] = "backup_info_1012031530.xml";

// A storage and an empty product root under /tmp, removed at exit.
struct Place {
  Place() {
    std::string templ = "/tmp/kmx-fuzz-info-XXXXXX";
    if (!::mkdtemp(&templ[0])) norvik::fuzz::Fail("no temporary directory");
    root = templ;
    boost::filesystem::create_directories(root + "/dumps");
    boost::filesystem::create_directories(root + "/product-root");
    boost::filesystem::create_directories(root + "/tmp");
    norvik::zonConfLoadFromString("DUMP_D " + root + "/dumps\nDUMP_TMP_D " +
                                  root + "/tmp\nPRODUCT_ROOT_D " + root +
                                  "/product-root\n");
  }
  ~Place() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(root, ec);
  }
  std::string root;
};

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data),
            static_cast<std::streamsize>(size));
  if (!out) norvik::fuzz::Fail("cannot write " + path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Place place;
  norvik::fuzz::InstallDiscardingLog();
  writeFile(place.root + "/dumps/" + kInfoName, data, size);

  norvik::tRepositoryLocal storage(place.root + "/dumps");
  auto reader = norvik::InfoXmlReaderFactory.get(&storage, kInfoName);
  reader->ReadObject();
  reader->ReadDescription();
  reader->ReadContent();
  if (norvik::IsSigned(reader->GetLocalPath())) return 0;
  try {
    reader->ValidateNorvikXsd();
  } catch (const norvik::XmlValidationException&) {
  } catch (const norvik::XsdNotValidException&) {
  }
  return 0;
}
