#include "cli/handlers.h"

#include "cli/result_xml.h"
#include "common/exceptions.h"
#include "common/panel_config.h"
#include "common/status_exceptions.h"

void DumpsStorageCredentials(const std::string& storageType) {
  if (storageType != "local") {
    throw KMX_EXC(norvik::UnexpectedValueError) % "storage-type" % storageType;
  }
  const std::string path = norvik::GetLocalRepoPath();
  if (path.empty()) {
    throw KMX_REPO_EXC(norvik::RepositoryStatusNone) %
        "unable to get local storage path";
  }
  norvik::tResultDocument document;
  document.PrintStorageCredentials(path);
}
