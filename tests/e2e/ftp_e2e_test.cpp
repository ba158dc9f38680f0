// kmx-ras as a process over a real FTP storage: every test server on
// 127.0.0.1 (pyftpdlib, vsftpd, proftpd, pure-ftpd; dot files listed or
// hidden), every command run in passive and in active mode. Passwords come only
// from DUMP_STORAGE_PASSWD and never reach the session log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/ftp_server.h"
#include "support/sandbox.h"

namespace {

using kmxtest::FtpServer;
using kmxtest::RunResult;
using kmxtest::Sandbox;
using Strings = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Sorted entry names of a directory.
Strings Entries(const std::string& dir) {
  Strings names;
  for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void Shell(const std::string& command) {
  ASSERT_EQ(0, std::system(command.c_str())) << command;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string BriefDump(const std::string& name, const std::string& fullName,
                      const std::string& date, std::uint64_t size,
                      const std::string& children = "") {
  std::string head = "<dump name=\"" + name + "\" fullname=\"" + fullName +
                     "\" creation-date=\"" + date + "\" size=\"" +
                     std::to_string(size) + "\"";
  return children.empty() ? head + "/>" : head + ">" + children + "</dump>";
}

// The forms of the password that must never show: as given, and
// percent-encoded as a whole and piece by piece between its slashes.
Strings PasswordForms(const std::string& password) {
  auto encode = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c)) {
        out += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  };
  Strings forms = {password, encode(password)};
  std::istringstream pieces(password);
  std::string piece;
  while (std::getline(pieces, piece, '/')) {
    if (piece.size() >= 4 && encode(piece) != piece) {
      forms.push_back(encode(piece));
    }
  }
  return forms;
}

class FtpE2E : public ::testing::TestWithParam<kmxtest::FtpServerCase> {
 protected:
  void SetUp() override {
    server_ = kmxtest::RequireSharedFtpServer(GetParam().kind);
    if (!server_) return;
    static int counter = 0;
    dir_ =
        "e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    Shell("mkdir -p " + Quote(Home()));
    sb_.setEnv("DUMP_STORAGE_PASSWD", server_->password());
    sb_.setClientSettings(server_->ClientConfig(), server_->ClientEnv());
  }
  void TearDown() override {
    if (server_) Shell("rm -rf " + Quote(Home()));
  }

  // The test's directory on the server, as seen locally.
  std::string Home(const std::string& rel = "") const {
    return server_->home() + "/" + dir_ + (rel.empty() ? "" : "/" + rel);
  }
  // ftp://LOGIN@127.0.0.1:PORT/DIR of the test's directory (ftps:// on a
  // TLS server, sftp:// on SFTP).
  std::string Storage(const std::string& login) const {
    return server_->Address(login, dir_);
  }
  std::string Storage() const { return Storage(server_->user()); }

  // Runs kmx-ras, adding --use-ftp-passive-mode for the passive variant.
  RunResult Run(Strings args) {
    if (GetParam().passive) args.push_back("--use-ftp-passive-mode");
    return sb_.run(args);
  }

  // A client backup (info XML of the samples, with its mail archive; an
  // empty mail archive when brokenContent) packed by GNU tar as rel.
  std::uint64_t PutExport(const std::string& rel, bool brokenContent = false) {
    const std::string src = sb_.path("src-" + std::to_string(++exports_));
    Shell("mkdir -p " + Quote(src) + " && cp " +
          Quote(std::string(KMX_SOURCE_DIR) +
                "/samples/src/info/client_1012031530.xml") +
          " " + Quote(src + "/backup_info_1012031530.xml"));
    if (brokenContent) {
      Sandbox::writeFile(src + "/backup_john_mail_1012031530.tgz", "");
    } else {
      Shell("tar -czf " + Quote(src + "/backup_john_mail_1012031530.tgz") +
            " -C " + Quote(std::string(KMX_SOURCE_DIR) + "/samples/src") +
            " info");
    }
    Shell("mkdir -p \"$(dirname " + Quote(Home(rel)) + ")\" && tar -czf " +
          Quote(Home(rel)) + " -C " + Quote(src) + " .");
    return Sandbox::readFile(Home(rel)).size();
  }
  // Cuts rel into rel, rel1, rel2, ... of size bytes each.
  size_t Split(const std::string& rel, size_t size) {
    const std::string data = Sandbox::readFile(Home(rel));
    size_t n = 0;
    for (size_t offset = 0; offset < data.size(); offset += size, ++n) {
      Sandbox::writeFile(Home(rel + (n ? std::to_string(n) : "")),
                         data.substr(offset, size));
    }
    return n;
  }
  void Put(const std::string& rel, const std::string& content) {
    Shell("mkdir -p \"$(dirname " + Quote(Home(rel)) + ")\"");
    Sandbox::writeFile(Home(rel), content);
  }

  // The session log holds no form of the password, nor of a secret the
  // server's clients get from the environment (a key's passphrase).
  void ExpectNoPassword(const std::string& password) {
    const std::string log = sb_.readLog();
    EXPECT_FALSE(log.empty());
    Strings secrets = {password};
    for (const auto& value : server_->ClientEnv()) {
      secrets.push_back(value.second);
    }
    for (const std::string& secret : secrets) {
      if (secret.empty()) continue;
      for (const std::string& form : PasswordForms(secret)) {
        EXPECT_FALSE(Contains(log, form)) << form << " in\n" << log;
      }
    }
  }

  FtpServer* server_ = nullptr;
  std::string dir_;
  Sandbox sb_;
  int exports_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Servers, FtpE2E,
                         ::testing::ValuesIn(kmxtest::AllFtpServerCases()),
                         kmxtest::FtpServerCaseName);
INSTANTIATE_TEST_SUITE_P(Sftp, FtpE2E,
                         ::testing::ValuesIn(kmxtest::SftpServerCases()),
                         kmxtest::FtpServerCaseName);
INSTANTIATE_TEST_SUITE_P(TlsServers, FtpE2E,
                         ::testing::ValuesIn(kmxtest::TlsFtpServerCases()),
                         kmxtest::FtpServerCaseName);

TEST(FtpE2EPasswordForms, EncodedWholeAndBetweenSlashes) {
  EXPECT_EQ(
      (Strings{"s3cr@t/pa%ss", "s3cr%40t%2Fpa%25ss", "s3cr%40t", "pa%25ss"}),
      PasswordForms("s3cr@t/pa%ss"));
  EXPECT_EQ((Strings{"plainword", "plainword"}), PasswordForms("plainword"));
}

TEST_P(FtpE2E, DumpListTakesExportedNamesByDefaultMask) {
  Put("backup_1012031530.tgz", "0123456789");
  Put("notes.txt", "n");
  Put("sub/backup_1102151200.tgz", "x");
  // A directory named as an exported dump is no dump.
  Put("backup_1103011000.tgz/backup_1103011000.tgz", "x");

  RunResult r = Run({"--get-ftp-dump-list", "--dump-storage", Storage()});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ(std::string(kDeclaration) + "<dump-list>\n " +
                BriefDump("backup_1012031530.tgz", "backup_1012031530.tgz",
                          "1012031530", 10) +
                "\n</dump-list>\n",
            r.out);

  // Without the default mask every plain file of the root is listed; the
  // sub-directory never is.
  r = Run({"--get-ftp-dump-list", "--dump-storage", Storage(),
           "--no-default-mask"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_TRUE(
      Contains(r.out, BriefDump("notes.txt", "notes.txt", "0000000000", 1)))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "fullname=\"backup_1012031530.tgz\"")) << r.out;
  EXPECT_FALSE(Contains(r.out, "sub")) << r.out;
  EXPECT_FALSE(Contains(r.out, "1103011000")) << r.out;
  ExpectNoPassword(server_->password());
}

TEST_P(FtpE2E, DumpListMasks) {
  Put("backup_1012031530.tgz", "0123456789");
  Put("backup_1012031530.tgz1", "01234");
  Put("other_1012041530.tar", "abc");
  Put("notes.txt", "n");
  const struct {
    Strings extra;
    Strings listed;
  } cases[] = {
      {{"--mask", "backup_.*"}, {"backup_1012031530.tgz"}},
      {{"--mask", "backup_.*", "--no-default-mask"},
       {"backup_1012031530.tgz", "backup_1012031530.tgz1"}},
      {{"--mask", ".*\\.tar"}, {"other_1012041530.tar"}},
      {{"--mask", "notes.*"}, {}},
      {{"--mask", "notes.*", "--no-default-mask"}, {"notes.txt"}},
  };
  for (const auto& c : cases) {
    Strings args = {"--get-ftp-dump-list", "--dump-storage", Storage()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = Run(args);
    EXPECT_EQ(0, r.code) << r.out;
    Strings listed;
    for (size_t at = r.out.find(" fullname=\""); at != std::string::npos;
         at = r.out.find(" fullname=\"", at + 1)) {
      const size_t start = at + 11;
      listed.push_back(r.out.substr(start, r.out.find('"', start) - start));
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(c.listed, listed) << c.extra[1] << "\n" << r.out;
    if (c.listed.empty()) {
      EXPECT_EQ(std::string(kDeclaration) + "<dump-list/>\n", r.out);
    }
  }
  // A mask that is no regular expression fails as a repository error
  // without status.
  const RunResult bad =
      Run({"--get-ftp-dump-list", "--dump-storage", Storage(), "--mask", "["});
  EXPECT_EQ(1, bad.code);
  EXPECT_TRUE(Contains(bad.out, "invalid mask '['")) << bad.out;
}

TEST_P(FtpE2E, DumpInfoUnpacksAndValidatesExports) {
  const std::uint64_t size = PutExport("backup_1012031530.tgz");
  const std::uint64_t badSize = PutExport("backup_1012041530.tgz", true);

  RunResult r = Run({"--get-ftp-dump-info", "--dump-storage", Storage(),
                     "--dump-file-specification", "backup_1012031530.tgz"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ(std::string(kDeclaration) +
                BriefDump("backup_1012031530.tgz", "backup_1012031530.tgz",
                          "1012031530", size,
                          "\n <dump-status dump-status=\"OK\"/>\n") +
                "\n",
            r.out);

  r = Run({"--get-ftp-dump-info", "--dump-storage", Storage(),
           "--dump-file-specification", "backup_1012041530.tgz"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ(std::string(kDeclaration) +
                BriefDump("backup_1012041530.tgz", "backup_1012041530.tgz",
                          "1012041530", badSize,
                          "\n <dump-status dump-status=\"CONTENT-ERROR\">\n"
                          "  <details>\n"
                          "   <content-file-name>backup_john_mail_"
                          "1012031530.tgz</content-file-name>\n"
                          "  </details>\n </dump-status>\n") +
                "\n",
            r.out);
  // Nothing downloaded or unpacked stays behind.
  EXPECT_EQ(Strings{}, Entries(sb_.tmpDir()));
  ExpectNoPassword(server_->password());
}

// Names the server accepts but a URL must encode: the file is read as
// named, with no part of its name taken as URL syntax or an escape.
TEST_P(FtpE2E, DumpInfoOfNamesThatNeedEncoding) {
  for (const std::string dir :
       {"sub dir", "hash#dir", "query?dir", "pct%41dir"}) {
    SCOPED_TRACE(dir);
    const std::string rel = dir + "/backup_1012031530.tgz";
    const std::uint64_t size = PutExport(rel);
    const RunResult r = Run({"--get-ftp-dump-info", "--dump-storage", Storage(),
                             "--dump-file-specification", rel});
    EXPECT_EQ(0, r.code) << r.out;
    EXPECT_EQ(std::string(kDeclaration) +
                  BriefDump("backup_1012031530.tgz", rel, "1012031530", size,
                            "\n <dump-status dump-status=\"OK\"/>\n") +
                  "\n",
              r.out);
  }
}

TEST_P(FtpE2E, DumpInfoJoinsSplitExport) {
  const std::uint64_t size = PutExport("exports/backup_1102151200.tgz");
  ASSERT_GT(Split("exports/backup_1102151200.tgz", 200), 2u);
  const RunResult r =
      Run({"--get-ftp-dump-info", "--dump-storage", Storage(),
           "--dump-file-specification", "exports/backup_1102151200.tgz"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ(std::string(kDeclaration) +
                BriefDump("backup_1102151200.tgz",
                          "exports/backup_1102151200.tgz", "1102151200", size,
                          "\n <dump-status dump-status=\"OK\"/>\n") +
                "\n",
            r.out);
}

TEST_P(FtpE2E, DumpInfoOfMissingFileFails) {
  Put("backup_1012031530.tgz", "x");
  const RunResult r =
      Run({"--get-ftp-dump-info", "--dump-storage", Storage(),
           "--dump-file-specification", "backup_1012041530.tgz"});
  EXPECT_EQ(151, r.code) << r.out;
  EXPECT_TRUE(Contains(r.out, "File 'backup_1012041530.tgz' not found"))
      << r.out;
}

TEST_P(FtpE2E, LocalDumpInfoOverFtpStorage) {
  // A structured client backup in the storage: info XML, content file and
  // the properties of its discovered item, two levels down as the structured
  // layout puts it.
  const std::string dir = "clients/john";
  Shell("mkdir -p " + Quote(Home(dir + "/.discovered/backup_info_1012031530")));
  Shell("cp " +
        Quote(std::string(KMX_SOURCE_DIR) +
              "/samples/src/info/client_1012031530.xml") +
        " " + Quote(Home(dir + "/backup_info_1012031530.xml")));
  Shell("tar -czf " + Quote(Home(dir + "/backup_john_mail_1012031530.tgz")) +
        " -C " + Quote(std::string(KMX_SOURCE_DIR) + "/samples/src") + " info");
  for (const char* prop :
       {"GUID_3b5e1c2a-7d4f-4a8e-9c61-0f2d8e7a1b03", "objectid_john",
        "owner_3b5e1c2a-7d4f-4a8e-9c61-0f2d8e7a1b02", "ownertype_reseller",
        "size_1234"}) {
    Put(dir + "/.discovered/backup_info_1012031530/" + prop, "");
  }
  const RunResult r =
      Run({"--get-dump-info", "--dump-storage", Storage(), "--check-sign",
           "--dump-file-specification", dir + "/backup_info_1012031530.xml"});
  EXPECT_EQ(0, r.code) << r.out;
  const std::string head =
      std::string(kDeclaration) +
      "<dump name=\"backup_info_1012031530.xml\" "
      "fullname=\"clients/john/backup_info_1012031530.xml\" "
      "creation-date=\"1012031530\" description=\"Nightly full "
      "backup of the server: client john\" size=\"1234\" "
      "owner-guid=\"3b5e1c2a-7d4f-4a8e-9c61-0f2d8e7a1b02\" "
      "owner-type=\"reseller\" "
      "verification-string=\"srv-1012031530\">\n";
  // A valid backup gets the verdict it gets on a local storage.
  EXPECT_EQ(head + " <dump-status dump-status=\"OK\"/>\n</dump>\n", r.out);
  // The verdict is remembered in the storage.
  const Strings props = {"GUID_3b5e1c2a-7d4f-4a8e-9c61-0f2d8e7a1b03",
                         "objectid_john",
                         "owner_3b5e1c2a-7d4f-4a8e-9c61-0f2d8e7a1b02",
                         "ownertype_reseller", "size_1234"};
  Strings remembered = props;
  remembered.push_back("status_OK");
  EXPECT_EQ(remembered,
            Entries(Home(dir + "/.discovered/backup_info_1012031530")));

  // A real content fault (an empty content file) is reported as one.
  Shell("rm " +
        Quote(Home(dir + "/.discovered/backup_info_1012031530/status_OK")));
  Shell(": > " + Quote(Home(dir + "/backup_john_mail_1012031530.tgz")));
  const RunResult bad =
      Run({"--get-dump-info", "--dump-storage", Storage(), "--check-sign",
           "--dump-file-specification", dir + "/backup_info_1012031530.xml"});
  EXPECT_EQ(0, bad.code) << bad.out;
  EXPECT_EQ(head +
                " <dump-status dump-status=\"CONTENT-ERROR\">\n  <details>\n"
                "   <content-file-name>clients/john/"
                "backup_john_mail_1012031530.tgz"
                "</content-file-name>\n  </details>\n </dump-status>\n"
                "</dump>\n",
            bad.out);
  remembered.back() = "status_CONTENT-ERROR";
  EXPECT_EQ(remembered,
            Entries(Home(dir + "/.discovered/backup_info_1012031530")));
  ExpectNoPassword(server_->password());
}

TEST_P(FtpE2E, DeleteExportedDumpRemovesItsPartsOnly) {
  PutExport("backup_1012031530.tgz");
  const size_t parts = Split("backup_1012031530.tgz", 300);
  ASSERT_GT(parts, 1u);
  Put("backup_1012031530.tgz.txt", "neighbour");
  Put("backup_1012031530.tgzx", "neighbour");
  Put("backup_1102151200.tgz", "other export");
  Put("sub/backup_1012031530.tgz", "same name elsewhere");

  const RunResult r =
      Run({"--delete-exported-dump", "--dump-storage", Storage(),
           "--dump-file-specification", "backup_1012031530.tgz"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("", r.out);
  EXPECT_EQ((Strings{"backup_1012031530.tgz.txt", "backup_1012031530.tgzx",
                     "backup_1102151200.tgz", "sub"}),
            Entries(Home()));
  EXPECT_TRUE(Exists(Home("sub/backup_1012031530.tgz")));

  // Deleting it again: the file is gone.
  const RunResult again =
      Run({"--delete-exported-dump", "--dump-storage", Storage(),
           "--dump-file-specification", "backup_1012031530.tgz"});
  EXPECT_EQ(151, again.code) << again.out;
  EXPECT_TRUE(Contains(again.out, "file backup_1012031530.tgz not exists"))
      << again.out;
  ExpectNoPassword(server_->password());
}

TEST_P(FtpE2E, PasswordComesOnlyFromTheEnvironment) {
  if (server_->password().empty()) {
    GTEST_SKIP() << server_->Name() << " takes no password";
  }
  Put("backup_1012031530.tgz", "0123456789");
  const std::string password = server_->password();
  const std::string user = server_->user();

  // The right password written into the address is part of the login: with
  // no password in the environment the login is refused.
  sb_.unsetEnv("DUMP_STORAGE_PASSWD");
  RunResult r = Run({"--debug", "--get-ftp-dump-list", "--dump-storage",
                     Storage(user + ":" + password)});
  EXPECT_TRUE(r.code == 121 || r.code == 122) << r.code << " " << r.out;
  EXPECT_FALSE(Contains(r.out, "<dump")) << r.out;
  EXPECT_FALSE(Contains(r.out, password)) << r.out;
  EXPECT_FALSE(Contains(r.err, password)) << r.err;
  ExpectNoPassword(password);

  // A wrong password in the environment fails whatever the address holds.
  sb_.setEnv("DUMP_STORAGE_PASSWD", "wrong");
  r = Run({"--get-ftp-dump-list", "--dump-storage", Storage()});
  EXPECT_TRUE(r.code == 121 || r.code == 122) << r.code << " " << r.out;

  // The right one, with --debug so that libcurl's trace is logged.
  sb_.setEnv("DUMP_STORAGE_PASSWD", password);
  r = Run({"--debug", "--get-ftp-dump-list", "--dump-storage", Storage()});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_TRUE(Contains(r.out, "fullname=\"backup_1012031530.tgz\"")) << r.out;
  EXPECT_FALSE(Contains(r.err, password)) << r.err;
  ExpectNoPassword(password);
}

// No server is reached, so one run per mode is enough.
class FtpUnreachableE2E : public ::testing::TestWithParam<bool> {
 protected:
  FtpUnreachableE2E() { sb_.setEnv("DUMP_STORAGE_PASSWD", "s3cr@t"); }
  RunResult Run(Strings args) {
    if (GetParam()) args.push_back("--use-ftp-passive-mode");
    return sb_.run(args);
  }
  Sandbox sb_;
};

INSTANTIATE_TEST_SUITE_P(Modes, FtpUnreachableE2E,
                         ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Passive"
                                                         : "Active");
                         });

TEST_P(FtpUnreachableE2E, UnreachableServersGiveTransportExitCodes) {
  const int closedPort = kmxtest::FindFreePort();
  const struct {
    std::string storage;
    int code;
  } cases[] = {
      {"ftp://kmxuser@no-such-host.invalid/dumps", 124},
      {"ftp://kmxuser@127.0.0.1:" + std::to_string(closedPort) + "/dumps", 125},
  };
  for (const auto& c : cases) {
    for (const char* command : {"--get-ftp-dump-list", "--get-ftp-dump-info",
                                "--delete-exported-dump"}) {
      const RunResult r = Run({command, "--dump-storage", c.storage,
                               "--dump-file-specification", "backup.tgz"});
      EXPECT_EQ(c.code, r.code) << command << " " << c.storage << "\n" << r.out;
      EXPECT_FALSE(r.out.empty());
      EXPECT_FALSE(Contains(r.out, "<dump")) << r.out;
    }
  }
}

TEST_P(FtpE2E, MissingStorageDirectoryFails) {
  const std::string storage = Storage() + "/no-such-dir";
  // The server refuses to change into it (550), which libcurl reports as
  // remote access denied.
  RunResult r = Run({"--get-ftp-dump-list", "--dump-storage", storage});
  EXPECT_EQ(121, r.code) << r.out;
  EXPECT_TRUE(Contains(r.out, "unable to list directory: ")) << r.out;
  // A file below it does not exist, as on a local storage.
  r = Run({"--delete-exported-dump", "--dump-storage", storage,
           "--dump-file-specification", "backup_1012031530.tgz"});
  EXPECT_EQ(151, r.code) << r.out;
  EXPECT_TRUE(Contains(r.out, "file backup_1012031530.tgz not exists"))
      << r.out;
}

}  // namespace
