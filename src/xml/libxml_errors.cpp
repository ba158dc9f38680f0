/*
 * Sends libxml2's structured error reports to a chosen handler for one scope: the constructor
 * saves the global handler and context before installing the new pair, and the destructor
 * reinstalls them, so nested scopes unwind in order.
 */
#include "xml/libxml_errors.h"

#include <libxml/globals.h>

#include <string>

#include "common/debug_log.h"

namespace norvik {

LibxmlErrorScope::LibxmlErrorScope(void* context,
                                   xmlStructuredErrorFunc handler)
    : previousContext_(xmlStructuredErrorContext),
      previousHandler_(xmlStructuredError) {
  xmlSetStructuredErrorFunc(context, handler);
}

LibxmlErrorScope::~LibxmlErrorScope() {
  xmlSetStructuredErrorFunc(previousContext_, previousHandler_);
}

void logLibxmlError(void*, xmlErrorPtr error) {
  if (!error) return;
  std::string text = "libxml2: ";
  if (error->file) text += std::string(error->file) + ": ";
  text += error->message ? error->message : "unknown error";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  LogError(text);
}

}  // namespace norvik
