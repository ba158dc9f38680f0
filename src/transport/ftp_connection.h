// One libcurl easy handle performing single FTP actions on one URL at a
// time.
#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "common/status_exceptions.h"
#include "transport/ftp_commands.h"
#include "transport/ftp_listing.h"
#include "transport/ftp_listing_reply.h"
#include "transport/ftp_tls.h"
#include "transport/ftp_trace.h"
#include "transport/ftp_url.h"
#include "transport/repository_transport.h"
#include "transport/sftp_dialect.h"

namespace norvik {

// libcurl's text for a result code.
std::string get_curl_error_msg(int code);
// Whether a libcurl result code tells of a failure of TLS: no TLS offered
// by the server, a refused certificate, a failed handshake, an unusable CA
// file.
bool IsTlsFailure(int code);

// Told of each entry of a listing as ListAll parses it, while the rest of
// the listing still arrives.
class FtpListingObserver {
 public:
  virtual ~FtpListingObserver() = default;
  // What it throws ends the listing and leaves ListAll as it was thrown.
  virtual void Entry(const FtpFileInfo& entry) = 0;
  // The directory is listed again: every entry told so far is void.
  virtual void Restart() = 0;
};

// Every failure of an action is thrown as CurlException carrying the libcurl
// result code; local file problems as FileOpenError, malformed URLs as
// InvalidPath. While the debug log is in debug mode, libcurl's protocol
// trace of every call is copied into the log (the password masked).
// Round trips: the connection is kept between actions; a listing or a
// directory probe changes into its directory (one CWD, none when the
// connection is there already); MKD, RMD, DELE, MDTM and SIZE, and plain FTP
// transfers, name the absolute path (from the login directory the server
// reported at the login) and change no directory.
class tFtpConnection {
 public:
  // "tFtpConnection::InvalidPath", "Invalid path: %1%".
  static const char* InvalidPath(bool code);
  // "tFtpConnection::FileOpenError", "Unable to open file %1%: %2%".
  static const char* FileOpenError(bool code);
  // "tFtpConnection::ListingTooLarge",
  // "The listing of %1% is larger than %2% bytes".
  static const char* ListingTooLarge(bool code);
  // "tFtpConnection::UnsafeCredential",
  // "The %1% of the FTP storage holds a CR, LF or NUL character".
  static const char* UnsafeCredential(bool code);

  // A timeout of 0 means 600000 seconds. No libcurl call is made here.
  tFtpConnection(bool passive, unsigned long timeout);
  ~tFtpConnection();
  tFtpConnection(const tFtpConnection&) = delete;
  tFtpConnection& operator=(const tFtpConnection&) = delete;

  // curl_global_init; a failure is thrown as CurlException with code 0.
  static void Prepare();

  // Makes every later action speak SFTP to "sftp://" URLs in libcurl's form
  // (SftpBaseUrl): logins as the settings say, the server's host key
  // checked against the known-hosts file, SFTP's own commands.
  void UseSftp(const SftpSettings& settings);
  bool sftp() const { return sftp_; }

  // FTP over TLS for every later action (before the first Init): control
  // and data connections protected, the server's certificate and name
  // verified. A TLS failure is never taken for a missing directory.
  void SetTls(const FtpTlsSettings& tls) { tls_ = tls; }
  const FtpTlsSettings& tls() const { return tls_; }

  // Points the handle at url for the next action; every action needs one.
  // An address, login or password holding CR, LF or NUL (which would let
  // it add FTP commands of its own) is refused with UnsafeCredential before
  // anything is sent.
  void Init(const std::string& url, const std::string& login,
            const std::string& password);
  // Sets the URL and credentials options.
  void InitCredentials();

  // Appends the names of the directory at the URL.
  void List(std::vector<std::string>& names);
  // Appends the files (not the directories) of the directory at the URL.
  void ListEx(std::vector<FtpFileInfo>& entries);
  // Appends the files and directories of the directory at the URL, dot
  // files included where the server honours "LIST -a" (a server that
  // refuses the option is asked with a plain LIST from then on). On plain
  // FTP with the login directory known it asks "MLSD /abs/dir" without a
  // CWD; a server that does not know MLSD is asked the old way (CWD, LIST)
  // from then on, any other MLSD failure for this directory only. An
  // observer is told of the entries that end in listing as they come.
  void ListAll(FtpListing& listing, FtpListingObserver* observer = nullptr);
  // Connects and logs in at url (a server's root) without changing
  // directory or transferring anything; throws CurlException for a TLS
  // failure (IsTlsFailure) and ignores every other result, which the first
  // action meets again.
  void OpenTlsSession(const std::string& url, const std::string& login,
                      const std::string& password);
  // True when the URL names a directory; never throws for a failed probe.
  bool IsDirExist();
  // Changes into the directory at the URL and nothing else: true when the
  // server accepts it, false when it refuses it; other failures (no
  // connection, login refused) throw.
  bool ProbeDir();
  // Size and modification time of the file at the URL (SIZE and MDTM):
  // false when the server knows no such file; other failures throw. A value
  // the server does not tell is left at -1.
  bool StatFile(kmxrepo_int64_t& size, long& time);
  // Creates / removes the directory named by the last URL component.
  void CreateDir();
  void DeleteDir();
  // Deletes the file at the URL.
  void DeleteFile_();
  void UploadFile(const std::string& localPath);
  void DownloadFile(const std::string& localPath);

  // Receives the bytes of a download as they arrive; may throw.
  using DataSink = std::function<void(const char* data, size_t size)>;
  // Fills buffer with up to size bytes of an upload and returns how many;
  // 0 ends the upload. May throw.
  using DataSource = std::function<size_t(char* buffer, size_t size)>;
  // Downloads the file at the URL straight into sink, nothing staged on
  // the way. An exception of sink ends the transfer and is rethrown as it
  // is; libcurl failures throw CurlException.
  void DownloadTo(const DataSink& sink);
  // Uploads to the URL what source gives until it returns 0 (size: the
  // total when known, else -1). An exception of source ends the transfer
  // and is rethrown as it is; libcurl failures throw CurlException.
  void UploadFrom(const DataSource& source, kmxrepo_int64_t size);

  // Flushes the trace, then throws CurlException for a non-zero code.
  void CheckCurlRes(int code, const char* function, const char* file, int line);
  // Moves the captured trace into the log and, unless final, starts a new
  // capture when the debug log is in debug mode.
  void FlushCurlLog(bool final);

  // The path of a URL, beginning with "/" unless empty:
  // ftp://host/a/b gives /a/b, ftp://host//a gives /a, ftp://host/ "".
  static std::string GetFileName(const std::string& url);
  // The text after the last "/" of the URL.
  static std::string GetShortFileName(const std::string& url);

  // Chunk-aware split: an unfinished last piece is kept with a "\n"
  // appended and completed by the next call; empty pieces are dropped.
  static void Split(const std::string& text, std::vector<std::string>& out,
                    const std::string& delimiters);
  static void SplitFileInfo(const std::string& text,
                            std::vector<FtpFileInfo>& entries);

  // libcurl callbacks; the user pointer comes last.
  static size_t ListingRead(char* data, size_t size, size_t count, void* names);
  static size_t ListingReadEx(char* data, size_t size, size_t count,
                              void* entries);
  static size_t IsExistRead(char* data, size_t size, size_t count, void*);
  static size_t FileWrite(char* data, size_t size, size_t count, void* file);
  static size_t FileRead(char* buffer, size_t size, size_t count, void* file);
  // The user pointer is a StreamTransfer.
  static size_t SinkWrite(char* data, size_t size, size_t count,
                          void* transfer);
  static size_t SourceRead(char* buffer, size_t size, size_t count,
                           void* transfer);

  // The callbacks' state of DownloadTo and UploadFrom.
  struct StreamTransfer {
    const DataSink* sink = nullptr;
    const DataSource* source = nullptr;
    std::exception_ptr error;  // what the sink or source threw
  };

  // State of the current action, for diagnostics and tests.
  const std::string& url() const { return url_; }
  const std::string& urlWithAuth() const { return urlWithAuth_; }
  const std::string& credentials() const { return credentials_; }
  bool credentialsInUrl() const { return credentialsInUrl_; }
  unsigned long timeout() const { return timeout_; }
  bool passive() const { return passive_; }
  const std::string& traceFilePath() const { return trace_.filePath(); }

 private:
  enum class Verdict { kNo, kYes, kUnknown };

  // The URL options for actions on the directory that holds the target:
  // everything up to and including the last "/".
  void InitParentCredentials();
  // The current action's URL, with the credentials when they travel in it.
  std::string ActionUrl() const;
  // Sets url (made absolute by the caller where it should be), encoded, and
  // the credentials.
  void SetUrl(const std::string& url);
  // True while the login directory of the current URL's server is unknown
  // and was not asked for yet (FTP, relative URLs only).
  bool NeedsEntryPath() const;
  // Logs in without any other command to learn the login directory, so
  // that the first action already uses the absolute path (one CWD, not a
  // relative one followed by the absolute one).
  void LearnEntryPath();
  // The target's absolute path on the server (as it goes into a command);
  // false where there is none to be had (SFTP, unknown login directory).
  bool DirectPath(std::string& path) const;
  // libcurl's no-CWD method for a transfer of the absolute path, where
  // there is one.
  bool UseDirectPath();
  // Sends the commands (QUOTE) and nothing else, without changing
  // directory; returns their replies in order (code 0 for one not
  // answered). libcurl failures throw.
  std::vector<FtpReply> RunCommands(const std::vector<std::string>& commands);
  // verb (MKD, RMD, DELE) with the target's absolute path.
  void RunPathCommand(const std::string& verb);
  void RunDirCommand(const std::string& command);
  Verdict StatFileByCommands(kmxrepo_int64_t& size, long& time);
  bool StatFileByProbe(kmxrepo_int64_t& size, long& time);
  // Download options: no CWD, no SIZE, replies collected for FinishTransfer.
  void PrepareDownload(FtpReplies& replies);
  // Whether transfers name the absolute path without CWD and skip SIZE.
  bool DirectTransfers() const;
  // The transfer's result: a download (replies given) shorter or longer
  // than the size the server announced for it is CURLE_PARTIAL_FILE.
  CURLcode FinishTransfer(CURLcode code, const FtpReplies* replies);
  // The code of a refused direct transfer as libcurl's CWD and SIZE would
  // have given it (a missing directory: access denied; a missing file:
  // not found); other codes unchanged.
  CURLcode RefusalCode(CURLcode code);
  // Closes every connection kept for later actions.
  void CloseConnections();
  // What the connection's transfer type is known to be (SIZE needs binary).
  void NoteBinaryType(bool binary);
  bool InBinaryType() const;
  void RunSftpCommand(SftpCommand command);
  bool IsSftpDirectory();
  // curl_easy_perform, driven through a multi handle polled at short
  // intervals: libcurl 7.88 does not always watch the socket of a data
  // connection it is opening and would otherwise wait up to a second there;
  // while it shows no socket at all (after a PASV reply, before it
  // connects), every millisecond.
  CURLcode Perform();
  // Runs a listing transfer set up with a BoundedListing; throws
  // ListingTooLarge when tooLarge was set during it.
  void PerformListing(const bool& tooLarge);
  // True when ListAll may ask MLSD: plain FTP (no TLS, no SFTP), an
  // absolute path and no refusal of MLSD on this connection object.
  bool CanListWithMlsd() const;
  // The options of an MLSD listing without CWD, and of a CWD and LIST.
  void RequestMlsd();
  void RequestList();
  // Reads the reply code of a failed MLSD and remembers a refusal.
  void NoteMlsdFailure();
  // Throws ListingTooLarge (after flushing the trace) when tooLarge is set.
  void ThrowIfTooLarge(bool tooLarge);
  // The URL as sent: a path relative to the login directory is made
  // absolute from the entry path the server reported on this connection,
  // so that libcurl need not change back to the login directory first.
  std::string AbsoluteUrl(const std::string& url) const;
  void RememberEntryPath();
  // The server and login of the current action's URL.
  std::string Origin() const;
  // The TLS options of every action.
  void ApplyTls();

  CURL* handle_ = nullptr;
  CURLM* multi_ = nullptr;  // holds the connection cache between actions
  bool listOptionRefused_ = false;
  bool mlsdRefused_ = false;  // the server answered MLSD with 500, 502, 504
  std::string url_;
  std::string urlWithAuth_;
  bool passive_;
  unsigned long timeout_;
  std::string login_;
  std::string password_;
  std::string credentials_;
  bool credentialsInUrl_ = false;
  tFtpTrace trace_;
  // The login directory reported by the server ("/..."), and the address
  // and login it belongs to.
  std::string entryPath_;
  std::string entryOrigin_;
  std::string entryAskedOrigin_;      // LearnEntryPath ran for this origin
  CURLcode loginFailure_ = CURLE_OK;  // of LearnEntryPath, for the action
  // The server was put in binary type on the connection of this origin and
  // no action or new connection has changed it since.
  bool binaryType_ = false;
  std::string binaryOrigin_;
  bool sftp_ = false;
  SftpSettings sftpSettings_;
  SftpHostCheck hostCheck_;  // of the current action
  FtpTlsSettings tls_;
  char errorText_[CURL_ERROR_SIZE] = {};  // libcurl's detail of a failure
};

}  // namespace norvik
