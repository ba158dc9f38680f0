// Routing of libxml2's error reports: by default libxml2 prints them on
// standard error, which is part of this utility's output contract.
#pragma once

#include <libxml/xmlerror.h>

namespace norvik {

// Installs a structured error handler for the lifetime of the object and
// restores the previous one afterwards.
class LibxmlErrorScope {
 public:
  LibxmlErrorScope(void* context, xmlStructuredErrorFunc handler);
  ~LibxmlErrorScope();
  LibxmlErrorScope(const LibxmlErrorScope&) = delete;
  LibxmlErrorScope& operator=(const LibxmlErrorScope&) = delete;

 private:
  void* previousContext_;
  xmlStructuredErrorFunc previousHandler_;
};

// Handler that writes each report to the debug log (context unused).
void logLibxmlError(void* context, xmlErrorPtr error);

}  // namespace norvik
