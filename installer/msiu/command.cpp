/*
 * Runs an outside program with its output sent to a file, probes a web server, and holds two small
 * network checks. RunCommand opens the output file first, starts the child on that descriptor,
 * waits, and then returns the exit code or throws. ProbeHttpServer builds a URL from a checked
 * host and turns a libcurl failure into a Win32-style code. Both report failure through ThrowError
 * with an HRESULT. RunCommand also logs its progress, so it needs a running custom action.
 */
#include "installer/msiu/command.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "installer/msiu/custom_action.h"
#include "installer/msiu/msi_error.h"
#include "installer/pal/child_process.h"
#include "installer/pal/utf.h"
#include "platform/paths.h"
#include "quorlib/config/curl_library.h"

namespace msiu {

namespace {

// A Win32 code, so it passes through HResultFromWin32 before it is thrown: 1460 is 0x5B4, which
// gives 0x800705B4.
constexpr int kErrorTimeout = 1460;
// The limits are long because curl_easy_setopt is variadic and reads a long for these options.
constexpr long kConnectTimeoutMs = 10000;
constexpr long kProbeTimeoutMs = 30000;

// Reads errno, so it has to run before another call can change the value.
PAL::HRESULT LastError() { return PAL::HResultFromWin32(PAL::Win32ErrorFromErrno(errno)); }

// Closes the descriptor when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, the second time perhaps a descriptor opened in
  // between.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The WinINet-like code of a libcurl failure.
int ProbeErrorCode(CURLcode code) {
  // A code not listed becomes 12152. The caller wraps the result with HResultFromWin32, so an
  // unresolved host, 12007 or 0x2EE7, is thrown as 0x80072EE7.
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return 12007;
    case CURLE_COULDNT_CONNECT: return 12029;
    case CURLE_OPERATION_TIMEDOUT: return 12002;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE: return 12045;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return 12030;
    default: return 12152;
  }
}

// A host that can stand in a URL as it is: a name or an address, nothing
// that would add a user, a path or a query.
bool IsPlainHost(const std::u16string& host) {
  if (host.empty()) return false;
  // Brackets are refused, so an IPv6 address comes bare, as ::1. Letters outside ASCII are refused
  // too.
  for (char16_t c : host)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
          c == u'-' || c == u'_' || c == u':' || c == u'%'))
      return false;
  return true;
}

}  // namespace

std::u16string DescribeCommand(const std::vector<std::u16string>& argv) {
  std::u16string line;
  for (const std::u16string& arg : argv) {
    // An empty argument is written as two quotes, so the line is empty only before the first
    // argument and no separating blank is lost. Quotes inside an argument are not escaped.
    if (!line.empty()) line += u' ';
    const bool quote = arg.empty() || arg.find_first_of(u" \t\"") != std::u16string::npos;
    line += quote ? u"\"" + arg + u"\"" : arg;
  }
  return line;
}

std::uint32_t RunCommand(const std::vector<std::u16string>& argv, const std::u16string& outputFile,
                         const CommandOptions& options) {
  // Serves the log and the error texts; the child is started from args, so the quoting cannot
  // change what it receives.
  const std::u16string commandLine = DescribeCommand(argv);
  LogF(kLogInfo, u"Opening file for command output: %s  (append %d)", outputFile, options.append ? 1 : 0);
  const std::string path = platform::to_native_path(PAL::ToNarrow(outputFile));
  // A symbolic link in the output file's place is refused, not followed: it
  // could send the output, or the truncation, to any file we may write.
  FileDescriptor output(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                                                 (options.append ? O_APPEND : O_TRUNC),
                               0640));
  if (output.get() < 0) ThrowError(LastError(), u"Can't open command output file for writing: %s", outputFile);
  if (options.append && ::lseek(output.get(), 0, SEEK_END) < 0)
    ThrowError(LastError(), u"Can't seek to end of command output file: %s", outputFile);

  std::vector<std::string> args;
  for (const std::u16string& arg : argv) args.push_back(PAL::ToNarrow(arg));
  LogF(kLogInfo, u"Running command: %s", commandLine);
  if (!options.directory.empty()) LogF(kLogInfo, u"Current directory for child process: %s", options.directory);
  // The output file is open by now, so a command that fails to start still leaves it created or,
  // without append, emptied.
  const pid_t child =
      PAL::StartChild(args, output.get(), platform::to_native_path(PAL::ToNarrow(options.directory)));
  if (child < 0) ThrowError(LastError(), u"Failed to run command: %s", commandLine);

  unsigned exitCode = 0;
  switch (PAL::WaitChild(child, options.timeoutMs, exitCode)) {
    case PAL::ChildWait::kEnded: break;
    case PAL::ChildWait::kTimedOut:
      PAL::StopChild(child);
      ThrowError(PAL::HResultFromWin32(kErrorTimeout), u"Timed out running command: %s", commandLine);
    case PAL::ChildWait::kFailed: {
      // Taken before StopChild, whose own system calls could overwrite errno.
      const PAL::HRESULT code = LastError();
      PAL::StopChild(child);
      ThrowError(code, u"Timed out running command: %s", commandLine);
    }
  }
  // A non-zero exit code is not an error here; the caller has to judge it.
  LogF(kLogInfo, u"Exit code of child process was: 0x%x", exitCode);
  return exitCode;
}

void ProbeHttpServer(const std::u16string& host, std::uint16_t port, bool ssl) {
  // The HTTP library is loaded on the first probe and called through its
  // table of functions.
  const vendrax::curl_library::functions* http = vendrax::curl_library::shared().get();
  // A function-local static, so the global initialisation runs once per process and its result is
  // kept for later probes.
  static const CURLcode initialised = http != nullptr ? http->curl_global_init(CURL_GLOBAL_DEFAULT) : CURLE_FAILED_INIT;
  CURL* curl = initialised == CURLE_OK ? http->curl_easy_init() : nullptr;
  if (curl == nullptr) ThrowError(PAL::kE_OUTOFMEMORY, u"Unable to probe HTTP server: %s  (InternetOpen)", host);
  // Declared after the null check, so the destructor has a real handle to free, also when one of
  // the throws below leaves the function.
  struct Cleanup {
    const vendrax::curl_library::functions* http;
    CURL* curl;
    ~Cleanup() { http->curl_easy_cleanup(curl); }
  } cleanup{http, curl};
  if (!IsPlainHost(host)) ThrowError(PAL::kE_INVALIDARG, u"Unable to probe HTTP server: %s  (InternetConnect)", host);
  const bool ipv6 = host.find(u':') != std::u16string::npos;
  const std::string url = std::string(ssl ? "https://" : "http://") + (ipv6 ? "[" : "") + PAL::ToNarrow(host) +
                          (ipv6 ? "]" : "") + ":" + std::to_string(port) + "/";
  http->curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  http->curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  http->curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  http->curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // The asterisk switches proxies off for this host, including one set in the environment, so the
  // answer comes from the server itself.
  http->curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  http->curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vendrax MSI Utils Library");
  http->curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  http->curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kProbeTimeoutMs);
  http->curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  http->curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  http->curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // CURLOPT_FAILONERROR is not set, so a 404 or 500 still ends in CURLE_OK and counts as an
  // answer.
  const CURLcode result = http->curl_easy_perform(curl);
  if (result != CURLE_OK)
    ThrowError(PAL::HResultFromWin32(ProbeErrorCode(result)),
               u"No response or error when probing HTTP server: %s  (HttpSendRequest)", host);
}

WinSockRuntime::WinSockRuntime(std::uint16_t version) : version_(version) {
  // The low byte is the major version: 0x0202 passes, while 0x0200 has major 0 and is refused.
  if ((version & 0xFF) == 0)
    ThrowError(PAL::HResultFromWin32(PAL::kWSAVERNOTSUPPORTED), u"Failed to initialise WinSock runtime (wserr 0x%x)",
               static_cast<int>(PAL::kWSAVERNOTSUPPORTED));
}

bool IsIPv4ClassAllowed(std::uint8_t firstByte, int flags) {
  if (firstByte == 0) return (flags & kExcludeUnspecified) == 0;
  if (firstByte == 127) return (flags & kExcludeLoopback) == 0;
  if (firstByte == 255) return (flags & kExcludeBroadcast) == 0;
  // With flags 0x08, 239 is refused and 240 passes. The ranges do not overlap, so the order of the
  // tests does not matter.
  if (firstByte >= 224 && firstByte <= 239) return (flags & kExcludeMulticast) == 0;
  return true;
}

}  // namespace msiu
