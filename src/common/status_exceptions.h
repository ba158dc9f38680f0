// Exceptions that carry a status number which main maps to an exit code.
// They are caught as std::exception or as their own class, never as
// ExTraceable; their ExTraceable part is reachable through LoggablePart().
#pragma once

#include <string>
#include <vector>

#include "common/exceptions.h"

namespace norvik {

// The statuses have int as their fixed type: a status number from elsewhere
// that names no status is still a value of the type (and maps to exit
// code 1).
enum RepositoryOperationStatus : int {
  RepositoryStatusNone = 0,
  RepositoryStatusNotFound = 1,
  RepositoryStatusWrongFormat = 2,
  RepositoryStatusAlreadyExists = 3,
};

enum TransportOperationStatus : int {
  TransportStatusNone = 0,
  TransportStatusNotFound = 1,
  TransportStatusAccessDenied = 2,
  TransportStatusLoginFailed = 3,
  TransportStatusUserRejected = 4,
  TransportStatusHostNotFound = 5,
  TransportStatusConnectFailed = 6,
  TransportStatusOtherError = 7,
};

// Holds the tagged exception as a member so that the object has exactly one
// std::exception base and is caught by handlers of std::exception.
template <ExTag Tag, class Status>
class StatusException : public RepoLoggableException<ExTraceable> {
 public:
  StatusException(const std::string& function, const std::string& file,
                  int line, Status status = Status())
      : ex_(function, file, line), status_(status) {}
  const char* what() const noexcept override { return ex_.what(); }
  const ExTraceable& LoggablePart() const override { return ex_; }
  Status status() const { return status_; }
  void setStatus(Status s) { status_ = s; }
  void setInner(const ExTraceable& inner) { ex_.setInner(inner); }
  const Exc<Tag>& tagged() const { return ex_; }

 protected:
  Exc<Tag> ex_;
  Status status_;
};

#define KMX_STATUS_EXCEPTION(Name, Tag, Status)                               \
  class Name : public StatusException<&Tag, Status> {                         \
   public:                                                                    \
    Name(const std::string& function, const std::string& file, int line)      \
        : StatusException(function, file, line) {}                            \
    Name(Status status, const std::string& function, const std::string& file, \
         int line)                                                            \
        : StatusException(function, file, line, status) {}                    \
    template <class T>                                                        \
    Name& operator%(const T& arg) {                                           \
      ex_ % arg;                                                              \
      return *this;                                                           \
    }                                                                         \
    Name& withInner(const ExTraceable& inner) {                               \
      setInner(inner);                                                        \
      return *this;                                                           \
    }                                                                         \
  }

KMX_STATUS_EXCEPTION(RepositoryException, RepositoryError,
                     RepositoryOperationStatus);
KMX_STATUS_EXCEPTION(TransportException, TransportError,
                     TransportOperationStatus);
// Status 2: the dump belongs to another object; 3: it cannot be decrypted.
KMX_STATUS_EXCEPTION(ImportException, ImportError, int);
// Status: the libcurl result code.
KMX_STATUS_EXCEPTION(CurlException, CurlError, int);

// Archive failures are plain ExTraceable objects with a loggable part.
class ArchiveException : public Exc<&ArchiveError> {
 public:
  ArchiveException(const std::string& function, const std::string& file,
                   int line)
      : Exc<&ArchiveError>(function, file, line) {}
  ArchiveException* clone() const override {
    return new ArchiveException(*this);
  }
  const ExTraceable& LoggablePart() const { return *this; }
  template <class T>
  ArchiveException& operator%(const T& arg) {
    message_ % arg;
    return *this;
  }
  // Entries already unpacked when an extraction failed.
  std::vector<std::string> extracted;
};

// Converts a libcurl result code into a transport status.
TransportOperationStatus GetTransportStatus(const CurlException& ex);
TransportOperationStatus GetTransportStatus(int curlCode);

}  // namespace norvik

#define KMX_PLACE BOOST_CURRENT_FUNCTION, __FILE__, __LINE__
// Repository failure with a status: throw KMX_REPO_EXC(status) % detail;
#define KMX_REPO_EXC(status) ::norvik::RepositoryException((status), KMX_PLACE)
#define KMX_TRANSPORT_EXC(status) \
  ::norvik::TransportException((status), KMX_PLACE)
#define KMX_ARCHIVE_EXC() ::norvik::ArchiveException(KMX_PLACE)
