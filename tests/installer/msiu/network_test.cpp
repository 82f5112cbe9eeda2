/*
 * Checks the host, port and UNC path helpers, mostly by tables of input text and expected outcome.
 * Classification looks at the form of a text, the usability checks apply exclusion flags to an
 * address, and ParseHostPort brings both together with a lookup of the name. No installer session
 * is needed; failures are read from the thrown MSIError through ErrorOf. The lookup tests use the
 * resolver of the machine they run on.
 */
#include "installer/msiu/network.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include "msiu_fixture.h"

namespace {

using msiu_test::ErrorOf;

TEST(MsiuNetwork, ClassifiesHostTexts) {
  // The limits worth noting: a label may have 63 characters, as in DNS, so 64 is refused; one
  // trailing dot is fine but an empty label is not; underscores and letters beyond ASCII pass; and
  // a lone surrogate, which is no valid UTF-16, does not.
  const std::pair<std::u16string, msiu::HostKind> cases[] = {
      {u"10.1.2.3", msiu::kHostIPv4},
      {u"256.1.2.3", msiu::kHostInvalid},
      {u"10.1.2", msiu::kHostInvalid},  // no IPv4 address, and all digits is no name
      {u"1.2.3.4.5", msiu::kHostInvalid},
      {u"fe80::1%4", msiu::kHostIPv6},
      {u"[::1]", msiu::kHostIPv6},
      {u"::g", msiu::kHostInvalid},
      {u"", msiu::kHostInvalid},
      {u".example.org", msiu::kHostInvalid},
      {u"my_host", msiu::kHostName},
      {u"srv", msiu::kHostName},
      {u"www.example.org.", msiu::kHostName},
      {u"12345", msiu::kHostInvalid},
      {u"bad host", msiu::kHostInvalid},
      {u"a..b", msiu::kHostInvalid},
      {u"h\u00F6st", msiu::kHostName},
      {std::u16string(64, u'a'), msiu::kHostInvalid},
      {std::u16string(63, u'a'), msiu::kHostName},
      {u"x\xD800y", msiu::kHostInvalid},
  };
  for (const auto& [text, kind] : cases)
    EXPECT_EQ(msiu::ClassifyHostAddress(text), kind) << std::string(text.begin(), text.end());
}

TEST(MsiuNetwork, JudgesAddressesByTheExclusionFlags) {
  const std::pair<std::u16string, bool> ipv4[] = {
      {u"127.0.0.1", true}, {u"0.0.0.0", false}, {u"255.255.255.255", false}, {u"230.1.1.1", false},
      {u"240.0.0.1", true}, {u"10.0.0.1", true}, {u"1.2.3", false},           {u"x", false},
  };
  for (const auto& [text, usable] : ipv4)
    EXPECT_EQ(msiu::IsUsableIPv4Address(text, 13), usable) << std::string(text.begin(), text.end());
  struct Case {
    std::u16string text;
    int flags;
    bool usable;
  };
  const Case ipv6[] = {
      {u"::", 0, true},
      {u"::", 1, false},
      {u"::1", 0, true},
      {u"::1", 2, false},
      {u"[::1]:8080", 0, true},
      {u"::ffff:127.0.0.1", 0, true},
      {u"::ffff:127.0.0.1", 2, false},
      {u"::ffff:127.0.0.1", 0x10, false},
      {u"::10.0.0.1", 0, true},
      {u"ff02::1", 0, true},
      {u"ff02::1", 8, false},
      {u"00ff::1", 0, false},
      {u"::1:2:3:4", 0, false},
      {u"2001:db8::1", 31, true},
      {u"fe80::1%x", 0, false},
  };
  for (const Case& c : ipv6)
    EXPECT_EQ(msiu::IsUsableIPv6Address(c.text, c.flags), c.usable)
        << std::string(c.text.begin(), c.text.end()) << " flags " << c.flags;
}

TEST(MsiuNetwork, SplitsAndChecksHostAndPort) {
  // The flag fails decides how host is read: as the expected host, or as the text of the error.
  struct Case {
    std::u16string text;
    bool hostRequired, portRequired;
    std::u16string host;  // or the error text
    std::uint16_t port;
    bool fails;
  };
  // The text is split at the last colon outside brackets. An unbracketed "::1" therefore becomes
  // host ":" and port "1", and the error names the host ":". A colon with nothing after it is an
  // error even where the port is optional, and 99999999999 must be refused without wrapping into a
  // valid number.
  const Case cases[] = {
      {u"localhost:80", true, false, u"localhost", 80, false},
      {u"[::1]:8080", true, false, u"::1", 8080, false},
      {u"[::1]", true, false, u"::1", 0, false},
      {u"127.0.0.1", true, true, u"Port number is missing: 127.0.0.1", 0, true},
      {u"localhost:", true, false, u"Port number is missing: localhost:", 0, true},
      {u"localhost:0", true, false, u"Not a valid TCP port number: 0", 0, true},
      {u"localhost:65536", true, false, u"Not a valid TCP port number: 65536", 0, true},
      {u"localhost:8o", true, false, u"Not a valid TCP port number: 8o", 0, true},
      {u"localhost:-1", true, false, u"Not a valid TCP port number: -1", 0, true},
      {u"localhost:99999999999", true, false, u"Not a valid TCP port number: 99999999999", 0, true},
      {u":80", false, false, u"", 80, false},
      {u":80", true, false, u"Missing host name or IP address: :80", 0, true},
      {u"", false, false, u"", 0, false},
      {u"::1", true, false, u"Not a valid host name or IP address: :", 0, true},
      {u"0.0.0.0:80", true, false, u"Not a valid or usable IP address: 0.0.0.0", 0, true},
      {u"[::]:80", true, false, u"Not a valid or usable IP address: [::]", 0, true},
      {u"a b:80", true, false, u"Not a valid host name or IP address: a b", 0, true},
  };
  for (const Case& c : cases) {
    // Both outputs start with wrong values, so a case with no host or no port proves that the call
    // resets them to empty and 0.
    std::u16string host = u"stale";
    std::uint16_t port = 1;
    const auto [text, code] = ErrorOf([&] { msiu::ParseHostPort(c.text, host, c.hostRequired, port, c.portRequired, 13); });
    const std::string what(c.text.begin(), c.text.end());
    if (c.fails) {
      EXPECT_EQ(text, c.host) << what;
      EXPECT_EQ(code, 0x80070057u) << what;
    } else {
      EXPECT_EQ(text, u"(no error)") << what;
      EXPECT_EQ(host, c.host) << what;
      EXPECT_EQ(port, c.port) << what;
    }
  }
}

TEST(MsiuNetwork, WritesHostAndPort) {
  // An IPv6 address needs brackets, since its own colons would hide where the port begins.
  // Brackets that are already there are not doubled.
  EXPECT_EQ(msiu::MakeHostPortString(u"::1", 8080, 80), u"[::1]:8080");
  EXPECT_EQ(msiu::MakeHostPortString(u"[::1]", 8080, 80), u"[::1]:8080");
  // The port is left out when it equals the default given last, and also when it is 0.
  EXPECT_EQ(msiu::MakeHostPortString(u"srv", 80, 80), u"srv");
  EXPECT_EQ(msiu::MakeHostPortString(u"srv", 0, 443), u"srv");
  EXPECT_EQ(msiu::MakeHostPortString(u"srv", 8443, 443), u"srv:8443");
}

TEST(MsiuNetwork, ResolvesAndTellsLocalAddresses) {
  EXPECT_EQ(msiu::ResolveHostAddress(u"127.0.0.1", 0), u"127.0.0.1");
  // The family is fixed because localhost may resolve to ::1 as well.
  EXPECT_EQ(msiu::ResolveHostAddress(u"localhost", msiu::kFamilyIPv4), u"127.0.0.1");
  EXPECT_TRUE(msiu::HostNameExists(u"localhost"));
  EXPECT_TRUE(msiu::HostNameExists(u"10.1.2.3"));
  EXPECT_TRUE(msiu::IsLocalAddress(u"127.0.0.1"));
  EXPECT_FALSE(msiu::IsLocalAddress(u"192.0.2.1"));
  EXPECT_EQ(ErrorOf([] { msiu::IsLocalAddress(u"bad host"); }),
            std::make_pair(std::u16string(u"Not a valid host name or IP address: bad host"), 0x80070057u));
}

// A name the resolver does not know. Machines without a reachable name server
// answer "try again" instead of "no such name", and there is nothing to check.
TEST(MsiuNetwork, RefusesNamesThatDoNotExist) {
  // Asks the resolver directly first, so that the checks below run only where it firmly denies the
  // name. The top-level domain "invalid" is reserved and never registered.
  addrinfo* found = nullptr;
  const int rc = getaddrinfo("no-such-host.invalid", nullptr, nullptr, &found);
  if (found != nullptr) freeaddrinfo(found);
  if (rc != EAI_NONAME) GTEST_SKIP() << "the resolver answers: " << gai_strerror(rc);
  EXPECT_FALSE(msiu::HostNameExists(u"no-such-host.invalid"));
  // The error number belongs to the lookup just made, so it is read before any other call. 11001
  // is 0x2AF9, the low part of the code that ResolveHostAddress throws next.
  EXPECT_EQ(msiu::LastWinSockError(), 11001);
  EXPECT_EQ(ErrorOf([] { msiu::ResolveHostAddress(u"no-such-host.invalid", 0); }),
            std::make_pair(std::u16string(u"Host name does not exist: no-such-host.invalid"), 0x80072AF9u));
  std::u16string host;
  std::uint16_t port = 0;
  // ParseHostPort treats the unknown name as a bad argument, so the code is 0x80070057 here
  // instead of the resolver's own.
  EXPECT_EQ(ErrorOf([&] { msiu::ParseHostPort(u"no-such-host.invalid:80", host, true, port, false, 13); }),
            std::make_pair(std::u16string(u"Host name does not appear to exist: no-such-host.invalid"), 0x80070057u));
}

TEST(MsiuNetwork, UncPaths) {
  // Each pair of backslashes in the source is one in the string, so this path begins with two.
  // Forward slashes are accepted in the same role.
  EXPECT_EQ(msiu::GetUNCServerName(u"\\\\server\\share\\folder", false), u"server");
  EXPECT_EQ(msiu::GetUNCServerName(u"\\\\server", false), u"server");
  EXPECT_EQ(msiu::GetUNCServerName(u"//node1/tolvex", false), u"node1");
  // With true a path that is not UNC gives an empty name; with false the same path throws.
  EXPECT_EQ(msiu::GetUNCServerName(u"C:\\Tolvex", true), u"");
  EXPECT_EQ(ErrorOf([] { msiu::GetUNCServerName(u"C:\\Tolvex", false); }),
            std::make_pair(std::u16string(u"Not a valid UNC path: C:\\Tolvex"), 0x80070057u));
  EXPECT_TRUE(msiu::IsUNCSharePath(u"\\\\server\\share"));
  EXPECT_TRUE(msiu::IsUNCSharePath(u"\\\\server\\share\\"));
  // A separator after the server is not enough: a share name has to follow it. A separator after
  // the share does no harm.
  EXPECT_FALSE(msiu::IsUNCSharePath(u"\\\\server\\"));
  EXPECT_FALSE(msiu::IsUNCSharePath(u"\\\\server"));
  EXPECT_FALSE(msiu::IsUNCSharePath(u"C:\\share"));
}

}  // namespace
