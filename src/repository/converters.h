// Converters of dumps made by older panel versions. Import asks
// ConverterManager for the converter that recognises a dump; the converter
// reads the dump's identity (object type, id, GUID, the name of the info XML
// it will produce) in init() and, on request, converts the dump into a
// directory of the destination repository. Version 9 dumps are unpacked as
// they are; version 8 and 7 dumps go through the panel's converter
// utilities; every conversion ends with the current-format utility. The
// utilities live under PRODUCT_ROOT_D.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "archive/exec_cmd.h"
#include "common/status_exceptions.h"

namespace norvik {

class tImportStaging;

class tRepository;

class IConverter {
 public:
  virtual std::string getObjectType() = 0;
  virtual std::string getObjectGuid() = 0;
  virtual std::string getObjectId() = 0;
  virtual std::string getXmlFileName() = 0;
  virtual bool canConvert() = 0;
  // Reads the dump's identity; false when the dump is not of this kind.
  // Recognition problems never leave as exceptions.
  virtual bool init() = 0;
  // Converts the dump into dir (relative to the destination's receiving
  // directory); files receives what was created when the converter knows.
  virtual bool convert(const std::string& dir,
                       std::vector<std::string>& files) = 0;
  virtual ~IConverter() = default;
};

class ILocalConverter {
 public:
  virtual bool canConvertLocal() = 0;
  virtual bool convertLocal() = 0;
  virtual ~ILocalConverter() = default;
};

// The fields common to the legacy converters. source and destination are
// borrowed and must outlive the converter.
class tConverter : public IConverter {
 public:
  tConverter(tRepository& source, tRepository& destination,
             const std::string& dumpName);
  std::string getObjectType() override { return objectType_; }
  std::string getObjectGuid() override { return objectGuid_; }
  std::string getObjectId() override { return objectId_; }
  std::string getXmlFileName() override { return xmlFileName_; }
  bool canConvert() override { return convertible_; }

 protected:
  // Local copies of the dump's parts, in part order. Missing file:
  // RepositoryException; transport failures pass.
  std::vector<std::string> GetLocalParts();

  tRepository& source_;
  tRepository& destination_;
  std::string dumpName_;
  std::string objectType_;
  std::string objectGuid_;
  std::string objectId_;
  std::string xmlFileName_;
  bool convertible_ = false;
};

// A version 9 dump: an archive whose root holds exactly one info XML.
// The archive is extracted once, by init, into a staging run of the
// destination; convert moves it into place.
class tConverterZon9 : public tConverter {
 public:
  tConverterZon9(tRepository& source, tRepository& destination,
                 const std::string& dumpName);
  ~tConverterZon9() override;
  bool init() override;
  // Moves the extracted archive into dir; true when it held something.
  bool convert(const std::string& dir,
               std::vector<std::string>& files) override;

 private:
  bool initIdentity();

  std::unique_ptr<tImportStaging> staging_;
  std::vector<std::string> entries_;  // as tar printed them
};

// A version 8 dump, converted by "bin/pre9-backup-convert".
class tConverterZon8 : public tConverter {
 public:
  using tConverter::tConverter;
  bool init() override;
  // Runs the utility into the destination; files is not filled.
  bool convert(const std::string& dir,
               std::vector<std::string>& files) override;
  // Takes the identity lines "object_type: ", "object_id: ",
  // "object_guid: " and "timestamp: " from utility output; other lines are
  // ignored, a later line overrides an earlier one.
  void splitInfo(const std::string& text);
  const std::string& getTimestamp() const { return timestamp_; }

 protected:
  // A new command of the version 8 utility.
  virtual std::shared_ptr<tLogExecCmd> getUtil();
  // The single local part, or "" (logged) when there is none or several.
  std::string GetSingleLocalPart();
  // "converted_" + id + "_info_" + timestamp + ".xml", or without the id
  // when it is empty or "admin".
  std::string MakeXmlFileName() const;
  // Creates receiving dir/dir with its parents; TransportException
  // " unable to create directory ..." on failure.
  void MakeTargetDir(const std::string& dir);
  // The final run: "convert --timestamp=T --directory=receiving dir" file.
  bool RunConvert(const std::string& file);

  std::string timestamp_;

 private:
  bool initIdentity();
};

// A version 7 dump, converted by "bin/backup-convert" into a version 8 dump
// and then as one.
class tConverterZon7 : public tConverterZon8 {
 public:
  using tConverterZon8::tConverterZon8;
  bool init() override;
  // RepositoryException status 2 when the version 7 conversion or the
  // reading of its result fails.
  bool convert(const std::string& dir,
               std::vector<std::string>& files) override;

 protected:
  // A new command of the version 7 utility.
  std::shared_ptr<tLogExecCmd> getUtil() override;

 private:
  bool initIdentity();
};

class tBaseZon10Converter {
 public:
  // PRODUCT_ROOT_D/bin/pre10-backup-convert.
  std::string getConverterUtilityName() const;
};

// Wraps a legacy converter and brings the info XML it produced to the
// current format. Owns the inner converter.
class tConverterZon10 : public tBaseZon10Converter, public IConverter {
 public:
  tConverterZon10(tRepository& destination, std::unique_ptr<IConverter> inner)
      : destination_(destination), inner_(std::move(inner)) {}

  // A T (tConverterZon9, 8 or 7) over the repositories, wrapped.
  template <class T>
  static std::unique_ptr<tConverterZon10> Create(tRepository& source,
                                                 tRepository& destination,
                                                 const std::string& dumpName);

  std::string getObjectType() override { return inner_->getObjectType(); }
  std::string getObjectGuid() override { return inner_->getObjectGuid(); }
  std::string getObjectId() override { return inner_->getObjectId(); }
  std::string getXmlFileName() override { return inner_->getXmlFileName(); }
  bool canConvert() override { return inner_->canConvert(); }
  bool init() override { return inner_->init(); }
  // False when the inner conversion or the current-format run fails.
  bool convert(const std::string& dir,
               std::vector<std::string>& files) override;

 private:
  tRepository& destination_;
  std::unique_ptr<IConverter> inner_;
};

// Converts a dump of a local repository in place, one version per call.
class tLocalConverterZon10 : public tBaseZon10Converter,
                             public ILocalConverter {
 public:
  tLocalConverterZon10(tRepository& repository, const std::string& dumpName)
      : repository_(repository), dumpName_(dumpName) {}
  // True when the utility prints exactly "true". Its failure throws.
  bool canConvertLocal() override;
  // True when the utility ends normally; its failure throws.
  bool convertLocal() override;

 private:
  tRepository& repository_;
  std::string dumpName_;
};

class ConverterManager {
 public:
  // The first converter (version 9, 7, 8) that accepts the dump, or null.
  static std::unique_ptr<IConverter> getConverter(tRepository& source,
                                                  tRepository& destination,
                                                  const std::string& dumpName);
  // An in-place converter when the current-format utility can convert the
  // dump, or null.
  static std::unique_ptr<ILocalConverter> getLocalConverter(
      tRepository& repository, const std::string& dumpName);
};

// "Unable to create converter instance of " + the class name, thrown by
// Create when no converter could be made.
[[noreturn]] void ThrowConverterNotCreated(const std::string& typeName);
std::string ConverterTypeName(const std::type_info& type);

template <class T>
std::unique_ptr<tConverterZon10> tConverterZon10::Create(
    tRepository& source, tRepository& destination,
    const std::string& dumpName) {
  std::unique_ptr<IConverter> inner(new (std::nothrow)
                                        T(source, destination, dumpName));
  if (!inner) ThrowConverterNotCreated(ConverterTypeName(typeid(T)));
  return std::make_unique<tConverterZon10>(destination, std::move(inner));
}

}  // namespace norvik
