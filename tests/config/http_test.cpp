#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "io_test_support.h"
#include "loopback_http_server.h"
#include "quorlib/config/curl_library.h"
#include "quorlib/config/vx_filesource.h"
#include "quorlib/config/vx_httpurl.h"

using namespace vendrax;
using io_test::LoopbackServer;
using io_test::TempFolder;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Direct connections, so that proxy variables of the environment play no part.
vx_connection_settings direct(const std::string& session = "") {
  vx_connection_settings s(session, "", "", "");
  s.setProxyType(0);
  return s;
}

const char kDatFile[] = "Databases\r\nSwissProt ../sequence/SwissProt/current/SwissProt_*.fasta AA 1\r\nend\r\n";

}  // namespace

TEST(HttpUrl, ConfigurationFetchSendsShowAndSessionAndReadsReply) {
  LoopbackServer server([](const std::string&) { return LoopbackServer::reply("200 OK", kDatFile); });
  vx_error_list errors;
  vx_connection_settings settings = direct("ab c&d");
  HttpUrl http(&errors, &settings);
  ASSERT_TRUE(http.getTolvexDat(server.base() + "/tolvex/cgi"));
  EXPECT_EQ(http.getText(), kDatFile);
  EXPECT_EQ(errors.countErrors(), 0);

  // A server address that ends in "/" gets no second one.
  ASSERT_TRUE(http.getModFile(server.base() + "/tolvex/cgi/", true));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(has(requests[0], "GET /tolvex/cgi/get_params.pl?Show=VX_TOLVEX_DAT&sessionID=ab%20c%26d HTTP/1.1\r\n"))
      << requests[0];
  EXPECT_TRUE(has(requests[0], "\r\nUser-Agent: quorlib wininet 1.0\r\n"));
  EXPECT_TRUE(has(requests[0], "\r\nPragma: no-cache\r\n"));
  EXPECT_TRUE(has(requests[1], "GET /tolvex/cgi/get_params.pl?Show=VX_SUBSTITUTIONS&sessionID="));
}

TEST(HttpUrl, FileSourceReadsFetchedLinesByFetchType) {
  LoopbackServer server([](const std::string&) { return LoopbackServer::reply("200 OK", kDatFile); });
  vx_error_list errors;
  vx_connection_settings settings = direct();
  vx_filesource src(&errors, &settings);
  struct Case {
    int fetchType;
    bool flag;
    const char* show;
  } cases[] = {
      {VX_FETCH_TOLVEX_DAT, false, "VX_TOLVEX_DAT"},  {VX_FETCH_ENZYMES, false, "VX_ENZYMES"},
      {VX_FETCH_FRAGMENTATION_RULES, false, "VX_FRAGMENTATION_RULES"},
      {VX_FETCH_MASSES, false, "VX_MASSES"},          {VX_FETCH_MOD_FILE, false, "VX_MOD_FILE"},
      {VX_FETCH_MOD_FILE, true, "VX_SUBSTITUTIONS"},  {VX_FETCH_TAXONOMY, false, "VX_TAXONOMY"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(src.openFile("HTTP" + server.base().substr(4) + "/cgi", c.fetchType, c.flag)) << c.show;
    char buf[999];
    int length = 0, start = 0;
    ASSERT_TRUE(src.getLine(buf, sizeof buf, length, start));
    EXPECT_STREQ(buf, "Databases");
    EXPECT_TRUE(has(server.requests().back(), std::string("?Show=") + c.show + " HTTP/1.1")) << c.show;
  }
  // Fetch type 0 takes the address as given.
  ASSERT_TRUE(src.openFile(server.base() + "/any/file.txt", VX_FETCH_AS_GIVEN));
  EXPECT_TRUE(has(server.requests().back(), "GET /any/file.txt HTTP/1.1"));
  // An unknown fetch type opens nothing.
  EXPECT_FALSE(src.openFile(server.base() + "/cgi", 42));
  EXPECT_EQ(errors.countErrors(), 0);
}

TEST(HttpUrl, NotFoundRecordsStatusAndEmptiesReply) {
  LoopbackServer server([](const std::string& request) {
    return has(request, "GET /ok ") ? LoopbackServer::reply("200 OK", "first")
                                    : LoopbackServer::reply("404 Not Found", "<html>gone</html>");
  });
  vx_error_list errors;
  vx_connection_settings settings = direct();
  HttpUrl http(&errors, &settings);
  ASSERT_TRUE(http.getHttpFile(server.base() + "/ok"));
  EXPECT_FALSE(http.getHttpFile(server.base() + "/missing"));
  EXPECT_EQ(http.getText(), "");
  ASSERT_EQ(errors.countErrors(), 1);
  EXPECT_EQ(errors.getErrorNumber(1), 2305);
  EXPECT_EQ(errors.getErrorSeverity(1), 1);
  EXPECT_EQ(errors.errorText(1), "Http-transmission failed with error: http 404:Not Found");

  // While the list holds a fatal entry no request is made.
  std::size_t before = server.requests().size();
  EXPECT_FALSE(http.getHttpFile(server.base() + "/ok"));
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_EQ(errors.countErrors(), 1);
}

TEST(HttpUrl, CutReplyIsAFailure) {
  LoopbackServer server([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly ten..");
  });
  vx_error_list errors;
  vx_connection_settings settings = direct();
  HttpUrl http(&errors, &settings);
  EXPECT_FALSE(http.getHttpFile(server.base() + "/cut"));
  EXPECT_EQ(http.getText(), "");
  EXPECT_EQ(errors.lastErrorNumber(), 2305);
  EXPECT_TRUE(has(errors.lastErrorText(), ", calling:InternetQueryDataAvailable")) << errors.lastErrorText();
}

TEST(HttpUrl, TimeOutFailsWithoutShowingSecrets) {
  LoopbackServer server([](const std::string&) { return std::string(); });  // never answers
  vx_error_list errors;
  vx_connection_settings settings = direct("SESSION-SECRET");
  settings.setTimeout(1);
  HttpUrl http(&errors, &settings);
  std::string server_address = "http://alice:pw-secret@127.0.0.1:" + std::to_string(server.port()) + "/cgi";
  EXPECT_FALSE(http.getEnzymes(server_address));
  ASSERT_EQ(errors.countErrors(), 1);
  EXPECT_EQ(errors.getErrorNumber(1), 2305);
  std::string text = errors.errorText(1);
  EXPECT_TRUE(has(text, "Http-transmission failed with error: ")) << text;
  EXPECT_TRUE(has(text, ", with URL:http://127.0.0.1:" + std::to_string(server.port()) +
                            "/cgi/get_params.pl?Show=VX_ENZYMES&sessionID=..., calling:HttpSendRequest"))
      << text;
  EXPECT_FALSE(has(text, "SECRET")) << text;
  EXPECT_FALSE(has(text, "secret")) << text;
  EXPECT_FALSE(has(text, "alice")) << text;
}

TEST(HttpUrl, AddressChecks) {
  vx_error_list errors;
  vx_connection_settings settings = direct();
  HttpUrl http(&errors, &settings);
  for (const char* url : {"http://hostonly", "no scheme at all/", "http://user@/path"}) {
    errors.clearAll();
    EXPECT_FALSE(http.getHttpFile(url));
    ASSERT_EQ(errors.countErrors(), 1) << url;
    EXPECT_EQ(errors.errorText(1), "Http-transmission failed with error: invalid url") << url;
  }

  // A server address of 7 characters records 2306 even now; one of 8 is used
  // (and then refused without a message, as the list holds a fatal entry).
  EXPECT_FALSE(http.getMasses("http://"));
  EXPECT_EQ(errors.lastErrorNumber(), 2306);
  EXPECT_EQ(errors.lastErrorText(), "Invalid URL: http://");
  int count = errors.countErrors();
  EXPECT_FALSE(http.getMasses("http://a"));
  EXPECT_EQ(errors.countErrors(), count);

  // Without an error list nothing is recorded and the fetch just fails.
  HttpUrl quiet(static_cast<vx_error_list*>(nullptr), &settings);
  EXPECT_FALSE(quiet.getHttpFile("http://hostonly"));
}

TEST(HttpUrl, ProxyCredentialsOnlyThroughAProxy) {
  LoopbackServer server([](const std::string&) { return LoopbackServer::reply("200 OK", "x"); });
  vx_error_list errors;
  vx_connection_settings settings("", "", "bob", "secret");
  settings.setProxyServer("127.0.0.1:" + std::to_string(server.port()));
  ASSERT_EQ(settings.getProxyType(), 2);
  HttpUrl viaProxy(&errors, &settings);
  ASSERT_TRUE(viaProxy.getMasses("http://config.example.test/cgi"));
  std::string request = server.requests().back();
  EXPECT_TRUE(has(request, "GET http://config.example.test/cgi/get_params.pl?Show=VX_MASSES HTTP/1.1")) << request;
  EXPECT_TRUE(has(request, "\r\nProxy-Authorization: Basic Ym9iOnNlY3JldA==\r\n")) << request;

  // A local address bypasses the proxy server.
  ASSERT_TRUE(viaProxy.getMasses("http://localhost:" + std::to_string(server.port()) + "/cgi"));
  EXPECT_TRUE(has(server.requests().back(), "GET /cgi/get_params.pl?Show=VX_MASSES HTTP/1.1"));

  settings.setProxyType(0);
  HttpUrl directly(&errors, &settings);
  ASSERT_TRUE(directly.getMasses(server.base() + "/cgi"));
  EXPECT_FALSE(has(server.requests().back(), "Proxy-Authorization")) << server.requests().back();

  settings.setProxyType(7);
  HttpUrl unknown(&errors, &settings);
  EXPECT_FALSE(unknown.getMasses(server.base() + "/cgi"));
  EXPECT_EQ(errors.lastErrorNumber(), 2308);
  EXPECT_TRUE(has(errors.lastErrorText(), "calling:InternetOpen"));
}

TEST(HttpUrl, HttpVersionChoiceAndUserInfo) {
  LoopbackServer server([](const std::string& request) {
    if (!has(request, "\r\nAuthorization: "))
      return std::string(
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"t\"\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return LoopbackServer::reply("200 OK", "ok");
  });
  vx_error_list errors;
  vx_connection_settings settings = direct();
  settings.setHttpVersion(0);
  HttpUrl http(&errors, &settings);
  std::string url = "http://u:p@127.0.0.1:" + std::to_string(server.port()) + "/a%20b c";
  ASSERT_TRUE(http.getHttpFile(url)) << errors.lastErrorText();
  auto requests = server.requests();
  EXPECT_TRUE(has(requests.back(), "GET /a%20b%20c HTTP/1.0\r\n")) << requests.back();
  EXPECT_TRUE(has(requests.back(), "\r\nAuthorization: Basic dTpw\r\n")) << requests.back();
  for (const auto& r : requests) EXPECT_FALSE(has(r, "u:p@"));

  settings.setHttpVersion(1);
  HttpUrl http11(&errors, &settings);
  ASSERT_TRUE(http11.getHttpFile(url));
  EXPECT_TRUE(has(server.requests().back(), " HTTP/1.1\r\n"));
}

TEST(HttpUrl, HttpsSchemeInAnyCaseVerifiesTheServer) {
  // A plain HTTP server cannot complete the TLS handshake that "HTTPS://" asks for.
  LoopbackServer server([](const std::string&) { return LoopbackServer::reply("200 OK", "plain"); });
  vx_error_list errors;
  vx_connection_settings settings = direct();
  settings.setTimeout(5);
  HttpUrl http(&errors, &settings);
  EXPECT_FALSE(http.getHttpFile("HTTPS://127.0.0.1:" + std::to_string(server.port()) + "/x"));
  EXPECT_EQ(errors.lastErrorNumber(), 2305);
  EXPECT_EQ(http.getText(), "");
}

TEST(HttpUrl, CompressedUnimodTransferFromIndependentZlib) {
  if (!io_test::havePython()) GTEST_SKIP() << "python3 with zlib is not installed";
  TempFolder tmp;
  // The server sends what python's zlib packs: a 4-byte little-endian length and the stream.
  ASSERT_TRUE(io_test::runPython(tmp, R"(
import zlib, struct
xml = b'<?xml version="1.0"?>\n<umod:unimod>' + b'<umod:elem title="H" mono_mass="1.007825035"/>' * 500 + b'</umod:unimod>\n'
open('plain', 'wb').write(xml)
open('packed', 'wb').write(struct.pack('<I', len(xml)) + zlib.compress(xml, 9))
open('broken', 'wb').write(struct.pack('<I', len(xml)) + b'not a zlib stream at all')
)"));
  std::string plain = tmp.read("plain");
  std::string packed = tmp.read("packed");
  std::string broken = tmp.read("broken");
  LoopbackServer server([&](const std::string& request) {
    return LoopbackServer::reply("200 OK", has(request, "/good/") ? packed : broken);
  });
  vx_error_list errors;
  vx_connection_settings settings = direct();
  HttpUrl http(&errors, &settings);
  ASSERT_TRUE(http.getUnimodXml(server.base() + "/good"));
  EXPECT_EQ(http.getText(), plain);
  EXPECT_TRUE(has(server.requests().back(), "?Show=VX_UNIMODXML_COMPRESSED HTTP/1.1"));

  vx_filesource src(&errors, &settings);
  ASSERT_TRUE(src.openFile(server.base() + "/good/unimod.xml", VX_FETCH_UNIMOD_XML));
  char buf[999];
  int length = 0, start = 0;
  ASSERT_TRUE(src.getLine(buf, sizeof buf, length, start));
  EXPECT_STREQ(buf, "<?xml version=\"1.0\"?>");

  EXPECT_FALSE(http.getUnimodXml(server.base() + "/bad"));
  EXPECT_EQ(http.getText(), "");
  EXPECT_EQ(errors.lastErrorNumber(), 5891);
  EXPECT_EQ(errors.lastErrorText(), "Compressed data is invalid");
}

TEST(HttpUrl, HttpsRefusesAnUntrustedCertificate) {
  if (!io_test::havePython() || std::system("openssl version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 and openssl are needed for a TLS server";
  TempFolder tmp;
  std::string make = "cd '" + tmp.path() +
                     "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem"
                     " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // A TLS server for one connection that prints its port and then ends on its own.
  tmp.write("tls.py", R"(
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain('cert.pem', 'key.pem')
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(1)
s.settimeout(20)
print(s.getsockname()[1], flush=True)
try:
    c, _ = s.accept()
    c.settimeout(20)
    t = ctx.wrap_socket(c, server_side=True)
    t.recv(4096)
    t.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret')
    t.close()
except Exception:
    pass
)");
  std::FILE* server = ::popen(("cd '" + tmp.path() + "' && python3 tls.py").c_str(), "r");
  ASSERT_NE(server, nullptr);
  char line[32] = "";
  bool started = std::fgets(line, sizeof line, server) != nullptr;
  std::string port = line;
  vx_error_list errors;
  vx_connection_settings settings = direct();
  settings.setTimeout(10);
  HttpUrl http(&errors, &settings);
  bool fetched = started && http.getHttpFile("https://127.0.0.1:" + port.substr(0, port.find('\n')) + "/x");
  ::pclose(server);
  ASSERT_TRUE(started);
  EXPECT_FALSE(fetched);
  EXPECT_EQ(http.getText(), "");
  EXPECT_EQ(errors.lastErrorNumber(), 2305);
  EXPECT_TRUE(has(errors.lastErrorText(), "certificate")) << errors.lastErrorText();
}

TEST(HttpUrl, OnlyHttpAndHttpsAreFetched) {
  LoopbackServer server([](const std::string&) { return LoopbackServer::reply("200 OK", "fetched"); });
  vx_error_list errors;
  vx_connection_settings settings = direct();
  HttpUrl http(&errors, &settings);
  const std::string rest = "://127.0.0.1:" + std::to_string(server.port()) + "/x";
  for (const char* scheme : {"gopher", "ftp", "dict", "httpx", "xhttp", "ldap"}) {
    errors.clearAll();
    EXPECT_FALSE(http.getHttpFile(scheme + rest)) << scheme;
    ASSERT_EQ(errors.countErrors(), 1) << scheme;
    EXPECT_EQ(errors.errorText(1), "Http-transmission failed with error: invalid url") << scheme;
  }
  EXPECT_TRUE(server.requests().empty());
  errors.clearAll();
  ASSERT_TRUE(http.getHttpFile("HTTP" + rest));
  EXPECT_EQ(http.getText(), "fetched");
}

namespace {

// A reply whose body never ends: the server sends until the client leaves
// (at most 64 MiB, so that the test ends even when nothing stops it).
void endlessBody(int client, const std::string&) {
  if (!LoopbackServer::sendAll(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
  const std::string piece(65536, 'x');
  for (int i = 0; i < 1024 && LoopbackServer::sendAll(client, piece); ++i) {
  }
}

}  // namespace

TEST(HttpUrl, BodyLongerThanTheLimitFails) {
  LoopbackServer endless(endlessBody);
  LoopbackServer declared([](const std::string&) {
    return LoopbackServer::reply("200 OK", std::string(300000, 'y'));  // announced by its length
  });
  vx_error_list errors;
  vx_connection_settings settings = direct();
  HttpUrl http(&errors, &settings);
  http.setTransferLimits(256 * 1024, HttpUrl::kMaxTransferSeconds);
  for (const LoopbackServer* server : {&endless, &declared}) {
    errors.clearAll();
    EXPECT_FALSE(http.getHttpFile(server->base() + "/big"));
    EXPECT_EQ(http.getText(), "");
    ASSERT_EQ(errors.countErrors(), 1);
    EXPECT_EQ(errors.getErrorNumber(1), 2305);
    EXPECT_TRUE(has(errors.errorText(1), "failed with error: reply larger than 262144 bytes, with URL:"))
        << errors.errorText(1);
  }
  // A body of exactly the limit is whole.
  LoopbackServer exact([](const std::string&) { return LoopbackServer::reply("200 OK", std::string(262144, 'z')); });
  errors.clearAll();
  ASSERT_TRUE(http.getHttpFile(exact.base() + "/exact"));
  EXPECT_EQ(http.getText().size(), 262144u);
}

TEST(HttpUrl, TransferLongerThanTheTimeLimitFails) {
  // A byte now and then: never silent long enough for the idle time-out.
  LoopbackServer trickle([](int client, const std::string&) {
    if (!LoopbackServer::sendAll(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    for (int i = 0; i < 600 && LoopbackServer::sendAll(client, "x"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  vx_error_list errors;
  vx_connection_settings settings = direct();
  settings.setTimeout(1);
  HttpUrl http(&errors, &settings);
  http.setTransferLimits(1024 * 1024, 1);
  EXPECT_FALSE(http.getHttpFile(trickle.base() + "/slow"));
  EXPECT_EQ(http.getText(), "");
  ASSERT_EQ(errors.countErrors(), 1);
  EXPECT_EQ(errors.getErrorNumber(1), 2305);
  EXPECT_TRUE(has(errors.errorText(1), "timed out")) << errors.errorText(1);
}

// The HTTP library is loaded by name when first used; one that cannot be
// loaded says why, and its functions fail as the library fails to start.
TEST(CurlLibrary, LoadsOnFirstUseOrSaysWhyNot) {
  curl_library missing("libtolvex-no-such-http-library.so.0");
  EXPECT_EQ(missing.get(), nullptr);
  EXPECT_TRUE(has(missing.failure(), "libtolvex-no-such-http-library.so.0")) << missing.failure();

  curl_library real(kHttpLibraryName);
  EXPECT_EQ(real.failure(), "");
  EXPECT_NE(real.get(), nullptr);
}

// A start of the program maps no HTTP library: neither the program nor the
// libraries it needs refer to one.
TEST(CurlLibrary, NotLoadedBeforeAFetch) {
  const auto mapped = [] {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (has(line, "libcurl")) return true;
    }
    return false;
  };
  if (curl_library::shared().loaded()) GTEST_SKIP() << "an earlier test of this process fetched over HTTP";
  EXPECT_FALSE(mapped());
  LoopbackServer server([](const std::string&) { return LoopbackServer::reply("200 OK", "fetched"); });
  vx_error_list errors;
  vx_connection_settings settings = direct();
  HttpUrl http(&errors, &settings);
  ASSERT_TRUE(http.getHttpFile(server.base() + "/file")) << errors.errorText(1);
  EXPECT_EQ(http.getText(), "fetched");
  EXPECT_TRUE(mapped());
}
