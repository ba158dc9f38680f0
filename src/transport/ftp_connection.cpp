#include "transport/ftp_connection.h"

#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/current_function.hpp>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "common/debug_log.h"
#include "common/exceptions.h"
#include "common/system_error.h"
#include "common/text_checks.h"
#include "transport/ftp_commands.h"
#include "transport/repository_transport.h"
#include "transport/storage_address.h"

// Every libcurl result passes through CheckCurlRes with the caller's place.
#define KMX_CURL_CHECK(code) \
  CheckCurlRes((code), BOOST_CURRENT_FUNCTION, __FILE__, __LINE__)
#define KMX_CURL_SETOPT(option, value) \
  KMX_CURL_CHECK(curl_easy_setopt(handle_, option, value))

namespace norvik {

KMX_DEFINE_TAG(tFtpConnection::InvalidPath, "tFtpConnection::InvalidPath",
               "Invalid path: %1%")
KMX_DEFINE_TAG(tFtpConnection::FileOpenError, "tFtpConnection::FileOpenError",
               "Unable to open file %1%: %2%")
KMX_DEFINE_TAG(tFtpConnection::ListingTooLarge,
               "tFtpConnection::ListingTooLarge",
               "The listing of %1% is larger than %2% bytes")
KMX_DEFINE_TAG(tFtpConnection::UnsafeCredential,
               "tFtpConnection::UnsafeCredential",
               "The %1% of the FTP storage holds a CR, LF or NUL character")

namespace {

const unsigned long kDefaultTimeout = 600000;  // seconds

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void AppendSlash(std::string& url) {
  if (!url.empty() && url.back() != '/') url += '/';
}

// Everything up to and including the last "/".
std::string ParentUrl(const std::string& url) {
  const std::string::size_type slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(0, slash + 1);
}

// A CR or LF would end the FTP command that carries the text and start
// another one; a NUL would cut it short.
bool HasCommandBreak(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Polling interval of a transfer, milliseconds: the longest wait for one
// of libcurl's sockets, and the wait when libcurl shows no socket to wait
// for (it is then in a step that only a later call moves on, such as the
// connection to the address of a PASV reply).
const int kPollMs = 5;
const int kNoSocketPollMs = 1;

// Whether libcurl waits for one of its sockets now.
bool WaitsForASocket(CURLM* multi) {
  fd_set read, write, except;
  FD_ZERO(&read);
  FD_ZERO(&write);
  FD_ZERO(&except);
  int maxFd = -1;
  return curl_multi_fdset(multi, &read, &write, &except, &maxFd) != CURLM_OK ||
         maxFd != -1;
}

}  // namespace

std::string get_curl_error_msg(int code) {
  return curl_easy_strerror(static_cast<CURLcode>(code));
}

bool IsTlsFailure(int code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

namespace {

// What a TLS failure means for the storage, in front of libcurl's detail.
std::string TlsFailureText(int code) {
  switch (code) {
    case CURLE_USE_SSL_FAILED:
      return "the FTP server does not offer TLS";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the FTP server's certificate was refused";
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
      return "the CA file cannot be used";
    default:
      return "the TLS handshake with the FTP server failed";
  }
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

tFtpConnection::tFtpConnection(bool passive, unsigned long timeout)
    : passive_(passive), timeout_(timeout ? timeout : kDefaultTimeout) {}

tFtpConnection::~tFtpConnection() {
  if (handle_) {
    curl_easy_cleanup(handle_);
    handle_ = nullptr;  // the final flush must not touch the freed handle
  }
  if (multi_) {
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  try {
    FlushCurlLog(true);
  } catch (...) {
  }
}

void tFtpConnection::Prepare() {
  const CURLcode code = curl_global_init(0);
  if (code != CURLE_OK) {
    throw CurlException(0, KMX_PLACE) % static_cast<int>(code);
  }
}

void tFtpConnection::Init(const std::string& url, const std::string& login,
                          const std::string& password) {
  LogVerboseMsg("Ftp init url " + MaskAddressPasswords(url));
  if (HasCommandBreak(url)) {
    throw KMX_EXC(tFtpConnection::UnsafeCredential) % "address";
  }
  if (HasCommandBreak(login)) {
    throw KMX_EXC(tFtpConnection::UnsafeCredential) % "login";
  }
  if (HasCommandBreak(password)) {
    throw KMX_EXC(tFtpConnection::UnsafeCredential) % "password";
  }
  if (!handle_) {
    handle_ = curl_easy_init();
    if (!handle_) throw CurlException(0, KMX_PLACE) % "unable to init curl";
  } else {
    curl_easy_reset(handle_);
  }
  KMX_CURL_SETOPT(CURLOPT_TIMEOUT, static_cast<long>(timeout_));
  KMX_CURL_SETOPT(CURLOPT_FTP_RESPONSE_TIMEOUT, static_cast<long>(timeout_));
  if (tls_.mode != FtpTlsMode::kNone) ApplyTls();
  // One CWD to the target's directory, skipped when the connection is
  // already there, instead of one per path component.
  KMX_CURL_SETOPT(CURLOPT_FTP_FILEMETHOD,
                  static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  // Nothing an action does not collect may reach standard output: the
  // library's default would write data and the size and date lines of
  // SIZE and MDTM there.
  KMX_CURL_SETOPT(CURLOPT_WRITEFUNCTION, &IsExistRead);
  KMX_CURL_SETOPT(CURLOPT_HEADERFUNCTION, &IsExistRead);
  url_ = url;
  login_ = login;
  password_ = password;
  GetAuthStr(login_, password_, credentials_, credentialsInUrl_);
  std::vector<std::string> secrets = TraceSecrets(login_, password_);
  if (sftp_ && !sftpSettings_.passphrase.empty()) {
    secrets.push_back(sftpSettings_.passphrase);
  }
  trace_.SetSecrets(secrets);
  urlWithAuth_ = credentialsInUrl_ ? GetUrlWithAuth(url_, credentials_) : "";
  if (sftp_) {
    KMX_CURL_CHECK(SetSftpOptions(handle_, sftpSettings_, &hostCheck_));
  } else if (!passive_) {
    KMX_CURL_SETOPT(CURLOPT_FTPPORT, "-");
    KMX_CURL_SETOPT(CURLOPT_FTP_USE_EPRT, 0L);
  } else {
    KMX_CURL_SETOPT(CURLOPT_FTP_USE_EPSV, 0L);
  }
}

void tFtpConnection::UseSftp(const SftpSettings& settings) {
  sftp_ = true;
  sftpSettings_ = settings;
}

// Explicit TLS: AUTH TLS (not libcurl's default of trying AUTH SSL first)
// on the plain FTP port, then PBSZ 0 and PROT P so that every data
// connection is protected too; libcurl resumes the control connection's
// TLS session on the data connections, as vsftpd and proftpd require.
// TLS 1.2 at most: a TLS 1.3 session ticket serves one resumption only, and
// libcurl 7.88 offers a used one again on the next data connection, which
// such a server then refuses ("522 SSL connection failed: session reuse
// required") after the first transfer of a run.
void tFtpConnection::ApplyTls() {
  errorText_[0] = '\0';
  KMX_CURL_SETOPT(CURLOPT_ERRORBUFFER, errorText_);
  KMX_CURL_SETOPT(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  KMX_CURL_SETOPT(CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  KMX_CURL_SETOPT(CURLOPT_SSL_VERIFYPEER, 1L);
  KMX_CURL_SETOPT(CURLOPT_SSL_VERIFYHOST, 2L);
  KMX_CURL_SETOPT(CURLOPT_SSL_SESSIONID_CACHE, 1L);
  KMX_CURL_SETOPT(
      CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2));
  if (!tls_.caFile.empty()) {
    // Only the named CA file is trusted, not the system store as well.
    KMX_CURL_SETOPT(CURLOPT_CAINFO, tls_.caFile.c_str());
    KMX_CURL_SETOPT(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
}

void tFtpConnection::InitCredentials() {
  if (NeedsEntryPath()) LearnEntryPath();
  SetUrl(AbsoluteUrl(ActionUrl()));
}

std::string tFtpConnection::ActionUrl() const {
  return credentialsInUrl_ && !login_.empty() ? urlWithAuth_ : url_;
}

void tFtpConnection::SetUrl(const std::string& url) {
  const std::string wire = CurlFtpUrl(EncodeFtpUrl(url), tls_.mode);
  KMX_CURL_SETOPT(CURLOPT_URL, wire.c_str());
  if (!login_.empty() && !credentialsInUrl_) {
    KMX_CURL_SETOPT(CURLOPT_USERPWD, credentials_.c_str());
  }
}

namespace {

// Where the path of an ftp:// URL begins (npos when it has none).
std::string::size_type PathStart(const std::string& url) {
  const std::string::size_type scheme = url.find("://");
  return url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
}

}  // namespace

std::string tFtpConnection::Origin() const {
  return url_.substr(0, PathStart(url_)) + "\n" + login_;
}

// An SFTP URL is already in libcurl's form (SftpBaseUrl): its "/~/" is the
// login directory.
std::string tFtpConnection::AbsoluteUrl(const std::string& url) const {
  const std::string::size_type path = PathStart(url);
  if (sftp_ || entryPath_.empty() || path == std::string::npos ||
      entryOrigin_ != Origin() || url.compare(path, 2, "//") == 0) {
    return url;
  }
  std::string entry = entryPath_;
  if (entry.back() != '/') entry += '/';
  return url.substr(0, path + 1) + entry + url.substr(path + 1);
}

bool tFtpConnection::NeedsEntryPath() const {
  const std::string::size_type path = PathStart(url_);
  return !sftp_ && path != std::string::npos &&
         url_.compare(path, 2, "//") != 0 && entryOrigin_ != Origin() &&
         entryAskedOrigin_ != Origin();
}

// A login and nothing else: on a new connection libcurl asks PWD after the
// login and, for the server's root URL, sends no other command. A failure
// is the action's failure: Perform returns it without trying again.
void tFtpConnection::LearnEntryPath() {
  entryAskedOrigin_ = Origin();
  const std::string url = ActionUrl();
  const std::string::size_type path = PathStart(url);
  SetUrl(url.substr(0, path) + "/");
  KMX_CURL_SETOPT(CURLOPT_NOBODY, 1L);
  const CURLcode code = Perform();
  FlushCurlLog(false);
  KMX_CURL_SETOPT(CURLOPT_NOBODY, 0L);
  if (code != CURLE_OK) loginFailure_ = code;
}

bool tFtpConnection::DirectPath(std::string& path) const {
  if (sftp_) return false;
  const std::string url = AbsoluteUrl(url_);
  const std::string::size_type start = PathStart(url);
  if (start == std::string::npos || url.compare(start, 2, "//") != 0) {
    return false;
  }
  path = url.substr(start + 1);
  return true;
}

bool tFtpConnection::UseDirectPath() {
  std::string path;
  if (!DirectPath(path)) return false;
  KMX_CURL_SETOPT(CURLOPT_FTP_FILEMETHOD,
                  static_cast<long>(CURLFTPMETHOD_NOCWD));
  return true;
}

void tFtpConnection::NoteBinaryType(bool binary) {
  binaryType_ = binary;
  binaryOrigin_ = Origin();
}

bool tFtpConnection::InBinaryType() const {
  return binaryType_ && binaryOrigin_ == Origin();
}

void tFtpConnection::RememberEntryPath() {
  if (!entryPath_.empty()) return;
  const char* entry = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_FTP_ENTRY_PATH, &entry) != CURLE_OK ||
      !entry || entry[0] != '/' || std::strpbrk(entry, "\r\n") != nullptr) {
    return;
  }
  entryPath_ = entry;
  entryOrigin_ = Origin();
}

CURLcode tFtpConnection::Perform() {
  if (loginFailure_ != CURLE_OK) {
    const CURLcode failure = loginFailure_;
    loginFailure_ = CURLE_OK;
    return failure;
  }
  if (!multi_) multi_ = curl_multi_init();
  if (!multi_) return curl_easy_perform(handle_);
  if (curl_multi_add_handle(multi_, handle_) != CURLM_OK) {
    return CURLE_FAILED_INIT;
  }
  CURLcode result = CURLE_OK;
  bool done = false;
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
    if (!running) break;
    const int pollMs = WaitsForASocket(multi_) ? kPollMs : kNoSocketPollMs;
    if (curl_multi_poll(multi_, nullptr, 0, pollMs, nullptr) != CURLM_OK) {
      break;
    }
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle_) {
      result = message->data.result;
      done = true;
    }
  }
  curl_multi_remove_handle(multi_, handle_);
  if (done) RememberEntryPath();
  // A new connection starts in the server's default type (ASCII) and a
  // failed action may have left either: binary only when an action says so.
  long connects = 0;
  if (!done || result != CURLE_OK ||
      curl_easy_getinfo(handle_, CURLINFO_NUM_CONNECTS, &connects) !=
          CURLE_OK ||
      connects > 0) {
    binaryType_ = false;
  }
  return done ? result : CURLE_FAILED_INIT;
}

void tFtpConnection::InitParentCredentials() {
  url_ = ParentUrl(url_);
  if (credentialsInUrl_) urlWithAuth_ = ParentUrl(urlWithAuth_);
  InitCredentials();
}

// ------------------------------------------------------------------ actions

void tFtpConnection::List(std::vector<std::string>& names) {
  LogStep("Ftp list dir");
  if (url_.empty()) throw KMX_EXC(tFtpConnection::InvalidPath) % url_;
  AppendSlash(url_);
  AppendSlash(urlWithAuth_);
  InitCredentials();
  std::vector<std::string> listed;
  KMX_CURL_SETOPT(CURLOPT_DIRLISTONLY, 1L);
  BoundedListing bounded{&ListingRead, &listed};
  KMX_CURL_SETOPT(CURLOPT_WRITEFUNCTION, &BoundedListingWrite);
  KMX_CURL_SETOPT(CURLOPT_WRITEDATA, &bounded);
  PerformListing(bounded.tooLarge);
  // A last name that the server did not terminate still carries the mark.
  if (!listed.empty() && listed.back().back() == '\n') listed.back().pop_back();
  // pure-ftpd, and proftpd listing with "-a", name "." and ".." too.
  for (const std::string& name : listed) {
    if (name != "." && name != "..") names.push_back(name);
  }
  LogStep("End ftp list dir");
}

void tFtpConnection::ListEx(std::vector<FtpFileInfo>& entries) {
  LogStep("Ftp extended list dir");
  if (url_.empty()) throw KMX_EXC(tFtpConnection::InvalidPath) % url_;
  AppendSlash(url_);
  AppendSlash(urlWithAuth_);
  InitCredentials();
  std::vector<FtpFileInfo> listed;
  KMX_CURL_SETOPT(CURLOPT_DIRLISTONLY, 0L);
  BoundedListing bounded{&ListingReadEx, &listed};
  KMX_CURL_SETOPT(CURLOPT_WRITEFUNCTION, &BoundedListingWrite);
  KMX_CURL_SETOPT(CURLOPT_WRITEDATA, &bounded);
  PerformListing(bounded.tooLarge);
  FinishFileInfo(listed);
  entries.insert(entries.end(), listed.begin(), listed.end());
}

void tFtpConnection::ThrowIfTooLarge(bool tooLarge) {
  if (!tooLarge) return;
  FlushCurlLog(false);
  throw KMX_EXC(tFtpConnection::ListingTooLarge) % url_ % kMaxListingSize;
}

void tFtpConnection::PerformListing(const bool& tooLarge) {
  const CURLcode code = Perform();
  binaryType_ = false;  // libcurl lists in ASCII
  ThrowIfTooLarge(tooLarge);
  KMX_CURL_CHECK(code);
}

bool tFtpConnection::CanListWithMlsd() const {
  std::string path;
  return !mlsdRefused_ && tls_.mode == FtpTlsMode::kNone && DirectPath(path);
}

// "MLSD /abs/dir" without a CWD first: with NOCWD libcurl sends the URL's
// directory, without its last "/", as the argument.
void tFtpConnection::RequestMlsd() {
  KMX_CURL_SETOPT(CURLOPT_CUSTOMREQUEST, "MLSD");
  KMX_CURL_SETOPT(CURLOPT_FTP_FILEMETHOD,
                  static_cast<long>(CURLFTPMETHOD_NOCWD));
}

void tFtpConnection::RequestList() {
  KMX_CURL_SETOPT(CURLOPT_FTP_FILEMETHOD,
                  static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  // An SFTP listing holds every entry, dot files included.
  if (!listOptionRefused_ && !sftp_) {
    KMX_CURL_SETOPT(CURLOPT_CUSTOMREQUEST, "LIST -a");
  }
}

// After a failed MLSD: a server that does not know the command is asked
// the old way from now on; any other refusal (a missing directory, a file)
// is met again by the old way, so that its code and message stay those of
// a listing.
void tFtpConnection::NoteMlsdFailure() {
  long reply = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &reply);
  if (reply == 500 || reply == 502 || reply == 504) mlsdRefused_ = true;
  FlushCurlLog(false);
}

void tFtpConnection::ListAll(FtpListing& listing,
                             FtpListingObserver* observer) {
  LogStep("Ftp full list dir");
  if (url_.empty()) throw KMX_EXC(tFtpConnection::InvalidPath) % url_;
  AppendSlash(url_);
  AppendSlash(urlWithAuth_);
  bool mlsdFailed = false;
  bool told = false;
  for (;;) {
    InitCredentials();
    const bool mlsd = !mlsdFailed && CanListWithMlsd();
    if (told) observer->Restart();
    told = false;
    // Lines are parsed while the rest of the listing is still arriving.
    FtpListing received;
    const ListingForm form = mlsd ? ListingForm::kMlsd : ListingForm::kLong;
    // The observer's failure ends the transfer (the write callback refuses
    // the data) and is thrown once libcurl is done.
    std::exception_ptr observerFailure;
    ListingLines lines([&](std::string_view line) {
      const size_t before = received.entries.size();
      AddReplyLine(form, line, received);
      if (!observer) return;
      try {
        for (size_t i = before; i < received.entries.size(); ++i) {
          told = true;
          observer->Entry(received.entries[i]);
        }
      } catch (...) {
        observerFailure = std::current_exception();
        throw;
      }
    });
    KMX_CURL_SETOPT(CURLOPT_DIRLISTONLY, 0L);
    if (mlsd) {
      RequestMlsd();
    } else {
      RequestList();
    }
    BoundedListing bounded{&ParseListingChunk, &lines};
    KMX_CURL_SETOPT(CURLOPT_WRITEFUNCTION, &BoundedListingWrite);
    KMX_CURL_SETOPT(CURLOPT_WRITEDATA, &bounded);
    const CURLcode code = Perform();
    binaryType_ = false;  // libcurl lists in ASCII
    KMX_CURL_SETOPT(CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    if (observerFailure) std::rethrow_exception(observerFailure);
    ThrowIfTooLarge(bounded.tooLarge);
    if (mlsd && code != CURLE_OK) {
      NoteMlsdFailure();
      mlsdFailed = true;
      continue;
    }
    if (!mlsd && code == CURLE_FTP_COULDNT_RETR_FILE && !listOptionRefused_) {
      // The server took "-a" for a name: ask plainly from now on.
      FlushCurlLog(false);
      listOptionRefused_ = true;
      continue;
    }
    KMX_CURL_CHECK(code);
    lines.Finish();
    if (!received.complete) listing.complete = false;
    if (received.showsHidden) listing.showsHidden = true;
    if (listing.entries.empty()) {
      listing.entries.swap(received.entries);
    } else {
      listing.entries.insert(listing.entries.end(),
                             std::make_move_iterator(received.entries.begin()),
                             std::make_move_iterator(received.entries.end()));
    }
    return;
  }
}

// Only a change into the directory: libcurl goes there (one CWD) and, with
// no body asked for, transfers nothing.
bool tFtpConnection::ProbeDir() {
  LogStep("Ftp probe dir");
  AppendSlash(url_);
  AppendSlash(urlWithAuth_);
  InitCredentials();
  if (sftp_) {
    // Without a body libcurl does not look at an SFTP directory at all: it
    // is opened and its names are read instead.
    KMX_CURL_SETOPT(CURLOPT_NOBODY, 0L);
    KMX_CURL_SETOPT(CURLOPT_DIRLISTONLY, 1L);
  } else {
    KMX_CURL_SETOPT(CURLOPT_NOBODY, 1L);
  }
  const CURLcode code = Perform();
  FlushCurlLog(false);
  if (code == CURLE_OK) return true;
  if (code == CURLE_REMOTE_ACCESS_DENIED ||
      code == CURLE_FTP_COULDNT_RETR_FILE ||
      code == CURLE_REMOTE_FILE_NOT_FOUND) {
    return false;
  }
  KMX_CURL_CHECK(code);
  return false;
}

void tFtpConnection::OpenTlsSession(const std::string& url,
                                    const std::string& login,
                                    const std::string& password) {
  LogStep("Ftp open TLS session");
  Init(url, login, password);
  CURLcode code = CURLE_OK;
  if (NeedsEntryPath()) {
    // The login that learns the login directory is the whole session
    // opening: a second action on the root would only change into it.
    LearnEntryPath();
    std::swap(code, loginFailure_);
  } else {
    InitCredentials();
    KMX_CURL_SETOPT(CURLOPT_NOBODY, 1L);
    code = Perform();
  }
  if (IsTlsFailure(code)) KMX_CURL_CHECK(code);
  FlushCurlLog(false);
}

// A refused certificate or SSH host key, or a server without TLS, is no
// answer about the directory: it fails the probe.
bool tFtpConnection::IsDirExist() {
  LogStep("Ftp check dir exist");
  try {
    return ProbeDir();
  } catch (const CurlException& e) {
    if (IsTlsFailure(e.status())) throw;
    return false;
  }
}

bool tFtpConnection::StatFile(kmxrepo_int64_t& size, long& time) {
  LogStep("Ftp stat file");
  size = -1;
  time = -1;
  InitCredentials();
  const Verdict verdict = StatFileByCommands(size, time);
  if (verdict != Verdict::kUnknown) return verdict == Verdict::kYes;
  size = -1;
  time = -1;
  if (!sftp_) {
    const std::string url = url_;
    Init(url, login_, password_);
    InitCredentials();
  }
  return StatFileByProbe(size, time);
}

// MDTM and SIZE with the file's full path, in binary type (pyftpdlib and
// proftpd refuse SIZE in ASCII type), without changing directory. SIZE
// decides: a number is a file; 550 is no file (missing, or a directory);
// any other answer is left to libcurl's own probe.
tFtpConnection::Verdict tFtpConnection::StatFileByCommands(
    kmxrepo_int64_t& size, long& time) {
  std::string path;
  if (!DirectPath(path)) return Verdict::kUnknown;
  std::vector<std::string> commands;
  const bool setType = !InBinaryType();
  if (setType) commands.push_back(Tolerated("TYPE I"));
  commands.push_back(Tolerated("MDTM " + path));
  commands.push_back(Tolerated("SIZE " + path));
  const std::vector<FtpReply> replies = RunCommands(commands);
  if (setType) {
    if (!IsPositive(replies[0].code)) return Verdict::kUnknown;
    NoteBinaryType(true);
  }
  const FtpReply& mdtm = replies[replies.size() - 2];
  const FtpReply& sizeReply = replies.back();
  if (sizeReply.code == 550) return Verdict::kNo;
  if (sizeReply.code != 213) return Verdict::kUnknown;
  size = SizeOfReply(sizeReply.text);
  if (mdtm.code == 213) time = MdtmSeconds(mdtm.text);
  return Verdict::kYes;
}

// libcurl's look at a file: MDTM, SIZE and a "REST 0" after changing into
// its directory.
bool tFtpConnection::StatFileByProbe(kmxrepo_int64_t& size, long& time) {
  KMX_CURL_SETOPT(CURLOPT_NOBODY, 1L);
  KMX_CURL_SETOPT(CURLOPT_FILETIME, 1L);
  const CURLcode code = Perform();
  FlushCurlLog(false);
  if (code == CURLE_REMOTE_FILE_NOT_FOUND ||
      code == CURLE_REMOTE_ACCESS_DENIED ||
      code == CURLE_FTP_COULDNT_RETR_FILE) {
    return false;
  }
  KMX_CURL_CHECK(code);
  if (!sftp_) NoteBinaryType(true);  // libcurl set it for SIZE
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
      CURLE_OK) {
    size = length;
  }
  curl_off_t stamp = -1;
  if (curl_easy_getinfo(handle_, CURLINFO_FILETIME_T, &stamp) == CURLE_OK) {
    time = static_cast<long>(stamp);
  }
  if (sftp_ && IsSftpDirectory()) {
    size = -1;
    time = -1;
    return false;
  }
  return true;
}

// The commands go before anything else of the action (QUOTE), on the
// server's root URL with libcurl's no-CWD method: libcurl changes no
// directory and keeps knowing which one the connection is in.
std::vector<FtpReply> tFtpConnection::RunCommands(
    const std::vector<std::string>& commands) {
  FtpCommandList list(handle_, CURLOPT_QUOTE, commands);
  const std::string url = ActionUrl();
  SetUrl(url.substr(0, PathStart(url)) + "//");
  KMX_CURL_SETOPT(CURLOPT_FTP_FILEMETHOD,
                  static_cast<long>(CURLFTPMETHOD_NOCWD));
  KMX_CURL_SETOPT(CURLOPT_NOBODY, 1L);
  FtpReplies replies;
  KMX_CURL_SETOPT(CURLOPT_HEADERFUNCTION, &FtpReplies::Write);
  KMX_CURL_SETOPT(CURLOPT_HEADERDATA, &replies);
  KMX_CURL_SETOPT(CURLOPT_QUOTE, list.get());
  const CURLcode code = Perform();
  KMX_CURL_SETOPT(CURLOPT_HEADERFUNCTION, &IsExistRead);
  KMX_CURL_CHECK(code);
  std::vector<FtpReply> last = replies.Last(commands.size());
  // Every command was answered when the action succeeded.
  last.insert(last.begin(), commands.size() - last.size(), FtpReply());
  return last;
}

// SFTP tells the size and date of a directory as of a file.
bool tFtpConnection::IsSftpDirectory() {
  const std::string file = url_;
  const std::string fileWithAuth = urlWithAuth_;
  const bool directory = ProbeDir();
  url_ = file;
  urlWithAuth_ = fileWithAuth;
  return directory;
}

// MKD, RMD and DELE name the target's full path, so no directory is
// changed for them. A refused command is told apart as libcurl would: a
// missing parent directory is "access denied", anything else the quote
// error.
void tFtpConnection::RunPathCommand(const std::string& verb) {
  std::string path;
  InitCredentials();
  if (!DirectPath(path)) {
    return RunDirCommand(verb + " " + GetShortFileName(url_));
  }
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  const FtpReply reply = RunCommands({Tolerated(verb + " " + path)}).front();
  if (IsPositive(reply.code)) return;
  LogStep("The server refused " + verb + " " + LoggableText(path) + ": " +
          std::to_string(reply.code) + " " + LoggableText(reply.text));
  Init(ParentUrl(url_), login_, password_);
  KMX_CURL_CHECK(ProbeDir() ? CURLE_QUOTE_ERROR : CURLE_REMOTE_ACCESS_DENIED);
}

// Without the full path (the server told no usable login directory), the
// command runs after libcurl has changed into the parent directory, so the
// name is resolved there and not in the connection's previous directory.
void tFtpConnection::RunDirCommand(const std::string& command) {
  FtpCommandList commands(handle_, CURLOPT_POSTQUOTE, {command});
  InitParentCredentials();
  KMX_CURL_SETOPT(CURLOPT_NOBODY, 1L);
  KMX_CURL_SETOPT(CURLOPT_POSTQUOTE, commands.get());
  KMX_CURL_CHECK(Perform());
}

// An SFTP command names its path in full and runs before the transfer of
// a URL that libcurl does not open (SftpHomeUrl).
void tFtpConnection::RunSftpCommand(SftpCommand command) {
  FtpCommandList commands(handle_, CURLOPT_QUOTE,
                          {SftpCommandLine(command, url_)});
  url_ = SftpHomeUrl(url_);
  if (credentialsInUrl_) urlWithAuth_ = SftpHomeUrl(urlWithAuth_);
  InitCredentials();
  KMX_CURL_SETOPT(CURLOPT_NOBODY, 1L);
  KMX_CURL_SETOPT(CURLOPT_QUOTE, commands.get());
  KMX_CURL_CHECK(Perform());
}

void tFtpConnection::CreateDir() {
  LogStep("Ftp create dir");
  if (sftp_) return RunSftpCommand(SftpCommand::kMakeDir);
  RunPathCommand("MKD");
}

void tFtpConnection::DeleteDir() {
  LogStep("Ftp delete dir");
  if (sftp_) return RunSftpCommand(SftpCommand::kRemoveDir);
  RunPathCommand("RMD");
}

// One DELE of the file's full path; nothing is listed first.
void tFtpConnection::DeleteFile_() {
  LogStep("Ftp delete file");
  if (sftp_) return RunSftpCommand(SftpCommand::kRemoveFile);
  RunPathCommand("DELE");
}

void tFtpConnection::DownloadFile(const std::string& localPath) {
  LogStep("Ftp download file from " + MaskAddressPasswords(url_) + " to " +
          localPath);
  KMX_CURL_SETOPT(CURLOPT_DIRLISTONLY, 0L);
  InitCredentials();
  FtpReplies replies;
  PrepareDownload(replies);
  KMX_CURL_SETOPT(CURLOPT_WRITEFUNCTION, &FileWrite);
  FilePtr file(std::fopen(localPath.c_str(), "wb"));
  if (!file) {
    throw KMX_EXC(tFtpConnection::FileOpenError) % localPath % "for write";
  }
  KMX_CURL_SETOPT(CURLOPT_WRITEDATA, file.get());
  const CURLcode code = FinishTransfer(Perform(), &replies);
  const int closed = std::fclose(file.release());
  const int closeErrno = errno;
  KMX_CURL_CHECK(code);
  if (closed != 0) {
    throw SystemError("Unable to write file " + localPath, closeErrno);
  }
}

void tFtpConnection::UploadFile(const std::string& localPath) {
  LogStep("Ftp upload file from " + localPath + " to " +
          MaskAddressPasswords(url_));
  KMX_CURL_SETOPT(CURLOPT_DIRLISTONLY, 0L);
  struct stat st;
  const curl_off_t size = ::stat(localPath.c_str(), &st) == 0 ? st.st_size : 0;
  LogStep("File size: " + std::to_string(size));
  FilePtr file(std::fopen(localPath.c_str(), "rb"));
  if (!file) {
    throw KMX_EXC(tFtpConnection::FileOpenError) % localPath % "for read";
  }
  if (std::ferror(file.get())) {
    LogError(std::string("File open error: ") + std::strerror(errno));
    throw KMX_EXC(tFtpConnection::FileOpenError) % localPath % "for read";
  }
  InitCredentials();
  if (DirectTransfers()) UseDirectPath();
  KMX_CURL_SETOPT(CURLOPT_READFUNCTION, &FileRead);
  KMX_CURL_SETOPT(CURLOPT_UPLOAD, 1L);
  KMX_CURL_SETOPT(CURLOPT_READDATA, file.get());
  KMX_CURL_SETOPT(CURLOPT_INFILESIZE_LARGE, size);
  const CURLcode code = FinishTransfer(Perform(), nullptr);
  file.reset();
  KMX_CURL_CHECK(code);
}

// A download names the file's full path in RETR (no CWD) and is not
// preceded by SIZE: its end is the server's word on the data connection
// and the reply after it. Where the reply opening the transfer announces
// the size (vsftpd, proftpd), FinishTransfer checks it.
void tFtpConnection::PrepareDownload(FtpReplies& replies) {
  if (!DirectTransfers()) return;
  UseDirectPath();
  KMX_CURL_SETOPT(CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  KMX_CURL_SETOPT(CURLOPT_HEADERFUNCTION, &FtpReplies::Write);
  KMX_CURL_SETOPT(CURLOPT_HEADERDATA, &replies);
}

// Over TLS, libcurl 7.88 takes a data connection that the server resets
// after refusing RETR or STOR for a failed EPSV, sends PASV again and reads
// the refusal as its reply: every later reply on that connection would
// answer the command before. Such transfers keep libcurl's CWD and SIZE,
// which stop at a missing directory or file before the transfer command,
// and the connections of a failed one are closed.
bool tFtpConnection::DirectTransfers() const {
  return !sftp_ && tls_.mode == FtpTlsMode::kNone;
}

CURLcode tFtpConnection::FinishTransfer(CURLcode code,
                                        const FtpReplies* replies) {
  if (sftp_) return code;
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &IsExistRead);
  if (code != CURLE_OK) {
    if (tls_.mode != FtpTlsMode::kNone) CloseConnections();
    return DirectTransfers() ? RefusalCode(code) : code;
  }
  NoteBinaryType(true);
  curl_off_t received = -1;
  if (!replies || curl_easy_getinfo(handle_, CURLINFO_SIZE_DOWNLOAD_T,
                                    &received) != CURLE_OK) {
    return code;
  }
  for (const FtpReply& reply : replies->all()) {
    if (reply.code != 150 && reply.code != 125) continue;
    const kmxrepo_int64_t announced = AnnouncedSize(reply.text);
    if (announced >= 0 && announced != received) {
      LogError("The server announced " + std::to_string(announced) +
               " bytes and sent " + std::to_string(received));
      return CURLE_PARTIAL_FILE;
    }
  }
  return code;
}

// The codes libcurl gives when it stops at the CWD (a missing directory)
// or at SIZE (a missing file), for a transfer the server refused without
// either.
CURLcode tFtpConnection::RefusalCode(CURLcode code) {
  if (code != CURLE_UPLOAD_FAILED && code != CURLE_FTP_COULDNT_RETR_FILE &&
      code != CURLE_REMOTE_FILE_NOT_FOUND) {
    return code;
  }
  FlushCurlLog(false);
  const std::string url = url_;
  Init(ParentUrl(url), login_, password_);
  const bool parentExists = ProbeDir();
  Init(url, login_, password_);
  if (!parentExists) return CURLE_REMOTE_ACCESS_DENIED;
  return code == CURLE_UPLOAD_FAILED ? code : CURLE_REMOTE_FILE_NOT_FOUND;
}

void tFtpConnection::CloseConnections() {
  if (!multi_) return;
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  binaryType_ = false;
}

// Blocks of the streamed transfers: fewer, larger writes to the local file
// and sends to the server than libcurl's 16 KiB default, at a fixed cost in
// memory whatever the size of the file.
const long kStreamBufferSize = 256 * 1024;

void tFtpConnection::DownloadTo(const DataSink& sink) {
  LogStep("Ftp download file from " + MaskAddressPasswords(url_));
  KMX_CURL_SETOPT(CURLOPT_DIRLISTONLY, 0L);
  InitCredentials();
  FtpReplies replies;
  PrepareDownload(replies);
  StreamTransfer transfer;
  transfer.sink = &sink;
  KMX_CURL_SETOPT(CURLOPT_BUFFERSIZE, kStreamBufferSize);
  KMX_CURL_SETOPT(CURLOPT_WRITEFUNCTION, &SinkWrite);
  KMX_CURL_SETOPT(CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = FinishTransfer(Perform(), &replies);
  if (transfer.error) {
    FlushCurlLog(false);
    std::rethrow_exception(transfer.error);
  }
  KMX_CURL_CHECK(code);
}

void tFtpConnection::UploadFrom(const DataSource& source,
                                kmxrepo_int64_t size) {
  LogStep("Ftp upload stream to " + MaskAddressPasswords(url_));
  KMX_CURL_SETOPT(CURLOPT_DIRLISTONLY, 0L);
  InitCredentials();
  if (DirectTransfers()) UseDirectPath();
  StreamTransfer transfer;
  transfer.source = &source;
  KMX_CURL_SETOPT(CURLOPT_UPLOAD_BUFFERSIZE, kStreamBufferSize);
  KMX_CURL_SETOPT(CURLOPT_READFUNCTION, &SourceRead);
  KMX_CURL_SETOPT(CURLOPT_UPLOAD, 1L);
  KMX_CURL_SETOPT(CURLOPT_READDATA, &transfer);
  if (size >= 0) {
    KMX_CURL_SETOPT(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  }
  const CURLcode code = FinishTransfer(Perform(), nullptr);
  if (transfer.error) {
    FlushCurlLog(false);
    std::rethrow_exception(transfer.error);
  }
  KMX_CURL_CHECK(code);
}

// ------------------------------------------------------ results and traces

void tFtpConnection::CheckCurlRes(int code, const char* function,
                                  const char* file, int line) {
  FlushCurlLog(false);
  if (code == CURLE_OK) return;
  std::string message = get_curl_error_msg(code);
  // libcurl's text does not say which check refused the server.
  if (sftp_ && code == CURLE_PEER_FAILED_VERIFICATION &&
      !SftpHostKeyRefusal(hostCheck_).empty()) {
    message = SftpHostKeyRefusal(hostCheck_);
  }
  if (tls_.mode != FtpTlsMode::kNone && IsTlsFailure(code)) {
    message += " (" + TlsFailureText(code);
    if (errorText_[0]) message += ": " + MaskAddressPasswords(errorText_);
    message += ")";
  }
  LogError("Curl error (" + std::to_string(code) + ") : " + message);
  throw CurlException(code, function, file, line) % message;
}

void tFtpConnection::FlushCurlLog(bool final) { trace_.Flush(handle_, final); }

// ------------------------------------------------------------- URL parts

std::string tFtpConnection::GetFileName(const std::string& url) {
  const std::string::size_type start = url.find("//");
  if (start == std::string::npos) {
    throw KMX_EXC(tFtpConnection::InvalidPath) % url;
  }
  const std::string::size_type hostEnd = url.find('/', start + 2);
  if (hostEnd == std::string::npos) {
    throw KMX_EXC(tFtpConnection::InvalidPath) % url;
  }
  const std::string path = url.substr(hostEnd + 1);
  if (!path.empty() && path[0] != '/') return "/" + path;
  return path;
}

std::string tFtpConnection::GetShortFileName(const std::string& url) {
  const std::string::size_type slash = url.rfind('/');
  if (url.empty() || slash == std::string::npos) {
    throw KMX_EXC(tFtpConnection::InvalidPath) % url;
  }
  return url.substr(slash + 1);
}

// ------------------------------------------------------ listing callbacks

void tFtpConnection::Split(const std::string& text,
                           std::vector<std::string>& out,
                           const std::string& delimiters) {
  std::string::size_type pos = 0;
  if (!out.empty() && !out.back().empty() && out.back().back() == '\n') {
    // The unfinished name grows in place: a long one is not copied again
    // for every chunk.
    std::string& unfinished = out.back();
    unfinished.pop_back();
    const std::string::size_type end = text.find_first_of(delimiters);
    unfinished.append(text, 0, end);
    if (end == std::string::npos) {
      unfinished += '\n';
      return;
    }
    pos = end + 1;
  }
  while (pos < text.size()) {
    const std::string::size_type end = text.find_first_of(delimiters, pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos) + "\n");
      return;
    }
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

void tFtpConnection::SplitFileInfo(const std::string& text,
                                   std::vector<FtpFileInfo>& entries) {
  norvik::SplitFileInfo(text, entries);
}

size_t tFtpConnection::ListingRead(char* data, size_t size, size_t count,
                                   void* names) {
  try {
    Split(std::string(data, size * count),
          *static_cast<std::vector<std::string>*>(names), "\n\r");
  } catch (...) {
    return 0;  // ends the transfer with a write error
  }
  return size * count;
}

size_t tFtpConnection::ListingReadEx(char* data, size_t size, size_t count,
                                     void* entries) {
  try {
    norvik::SplitFileInfo(std::string(data, size * count),
                          *static_cast<std::vector<FtpFileInfo>*>(entries));
  } catch (...) {
    return 0;
  }
  return size * count;
}

size_t tFtpConnection::IsExistRead(char*, size_t size, size_t count, void*) {
  return size * count;
}

size_t tFtpConnection::FileWrite(char* data, size_t size, size_t count,
                                 void* file) {
  std::FILE* out = static_cast<std::FILE*>(file);
  const size_t written = std::fwrite(data, size, count, out);
  if (std::ferror(out)) {
    LogError(std::string("Error: Unable to write file: ") +
             std::strerror(errno));
    return 0;
  }
  return written * size;
}

// A read error aborts the upload: ending it as if the file were complete
// would store a truncated copy and report success.
size_t tFtpConnection::FileRead(char* buffer, size_t size, size_t count,
                                void* file) {
  std::FILE* in = static_cast<std::FILE*>(file);
  const size_t read = std::fread(buffer, size, count, in);
  if (std::ferror(in)) {
    LogError(std::string("Error: Unable to read file: ") +
             std::strerror(errno));
    return CURL_READFUNC_ABORT;
  }
  return read * size;
}

// An exception must not cross libcurl: it is kept for DownloadTo, and the
// short count ends the transfer with a write error.
size_t tFtpConnection::SinkWrite(char* data, size_t size, size_t count,
                                 void* transfer) {
  StreamTransfer& state = *static_cast<StreamTransfer*>(transfer);
  try {
    (*state.sink)(data, size * count);
  } catch (...) {
    state.error = std::current_exception();
    return 0;
  }
  return size * count;
}

size_t tFtpConnection::SourceRead(char* buffer, size_t size, size_t count,
                                  void* transfer) {
  StreamTransfer& state = *static_cast<StreamTransfer*>(transfer);
  try {
    return (*state.source)(buffer, size * count);
  } catch (...) {
    state.error = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

}  // namespace norvik
