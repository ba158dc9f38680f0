// The exception family of the utility: every failure carries a code name, a
// message template filled with positional arguments, a random id, a severity,
// the place where it was raised and optionally one inner exception.
#pragma once

#include <boost/current_function.hpp>
#include <boost/format.hpp>
#include <memory>
#include <stdexcept>
#include <string>

namespace norvik {

class ExInfoVisitor;

class Cloneable {
 public:
  virtual ~Cloneable() = default;
  // Returns a heap copy of the most-derived object; the caller owns it.
  virtual Cloneable* clone() const = 0;
};

class ExVisitable {
 public:
  virtual ~ExVisitable() = default;
  virtual void accept(ExInfoVisitor& v) const = 0;
};

// Base of every exception of the family; the runtime_error text is the code.
class ExTraceable : public Cloneable,
                    public ExVisitable,
                    public std::runtime_error {
 public:
  ExTraceable(const std::string& code, const std::string& messageTemplate);
  ~ExTraceable() override = default;
  ExTraceable* clone() const override { return new ExTraceable(*this); }
  // Renders the template with the arguments fed so far.
  const char* what() const noexcept override;
  void accept(ExInfoVisitor& v) const override;

  const std::string& code() const { return code_; }
  const std::string& id() const { return id_; }
  int severity() const { return severity_; }
  std::string message() const { return what(); }

  // Feeds the next positional argument of the message template.
  template <class T>
  ExTraceable& operator%(const T& arg) {
    message_ % arg;
    return *this;
  }

 protected:
  std::string code_;
  boost::format message_;
  mutable std::string cache_;
  std::string id_;
  int severity_ = 3;
};

// An exception that can hold the exception that caused it.
class ExTaggedIncludable : public ExTraceable {
 public:
  ExTaggedIncludable(const std::string& code,
                     const std::string& messageTemplate)
      : ExTraceable(code, messageTemplate) {}
  ExTaggedIncludable(const ExTaggedIncludable& other);
  ExTaggedIncludable& operator=(const ExTaggedIncludable& other);
  ExTaggedIncludable* clone() const override {
    return new ExTaggedIncludable(*this);
  }
  void accept(ExInfoVisitor& v) const override;

  // Stores a copy of the caught exception as the cause.
  void setInner(const ExTraceable& inner) { inner_.reset(inner.clone()); }
  const ExTraceable* inner() const { return inner_.get(); }

 private:
  std::unique_ptr<ExTraceable> inner_;
};

// Tag function: true gives the code name, false the message template.
using ExTag = const char* (*)(bool);

template <ExTag Tag>
class Exc : public ExTaggedIncludable {
 public:
  Exc(const std::string& context, const std::string& file, int line)
      : ExTaggedIncludable(Tag(true), Tag(false)),
        context_(context),
        file_(file),
        line_(line) {}
  Exc* clone() const override { return new Exc(*this); }
  void accept(ExInfoVisitor& v) const override;

  template <class T>
  Exc& operator%(const T& arg) {
    message_ % arg;
    return *this;
  }
  Exc& withInner(const ExTraceable& inner) {
    setInner(inner);
    return *this;
  }

  const std::string& context() const { return context_; }
  const std::string& file() const { return file_; }
  int line() const { return line_; }

 private:
  std::string context_;
  std::string file_;
  int line_;
};

class ExInfoVisitor {
 public:
  virtual ~ExInfoVisitor() = default;
  virtual void setCode(const std::string& code) = 0;
  virtual void setId(const std::string& id) = 0;
  virtual void setMessage(const std::string& message) = 0;
  virtual void setContext(const std::string& context) = 0;
  virtual void setFile(const std::string& file) = 0;
  virtual void setLine(int line) = 0;
  virtual void advanceToInnerException() = 0;
  virtual void setSeverity(int) {}
};

template <ExTag Tag>
void Exc<Tag>::accept(ExInfoVisitor& v) const {
  v.setContext(context_);
  v.setFile(file_);
  v.setLine(line_);
  ExTaggedIncludable::accept(v);
}

// Collects the fields of an exception chain and renders them as text.
class TextMsgFormatter : public ExInfoVisitor {
 public:
  void setCode(const std::string& code) override { code_ = code; }
  void setId(const std::string& id) override { id_ = id; }
  void setMessage(const std::string& m) override { message_ = m; }
  void setContext(const std::string& c) override { context_ = c; }
  void setFile(const std::string& f) override { file_ = f; }
  void setLine(int line) override { line_ = line; }
  void setSeverity(int s) override { severity_ = s; }
  void advanceToInnerException() override;
  // Renders the part collected last and returns the whole text.
  std::string finish();

 private:
  void renderPart();
  std::string result_, code_, id_, context_, file_, message_;
  int line_ = 0;
  int severity_ = 0;
};

std::string formatPlainTextMessage(const ExTraceable& ex);

// A random identifier in the textual form of a version-4 UUID.
std::string newUUID();

// Exceptions whose ExTraceable part is reachable for logging.
template <class Base>
class RepoLoggableException : public std::exception {
 public:
  ~RepoLoggableException() override = default;
  const char* what() const noexcept override = 0;
  virtual const Base& LoggablePart() const = 0;
};

// Tag functions of the foundation; class-scoped tags live with their class.
#define KMX_DECLARE_TAG(name) const char* name(bool code)
KMX_DECLARE_TAG(MissingOptionError);
KMX_DECLARE_TAG(UnexpectedValueError);
KMX_DECLARE_TAG(XmlWriterError);
KMX_DECLARE_TAG(RepositoryError);
KMX_DECLARE_TAG(ImportError);
KMX_DECLARE_TAG(TransportError);
KMX_DECLARE_TAG(CurlError);
KMX_DECLARE_TAG(ArchiveError);
KMX_DECLARE_TAG(CantStatFile);
KMX_DECLARE_TAG(CantStatFS);
KMX_DECLARE_TAG(CantCreateTempFile);
KMX_DECLARE_TAG(CantCreateTempDir);
KMX_DECLARE_TAG(InvalidHandle);
KMX_DECLARE_TAG(UnableToCreateSession);
KMX_DECLARE_TAG(AssertionFailed);
KMX_DECLARE_TAG(tError_XmlInternal);
KMX_DECLARE_TAG(tError_SaveFile);
KMX_DECLARE_TAG(CantTakeFileOwnership);
KMX_DECLARE_TAG(CantRenameFile);

// Defines a tag function from its code name and message template.
#define KMX_DEFINE_TAG(qualified, codeName, messageTemplate) \
  const char* qualified(bool code) { return code ? codeName : messageTemplate; }

}  // namespace norvik

// Builds an exception of tag T raised at this place; feed arguments with %.
#define KMX_EXC(T) ::norvik::Exc<&T>(BOOST_CURRENT_FUNCTION, __FILE__, __LINE__)
