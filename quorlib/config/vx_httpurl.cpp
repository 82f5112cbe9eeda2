/*
 * Fetches a web address with libcurl in one blocking GET and keeps the body as the reply text. A
 * fetch splits the address, checks the proxy type, loads the library, sets the options, runs the
 * transfer and then judges the status. The configuration file methods build a script address and
 * go through that same fetch, and the Unimod one also expands the reply. libcurl is called through
 * a table of loaded functions, and its callbacks write into an object made for the one request.
 * The reply text is filled only after the transfer has succeeded with status 200.
 */
#include "quorlib/config/vx_httpurl.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/numbers.h"
#include "quorlib/config/curl_library.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/url_text.h"
#include "quorlib/config/vx_zip.h"

namespace vendrax {

namespace {

constexpr const char* kUserAgent = "quorlib wininet 1.0";

// The parts of an address as the client connects to them.
struct url_parts {
  bool https = false;
  std::string host;
  long port = 0;
  std::string user;
  std::string password;
  std::string object;  // path and query, after the first "/"
};

// Cuts the address apart by searching, without decoding escapes. An authority of "u:p@host:8080"
// gives user "u", password "p", host "host" and port 8080. On false, out may be partly filled and
// must not be used.
bool parseUrl(const std::string& url, url_parts& out) {
  out.https = compareNoCaseN(url.c_str(), "https://", 8) == 0;
  out.port = out.https ? 443 : 80;
  std::size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  // Any other scheme would otherwise be fetched as http.
  if (!out.https && !(sep == 4 && compareNoCaseN(url.c_str(), "http", 4) == 0)) return false;
  std::size_t begin = sep + 3;
  std::size_t slash = url.find('/', begin);
  // A slash after the host is required, even for the root.
  if (slash == std::string::npos) return false;
  std::string authority = url.substr(begin, slash - begin);
  // The last "@" ends the user information, so a password may contain one: "u:p@q@host" gives
  // password "p@q" and host "host".
  std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    std::string info = authority.substr(0, at);
    std::size_t colon = info.find(':');
    // Without a colon the count is npos, so all of the information is the user name and the
    // password stays empty.
    out.user = info.substr(0, colon);
    if (colon != std::string::npos) out.password = info.substr(colon + 1);
    authority.erase(0, at + 1);
  }
  // A bracketed IPv6 address keeps its colons.
  std::size_t hostEnd = authority.size();
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    hostEnd = close + 1;
  } else {
    // A missing colon gives npos, the largest size, so the minimum is then the full length.
    hostEnd = std::min(hostEnd, authority.find(':'));
  }
  out.host = authority.substr(0, hostEnd);
  if (out.host.empty()) return false;
  if (hostEnd < authority.size() && authority[hostEnd] == ':') {
    // A port that is no number or lies outside 1 to 65535 leaves the scheme's default in place.
    auto port = platform::parse_int64(authority.substr(hostEnd + 1));
    if (port && *port > 0 && *port <= 65535) out.port = static_cast<long>(*port);
  }
  // Stored without its leading slash, which configure puts back; empty for the root.
  out.object = url.substr(slash + 1);
  return true;
}

// Local addresses bypass a configured proxy server: plain intranet names
// without a dot, and the loopback addresses.
bool isLocalHost(const std::string& host) {
  // The colon test keeps an IPv6 address such as "[fe80::1]" from passing as a name without a dot.
  if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
  return host.rfind("127.", 0) == 0 || host == "[::1]";
}

// The loaded HTTP library, initialised once; null when it cannot be loaded.
const curl_library::functions* httpLibrary() {
  const curl_library::functions* http = curl_library::shared().get();
  static std::once_flag once;
  // A failed load does not use up the flag, so a later call that gets the library still
  // initialises it. call_once also keeps concurrent first fetches from initialising it twice.
  if (http != nullptr) std::call_once(once, [http] { http->curl_global_init(CURL_GLOBAL_DEFAULT); });
  return http;
}

// The body as it arrives, up to its limit.
struct body_buffer {
  std::string text;
  std::size_t limit = 0;
  // Tells an oversized reply from other failures, since libcurl itself reports just a write error.
  bool tooLarge = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<body_buffer*>(user);
  // The text never exceeds the limit, so the subtraction cannot wrap, while adding the sizes
  // could. With a limit of 10 and 8 bytes held, a block of 3 is refused because 3 > 2.
  if (size * count > body->limit - body->text.size()) {
    body->tooLarge = true;
    return 0;  // ends the transfer as failed
  }
  body->text.append(data, size * count);
  return size * count;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
size_t readHeader(char* data, size_t size, size_t count, void* user) {
  // The data has no terminating NUL, so the length must be given.
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    auto* reason = static_cast<std::string*>(user);
    // Redirects and authentication rounds bring several status lines; clearing at each one leaves
    // the last reason.
    reason->clear();
    std::size_t code = line.find(' ');
    // The reason follows the second blank: in "HTTP/1.1 404 Not Found" the blanks are at 8 and 12.
    // A line without a second blank leaves it empty.
    std::size_t text = code == std::string::npos ? code : line.find(' ', code + 1);
    if (text != std::string::npos) *reason = line.substr(text + 1);
    trimRight(*reason);
  }
  return size * count;
}

// Carries the function table because the release functions, too, are reached only through it.
struct curl_deleter {
  const curl_library::functions* http;
  void operator()(CURL* c) const { http->curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { http->curl_slist_free_all(l); }
};

// What one request collects.
struct transfer {
  // libcurl holds raw pointers into this object during the transfer, so it must stay where it is
  // once configure has run.
  explicit transfer(const curl_library::functions* http)
      : headers(http->curl_slist_append(nullptr, "Pragma: no-cache"), curl_deleter{http}) {}
  std::unique_ptr<curl_slist, curl_deleter> headers;
  std::string request;  // the address handed to the client
  body_buffer body;
  std::string reason;  // of the status line
  // Stays empty when libcurl has no detail to give; the general text for the result code is then
  // used.
  char errorBuffer[CURL_ERROR_SIZE] = "";
};

// Sets every option of one request; false when the client refuses one.
bool configure(const curl_library::functions& http, CURL* c, const url_parts& parts,
               const vx_connection_settings& settings, long maxSeconds, transfer& t) {
  // One refused option makes the whole request fail, though the remaining ones are still set.
  // Numbers must be passed as long, because curl_easy_setopt is variadic and reads them as such.
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    if (http.curl_easy_setopt(c, option, value) != CURLE_OK) ok = false;
  };
  // The request goes to the parsed host and port over HTTP or HTTPS only; the
  // user name and password travel as options, never inside the address.
  t.request = std::string(parts.https ? "https://" : "http://") + parts.host + ":" +
              std::to_string(parts.port) + "/" + escapeSpacesInUrl(parts.object);
  set(CURLOPT_URL, t.request.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, parts.https ? "https" : "http,https");  // never down to http
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_HTTPHEADER, t.headers.get());
  set(CURLOPT_ERRORBUFFER, t.errorBuffer);
  set(CURLOPT_WRITEFUNCTION, appendBody);
  set(CURLOPT_WRITEDATA, &t.body);
  set(CURLOPT_HEADERFUNCTION, readHeader);
  set(CURLOPT_HEADERDATA, &t.reason);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);

  // Version 2 leaves the choice to libcurl, 0 asks for HTTP/1.0 and other values for 1.1.
  int version = settings.getHttpVersion();
  if (version != 2)
    set(CURLOPT_HTTP_VERSION,
        static_cast<long>(version == 0 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));

  // Type 1 leaves the system's proxy settings (the proxy environment
  // variables) in force.
  int proxyType = settings.getProxyType();
  bool direct = proxyType == 0 ||
                (proxyType == 2 && (settings.getProxyServer().empty() || isLocalHost(parts.host)));
  // An empty proxy string turns proxies off even when an environment variable names one, whereas
  // leaving the option unset lets the variable apply.
  if (direct)
    set(CURLOPT_PROXY, "");
  else if (proxyType == 2)
    set(CURLOPT_PROXY, settings.getProxyServer().c_str());
  if (proxyType != 0 && !settings.getProxyUsername().empty()) {
    set(CURLOPT_PROXYUSERNAME, settings.getProxyUsername().c_str());
    set(CURLOPT_PROXYPASSWORD, settings.getProxyPassword().c_str());
  }

  // CURLAUTH_ANY lets libcurl learn from the server's answer which method to use, which can cost
  // an extra round trip. A password without a user name is ignored.
  if (!parts.user.empty()) {
    set(CURLOPT_USERNAME, parts.user.c_str());
    set(CURLOPT_PASSWORD, parts.password.c_str());
    set(CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }

  // Connecting, and any stretch of the transfer without a byte moving, may
  // take at most the time-out.
  long timeout = settings.getTimeout();
  // At 0 or less, libcurl's own connect limit applies and stalls are not watched. The overall
  // limit below is set in either case; there a result of 0 would mean no limit.
  if (timeout > 0) {
    set(CURLOPT_CONNECTTIMEOUT, timeout);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, timeout);
  }
  set(CURLOPT_TIMEOUT, std::max(maxSeconds, timeout));
  return ok;
}

}  // namespace

// The error list is only pointed to, so it must outlive this object.
HttpUrl::HttpUrl(vx_error_list* errors, const vx_connection_settings* settings)
    : errors_(errors), maxBodyBytes_(vx_zip::kMaxLength), maxSeconds_(kMaxTransferSeconds) {
  if (settings) settings_ = *settings;
}

HttpUrl::HttpUrl(vx_errors* owner, const vx_connection_settings* settings)
    : HttpUrl(owner ? owner->getErrorHandler() : nullptr, settings) {}

// Takes effect with the next fetch. A longer time-out in the settings still wins: 10 seconds here
// with a time-out of 30 gives 30.
void HttpUrl::setTransferLimits(std::size_t maxBodyBytes, long maxSeconds) {
  maxBodyBytes_ = maxBodyBytes;
  maxSeconds_ = maxSeconds;
}

// The call argument is only a label in the message; the names passed are WinINet's, although
// libcurl does the work.
void HttpUrl::recordFailure(int number, const std::string& reason, const std::string& url,
                            const char* call) {
  if (!errors_) return;
  std::string text = reason + ", with URL:" + urlForDisplay(url) + ", calling:" + call;
  errors_->addError(number, text.c_str());
}

bool HttpUrl::getHttpFile(const std::string& url) {
  // Cleared before the first exit, so a failed call cannot leave the previous reply behind.
  text_.clear();
  if (errors_ && !errors_->isOk()) return false;

  url_parts parts;
  if (!parseUrl(url, parts)) {
    if (errors_) errors_->addError(CFG_HTTP_TRANSMISSION_FAILED, "invalid url");
    return false;
  }
  int proxyType = settings_.getProxyType();
  // Rejected here because configure would set no proxy for an unknown type and so treat it like
  // type 1.
  if (proxyType < 0 || proxyType > 2) {
    recordFailure(CFG_HTTP_CLIENT_FAILURE, "Unknown proxy type " + std::to_string(proxyType), url,
                  "InternetOpen");
    return false;
  }
  const curl_library::functions* http = httpLibrary();
  if (http == nullptr) {
    recordFailure(CFG_HTTP_CLIENT_FAILURE, "cannot load the HTTP library: " + curl_library::shared().failure(), url,
                  "InternetOpen");
    return false;
  }
  std::unique_ptr<CURL, curl_deleter> curl(http->curl_easy_init(), curl_deleter{http});
  if (!curl) {
    recordFailure(CFG_HTTP_CLIENT_FAILURE, "(Error: 0)", url, "InternetOpen");
    return false;
  }
  transfer t(http);
  // The limit starts at 0, which would refuse any body, so it must be set before the transfer.
  t.body.limit = maxBodyBytes_;
  if (!configure(*http, curl.get(), parts, settings_, maxSeconds_, t)) {
    recordFailure(CFG_HTTP_CLIENT_FAILURE, "(Error: 0)", url, "InternetSetOption");
    return false;
  }

  CURLcode rc = http->curl_easy_perform(curl.get());
  long status = 0;
  // Asked before the result is checked, because the failure message depends on whether a status
  // arrived; it is 0 if none did.
  http->curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    // The size limit comes first, since libcurl's own text would not name it.
    std::string why = t.body.tooLarge ? "reply larger than " + std::to_string(maxBodyBytes_) + " bytes"
                      : t.errorBuffer[0]  ? t.errorBuffer
                                          : http->curl_easy_strerror(rc);
    trimRight(why);
    // Without a status line the request itself failed, else reading the reply.
    recordFailure(CFG_HTTP_TRANSMISSION_FAILED, why, url,
                  status ? "InternetQueryDataAvailable" : "HttpSendRequest");
    return false;
  }
  // Redirects have been followed by now, so any other status is a failure, even another 2xx. A
  // missing page is recorded as "http 404:Not Found".
  if (status != 200) {
    if (errors_) {
      std::string text = "http " + std::to_string(status) + ":" + t.reason;
      errors_->addError(CFG_HTTP_TRANSMISSION_FAILED, text.c_str());
    }
    return false;
  }
  text_ = std::move(t.body.text);
  return true;
}

bool HttpUrl::getConfigFile(const std::string& server, const char* show) {
  text_.clear();
  if (server.size() <= 7) {
    if (errors_) errors_->addError(CFG_HTTP_INVALID_URL, urlForDisplay(server).c_str());
    return false;
  }
  std::string url = server;
  if (url.back() != '/') url += '/';
  url += "get_params.pl?Show=";
  // Appended unescaped, so show must be fit for a query as it stands; the callers here pass fixed
  // names.
  url += show;
  if (!settings_.getSessionID().empty())
    url += "&sessionID=" + escapeQueryValue(settings_.getSessionID());
  return getHttpFile(url);
}

bool HttpUrl::getTolvexDat(const std::string& server) { return getConfigFile(server, "VX_TOLVEX_DAT"); }
bool HttpUrl::getEnzymes(const std::string& server) { return getConfigFile(server, "VX_ENZYMES"); }
bool HttpUrl::getFragmentationRules(const std::string& server) {
  return getConfigFile(server, "VX_FRAGMENTATION_RULES");
}
bool HttpUrl::getMasses(const std::string& server) { return getConfigFile(server, "VX_MASSES"); }
bool HttpUrl::getModFile(const std::string& server, bool substitutions) {
  return getConfigFile(server, substitutions ? "VX_SUBSTITUTIONS" : "VX_MOD_FILE");
}
bool HttpUrl::getTaxonomy(const std::string& server) { return getConfigFile(server, "VX_TAXONOMY"); }
bool HttpUrl::getQuantitationXml(const std::string& server) {
  return getConfigFile(server, "VX_QUANTITATIONXML");
}

// The reply text first holds the compressed bytes and is then replaced by the expanded XML. If
// expanding fails it is emptied, so callers never take packed data for XML, and the errors of the
// unpacking are passed on.
bool HttpUrl::getUnimodXml(const std::string& server) {
  if (!getConfigFile(server, "VX_UNIMODXML_COMPRESSED")) return false;
  vx_zip zip(true, text_);
  if (!zip.isOk()) {
    text_.clear();
    if (errors_) errors_->addFrom(*zip.getErrorHandler());
    return false;
  }
  text_ = zip.getUncompressedText();
  return true;
}

}  // namespace vendrax
