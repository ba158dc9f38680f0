// The built tool against input nobody honest sends: paths that climb out of
// the storage, FTP listings with names that are paths, control bytes or no
// text, listings that never end, and credentials that carry FTP commands.

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "support/ftp_server.h"
#include "support/sandbox.h"
#include "support/test_files.h"

namespace {

using kmxtest::RunResult;
using kmxtest::Sandbox;
using Strings = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool IsWellFormed(const std::string& xml) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()),
                                nullptr, nullptr, XML_PARSE_NONET);
  xmlFreeDoc(doc);
  return doc != nullptr;
}

// The fullname attributes of a dump list, in order.
Strings FullNames(const std::string& out) {
  Strings names;
  for (size_t at = out.find(" fullname=\""); at != std::string::npos;
       at = out.find(" fullname=\"", at + 1)) {
    const size_t start = at + 11;
    names.push_back(out.substr(start, out.find('"', start) - start));
  }
  return names;
}

// Every command that takes a path inside a storage refuses one that climbs
// out of it, before anything is read or written there.
TEST(UntrustedInputE2E, PathsWithParentComponentsAreRefused) {
  Sandbox sb;
  const std::string outside = sb.path("outside");
  boost::filesystem::create_directories(outside +
                                        "/.discovered/"
                                        "backup_info_1012031530");
  boost::filesystem::copy_file(
      std::string(KMX_SOURCE_DIR) + "/samples/src/info/client_1012031530.xml",
      outside + "/backup_info_1012031530.xml");
  Sandbox::writeFile(outside + "/backup_1012031530.tgz", "not a backup");
  const std::string xml = "../outside/backup_info_1012031530.xml";
  const std::string tgz = "../outside/backup_1012031530.tgz";
  const struct {
    Strings args;
    std::string path;
  } cases[] = {
      {{"--get-dump-info", "--dump-file-specification", xml}, xml},
      {{"--get-dump-info", "--dump-file-specification", xml, "--check-sign"},
       xml},
      {{"--get-ftp-dump-info", "--dump-storage", sb.dumpDir(),
        "--dump-file-specification", tgz},
       tgz},
      {{"--convert-local-dump", "--dump-storage", sb.dumpDir(),
        "--dump-specification", xml},
       xml},
      {{"--export-dump-as-file", "--dump-specification", xml,
        "--dump-file-specification", sb.path("exported") + "/"},
       xml},
      {{"--get-dump-info", "--dump-file-specification",
        "clients\\..\\..\\outside\\backup_info_1012031530.xml"},
       "clients\\..\\..\\outside\\backup_info_1012031530.xml"},
  };
  const auto before = kmxtest::Snapshot(outside);
  for (const auto& c : cases) {
    const RunResult r = sb.run(c.args);
    EXPECT_EQ(1, r.code) << c.args[0] << "\n" << r.out << r.err;
    EXPECT_EQ("Repository error: path '" + c.path +
                  "' has a '..' component: it may lead outside the storage\n",
              r.out)
        << c.args[0];
    EXPECT_EQ(before, kmxtest::Snapshot(outside)) << c.args[0];
  }
  EXPECT_FALSE(boost::filesystem::exists(sb.path("exported")));
}

class UntrustedFtpE2E : public ::testing::Test {
 protected:
  // Starts a server whose LIST answers with reply (or never ends).
  bool StartServer(const std::string& reply, bool endless = false) {
    if (endless) {
      server_.SetEndlessList();
    } else {
      Sandbox::writeFile(sb_.path("list-reply"), reply);
      server_.SetListReply(sb_.path("list-reply"));
    }
    std::string reason;
    if (!server_.Start(&reason)) {
      ADD_FAILURE() << reason;
      return false;
    }
    sb_.setEnv("DUMP_STORAGE_PASSWD", server_.password());
    return true;
  }
  std::string Storage(const std::string& login) const {
    return "ftp://" + login + "@" + server_.Url().substr(6) + "/";
  }

  Sandbox sb_;
  kmxtest::PyFtpServer server_;
};

// Names that are paths, hold control bytes or are no UTF-8 are left out of
// the list, which stays a well-formed document with the other names.
TEST_F(UntrustedFtpE2E, DumpListLeavesOutNamesThatAreNoPlainText) {
  const std::string file = "-rw-r--r--   1 o g 10 Mar 15 10:20 ";
  const Strings bad = {"../../etc/backup_0901011200.tgz",
                       "..\\..\\backup_0901011201.tgz",
                       std::string("nul\0_0901011202.tgz", 19),
                       "bell\a_0901011203.tgz",
                       "esc\x1b[2J_0901011204.tgz",
                       "caf\xe9_0901011205.tgz",
                       "cut\xe2\x82_0901011206.tgz",
                       "c1\xc2\x9b_0901011207.tgz"};
  std::string reply = "total 9\r\n" + file + "backup_1012031530.tgz\r\n";
  for (const std::string& name : bad) reply += file + name + "\r\n";
  reply += file + "\xc3\xa9t\xc3\xa9_1012041530.tgz\r\n";
  if (!StartServer(reply)) return;

  for (const Strings& extra : {Strings{}, Strings{"--no-default-mask"}}) {
    Strings args = {"--get-ftp-dump-list", "--dump-storage",
                    Storage(server_.user()), "--use-ftp-passive-mode"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = sb_.run(args);
    EXPECT_EQ(0, r.code) << r.out << r.err;
    EXPECT_TRUE(IsWellFormed(r.out)) << r.out;
    EXPECT_EQ(
        (Strings{"backup_1012031530.tgz", "\xc3\xa9t\xc3\xa9_1012041530.tgz"}),
        FullNames(r.out))
        << r.out;
  }
  // Outside debug mode the log counts the names left out without
  // writing them one by one.
  const std::string log = sb_.readLog();
  // The name with a path in it never becomes an entry of the directory.
  EXPECT_TRUE(Contains(log, "Skipped listing entry '../../etc/")) << log;
  EXPECT_TRUE(Contains(log, "Skipped 7 entries of '")) << log;
  EXPECT_FALSE(Contains(log, "Skipping entry")) << log;
}

TEST_F(UntrustedFtpE2E, ListingThatNeverEndsIsATransportError) {
  if (!StartServer("", true)) return;
  const RunResult r =
      sb_.run({"--get-ftp-dump-list", "--dump-storage", Storage(server_.user()),
               "--use-ftp-passive-mode"});
  EXPECT_EQ(1, r.code) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "unable to list directory: The listing of "))
      << r.out;
  EXPECT_TRUE(Contains(r.out, " is larger than 67108864 bytes")) << r.out;
}

TEST_F(UntrustedFtpE2E, LoginWithLineBreaksIsRefusedBeforeConnecting) {
  if (!StartServer("")) return;
  Sandbox::writeFile(server_.home() + "/victim.tgz", "keep");
  const RunResult r =
      sb_.run({"--delete-exported-dump", "--dump-storage",
               Storage(server_.user() + "\r\nDELE victim.tgz\r\nUSER " +
                       server_.user()),
               "--dump-file-specification", "backup_1012031530.tgz"});
  EXPECT_NE(0, r.code) << r.out << r.err;
  EXPECT_TRUE(Contains(
      r.out, "The login of the FTP storage holds a CR, LF or NUL character"))
      << r.out;
  EXPECT_EQ("keep", Sandbox::readFile(server_.home() + "/victim.tgz"));
  EXPECT_FALSE(Contains(server_.LogText(), "DELE")) << server_.LogText();
}

}  // namespace
