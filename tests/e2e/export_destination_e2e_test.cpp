// kmx-ras --export-file-as-file onto a destination name that is taken: a
// file there is refused by name before anything is copied (exit 153); a
// directory there is not a file that "exists", and fails when it is opened
// for writing, also before anything is copied (exit 1). Local and FTP
// targets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "support/ftp_server.h"
#include "support/sandbox.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::RunResult;
using kmxtest::Sandbox;

// What a stream opened with exceptions on reports when the open fails.
std::string StreamOpenFailure() {
  try {
    std::ofstream out;
    out.exceptions(std::ios::failbit | std::ios::badbit);
    out.open("/", std::ios::out | std::ios::app);
  } catch (const std::ios_base::failure& e) {
    return e.what();
  }
  return "(opening a directory did not fail)";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every file and directory under dir, relative to it, sorted.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> entries;
  for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
    entries.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

class ExportDestinationE2E : public ::testing::Test {
 protected:
  ExportDestinationE2E() {
    fs::create_directories(sb.path("exports"));
    Sandbox::writeFile(sb.path("exports/backup_1012031530.tgz"), "part 0;");
    Sandbox::writeFile(sb.path("exports/backup_1012031530.tgz1"), "part 1;");
  }

  RunResult exportTo(const std::string& fileTo) {
    return sb.run({"--export-file-as-file", "--file-from",
                   sb.path("exports/backup_1012031530.tgz"), "--file-to",
                   fileTo});
  }

  // True when the run opened the source for copying.
  bool copied() const { return Contains(sb.readLog(), "Transport: Get file "); }

  Sandbox sb;
};

TEST_F(ExportDestinationE2E, DirectoryAtTheLocalDestinationFailsWhenOpened) {
  fs::create_directories(sb.path("target/taken/inner"));
  const std::vector<std::string> before = Tree(sb.path("target"));
  for (const std::string& fileTo :
       {sb.path("target/taken"), sb.path("target/taken/")}) {
    fs::remove(sb.workDir() + "/migration.log");
    const RunResult r = exportTo(fileTo);
    EXPECT_EQ(1, r.code) << fileTo << ": " << r.out;
    EXPECT_EQ("Repository error: unable to export file: " +
                  StreamOpenFailure() + "\n",
              r.out)
        << fileTo;
    EXPECT_FALSE(copied()) << sb.readLog();
    EXPECT_EQ(before, Tree(sb.path("target"))) << fileTo;
  }
}

TEST_F(ExportDestinationE2E, FileAtTheLocalDestinationIsNamedAndKept) {
  Sandbox::writeFile(sb.path("target/taken.tgz"), "precious");
  const RunResult r = exportTo(sb.path("target/taken.tgz"));
  EXPECT_EQ(153, r.code) << r.out;
  EXPECT_EQ("Repository error: file taken.tgz exists\n", r.out);
  EXPECT_FALSE(copied()) << sb.readLog();
  EXPECT_EQ("precious", Sandbox::readFile(sb.path("target/taken.tgz")));
}

TEST_F(ExportDestinationE2E, FtpDestinationsThatAreTaken) {
  kmxtest::FtpServer* server =
      kmxtest::RequireSharedFtpServer(kmxtest::FtpServerKind::kPyUnix);
  if (!server) return;
  const std::string dir = "export-destination-" + std::to_string(::getpid());
  fs::create_directories(server->home() + "/" + dir + "/taken");
  Sandbox::writeFile(server->home() + "/" + dir + "/kept.tgz", "precious");
  const std::string storage =
      "ftp://" + server->user() + "@" + server->Url(dir).substr(6);
  sb.setEnv("DUMP_STORAGE_PASSWD_DST", server->password());

  RunResult r = exportTo(storage + "/taken/");
  EXPECT_EQ(1, r.code) << r.out;
  EXPECT_EQ(
      "Repository error: unable to export file: " + StreamOpenFailure() + "\n",
      r.out);
  EXPECT_FALSE(copied()) << sb.readLog();
  EXPECT_TRUE(fs::is_empty(server->home() + "/" + dir + "/taken"));

  fs::remove(sb.workDir() + "/migration.log");
  r = exportTo(storage + "/kept.tgz");
  EXPECT_EQ(153, r.code) << r.out;
  EXPECT_EQ("Repository error: file kept.tgz exists\n", r.out);
  EXPECT_FALSE(copied()) << sb.readLog();
  EXPECT_EQ("precious",
            Sandbox::readFile(server->home() + "/" + dir + "/kept.tgz"));
  fs::remove_all(server->home() + "/" + dir);
}

}  // namespace
