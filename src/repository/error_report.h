// Error reports handed to the panel's report-sending program, allowed only
// by the feedback marker files.
#pragma once

#include <string>

namespace norvik {

// Directory of the marker files "feedback-enabled" and "feedback-disabled".
extern const char* const kFeedbackMarkerDir;  // "/var/zendor"

class ErrorReportSender {
 public:
  ErrorReportSender() = default;
  explicit ErrorReportSender(const std::string& operation)
      : operation_(operation) {}

  // The operation under way, passed by callers as Send's first argument.
  const std::string& getOperation() const { return operation_; }
  void setOperation(const std::string& operation) { operation_ = operation; }

  // False when "feedback-disabled" exists; otherwise true exactly when
  // "feedback-enabled" exists. Only existence is tested.
  bool isFeedbackAllowed() const;
  // The "error" document (module, operation, step, message) as UTF-8 text.
  std::string prepareContent(const std::string& operation,
                             const std::string& step,
                             const std::string& message) const;
  // Runs PRODUCT_ROOT_D/admin/bin/send-error-report with the argument "kmx"
  // and the document on its standard input when feedback is allowed. Best
  // effort: never throws, the program's result is ignored.
  void Send(const std::string& operation, const std::string& step,
            const std::string& message) const;

  // Tests only: look for the marker files in another directory.
  void setMarkerDirForTesting(const std::string& dir) { markerDir_ = dir; }

 private:
  std::string operation_;
  std::string markerDir_ = kFeedbackMarkerDir;
};

}  // namespace norvik
