/*
 * Sorts host text into IPv4, IPv6, name or invalid by its form, and asks the resolver or a socket
 * only where the form is not enough. ParseHostPort uses most of it: it splits the text, lets
 * ClassifyHostAddress choose the check, and calls an address test or HostNameExists, which goes
 * through GetAddrInfo. GetAddrInfo and IsLocalAddress leave their result code in lastWinSockError,
 * from which HostNameExists tells an unknown name from a failed lookup. The address tests and
 * GetAddrInfo start the sockets runtime themselves, so a caller needs no setup. The UNC functions
 * work on the text alone.
 */
#include "installer/msiu/network.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "installer/msiu/msi_error.h"
#include "installer/pal/exception.h"
#include "installer/pal/smart_ptr.h"
#include "installer/pal/string.h"
#include "installer/pal/utf.h"

namespace msiu {

namespace {

// Kept per thread, so that a lookup on another thread cannot change the code between a failure
// here and the LastWinSockError call that asks about it.
thread_local int lastWinSockError = 0;

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 255;

// A failed conversion becomes false, so the parsers treat such text as no address or name instead
// of passing a conversion exception on.
bool ToNarrowText(const std::u16string& text, std::string& out) {
  try {
    out = PAL::ToNarrow(text);
    return true;
  } catch (const PAL::StrErrorBase&) {
    return false;
  }
}

bool ParseIPv4(const std::u16string& text, in_addr& address) {
  std::string narrow;
  return ToNarrowText(text, narrow) && inet_pton(AF_INET, narrow.c_str(), &address) == 1;
}

// An IPv6 address, optionally "[address]" or "[address]:port", with an
// optional numeric zone after '%'.
bool ParseIPv6(const std::u16string& text, in6_addr& address) {
  std::string narrow;
  if (!ToNarrowText(text, narrow)) return false;
  // In "[::1]:80" the bracket closes at index 4, the rest ":80" must be a colon followed by
  // digits, and "::1" remains. The port is checked only for its form and then dropped.
  if (!narrow.empty() && narrow[0] == '[') {
    const auto close = narrow.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = narrow.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || rest.size() == 1 ||
                          rest.find_first_not_of("0123456789", 1) != std::string::npos))
      return false;
    narrow = narrow.substr(1, close - 1);
  }
  // inet_pton takes no zone, so "fe80::1%3" is cut to "fe80::1" once the zone is known to be one
  // or more digits. The zone number is not kept.
  const auto zone = narrow.find('%');
  if (zone != std::string::npos) {
    if (zone + 1 == narrow.size() || narrow.find_first_not_of("0123456789", zone + 1) != std::string::npos)
      return false;
    narrow.resize(zone);
  }
  return inet_pton(AF_INET6, narrow.c_str(), &address) == 1;
}

// Empty text gives true, so a caller that needs at least one character has to check for that
// itself.
bool OnlyOf(const std::u16string& text, std::u16string_view allowed) {
  for (char16_t c : text)
    if (allowed.find(c) == std::u16string_view::npos) return false;
  return true;
}

bool IsRfcChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether the text is a host name (full, with dots, or one label).
bool IsValidDnsName(const std::u16string& text, bool full) {
  std::string name;
  if (!ToNarrowText(text, name)) return false;
  // One closing dot marks a fully qualified name and is dropped. A second one would leave an empty
  // label, which the loop rejects.
  if (full && !name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > kMaxName) return false;
  if (!full && name.find('.') != std::string::npos) return false;
  bool numeric = true;
  std::size_t start = 0;
  // The bound includes name.size() so that an empty label after a last dot is still seen. For
  // "ab.c" the labels span 0 to 2 and 3 to 4; start then becomes 5 and ends the loop.
  while (start <= name.size()) {
    const auto end = std::min(name.find('.', start), name.size());
    const std::size_t length = end - start;
    if (length == 0 || length > kMaxLabel) return false;
    for (std::size_t i = start; i < end; ++i) {
      // Unsigned, because a byte of a letter beyond ASCII is negative in a signed char; it would
      // then count as below 0x80 and be refused.
      const auto c = static_cast<unsigned char>(name[i]);
      if (c < 0x80 && !IsRfcChar(static_cast<char>(c)) && c != '_') return false;
      if (c < '0' || c > '9') numeric = false;
    }
    start = end + 1;
  }
  return !numeric;
}

// Windows numbers IPv6 as 23 and Linux as 10, so the value cannot be passed through. A family
// other than these two asks for either kind.
int ToLinuxFamily(int family) {
  if (family == kFamilyIPv4) return AF_INET;
  if (family == kFamilyIPv6) return AF_INET6;
  return AF_UNSPEC;
}

void ThrowIfNetworkDown(const std::u16string& host, int error) {
  if (error == PAL::kWSAENETDOWN)
    ThrowError(PAL::HResultFromWin32(error), u"Can't bind to \"%s\" - network is down.  (wserr 0x%x)", host, error);
}

}  // namespace

// The lock lets one thread create the runtime while others wait. If the constructor throws, the
// pointer stays empty and the next call tries again.
void EnsureWinSockRuntime() {
  static PAL::Mutex mutex;
  static PAL::SmartPtr<WinSockRuntime> runtime;
  PAL::MutexLock lock(mutex);
  if (!runtime) runtime.reset(new WinSockRuntime(0x0202));
}

int LastWinSockError() { return lastWinSockError; }

bool IsUsableIPv4Address(const std::u16string& text, int flags) {
  EnsureWinSockRuntime();
  in_addr address{};
  if (!ParseIPv4(text, address)) return false;
  return IsIPv4ClassAllowed(reinterpret_cast<const std::uint8_t*>(&address.s_addr)[0], flags);
}

bool IsUsableIPv6Address(const std::u16string& text, int flags) {
  EnsureWinSockRuntime();
  in6_addr address{};
  if (!ParseIPv6(text, address)) return false;
  const std::uint8_t* b = address.s6_addr;
  if (b[0] == 0xFF) return (flags & kExcludeMulticast) == 0;
  if (b[0] != 0) return true;
  for (int i = 1; i <= 9; ++i)
    if (b[i] != 0) return false;
  const bool zero10to14 = b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0;
  if (zero10to14 && b[15] == 0) return (flags & kExcludeUnspecified) == 0;
  if (zero10to14 && b[15] == 1) return (flags & kExcludeLoopback) == 0;
  if ((b[10] == 0xFF && b[11] == 0xFF) || (b[10] == 0 && b[11] == 0))
    return (flags & kExcludeEmbeddedIPv4) == 0 && IsIPv4ClassAllowed(b[12], flags);
  return false;
}

HostKind ClassifyHostAddress(const std::u16string& text) {
  const auto dots = std::count(text.begin(), text.end(), u'.');
  if (dots == 3 && OnlyOf(text, u"0123456789."))
    return IsUsableIPv4Address(text, 0) ? kHostIPv4 : kHostInvalid;
  if (std::count(text.begin(), text.end(), u':') >= 2 && OnlyOf(text, u"0123456789abcdefABCDEF:.[]%"))
    return IsUsableIPv6Address(text, 0) ? kHostIPv6 : kHostInvalid;
  if (text.empty() || text[0] == u'.') return kHostInvalid;
  return IsValidDnsName(text, dots > 0) ? kHostName : kHostInvalid;
}

void GetAddrInfo(const std::u16string& host, const AddrInfoHints* hints, AddrInfoList& result) {
  EnsureWinSockRuntime();
  addrinfo request{};
  if (hints != nullptr) {
    AddrInfoHints given = *hints;
    switch (ClassifyHostAddress(host)) {
      case kHostInvalid: ThrowError(PAL::kE_INVALIDARG, u"Not a valid host name or IP address: %s", host);
      case kHostIPv4:
        // With this flag the resolver only parses the number and sends no query.
        given.flags |= kAiNumericHost;
        given.family |= kFamilyIPv4;
        break;
      case kHostIPv6:
        given.flags |= kAiNumericHost;
        given.family |= kFamilyIPv6;
        break;
      case kHostName: break;
    }
    request.ai_flags = ((given.flags & kAiPassive) ? AI_PASSIVE : 0) | ((given.flags & kAiNumericHost) ? AI_NUMERICHOST : 0);
    request.ai_family = ToLinuxFamily(given.family);
    request.ai_socktype = given.socktype;
    request.ai_protocol = given.protocol;
  }
  std::string name;
  if (!ToNarrowText(host, name)) ThrowError(PAL::kE_INVALIDARG, u"Not a valid host name or IP address: %s", host);
  int error = 0;
  // Only a try-again answer repeats the lookup. The waits follow the first and second tries, so a
  // lasting one adds about a second before the error is thrown.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    addrinfo* list = nullptr;
    const int eai = getaddrinfo(name.c_str(), nullptr, hints ? &request : nullptr, &list);
    // errno is read directly after the call, since getaddrinfo leaves its reason there when it
    // returns EAI_SYSTEM.
    error = PAL::WinSockErrorFromAddrInfo(eai, errno);
    lastWinSockError = error;
    if (error == 0) {
      // From here result owns the list and frees it through AddrInfoRelease; a list it held before
      // is freed now.
      result.reset(list);
      return;
    }
    if (error != PAL::kWSATRY_AGAIN || attempt == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (error == PAL::kWSAHOST_NOT_FOUND)
    ThrowError(PAL::HResultFromWin32(error), u"Host name does not exist: %s", host);
  if (error == PAL::kWSATRY_AGAIN || error == PAL::kWSANO_RECOVERY)
    ThrowError(PAL::HResultFromWin32(error),
               u"DNS failure when trying to lookup \"%s\".  Check the network status or try again.  (wserr 0x%x)",
               host, error);
  ThrowError(PAL::HResultFromWin32(error), u"Unexpected error from getaddrinfo(\"%s\").  (wserr 0x%x)", host, error);
}

std::u16string ResolveHostAddress(const std::u16string& host, int family) {
  AddrInfoHints hints;
  hints.family = family;
  AddrInfoList list;
  GetAddrInfo(host, &hints, list);
  char text[INET6_ADDRSTRLEN + 16] = {};
  const addrinfo& first = *list;
  if (first.ai_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(first.ai_addr)->sin_addr, text, sizeof text);
  } else if (first.ai_family == AF_INET6) {
    const auto* address = reinterpret_cast<const sockaddr_in6*>(first.ai_addr);
    inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
    // The limit of 12 fits '%', the ten digits of the largest zone, 4294967295, and the closing
    // zero. The address takes at most 45 characters, so the buffer has room for both.
    if (address->sin6_scope_id != 0)
      std::snprintf(text + std::strlen(text), 12, "%%%u", static_cast<unsigned>(address->sin6_scope_id));
  } else {
    ThrowError(PAL::kE_INVALIDARG, u"Unexpected address family 0x%x for: %s", first.ai_family, host);
  }
  return PAL::ToWide(text);
}

// Passes no hints, so the text reaches the resolver without being classified. Only the
// host-not-found code means false; other failures are rethrown, so that a DNS outage is not
// reported as a missing name.
bool HostNameExists(const std::u16string& host) {
  try {
    AddrInfoList list;
    GetAddrInfo(host, nullptr, list);
    return true;
  } catch (const MSIError&) {
    if (LastWinSockError() == PAL::kWSAHOST_NOT_FOUND) return false;
    throw;
  }
}

bool IsLocalAddress(const std::u16string& host) {
  AddrInfoHints hints;
  hints.flags = kAiPassive;
  hints.socktype = SOCK_STREAM;
  AddrInfoList list;
  GetAddrInfo(host, &hints, list);
  const addrinfo& first = *list;
  const int fd = ::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC, first.ai_protocol);
  if (fd < 0) {
    lastWinSockError = PAL::WinSockErrorFromErrno(errno);
    ThrowIfNetworkDown(host, lastWinSockError);
    ThrowError(PAL::HResultFromWin32(lastWinSockError), u"Unexpected error from socket().  (wserr 0x%x)",
               lastWinSockError);
  }
  sockaddr_storage address{};
  // Works on a copy whose port is set to 0, for which the system picks a free port. The bind then
  // tests the address and not whether some port is in use.
  std::memcpy(&address, first.ai_addr, std::min<std::size_t>(first.ai_addrlen, sizeof address));
  if (address.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&address)->sin_port = 0;
  if (address.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = 0;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), first.ai_addrlen) == 0;
  // Must come before close, which may overwrite errno.
  const int error = bound ? 0 : PAL::WinSockErrorFromErrno(errno);
  ::close(fd);
  lastWinSockError = error;
  if (bound) return true;
  if (error == PAL::kWSAEADDRNOTAVAIL) return false;
  ThrowIfNetworkDown(host, error);
  ThrowError(PAL::HResultFromWin32(error), u"Unexpected error from bind(\"%s\").  (wserr 0x%x)", host, error);
}

void ParseHostPort(const std::u16string& text, std::u16string& host, bool hostRequired, std::uint16_t& port,
                   bool portRequired, int flags) {
  // Cleared before text is read, so text must not be the same string as host. host is assigned
  // last and stays empty when a check fails.
  host.clear();
  port = 0;
  // A closing bracket means an IPv6 address without a port; otherwise the last colon starts the
  // port. An IPv6 address without a port therefore needs its brackets: in "fe80::1" the last colon
  // would be taken for the separator.
  const bool bracketed = !text.empty() && text.back() == u']';
  const std::size_t separator = bracketed ? std::u16string::npos : text.rfind(u':');
  std::u16string hostPart = text.substr(0, separator);
  if (hostPart.empty()) {
    if (hostRequired) ThrowError(PAL::kE_INVALIDARG, u"Missing host name or IP address: %s", text);
  } else {
    switch (ClassifyHostAddress(hostPart)) {
      case kHostName:
        if (!HostNameExists(hostPart))
          ThrowError(PAL::kE_INVALIDARG, u"Host name does not appear to exist: %s", hostPart);
        break;
      case kHostIPv4:
        if (!IsUsableIPv4Address(hostPart, flags))
          ThrowError(PAL::kE_INVALIDARG, u"Not a valid or usable IP address: %s", hostPart);
        break;
      case kHostIPv6:
        if (!IsUsableIPv6Address(hostPart, flags))
          ThrowError(PAL::kE_INVALIDARG, u"Not a valid or usable IP address: %s", hostPart);
        // From "[::1]:80" the host part is "[::1]" and the caller receives "::1".
        // MakeHostPortString puts the brackets back.
        if (hostPart[0] == u'[') hostPart = hostPart.substr(1, hostPart.size() - 2);
        break;
      case kHostInvalid: ThrowError(PAL::kE_INVALIDARG, u"Not a valid host name or IP address: %s", hostPart);
    }
  }
  if (separator != std::u16string::npos) {
    const std::u16string portText = text.substr(separator + 1);
    if (portText.empty()) ThrowError(PAL::kE_INVALIDARG, u"Port number is missing: %s", text);
    // At most five digits keep the number at 99999 or below, so the conversion cannot overflow
    // before the range check. "00080" passes as 80.
    if (!OnlyOf(portText, u"0123456789") || portText.size() > 5)
      ThrowError(PAL::kE_INVALIDARG, u"Not a valid TCP port number: %s", portText);
    const unsigned value = PAL::FromString<unsigned int>(portText, 10, std::locale());
    if (value == 0 || value > 65535) ThrowError(PAL::kE_INVALIDARG, u"Not a valid TCP port number: %s", portText);
    port = static_cast<std::uint16_t>(value);
  } else if (portRequired) {
    ThrowError(PAL::kE_INVALIDARG, u"Port number is missing: %s", text);
  }
  host = hostPart;
}

// Host "::1" with port 8080 and default 80 gives "[::1]:8080"; with port 80 it gives "[::1]". A
// host that has its brackets already keeps them as they are.
std::u16string MakeHostPortString(const std::u16string& host, std::uint16_t port, std::uint16_t defaultPort) {
  std::u16string text = host;
  if (ClassifyHostAddress(host) == kHostIPv6 && (host.empty() || host[0] != u'[')) text = u"[" + host + u"]";
  if (port != 0 && port != defaultPort) text += u":" + PAL::ToString<unsigned short>(port, std::locale());
  return text;
}

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsUNC(const std::u16string& path) { return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]); }

}  // namespace

std::u16string GetUNCServerName(const std::u16string& path, bool noThrow) {
  if (IsUNC(path) && path.size() >= 3) {
    std::size_t end = 2;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    return path.substr(2, end - 2);
  }
  if (noThrow) return {};
  ThrowError(PAL::kE_INVALIDARG, u"Not a valid UNC path: %s", path);
}

bool IsUNCSharePath(const std::u16string& path) {
  std::u16string trimmed = path;
  // Drops one closing separator, so that a server name followed by nothing but a separator does
  // not count as having a share. The size test keeps the two leading separators whole.
  if (trimmed.size() > 2 && IsSeparator(trimmed.back())) trimmed.pop_back();
  if (!IsUNC(trimmed)) return false;
  for (std::size_t i = 2; i < trimmed.size(); ++i)
    if (IsSeparator(trimmed[i])) return true;
  return false;
}

}  // namespace msiu
