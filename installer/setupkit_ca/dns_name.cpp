// The computer's DNS names: the host name, the name with its DNS domain (as
// the resolver gives this host's canonical name) and the domain.
#include <cerrno>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

#include "installer/setupkit_ca/actions.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/session.h"
#include "installer/pal/utf.h"

namespace setupkit {

namespace {

enum NameFormat { kDnsHostname = 1, kDnsDomain = 2, kDnsFullyQualified = 3 };

// This host's fully qualified name; the host name when the resolver knows
// no canonical name for it.
std::string FullyQualified(const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return host;
  std::string name = found->ai_canonname != nullptr ? found->ai_canonname : host;
  ::freeaddrinfo(found);
  return name;
}

}  // namespace

std::u16string GetDNSComputerNameOfType(int format) {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0)
    msiu::ThrowError(PAL::HResultFromWin32(PAL::Win32ErrorFromErrno(errno)), u"GetComputerNameEx(%d) failed", format);
  const std::string fullName = FullyQualified(host);
  const auto dot = fullName.find('.');
  switch (format) {
    case kDnsHostname: return PAL::ToWide(std::string(host).substr(0, std::string(host).find('.')));
    case kDnsFullyQualified: return PAL::ToWide(fullName);
    case kDnsDomain: return dot == std::string::npos ? std::u16string() : PAL::ToWide(fullName.substr(dot + 1));
    default:
      msiu::ThrowError(PAL::HResultFromWin32(PAL::kErrorInvalidParameter), u"GetComputerNameEx(%d) failed", format);
  }
}

unsigned GetDNSComputerName(Session* handle) {
  return msiu::RunCustomAction(*handle, u"GetDNSComputerName", false, [] {
    static constexpr struct {
      const char16_t* property;
      int format;
    } kNames[] = {{u"DNSComputerName", kDnsHostname},
                  {u"DNSComputerNameFQ", kDnsFullyQualified},
                  {u"DNSDomainName", kDnsDomain}};
    for (const auto& name : kNames) msiu::SetProperty(name.property, GetDNSComputerNameOfType(name.format));
  });
}

}  // namespace setupkit
