// Checks of what a user typed for a web server host, a cluster node or a
// share: IPv4 and IPv6 addresses, host names, host and port texts, UNC
// paths. Failures throw MSIError; a Windows Sockets code c becomes the code
// 0x80070000 OR c. The ordinary negative answers (an address that is not
// usable, a name that does not exist, an address of another computer) are
// false, not failures.
#pragma once

#include <cstdint>
#include <memory>
#include <netdb.h>
#include <string>

#include "installer/msiu/command.h"

namespace msiu {

// Starts the process's Windows Sockets runtime (version 2.2) once.
void EnsureWinSockRuntime();

// The last Windows Sockets code of this thread's name lookups and sockets.
int LastWinSockError();

// Whether the text is an IPv4 address (dotted quad) that the exclusion
// flags (installer/msiu/command.h) allow.
bool IsUsableIPv4Address(const std::u16string& text, int flags);
// Whether the text is an IPv6 address (optionally in square brackets, with
// a numeric zone after '%') that the flags allow.
bool IsUsableIPv6Address(const std::u16string& text, int flags);

enum HostKind { kHostInvalid = 0, kHostIPv4 = 1, kHostIPv6 = 2, kHostName = 3 };
// A host name is checked as DNS labels of letters, digits and hyphens, at
// most 63 bytes each and 255 in all; names with other characters that are
// allowed in names ('_', letters beyond ASCII) are accepted too; a name of
// digits and dots only is not one.
HostKind ClassifyHostAddress(const std::u16string& text);

// Name lookup hints in Windows values: family 0 any, 2 IPv4, 23 IPv6.
inline constexpr int kAiPassive = 0x01;
inline constexpr int kAiNumericHost = 0x04;
inline constexpr int kFamilyIPv4 = 2;
inline constexpr int kFamilyIPv6 = 23;
struct AddrInfoHints {
  int flags = 0;
  int family = 0;
  int socktype = 0;
  int protocol = 0;
};

struct AddrInfoRelease {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoRelease>;

// Looks the host up (three tries when the resolver asks to try again, half
// a second apart). With hints, the host is classified first: an invalid one
// fails, an address is looked up as a number of its family.
void GetAddrInfo(const std::u16string& host, const AddrInfoHints* hints, AddrInfoList& result);
// The numeric address text of the first result.
std::u16string ResolveHostAddress(const std::u16string& host, int family);
bool HostNameExists(const std::u16string& host);
// Whether the host's first address belongs to this computer (a socket can
// be bound to it).
bool IsLocalAddress(const std::u16string& host);

// Splits "host[:port]" ("[ipv6]:port" for an IPv6 address) and checks both
// parts; every failure is E_INVALIDARG with its text.
void ParseHostPort(const std::u16string& text, std::u16string& host, bool hostRequired, std::uint16_t& port,
                   bool portRequired, int flags);
// The host (an IPv6 address in brackets) with ":port" unless the port is 0
// or the default.
std::u16string MakeHostPortString(const std::u16string& host, std::uint16_t port, std::uint16_t defaultPort);

// The server of a UNC path ("\\server\share\..."; '/' is taken for '\');
// with noThrow an empty text for a path that is none, else E_INVALIDARG
// "Not a valid UNC path: %s".
std::u16string GetUNCServerName(const std::u16string& path, bool noThrow);
// True for a UNC path with a share part, false for a server alone.
bool IsUNCSharePath(const std::u16string& path);

}  // namespace msiu
