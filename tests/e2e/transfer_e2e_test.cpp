// kmx-ras moving backups, run inside the test sandbox: export of exported
// files (local and FTP), export of a structured backup, import from local
// and FTP storages with the converter and encryption stand-ins, the
// conversion of a local backup, and the storages left as they were by
// commands that fail (a full disk included).
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <map>
#include <string>
#include <vector>

#include "common/sh_quote.h"
#include "support/ftp_server.h"
#include "support/sandbox.h"
#include "support/transfer_world.h"

namespace {

namespace fs = boost::filesystem;
using kmxtest::LegacyDump;
using kmxtest::MakeV9Archive;
using kmxtest::NoiseText;
using kmxtest::ReadFile;
using kmxtest::RunResult;
using kmxtest::Sandbox;
using kmxtest::Sha256Hex;
using kmxtest::Snapshot;
using kmxtest::V9Backup;
using kmxtest::WriteFile;
using norvik::sh_quote;

// Looks for part anywhere in text. An empty part always matches, because find of an empty string
// returns 0.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test gets a fresh Sandbox sb. The helpers below lay out files inside it, read back what the
// encryption utility was called with, or run the binary on a tiny tmpfs, and the tests compare the
// storages' snapshots before and after a run.
class TransferE2E : public ::testing::Test {
 protected:
  // Writes the parts base, base1, ... into dir; returns their concatenation
  // in part order.
  static std::string WriteParts(const std::string& dir, const std::string& base,
                                int count) {
    // whole collects the parts' contents in the order they are written, which is the order the
    // export is expected to join them in.
    std::string whole;
    for (int i = 0; i < count; ++i) {
      // The NoiseText arguments change with i: the first is 5000 + 977 * i, so part 2 gets 6954,
      // and the second is i + 1.
      const std::string content = NoiseText(5000 + 977 * i, i + 1);
      // Only part 0 has no suffix. With base b.tgz and count 3, the files are b.tgz, b.tgz1 and
      // b.tgz2. ExportRefusals removes the "1" file to leave a gap.
      WriteFile(dir + "/" + base + (i ? std::to_string(i) : ""), content);
      whole += content;
    }
    return whole;
  }

  // A version 9 exported dump at sb.path(rel).
  std::string PutV9(const std::string& rel, const V9Backup& backup) {
    // The archive is built from its own staging directory under stage/, so archives for different
    // rel values do not share their sources.
    const std::string stage = sb.path("stage/" + rel);
    // EXPECT rather than ASSERT: a failed build is reported, but the path is still returned and
    // the test goes on to run against it.
    EXPECT_TRUE(MakeV9Archive(stage, sb.path(rel), backup));
    return sb.path(rel);
  }

  // The encryption utility's kept calls (".args" or ".map").
  std::vector<std::string> EncryptCalls(const std::string& ext) const {
    std::vector<std::string> calls;
    // The utility's calls are kept as files under the product root. Each call leaves one file per
    // extension that is asked for.
    const fs::path spool = sb.productRoot() + "/admin/var/backup-encrypt";
    // No spool directory means no calls yet. The helper returns an empty list instead of letting
    // directory_iterator throw on a missing path.
    if (!fs::exists(spool)) return calls;
    // directory_iterator gives no fixed order. Callers check only the number of calls, or the
    // content of a single one.
    for (fs::directory_iterator it(spool), end; it != end; ++it) {
      if (it->path().extension() == ext) {
        calls.push_back(ReadFile(it->path().string()));
      }
    }
    return calls;
  }

  // Runs kmx-ras with args while a tmpfs of size bytes, seeded with the
  // content of seed, is mounted on dir (in the run's own mount namespace).
  // Returns the run and the tree of dir before and after it (file names
  // with their checksums).
  struct FullDiskRun {
    RunResult run;
    std::string before, after;
  };
  // The whole run is one /bin/sh -c script: mount, seed, list the tree, run, list again. The mount
  // exists only for that script's run.
  FullDiskRun RunOnSmallDisk(const std::string& dir, const std::string& seed,
                             size_t size,
                             const std::vector<std::string>& args) {
    std::string command;
    // Each argument is shell-quoted, so paths with spaces reach kmx-ras as one argument.
    for (const std::string& arg : args) command += " " + sh_quote(arg);
    // The tree lists every name sorted, then every file's md5sum sorted. Equal before and after
    // texts mean the same names and the same bytes.
    const std::string tree = "(cd " + sh_quote(dir) +
                             " && find . | sort && find . -type f -exec "
                             "md5sum {} + | sort)";
    // A failed mount exits 99 and a failed seed copy exits 98. A broken setup therefore shows up
    // as those codes, not as the code the test expects from kmx-ras.
    const std::string script =
        "mount -t tmpfs -o size=" + std::to_string(size) + " kmx-small " +
        sh_quote(dir) + " || exit 99\n" + "cp -a " + sh_quote(seed) + "/. " +
        sh_quote(dir) + " || exit 98\n" + tree + " > " +
        sh_quote(sb.path("before.tree")) + "\n" + sh_quote(KMX_BINARY) +
        command + "\ncode=$?\n" + tree + " > " +
        sh_quote(sb.path("after.tree")) + "\nexit $code\n";
    FullDiskRun result;
    result.run = sb.runProgram("/bin/sh", {"-c", script}, sb.workDir());
    // Both listings are written into the sandbox outside dir, so they are not counted against the
    // small disk.
    result.before = ReadFile(sb.path("before.tree"));
    result.after = ReadFile(sb.path("after.tree"));
    return result;
  }

  Sandbox sb;
};

// ---------------------------------------------------------------- export

TEST_F(TransferE2E, ExportJoinsTheParts) {
  // Twelve parts; the joined file must equal their concatenation byte for byte.
  const std::string whole =
      WriteParts(sb.path("exports"), "backup_1012031530.tgz", 12);
  fs::create_directories(sb.path("target"));
  const std::vector<std::string> args = {
      "--export-file-as-file", "--file-from",
      sb.path("exports/backup_1012031530.tgz"), "--file-to",
      sb.path("target/joined.tgz")};
  // A successful export prints nothing at all.
  RunResult r = sb.run(args);
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("", r.out);
  EXPECT_TRUE(whole == ReadFile(sb.path("target/joined.tgz")));

  // The destination exists now: nothing is overwritten.
  WriteFile(sb.path("target/joined.tgz"), "precious");
  // The second run has the same arguments, but now the destination exists.
  r = sb.run(args);
  EXPECT_EQ(153, r.code);
  EXPECT_EQ("Repository error: file joined.tgz exists\n", r.out);
  EXPECT_EQ("precious", ReadFile(sb.path("target/joined.tgz")));
}

TEST_F(TransferE2E, ExportRefusals) {
  // b has two complete parts. gap gets three parts and then loses part 1, so parts 0 and 2 remain.
  WriteParts(sb.path("exports"), "b_1012031530.tgz", 2);
  WriteParts(sb.path("exports"), "gap_1012031530.tgz", 3);
  fs::remove(sb.path("exports/gap_1012031530.tgz1"));
  // target holds a file, so the snapshot compared after each case is not empty by construction.
  WriteFile(sb.path("target/keep"), "k");
  const auto before = Snapshot(sb.path("target"));
  // out is only a prefix of the output, checked with find == 0. An empty prefix, as in the
  // missing-source case, checks the exit code alone.
  const struct {
    std::string from, to;
    int code;
    std::string out;  // beginning of the output
  } cases[] = {
      {sb.path("exports/missing.tgz"), sb.path("target/x.tgz"), 151, ""},
      {sb.path("exports/gap_1012031530.tgz"), sb.path("target/x.tgz"), 151,
       "Repository error: part 1 of gap_1012031530.tgz is missing\n"},
      {sb.path("exports/b_1012031530.tgz"), sb.path("target/a/b/x.tgz"), 1,
       "Repository error: unable to export file: "},
  };
  for (const auto& c : cases) {
    const RunResult r = sb.run(
        {"--export-file-as-file", "--file-from", c.from, "--file-to", c.to});
    EXPECT_EQ(c.code, r.code) << c.to << ": " << r.out;
    EXPECT_EQ(0u, r.out.find(c.out)) << r.out;
    // Every refusal, whatever its code, leaves target exactly as it was.
    EXPECT_EQ(before, Snapshot(sb.path("target"))) << c.to;
  }
}

TEST_F(TransferE2E, ExportOntoAFullDiskLeavesItAsItWas) {
  WriteParts(sb.path("exports"), "b_1012031530.tgz", 12);
  WriteFile(sb.path("seed/keep.tgz"), "kept");
  fs::create_directories(sb.path("small"));
  // The tmpfs is 32 * 1024 = 32768 bytes.
  const FullDiskRun r =
      RunOnSmallDisk(sb.path("small"), sb.path("seed"), 32 * 1024,
                     {"--export-file-as-file", "--file-from",
                      sb.path("exports/b_1012031530.tgz"), "--file-to",
                      sb.path("small/joined.tgz")});
  EXPECT_EQ(1, r.run.code) << r.run.out << r.run.err;
  EXPECT_EQ(0u, r.run.out.find("Repository error: unable to export file: "))
      << r.run.out;
  // keep.tgz in the before tree proves the seed was copied. Otherwise the equality below could
  // hold for two empty trees.
  EXPECT_TRUE(Contains(r.before, "./keep.tgz")) << r.before;
  // An equal after tree means the partly written joined.tgz was removed and keep.tgz is untouched.
  EXPECT_EQ(r.before, r.after);
}

// The transfers to and from an FTP storage, on every test server in both
// modes.
class TransferFtpE2E
    : public TransferE2E,
      public ::testing::WithParamInterface<kmxtest::FtpServerCase> {
 protected:
  // The case's server, its clients' settings given to the sandbox.
  kmxtest::FtpServer* Server() {
    // A null server ends each test early with no failure. The client settings are handed to the
    // sandbox on every call, so Server() must come before any Run.
    kmxtest::FtpServer* server =
        kmxtest::RequireSharedFtpServer(GetParam().kind);
    if (server)
      sb.setClientSettings(server->ClientConfig(), server->ClientEnv());
    return server;
  }
  // Runs kmx-ras, adding --use-ftp-passive-mode for the passive cases.
  RunResult Run(std::vector<std::string> args) {
    // args is taken by value, so the flag is appended to a copy for this run only.
    if (GetParam().passive) args.push_back("--use-ftp-passive-mode");
    return sb.run(args);
  }
};

// The same tests run over three lists of cases: the plain FTP servers, SFTP and the TLS servers.
// Each case is named by FtpServerCaseName.
INSTANTIATE_TEST_SUITE_P(Servers, TransferFtpE2E,
                         ::testing::ValuesIn(kmxtest::AllFtpServerCases()),
                         kmxtest::FtpServerCaseName);
INSTANTIATE_TEST_SUITE_P(Sftp, TransferFtpE2E,
                         ::testing::ValuesIn(kmxtest::SftpServerCases()),
                         kmxtest::FtpServerCaseName);
INSTANTIATE_TEST_SUITE_P(TlsServers, TransferFtpE2E,
                         ::testing::ValuesIn(kmxtest::TlsFtpServerCases()),
                         kmxtest::FtpServerCaseName);

TEST_P(TransferFtpE2E, ExportBetweenFtpAndLocalStorages) {
  kmxtest::FtpServer* server = Server();
  if (!server) return;
  // The pid keeps the directories of concurrent test processes on the same shared server apart.
  const std::string dir = "transfer-export-" + std::to_string(::getpid());
  const std::string whole =
      WriteParts(server->home() + "/" + dir, "backup_1012031530.tgz", 11);
  const std::string login = server->Address(server->user(), dir);
  // Both passwords are set because the same storage is the source of the first export and the
  // destination of the second.
  sb.setEnv("DUMP_STORAGE_PASSWD_SRC", server->password());
  sb.setEnv("DUMP_STORAGE_PASSWD_DST", server->password());
  fs::create_directories(sb.path("target"));

  RunResult r = Run({"--export-file-as-file", "--file-from",
                     login + "/backup_1012031530.tgz", "--file-to",
                     sb.path("target/joined.tgz")});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_TRUE(whole == ReadFile(sb.path("target/joined.tgz")));

  // Local to FTP.
  r = Run({"--export-file-as-file", "--file-from", sb.path("target/joined.tgz"),
           "--file-to", login + "/joined-copy.tgz"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_TRUE(whole ==
              ReadFile(server->home() + "/" + dir + "/joined-copy.tgz"));

  // Repeating the upload hits the file made by the previous step. It is refused with 153 and the
  // same message as a local destination.
  r = Run({"--export-file-as-file", "--file-from", sb.path("target/joined.tgz"),
           "--file-to", login + "/joined-copy.tgz"});
  EXPECT_EQ(153, r.code);
  EXPECT_EQ("Repository error: file joined-copy.tgz exists\n", r.out);
  // Reached even after failed EXPECTs, so the server directory is removed unless the test crashes.
  fs::remove_all(server->home() + "/" + dir);
}

// A download that fills the destination's disk half way fails the export
// as a local copy onto a full disk does, and leaves the disk as it was: the
// bytes went straight into the file being written, which is removed.
TEST_P(TransferFtpE2E, ExportFromFtpOntoAFullDiskLeavesItAsItWas) {
  kmxtest::FtpServer* server = Server();
  if (!server) return;
  const std::string dir = "transfer-full-" + std::to_string(::getpid());
  WriteParts(server->home() + "/" + dir, "b_1012031530.tgz", 12);
  const std::string login = server->Address(server->user(), dir);
  // Only the source password is needed; the destination is local.
  sb.setEnv("DUMP_STORAGE_PASSWD_SRC", server->password());
  WriteFile(sb.path("seed/keep.tgz"), "kept");
  fs::create_directories(sb.path("small"));
  // RunOnSmallDisk calls the binary itself, not Run, so the passive flag has to be added here by
  // hand.
  std::vector<std::string> args = {"--export-file-as-file", "--file-from",
                                   login + "/b_1012031530.tgz", "--file-to",
                                   sb.path("small/joined.tgz")};
  if (GetParam().passive) args.push_back("--use-ftp-passive-mode");
  const FullDiskRun r =
      RunOnSmallDisk(sb.path("small"), sb.path("seed"), 32 * 1024, args);
  EXPECT_EQ(1, r.run.code) << r.run.out << r.run.err;
  EXPECT_EQ(0u, r.run.out.find("Repository error: unable to export file: "))
      << r.run.out;
  EXPECT_TRUE(Contains(r.before, "./keep.tgz")) << r.before;
  EXPECT_EQ(r.before, r.after);
  fs::remove_all(server->home() + "/" + dir);
}

TEST_F(TransferE2E, ExportOfAStructuredBackupStopsAtPacking) {
  const V9Backup backup;
  // The backup's entries are laid out already unpacked in the repository under clients/john.
  for (const auto& entry : backup.Entries()) {
    WriteFile(sb.dumpDir() + "/clients/john/" + entry.first, entry.second);
  }
  fs::create_directories(sb.path("target"));
  // The trailing "/" in the file specification names a directory. The log shows the file name
  // chosen inside it before packing fails.
  const RunResult r =
      sb.run({"--export-dump-as-file", "--verbose", "--dump-specification",
              "clients/john/" + backup.InfoXmlName(),
              "--dump-file-specification", sb.path("target") + "/"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("Archiver error: Multivolume packing not implemented\n", r.out);
  const std::string log = sb.readLog();
  EXPECT_TRUE(Contains(log, "using: filename backup_1012031530.tgz")) << log;
  // The failure at packing leaves the target directory empty.
  EXPECT_TRUE(fs::is_empty(sb.path("target")));
}

// ---------------------------------------------------------------- import

TEST_F(TransferE2E, ImportFromALocalStorage) {
  const V9Backup backup;
  const std::string file = PutV9("incoming/backup_1012031530.tgz", backup);
  const std::vector<std::string> args = {"--import-file-as-dump",
                                         "--dump-file-specification", file};
  RunResult r = sb.run(args);
  EXPECT_EQ(0, r.code) << r.out;
  // Standard output holds only the imported backup's info file, relative to the dump directory.
  EXPECT_EQ("clients/john/backup_info_1012031530.xml\n", r.out);
  const std::string dir = sb.dumpDir() + "/clients/john/";
  for (const auto& entry : backup.Entries()) {
    EXPECT_EQ(entry.second, ReadFile(dir + entry.first)) << entry.first;
  }
  // The index entry of the object, and the verdict remembered.
  EXPECT_TRUE(
      fs::exists(sb.dumpDir() + "/.discovered/" + backup.guid + "_john"));
  EXPECT_TRUE(fs::exists(dir + ".discovered/" + backup.Item() + "/status_OK"));

  // Exactly one call, with the map argument first. The map names the imported directory and the
  // info XML, but no .tgz file.
  const std::vector<std::string> calls = EncryptCalls(".args");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(0u, calls[0].find("--encrypt-by-norvik\n-backup-files-map\n"))
      << calls[0];
  const std::vector<std::string> maps = EncryptCalls(".map");
  ASSERT_EQ(1u, maps.size());
  EXPECT_TRUE(Contains(
      maps[0], "source-directory=\"" + sb.dumpDir() + "/clients/john\""))
      << maps[0];
  EXPECT_TRUE(Contains(maps[0], "<file>backup_info_1012031530.xml</file>"));
  EXPECT_FALSE(Contains(maps[0], ".tgz"));

  const auto imported = Snapshot(sb.dumpDir());
  // Importing the same file again gives 111 and the same path, and leaves the repository byte for
  // byte as after the first import.
  r = sb.run(args);
  EXPECT_EQ(111, r.code);
  EXPECT_EQ("clients/john/backup_info_1012031530.xml\n", r.out);
  EXPECT_EQ(imported, Snapshot(sb.dumpDir()));
}

TEST_P(TransferFtpE2E, ImportFromAnFtpStorage) {
  kmxtest::FtpServer* server = Server();
  if (!server) return;
  const std::string dir = "transfer-import-" + std::to_string(::getpid());
  // The backup is a domain's, but --type client is passed. The test expects it to land under
  // domains/example.com all the same.
  V9Backup backup;
  backup.type = "domain";
  backup.objectId = "example.com";
  ASSERT_TRUE(MakeV9Archive(
      sb.path("stage"), server->home() + "/" + dir + "/backup_1012031530.tgz",
      backup));
  sb.setEnv("DUMP_STORAGE_PASSWD", server->password());
  const RunResult r = Run(
      {"--import-file-as-dump", "--type", "client", "--dump-file-specification",
       server->Address(server->user(), dir) + "/backup_1012031530.tgz"});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("domains/example.com/backup_info_1012031530.xml\n", r.out);
  // The test expects the content file to hold 3000 'c' characters.
  EXPECT_EQ(
      std::string(3000, 'c'),
      ReadFile(sb.dumpDir() + "/domains/example.com/" + backup.ContentName()));
  EXPECT_TRUE(fs::exists(sb.dumpDir() + "/.discovered/" + backup.guid +
                         "_example.com"));
  EXPECT_EQ(1u, EncryptCalls(".map").size());
  fs::remove_all(server->home() + "/" + dir);
}

TEST_F(TransferE2E, ImportFailuresAndTheirExitCodes) {
  // The panel's key is "panel\n". other declares the digest of a different key, so decrypting it
  // must fail.
  WriteFile(sb.productRoot() + "/admin/conf/backup_encrypt.key", "panel\n");
  V9Backup other;
  other.rootAttributes =
      " encryption-key-digest=\"" + Sha256Hex("someone else's key") + "\"";
  const std::string encrypted = PutV9("in/enc/backup_1012031530.tgz", other);
  const std::string client =
      PutV9("in/client/backup_1012031530.tgz", V9Backup());
  WriteFile(sb.path("in/junk.tgz"), "junk");

  // A client backup imported as --type domain gives 112. Note the two spaces after "Import
  // error:", matched exactly.
  RunResult r = sb.run({"--import-file-as-dump", "--type", "domain",
                        "--dump-file-specification", client});
  EXPECT_EQ(112, r.code);
  EXPECT_EQ("Import error:  Dump does not match to type domain\n", r.out);
  // The first two failures leave the dump directory empty. The decryption failure below keeps the
  // backup and names it.
  EXPECT_TRUE(Snapshot(sb.dumpDir()).empty());

  r = sb.run({"--import-file-as-dump", "--dump-file-specification",
              sb.path("in/junk.tgz")});
  EXPECT_EQ(152, r.code);
  EXPECT_EQ(
      "Repository error: Unknown archive type. Could not get converter for "
      "specified dump file 'junk.tgz'\n",
      r.out);
  EXPECT_TRUE(Snapshot(sb.dumpDir()).empty());

  r = sb.run({"--import-file-as-dump", "--dump-file-specification", encrypted});
  EXPECT_EQ(113, r.code);
  EXPECT_EQ(
      "Import error:  Unable to decrypt backup by specified key. Backup was "
      "kept in repository with name clients/john/backup_info_1012031530.xml\n",
      r.out);
  EXPECT_TRUE(
      fs::exists(sb.dumpDir() + "/clients/john/backup_info_1012031530.xml"));
}

TEST_F(TransferE2E, AnImportedBackupThatFailsItsCheckIsKept) {
  // An empty content file: imported, then found CONTENT-ERROR.
  V9Backup backup;
  std::map<std::string, std::string> entries = backup.Entries();
  // The content entry is emptied. The archive is built from the member list given as the last
  // argument.
  entries[backup.ContentName()] = "";
  ASSERT_TRUE(kmxtest::MakeTgz(
      sb.path("stage/empty"), sb.path("in/backup_1012031530.tgz"), entries,
      backup.InfoXmlName() + " " + backup.ContentName() + " .discovered"));
  const RunResult r =
      sb.run({"--import-file-as-dump", "--dump-file-specification",
              sb.path("in/backup_1012031530.tgz")});
  // The import reports 152 yet still prints the path, and the status directory records
  // CONTENT-ERROR.
  EXPECT_EQ(152, r.code);
  EXPECT_EQ("clients/john/backup_info_1012031530.xml\n", r.out);
  EXPECT_TRUE(fs::exists(sb.dumpDir() + "/clients/john/.discovered/" +
                         backup.Item() + "/status_CONTENT-ERROR"));
}

TEST_F(TransferE2E, ImportsLegacyDumpsThroughTheConverters) {
  // The v7 dump carries no timestamp, so its converted names use this variable's value. The v8
  // dump's own timestamp 0901011200 appears in its names instead.
  sb.setEnv("ZON_BACKUP_TIMESTAMP", "1101010101");
  WriteFile(
      sb.path("in/v8.dump"),
      LegacyDump(8,
                 {{"object_type", "domain"},
                  {"object_id", "12"},
                  {"object_guid", "aaaa-1111"},
                  {"timestamp", "0901011200"}},
                 {{"httpdocs.tgz", NoiseText(4000)}, {"db.tar", "rows"}}));
  WriteFile(sb.path("in/v7.dump"), LegacyDump(7,
                                              {{"object_type", "client"},
                                               {"object_id", "jane"},
                                               {"object_guid", "bbbb-2222"}},
                                              {{"mail.tgz", "mail"}}));
  RunResult r = sb.run({"--import-file-as-dump", "--dump-file-specification",
                        sb.path("in/v8.dump")});
  EXPECT_EQ(0, r.code) << r.out << sb.readLog();
  EXPECT_EQ("domains/12/converted_12_info_0901011200.xml\n", r.out);
  EXPECT_TRUE(Contains(
      ReadFile(sb.dumpDir() + "/domains/12/converted_12_info_0901011200.xml"),
      "dump-version=\"10\""));
  // The index entry is named guid_objectid: aaaa-1111 and 12 give aaaa-1111_12.
  EXPECT_TRUE(fs::exists(sb.dumpDir() + "/.discovered/aaaa-1111_12"));

  r = sb.run({"--import-file-as-dump", "--dump-file-specification",
              sb.path("in/v7.dump")});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("clients/jane/converted_jane_info_1101010101.xml\n", r.out);
  EXPECT_EQ("mail",
            ReadFile(sb.dumpDir() +
                     "/clients/jane/converted_jane_mail_1101010101.tgz"));
}

TEST_F(TransferE2E, FailedImportsLeaveTheRepositoryAsItWas) {
  // An existing backup and its index entry, so the snapshot checks that nothing already present is
  // touched.
  WriteFile(sb.dumpDir() + "/clients/john/backup_info_0901010000.xml", "old");
  WriteFile(
      sb.dumpDir() + "/clients/john/.discovered/backup_info_0901010000/GUID_g",
      "");
  const auto before = Snapshot(sb.dumpDir());

  V9Backup backup;
  const std::string truncated = PutV9("in/t/backup_1012031530.tgz", backup);
  // Halving the archive makes tar break off part way through.
  fs::resize_file(truncated, fs::file_size(truncated) / 2);
  std::string damaged = LegacyDump(
      8,
      {{"object_type", "client"},
       {"object_id", "john"},
       {"timestamp", "0901011200"}},
      {{"a.tgz", "complete"}, {"b.tgz", std::string(900, 'b')}}, false);
  // Cutting the last 300 bytes leaves b.tgz's 900 bytes incomplete.
  damaged.resize(damaged.size() - 300);
  WriteFile(sb.path("in/damaged.dump"), damaged);
  const struct {
    std::string file;
    int code;
    std::string out;
  } cases[] = {
      // An archive that breaks off: tar's complaint follows the prefix.
      {truncated, 1, "Archive error: from "},
      {sb.path("in/damaged.dump"), 152,
       "Repository error: unable to convert dump file 'damaged.dump'\n"},
  };
  for (const auto& c : cases) {
    const RunResult r =
        sb.run({"--import-file-as-dump", "--dump-file-specification", c.file});
    EXPECT_EQ(c.code, r.code) << c.file;
    EXPECT_EQ(0u, r.out.find(c.out)) << r.out;
    // Neither failure leaves extracted or converted files behind.
    EXPECT_EQ(before, Snapshot(sb.dumpDir())) << c.file;
  }
}

TEST_F(TransferE2E, ImportIntoADirectoryThatCannotBeCreated) {
  // A file stands where the clients' group directory would be.
  WriteFile(sb.dumpDir() + "/clients", "not a directory");
  const auto before = Snapshot(sb.dumpDir());
  const std::string file = PutV9("in/backup_1012031530.tgz", V9Backup());
  const RunResult r =
      sb.run({"--import-file-as-dump", "--dump-file-specification", file});
  EXPECT_EQ(1, r.code);
  // Again two spaces after the prefix. The path is the full one under the dump directory.
  EXPECT_EQ("Transport error:  unable to create directory " + sb.dumpDir() +
                "/clients/john\n",
            r.out);
  EXPECT_EQ(before, Snapshot(sb.dumpDir()));
}

TEST_F(TransferE2E, ImportOntoAFullDiskLeavesItAsItWas) {
  V9Backup backup;
  std::map<std::string, std::string> entries = backup.Entries();
  const std::string stage = sb.path("stage/big");
  for (const auto& entry : entries)
    WriteFile(stage + "/" + entry.first, entry.second);
  // The content file is rebuilt from NoiseText(600 * 1024) before packing.
  WriteFile(stage + "/" + backup.ContentName(), NoiseText(600 * 1024));
  // The members are listed by name, so the archive holds only these three.
  ASSERT_EQ(
      0, std::system(("cd " + sh_quote(stage) + " && tar -czf " +
                      sh_quote(sb.path("in.tgz")) + " " + backup.InfoXmlName() +
                      " .discovered " + backup.ContentName())
                         .c_str()));
  WriteFile(sb.path("seed/clients/john/backup_info_0901010000.xml"), "old");
  WriteFile(
      sb.path("seed/clients/john/.discovered/backup_info_0901010000/GUID_g"),
      "");
  // The 256 KiB tmpfs is mounted on the dump directory itself and seeded with an older backup.
  // Extraction then has to fail inside the repository.
  const FullDiskRun r =
      RunOnSmallDisk(sb.dumpDir(), sb.path("seed"), 256 * 1024,
                     {"--import-file-as-dump", "--dump-file-specification",
                      sb.path("in.tgz")});
  EXPECT_EQ(1, r.run.code) << r.run.out << r.run.err;
  // tar's own complaint about the full disk follows.
  EXPECT_EQ(0u, r.run.out.find("Archive error: from ")) << r.run.out;
  EXPECT_TRUE(Contains(r.before, "./clients/john/backup_info_0901010000.xml"));
  // Equal trees mean that files extracted before the disk filled were removed, and that the old
  // backup is intact.
  EXPECT_EQ(r.before, r.after);
}

TEST_F(TransferE2E, ConvertsALocalBackup) {
  const std::string xml = "clients/john/backup_info_1012031530.xml";
  // A version 8 info file; the conversion rewrites it in place as version 10 and prints nothing.
  WriteFile(sb.path("local/" + xml),
            kmxtest::InfoXml("client", "G", {}, " dump-version=\"8\""));
  const RunResult r = sb.run({"--convert-local-dump", "--dump-storage",
                              sb.path("local"), "--dump-specification", xml});
  EXPECT_EQ(0, r.code) << r.out;
  EXPECT_EQ("", r.out);
  EXPECT_TRUE(
      Contains(ReadFile(sb.path("local/" + xml)), "dump-version=\"10\""));
}

}  // namespace
