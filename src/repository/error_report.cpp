/*
 * Builds a small XML error report and, when the marker files allow it, runs the report-sending
 * program under PRODUCT_ROOT_D with that report on its standard input. Send first asks
 * isFeedbackAllowed, logs which way it went, then builds the document with prepareContent and runs
 * the program. ExTraceable and std::exception failures are logged and not rethrown.
 */
#include "repository/error_report.h"

#include <sys/stat.h>

#include <new>
#include <sstream>

#include "archive/exec_cmd.h"
#include "common/debug_log.h"
#include "common/panel_config.h"
#include "xml/xml_document.h"

namespace norvik {

const char* const kFeedbackMarkerDir = "/var/zendor";

namespace {

// Uses stat, so a link to an existing file counts, and any stat failure, such as permission
// denied, counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool ErrorReportSender::isFeedbackAllowed() const {
  // The disabled marker is tested first so it overrides the enabled one. With neither file present
  // the result is false.
  if (exists(markerDir_ + "/feedback-disabled")) return false;
  return exists(markerDir_ + "/feedback-enabled");
}

std::string ErrorReportSender::prepareContent(
    const std::string& operation, const std::string& step,
    const std::string& message) const {
  tXmlKmxDocument doc;
  doc.initNewDoc("error");
  xmlNodePtr root = doc.getRoot();
  doc.newTextChild(root, "module", "repository-transport");
  doc.newTextChild(root, "operation", operation);
  doc.newTextChild(root, "step", step);
  doc.newTextChild(root, "message", message);
  std::ostringstream out;
  doc.saveToStream(out);
  return out.str();
}

void ErrorReportSender::Send(const std::string& operation,
                             const std::string& step,
                             const std::string& message) const {
  try {
    if (!isFeedbackAllowed()) {
      LogStep("Feedback sending disabled");
      return;
    }
    LogStep("Sending feedback");
    tLogExecCmd cmd(ReadConfigValue("PRODUCT_ROOT_D") + "/admin/bin/" +
                    "send-error-report");
    cmd << "kmx";
    cmd.input = prepareContent(operation, step, message);
    // Whatever exec returns is discarded, so the program's result never reaches the caller.
    cmd.exec(std::nothrow);
  } catch (const ExTraceable& e) {
    LogMsg(e);
  } catch (const std::exception& e) {
    LogError(std::string("Unable to send error report: ") + e.what());
  }
}

}  // namespace norvik
