/*
 * Implements the dump converters declared in the header. ConverterManager builds each candidate
 * wrapped in tConverterZon10, runs init, and keeps the first one whose canConvert is true, trying
 * version 9, then 7, then 8. The version 9 converter extracts the archive once into a staging run
 * of the destination during init and installs it during convert. The version 8 and 7 converters
 * run external utilities under PRODUCT_ROOT_D and read their "key: value" output through
 * splitInfo. The wrapper's convert runs the inner conversion and then the current-format utility
 * over the produced info XML.
 */
#include "repository/converters.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/core/demangle.hpp>
#include <boost/filesystem/path.hpp>
#include <cstring>

#include "archive/archive_extract.h"
#include "archive/untrusted_extract.h"
#include "common/debug_log.h"
#include "common/panel_config.h"
#include "common/temp_files.h"
#include "repository/dump_naming.h"
#include "repository/dump_search.h"
#include "repository/import_staging.h"
#include "repository/repository.h"
#include "transport/repository_transport.h"
#include "transport/transport_factory.h"
#include "transport/transport_paths.h"
#include "xml/info_xml_reader.h"

namespace norvik {

namespace {

// The first two paths are relative to PRODUCT_ROOT_D; getConverterUtilityName joins the third
// under bin itself.
const char kZon7Util[] = "bin/backup-convert";
const char kZon8Util[] = "bin/pre9-backup-convert";
const char kZon10Util[] = "pre10-backup-convert";

std::string UtilityPath(const std::string& relative) {
  return JoinPath(ReadConfigValue("PRODUCT_ROOT_D"), relative);
}

// Runs an init step; the failures that mean "not this kind of dump" are
// logged and give false.
template <class Step>
bool GuardedInit(Step step, bool& convertible) {
  // Only these four exception types count as "not this kind of dump"; any other exception leaves
  // init and reaches its caller.
  try {
    if (step()) return true;
  } catch (const TransportException& e) {
    LogMsg(e);
  } catch (const RepositoryException& e) {
    LogMsg(e);
  } catch (const Exc<&tRepository::ArchiverError>& e) {
    LogMsg(e);
  } catch (const ArchiverErrorException& e) {
    LogMsg(e);
  }
  // Reached both on a false step and on a caught exception, so convertible is cleared even if the
  // step set it before throwing.
  convertible = false;
  return false;
}

// Strips only trailing spaces and newlines, so "123 \n" becomes "123"; leading whitespace is kept.
std::string TrimTrailing(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

// Gives a readable class name for the message that Create throws when allocation fails.
std::string ConverterTypeName(const std::type_info& type) {
  return boost::core::demangle(type.name());
}

void ThrowConverterNotCreated(const std::string& typeName) {
  throw KMX_TRANSPORT_EXC(TransportStatusNone) %
      ("Unable to create converter instance of " + typeName);
}

// ------------------------------------------------------------- tConverter

tConverter::tConverter(tRepository& source, tRepository& destination,
                       const std::string& dumpName)
    : source_(source), destination_(destination), dumpName_(dumpName) {}

// One local path per part that GetFileParts names, in that order, so a split dump gives several
// paths.
std::vector<std::string> tConverter::GetLocalParts() {
  std::vector<std::string> parts;
  source_.GetFileParts(dumpName_, parts);
  std::vector<std::string> local;
  for (const std::string& part : parts) {
    local.push_back(source_.GetLocalFile(part));
  }
  return local;
}

// --------------------------------------------------------- tConverterZon9

bool tConverterZon9::init() {
  // A destination that cannot take a staging run is a transport failure of
  // the import, not a sign of another kind of dump.
  staging_ = std::make_unique<tImportStaging>(destination_.GetReceivingDir());
  // staging_ must exist before initIdentity runs, because the extraction goes into its tree; on
  // rejection the run is released so convert cannot install it.
  if (GuardedInit([this] { return initIdentity(); }, convertible_)) {
    return true;
  }
  staging_.reset();
  return false;
}

tConverterZon9::tConverterZon9(tRepository& source, tRepository& destination,
                               const std::string& dumpName)
    : tConverter(source, destination, dumpName) {}

tConverterZon9::~tConverterZon9() = default;

bool tConverterZon9::initIdentity() {
  const std::vector<std::string> parts = GetLocalParts();
  // One extraction serves both the identity and the import.
  try {
    // entries_ receives the entry names; the same list later becomes convert's files.
    ExtractUntrusted(parts, staging_->tree(), entries_);
  } catch (const ArchiveException& e) {
    // A file tar reads nothing from is no archive of this kind; an archive
    // that cannot be extracted, or holds what may not be, fails the import.
    if (!e.extracted.empty()) throw;
    LogMsg(e);
    return false;
  }

  // Entries under DISCOVERED_DIR/ (but not the bare prefix) feed the object id; root-level names
  // ending in .xml (no slash) are info XML candidates, so "x/a.xml" is ignored and "a.xml" counts.
  std::vector<std::string> discovered, xmls;
  const std::string discoveredPrefix = DISCOVERED_DIR + "/";
  for (const std::string& entry : entries_) {
    if (boost::algorithm::starts_with(entry, discoveredPrefix) &&
        entry.size() > discoveredPrefix.size()) {
      discovered.push_back(entry);
    } else if (entry.find('/') == std::string::npos &&
               boost::algorithm::ends_with(entry, ".xml")) {
      xmls.push_back(entry);
    }
  }
  // Exactly one root XML is required; zero or two make init give false, and the manager then tries
  // the legacy converters.
  if (xmls.empty()) {
    LogMsg("root of archive " + dumpName_ + " doesn't contain xml files");
    return false;
  }
  if (xmls.size() > 1) {
    LogMsg("root of arhive " + dumpName_ + " contains more than 1 xml file");
    return false;
  }
  const std::string& xml = xmls.front();
  // The label is taken from the file name alone, before any parsing.
  if (GetInfoXmlsLabel(xml).empty()) {
    LogMsg("info file is mailformed: " + xml);
    return false;
  }
  // The transport is rooted at the staging tree, so the reader sees the extracted copy and not the
  // source repository.
  std::unique_ptr<tRepositoryTransport> transport =
      MakeTransport(staging_->tree());
  transport->Init("", "", false, 0);
  std::unique_ptr<tInfoXmlReader> reader =
      InfoXmlReaderFactory.get(transport.get(), xml);
  reader->ReadObject();
  objectType_ = reader->GetObjectType();
  objectGuid_ = reader->GetObjectGuid();
  // The id comes from the discovered entries, not from the XML.
  objectId_ = GetObjectId(discovered);
  xmlFileName_ = xml;
  convertible_ = true;
  return true;
}

bool tConverterZon9::convert(const std::string& dir,
                             std::vector<std::string>& files) {
  // Refuses unless init succeeded and staging is still held; a successful install resets staging_,
  // so a second call gives false.
  if (!convertible_ || !staging_) return false;
  destination_.InstallStaged(*staging_, dir);
  staging_.reset();
  // An archive with no entries gives false even though the install ran.
  files = entries_;
  return !files.empty();
}

// --------------------------------------------------------- tConverterZon8

std::shared_ptr<tLogExecCmd> tConverterZon8::getUtil() {
  // Each call makes a new command, so the arguments of one run never carry into the next.
  return std::make_shared<tLogExecCmd>(UtilityPath(kZon8Util));
}

std::string tConverterZon8::GetSingleLocalPart() {
  const std::vector<std::string> parts = GetLocalParts();
  if (parts.empty()) {
    LogMsg("Error during archive processing: archive file not found");
    return "";
  }
  if (parts.size() > 1) {
    LogMsg(
        "Error during archive processing: could not process several archive "
        "files together");
    return "";
  }
  return parts.front();
}

void tConverterZon8::splitInfo(const std::string& text) {
  const struct {
    const char* prefix;
    std::string* field;
    const char* logText;  // null: not logged
  } keys[] = {
      {"object_type: ", &objectType_, "object type is set to "},
      {"object_id: ", &objectId_, "object id is set to "},
      {"object_guid: ", &objectGuid_, "object guid is set to "},
      {"timestamp: ", &timestamp_, nullptr},
  };
  // Splits on '\n' only. Each line is tested against every key, and a later matching line
  // overwrites an earlier one. The space is part of each prefix, so "object_id:12" and "
  // object_id: 3" set nothing.
  std::vector<std::string> lines;
  boost::algorithm::split(lines, text, [](char c) { return c == '\n'; });
  for (const std::string& line : lines) {
    for (const auto& key : keys) {
      if (!boost::algorithm::starts_with(line, key.prefix)) continue;
      *key.field = line.substr(std::strlen(key.prefix));
      // The timestamp entry has no log text, so it is never logged.
      if (key.logText) LogMsg(key.logText + *key.field);
    }
  }
}

std::string tConverterZon8::MakeXmlFileName() const {
  // Example: id "12" and timestamp "0901011200" give converted_12_info_0901011200.xml; id "admin"
  // gives converted_info_0901011200.xml.
  if (!objectId_.empty() && objectId_ != "admin") {
    return "converted_" + objectId_ + "_info_" + timestamp_ + ".xml";
  }
  return "converted_info_" + timestamp_ + ".xml";
}

bool tConverterZon8::init() {
  return GuardedInit([this] { return initIdentity(); }, convertible_);
}

bool tConverterZon8::initIdentity() {
  const std::string local = GetSingleLocalPart();
  if (local.empty()) return false;
  std::shared_ptr<tLogExecCmd> util = tConverterZon8::getUtil();
  *util << "info" << local;
  const int code = util->exec(std::nothrow);
  if (code != 0) {
    LogMsg(
        "Could not get info for dump from pre9-backup-convert.exe utility: "
        "exitcode " +
        std::to_string(code) + " is returned");
    return false;
  }
  splitInfo(util->output);
  // Must follow splitInfo, because the name uses the id and timestamp it sets.
  xmlFileName_ = MakeXmlFileName();
  convertible_ = true;
  return true;
}

void tConverterZon8::MakeTargetDir(const std::string& dir) {
  // dir is relative to the destination's receiving directory.
  const std::string target = JoinPath(destination_.GetReceivingDir(), dir);
  if (!SafeCreateDir(target)) {
    throw KMX_TRANSPORT_EXC(TransportStatusNone) %
        (" unable to create directory " + target);
  }
}

bool tConverterZon8::RunConvert(const std::string& file) {
  // The timestamp comes from init; --directory is the receiving root, not the target dir.
  std::shared_ptr<tLogExecCmd> util = tConverterZon8::getUtil();
  *util << "convert"
        << "--timestamp=" + timestamp_
        << "--directory=" + destination_.GetReceivingDir() << file;
  return util->exec(std::nothrow) == 0;
}

bool tConverterZon8::convert(const std::string& dir,
                             std::vector<std::string>&) {
  if (!convertible_) return false;
  const std::string local = GetSingleLocalPart();
  if (local.empty()) return false;
  // A failure to create the directory throws instead of giving false.
  MakeTargetDir(dir);
  return RunConvert(local);
}

// --------------------------------------------------------- tConverterZon7

std::shared_ptr<tLogExecCmd> tConverterZon7::getUtil() {
  return std::make_shared<tLogExecCmd>(UtilityPath(kZon7Util));
}

bool tConverterZon7::init() {
  // The destructor logs the end line on every exit from init, including exceptions that
  // GuardedInit does not catch.
  struct EndLine {
    ~EndLine() { LogMsg("tConverterZon7::init end"); }
  } endLine;
  return GuardedInit([this] { return initIdentity(); }, convertible_);
}

bool tConverterZon7::initIdentity() {
  const std::string local = GetSingleLocalPart();
  if (local.empty()) return false;
  // The identity lines come from the version 7 utility's info output.
  std::shared_ptr<tLogExecCmd> info = getUtil();
  *info << "info" << local;
  int code = info->exec(std::nothrow);
  if (code != 0) {
    LogMsg(
        "Could not get info for dump from backup-convert.exe utility: "
        "exitcode " +
        std::to_string(code) + " is returned");
    return false;
  }
  splitInfo(info->output);

  // Qualified so that the version 8 utility runs here; the virtual getUtil would pick the version
  // 7 one.
  std::shared_ptr<tLogExecCmd> stamp = tConverterZon8::getUtil();
  *stamp << "gettimestamp";
  code = stamp->exec(std::nothrow);
  if (code != 0) {
    LogMsg(
        "Could not get timestamp for dump from pre9-backup-convert utility: "
        "exitcode " +
        std::to_string(code) + " is returned");
    return false;
  }
  // Replaces any timestamp the version 7 info printed.
  timestamp_ = TrimTrailing(stamp->output);
  xmlFileName_ = MakeXmlFileName();
  convertible_ = true;
  return true;
}

bool tConverterZon7::convert(const std::string& dir,
                             std::vector<std::string>&) {
  const std::string local = GetSingleLocalPart();
  if (local.empty()) return false;
  // The guard removes the intermediate file on every exit from convert, including the throw below.
  TempFileGuard converted(GetTempFilePath());

  // Both steps run before either exit code is checked: the version 7 utility writes a version 8
  // dump to the temporary path, and the version 8 utility then reads its info.
  std::shared_ptr<tLogExecCmd> toZon8 = getUtil();
  *toZon8 << "convert"
          << "--output" << converted.path() << local;
  const int first = toZon8->exec(std::nothrow);
  std::shared_ptr<tLogExecCmd> info = tConverterZon8::getUtil();
  *info << "info" << converted.path();
  const int second = info->exec(std::nothrow);
  // The first step's code is checked first, so the reported code is the earlier failure; any
  // nonzero code throws RepositoryStatusWrongFormat.
  for (int code : {first, second}) {
    if (code != 0) {
      throw KMX_REPO_EXC(RepositoryStatusWrongFormat) %
          ("Could not convert backup to zon8.x format. backup-convert utility "
           "failed: exitcode " +
           std::to_string(code) + " is returned");
    }
  }
  // The identity is re-read from the converted dump and overwrites what init read.
  splitInfo(info->output);
  xmlFileName_ = "converted_info_" + timestamp_ + ".xml";
  MakeTargetDir(dir);
  // A nonzero exit of the final run comes back as false, not as an exception.
  const bool converted_ok = RunConvert(converted.path());
  // The final name uses the re-read id, so id "jane" with timestamp T gives
  // converted_jane_info_T.xml.
  xmlFileName_ = MakeXmlFileName();
  return converted_ok;
}

// ---------------------------------------------------- current-format step

std::string tBaseZon10Converter::getConverterUtilityName() const {
  return UtilityPath(JoinPath("bin", kZon10Util));
}

bool tConverterZon10::convert(const std::string& dir,
                              std::vector<std::string>& files) {
  // On inner failure the current-format utility is never run.
  if (!inner_->convert(dir, files)) return false;
  const std::string xmlName = inner_->getXmlFileName();
  LogMsg("XML filename " + dir + "/" + xmlName);
  // An empty dir leaves the name relative to the receiving root, while the log line above always
  // inserts a slash.
  const std::string xmlPath = dir.empty() ? xmlName : dir + "/" + xmlName;
  const std::string local = destination_.GetLocalFile(xmlPath);
  tLogExecCmd util(getConverterUtilityName());
  // The XML is converted in place: the destination is the directory that holds it.
  util << "--convert"
       << "-source" << local << "-destination"
       << boost::filesystem::path(local).parent_path().string();
  // exec without nothrow throws on failure; catching ExTraceable turns that into false, and the
  // files of the inner conversion stay in the destination.
  try {
    util.exec();
  } catch (const ExTraceable& e) {
    LogMsg(e);
    return false;
  }
  return true;
}

bool tLocalConverterZon10::canConvertLocal() {
  tLogExecCmd util(getConverterUtilityName());
  util << "--can-convert"
       << "-source" << repository_.GetLocalFile(dumpName_);
  // A utility failure propagates; the output must be exactly "true", so "true\n" counts as false.
  util.exec();
  return util.output == "true";
}

bool tLocalConverterZon10::convertLocal() {
  tLogExecCmd util(getConverterUtilityName());
  util << "--convert"
       << "-source" << repository_.GetLocalFile(dumpName_);
  // exec either returns or throws, so this always gives true.
  util.exec();
  return true;
}

// ------------------------------------------------------- ConverterManager

namespace {

template <class T>
std::unique_ptr<IConverter> TryConverter(tRepository& source,
                                         tRepository& destination,
                                         const std::string& dumpName) {
  // Create throws only if allocation fails. init's own result is not needed, because canConvert
  // reports convertible_, which GuardedInit clears on rejection.
  std::unique_ptr<tConverterZon10> converter =
      tConverterZon10::Create<T>(source, destination, dumpName);
  converter->init();
  if (converter->canConvert()) return converter;
  return nullptr;
}

}  // namespace

std::unique_ptr<IConverter> ConverterManager::getConverter(
    tRepository& source, tRepository& destination,
    const std::string& dumpName) {
  // A dump that both legacy utilities accept is handled as version 7, because version 7 is tried
  // before 8. Each rejected candidate is destroyed before the next one is built.
  std::unique_ptr<IConverter> converter =
      TryConverter<tConverterZon9>(source, destination, dumpName);
  if (!converter) {
    converter = TryConverter<tConverterZon7>(source, destination, dumpName);
  }
  if (!converter) {
    converter = TryConverter<tConverterZon8>(source, destination, dumpName);
  }
  return converter;
}

std::unique_ptr<ILocalConverter> ConverterManager::getLocalConverter(
    tRepository& repository, const std::string& dumpName) {
  auto converter = std::make_unique<tLocalConverterZon10>(repository, dumpName);
  if (converter->canConvertLocal()) return converter;
  return nullptr;
}

}  // namespace norvik
