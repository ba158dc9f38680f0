/*
 * Implements the exception family: building an ExTraceable with its code, template and fresh id,
 * rendering its message, deep-copying the inner exception, and turning a chain into text.
 * formatPlainTextMessage drives the last part: accept feeds a TextMsgFormatter field by field,
 * outer exception first. Each advanceToInnerException renders what was gathered so far before the
 * inner exception's fields replace it, and finish renders the last part.
 */
#include "common/exceptions.h"

#include <cstdlib>

namespace norvik {

ExTraceable::ExTraceable(const std::string& code,
                         const std::string& messageTemplate)
    : std::runtime_error(code),
      code_(code),
      message_(messageTemplate),
      id_(newUUID()) {}

// Renders again on every call into the mutable cache_, so the returned pointer stays valid until
// the next call. If a template is fed fewer arguments than it names, str() throws; the catch keeps
// what() noexcept by returning that error's text instead.
const char* ExTraceable::what() const noexcept {
  try {
    cache_ = message_.str();
  } catch (const std::exception& e) {
    cache_ = e.what();
  }
  return cache_.c_str();
}

void ExTraceable::accept(ExInfoVisitor& v) const {
  v.setCode(code_);
  v.setId(id_);
  v.setSeverity(severity_);
  v.setMessage(what());
}

// A unique_ptr cannot be copied, so the inner exception is cloned. The copy owns its own inner of
// the same dynamic type.
ExTaggedIncludable::ExTaggedIncludable(const ExTaggedIncludable& other)
    : ExTraceable(other),
      inner_(other.inner_ ? other.inner_->clone() : nullptr) {}

ExTaggedIncludable& ExTaggedIncludable::operator=(
    const ExTaggedIncludable& other) {
  if (this != &other) {
    ExTraceable::operator=(other);
    inner_.reset(other.inner_ ? other.inner_->clone() : nullptr);
  }
  return *this;
}

void ExTaggedIncludable::accept(ExInfoVisitor& v) const {
  ExTraceable::accept(v);
  if (inner_) {
    v.advanceToInnerException();
    inner_->accept(v);
  }
}

// Appends one part, for example "RepositoryError[<id>]: Repository error: boom [./repo:42]"
// followed by the context on its own line. Severity is collected but not printed.
void TextMsgFormatter::renderPart() {
  result_ += (boost::format("%1%[%2%]: %3% [%4%:%5%]\n%6%") % code_ % id_ %
              message_ % file_ % line_ % context_)
                 .str();
}

// Fields are not cleared here, so an inner exception that sets no place repeats the outer
// exception's file, line and context.
void TextMsgFormatter::advanceToInnerException() {
  renderPart();
  result_ += "\nInner exception:\n";
}

std::string TextMsgFormatter::finish() {
  renderPart();
  return result_;
}

std::string formatPlainTextMessage(const ExTraceable& ex) {
  TextMsgFormatter formatter;
  ex.accept(formatter);
  return formatter.finish();
}

// Each x becomes a hex digit taken from the low four bits of std::rand. The fixed 4 and 8 are the
// version and variant digits.
std::string newUUID() {
  static const char kDigits[] = "0123456789abcdef";
  std::string id = "xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx";
  for (char& c : id) {
    if (c == 'x') c = kDigits[std::rand() & 0xf];
  }
  return id;
}

// Each tag returns its code name for true and its template for false. The number of %n% markers is
// the number of arguments that must be fed with %.
KMX_DEFINE_TAG(MissingOptionError, "MissingOptionError", "Missing option %1%")
KMX_DEFINE_TAG(UnexpectedValueError, "UnexpectedValueError",
               "'%1%' has unexpected value '%2%'")
KMX_DEFINE_TAG(XmlWriterError, "XmlWriterError", "Xml writer error:%1%")
KMX_DEFINE_TAG(RepositoryError, "RepositoryError", "Repository error: %1%")
KMX_DEFINE_TAG(ImportError, "ImportError", "Import error: %1%")
KMX_DEFINE_TAG(TransportError, "TransportError", "Transport error: %1%")
KMX_DEFINE_TAG(CurlError, "CurlError", "Curl error: %1%")
KMX_DEFINE_TAG(ArchiveError, "ArchiveError", "Archive error: %1%")
KMX_DEFINE_TAG(CantStatFile, "CantStatFile", "Cannot stat %1%: %2%")
KMX_DEFINE_TAG(CantStatFS, "CantStatFS",
               "Cannot stat filesystem containing %1%: %2%")
KMX_DEFINE_TAG(CantCreateTempFile, "CantCreateTempFile",
               "Can not create temporary file with the template '%1%': %2%.")
KMX_DEFINE_TAG(CantCreateTempDir, "CantCreateTempDir",
               "Can not create temporary dir with the template '%1%': %2%.")
KMX_DEFINE_TAG(InvalidHandle, "InvalidHandle", "Invalid handle passed")
KMX_DEFINE_TAG(UnableToCreateSession, "UnableToCreateSession",
               "Unable to create session: %1%")
KMX_DEFINE_TAG(AssertionFailed, "AssertionFailed", "Assertion failed: %1%")
KMX_DEFINE_TAG(tError_XmlInternal, "tError_XmlInternal", "%1%")
KMX_DEFINE_TAG(tError_SaveFile, "tError_SaveFile",
               "Can not save the XML document to file '%1%'")
KMX_DEFINE_TAG(CantTakeFileOwnership, "CantTakeFileOwnership",
               "Cannot take ownership of %1%: %2%")
KMX_DEFINE_TAG(CantRenameFile, "CantRenameFile",
               "Cannot rename %1% to %2%: %3%")

}  // namespace norvik
