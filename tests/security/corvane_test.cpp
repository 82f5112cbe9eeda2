#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "quorlib/config/url_text.h"
#include "platform/kv_store.h"
#include "quorlib/security/builtin_passwords.h"
#include "quorlib/security/vx_security.h"
#include "quorlib/security/vx_security_session.h"
#include "tests/config/loopback_http_server.h"
#include "tests/security/manager_fixture.h"

using namespace vendrax;
using io_test::LoopbackServer;
using security_test::contains;
using security_test::readFile;
using security_test::sessionXml;
using security_test::taskXml;
using security_test::userSession;

namespace {

// The decoded query parameters of a request's first line.
std::map<std::string, std::string> query(const std::string& request) {
  std::map<std::string, std::string> out;
  const std::size_t start = request.find('?');
  const std::size_t end = request.find(' ', start);
  if (start == std::string::npos || end == std::string::npos) return out;
  const std::string q = request.substr(start + 1, end - start - 1);
  // The last pair has no ampersand after it, so amp becomes q.size() and pos ends one past it,
  // which stops the loop. For "a=1" the size is 3, amp is 3 and pos becomes 4.
  for (std::size_t pos = 0; pos <= q.size();) {
    std::size_t amp = q.find('&', pos);
    if (amp == std::string::npos) amp = q.size();
    const std::string pair = q.substr(pos, amp - pos);
    const std::size_t eq = pair.find('=');
    // The pair is cut at its first equals sign, so "nexturl=rc?command=page" keeps
    // "rc?command=page" as its value. Splitting comes before decoding; the other way round an
    // escaped ampersand inside a password would be taken for a separator. When a name occurs
    // twice, as "page" does in the login request, the later value stays.
    out[pair.substr(0, eq)] = eq == std::string::npos ? "" : unescapeUrl(pair.substr(eq + 1));
    pos = amp + 1;
  }
  return out;
}

// The Corvane stand-in: the user list of the fixed login names anna and
// bert; the login of user bob with his password gives the
// connection id A|bobC, whose check reports it logged in. The replies a test
// sets replace these answers.
struct corvane_standin {
  // Contains an ampersand, an equals sign and a percent sign, which have a meaning of their own in
  // a query. The login succeeds only if the client escapes them and query() gets the same text
  // back.
  std::string password = "p&ss=w%rd";
  std::string loginReply;  // empty: the normal answer
  std::string checkReply;
  std::string listReply = "<html>\r\nusername=anna\r\nusername=bert\r\n</html>";
  // Equals the built-in default of the Corvane system account, so a list request is accepted
  // without a setting in the store. A test that stores another password has to change this field
  // as well.
  std::string listPassword = "brindl";
  std::function<void()> duringCheck;  // runs while a check waits for its answer
  // The handler reads the fields above through the captured pointer, so the server has to stay the
  // last member: it is then constructed after them and destroyed before them.
  LoopbackServer server{[this](const std::string& request) {
    auto q = query(request);
    if (q["action"] == "userlist") {
      if (q["username"] == "tolvex" && q["password"] == listPassword && q["database"] == "corvane")
        return LoopbackServer::reply("200 OK", listReply);
      // A refusal also carries status 200, so the client must recognise it from the page text and
      // not from the HTTP status.
      return LoopbackServer::reply("200 OK", "<div class=error>Wrong password</div>");
    }
    if (q["action"] == "login") {
      if (!loginReply.empty()) return LoopbackServer::reply("200 OK", loginReply);
      if (q["username"] == "bob" && q["password"] == password && q["database"] == "corvane")
        return LoopbackServer::reply("200 OK", "<html>\r\nConnectionid=A|bobC\r\n</html>");
      return LoopbackServer::reply("200 OK", "<html><div class=error>Wrong password</div></html>");
    }
    if (q["action"] == "check") {
      // Runs before the reply goes out, while the client is still waiting. A change to the session
      // file made here therefore falls between the client's reading of the session and its
      // recording of the last access.
      if (duringCheck) duringCheck();
      if (!checkReply.empty()) return LoopbackServer::reply("200 OK", checkReply);
      return LoopbackServer::reply("200 OK", q["connectionid"] == "A|bobC"
                                                 ? "page\r\nlogged_in=true\r\n"
                                                 : "<div class=error>No such connection</div>");
    }
    return LoopbackServer::reply("404 Not Found", "");
  }};
};

}  // namespace

class Corvane : public security_test::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    security_test::writeFile(config("security_tasks.xml"), security_test::shipped("security_tasks.xml"));
    useServer(standin_.server.base() + "/lanthe");
  }
  // Tests call this again to move to another address or to raise the log level; level 6 is used
  // where traces are examined. The ASSERT inside returns from this function only, so after a
  // failure the calling test goes on.
  void useServer(const std::string& url, int logLevel = 3) {
    enableSecurity(true, logLevel);
    vx_security_options options;
    ASSERT_TRUE(options.setCorvaneAppServerURL(url));
  }
  // The login through any valid session's object; the result code is kept.
  bool login(const std::string& password, std::string& connection, vx_error_list& errors) {
    vx_security_session s("");  // the command-line session
    EXPECT_TRUE(s.isOk()) << s.lastErrorText();
    // The user exists just as this object; no user file is written, since the password is judged
    // by the server.
    vx_security_user bob(1040, "bob", "", 0, "Bob", "", USER_CORVANE, true);
    const bool ok = s.validateCorvanePassword(bob, vx_security_options(), password, connection, code_);
    // The list is reached through the local session, so it is copied out before that session is
    // destroyed.
    errors = *s.getErrorHandler();
    return ok;
  }
  // Opens the Corvane login session of bob, whose check of the connection
  // gives up after corvaneTimeout seconds.
  vx_security_session openBob(int corvaneTimeout = vx_security_session::kCorvaneTimeoutSeconds) {
    // With the last access set to now and 3600 seconds allowed, the session's age cannot be the
    // reason for a refusal; what remains is the answer of the server.
    auto fixed = userSession(1040, "bob", USER_CORVANE, 3600, static_cast<long>(std::time(nullptr)));
    // The file is written anew on each call, so whatever an earlier opening did to it does not
    // reach the next one.
    writeSession("A@bob_C", sessionXml(fixed));
    return vx_security_session("A@bob_C", corvaneTimeout);
  }

  corvane_standin standin_;
  // Starts outside the codes 0 to 7 that the tests expect, so a first login that sets no code
  // cannot pass for a success.
  int code_ = -1;
};

// The server's id A|bobC comes back as A@bob_C: the bar turns into an at sign and an underscore
// separates the user name from the rest. That form also names the session file, and the connection
// check turns it back into the server's form.
TEST_F(Corvane, LoginGivesTheSessionId) {
  std::string connection = "as passed";
  vx_error_list errors;
  ASSERT_TRUE(login("p&ss=w%rd", connection, errors)) << errors.lastErrorText();
  EXPECT_EQ(code_, 0);
  EXPECT_EQ(connection, "A@bob_C");
  // The expected line fixes the order and escaping of the parameters. The password's three special
  // characters appear as %26, %3D and %25, while the page to go to next is sent unescaped, with
  // its own question mark and equals sign.
  const std::string request = standin_.server.requests().back();
  EXPECT_TRUE(contains(request, "GET /lanthe/rc?rc?command=login&page=CheckLoginVX&username=bob&password=p%26ss%3Dw%25rd"
                                "&database=corvane&nexturl=rc?command=page&page=CheckLoginVX&action=login HTTP/1.1"))
      << request;
}

// The rows follow the reading of the reply. A connection field needs a CR LF at its end (else code
// 3), a bar in its value (else 2) and the user's name after the bar (else 1, as with "annC" for
// bob). Without such a field the error element is looked for: complete gives 4, unclosed gives 5,
// absent gives 6. The field counts at the start of the reply here, but not in the middle of a
// line, so the last row ends at 6.
TEST_F(Corvane, LoginFailuresByCode) {
  struct row {
    const char* reply;
    int code;
    int message;
    const char* text;  // of the message; null: not checked
  } rows[] = {
      {"Connectionid=A|bobC", 3, CFG_CORVANE_BAD_CONNECTION_ID, "Corvane connection id (...) is not of the format expected"},
      {"Connectionid=AbobC\r\n", 2, CFG_CORVANE_BAD_CONNECTION_ID, nullptr},
      {"Connectionid=A|annC\r\n", 1, CFG_CORVANE_BAD_CONNECTION_ID, nullptr},
      {"<div class=error>Wrong password</div>", 4, CFG_CORVANE_BAD_PASSWORD,
       "Corvane password is probably invalid. Error return is: Wrong password"},
      {"<div class=error>Wrong password", 5, CFG_CORVANE_BAD_PASSWORD, nullptr},
      {"<html>Welcome</html>", 6, CFG_CORVANE_BAD_PASSWORD,
       "Corvane password is probably invalid. Error return is: <html>Welcome</html>"},
      // A page that merely contains the field elsewhere has not logged anybody in.
      {"<p>You sent Connectionid=A|bobC\r\n</p>", 6, CFG_CORVANE_BAD_PASSWORD, nullptr},
  };
  for (const row& r : rows) {
    standin_.loginReply = r.reply;
    std::string connection = "as passed";
    vx_error_list errors;
    EXPECT_FALSE(login("p&ss=w%rd", connection, errors)) << r.reply;
    EXPECT_EQ(code_, r.code) << r.reply;
    EXPECT_EQ(errors.lastErrorNumber(), r.message) << r.reply;
    EXPECT_FALSE(errors.isOk()) << r.reply;
    if (r.text) {
      // The first row expects "(...)" where the id would stand: a connection id stays out of the
      // message even when it is malformed. Code 4 quotes the inside of the error element, code 6
      // the reply itself.
      EXPECT_EQ(errors.lastErrorText(), r.text) << r.reply;
    }
  }
  standin_.loginReply.clear();
  std::string connection;
  vx_error_list errors;
  EXPECT_FALSE(login("wrong", connection, errors));
  EXPECT_EQ(code_, 4);
}

TEST_F(Corvane, UnreachableServerAndHttps) {
  for (const std::string& url : {std::string("http://127.0.0.1:1/lanthe"),
                                 // TLS is asked for: the plain stand-in cannot answer it.
                                 "HTTPS://127.0.0.1:" + std::to_string(standin_.server.port()) + "/lanthe"}) {
    useServer(url);
    std::string connection;
    vx_error_list errors;
    EXPECT_FALSE(login("p&ss=w%rd", connection, errors)) << url;
    EXPECT_EQ(code_, 7) << url;
    // Corvane's entry has to follow the transport's, because callers that look at the last error
    // should learn that the server could not be reached.
    EXPECT_EQ(security_test::numbers(errors).back(), CFG_CORVANE_UNREACHABLE) << url;
    EXPECT_FALSE(errors.isOk()) << url;  // the transport's own entry is fatal
    // The transport's entry quotes the request without the password.
    const std::string failure = security_test::textOf(errors, CFG_HTTP_TRANSMISSION_FAILED);
    EXPECT_TRUE(contains(failure, "&password=...&")) << failure;
    // Entries are numbered from 1. Both spellings of the password are searched for, as sent in the
    // URL and as typed.
    for (int i = 1; i <= errors.countErrors(); ++i) {
      EXPECT_FALSE(contains(errors.errorText(i), "p%26ss")) << errors.errorText(i);
      EXPECT_FALSE(contains(errors.errorText(i), "p&ss")) << errors.errorText(i);
    }
  }
}

TEST_F(Corvane, NoSecretInTracesOrMessages) {
  useServer(standin_.server.base() + "/lanthe", 6);
  // The server repeats the password in its own error text, so masking has to cover what comes back
  // as well as the request that was sent.
  standin_.loginReply = "<div class=error>Unknown password p&ss=w%rd for bob</div>";
  std::string connection;
  vx_error_list errors;
  EXPECT_FALSE(login("p&ss=w%rd", connection, errors));
  standin_.loginReply.clear();
  // A login that succeeds is needed too, since its reply carries the connection id, which the log
  // must not show either.
  EXPECT_TRUE(login("p&ss=w%rd", connection, errors));
  standin_.checkReply = "<div class=error>Connection A|bobC has ended</div>";
  // The session object is dropped at once; the call is made for the traces that its refused check
  // leaves in the log.
  openBob();
  const std::string log = readFile(root_ + "/logs/security.log");
  EXPECT_TRUE(contains(log, "&username=bob&password=...&database=corvane")) << log;
  EXPECT_TRUE(contains(log, "Error return is: Unknown password ... for bob")) << log;
  EXPECT_TRUE(contains(log, "&connectionid=...&action=check")) << log;
  EXPECT_TRUE(contains(log, "Error return is: Connection ... has ended")) << log;
  EXPECT_FALSE(contains(log, "p&ss")) << log;
  EXPECT_FALSE(contains(log, "p%26ss")) << log;
  // The id is searched for in two spellings, the tail of the server's form and the form used for
  // the session file.
  EXPECT_FALSE(contains(log, "bobC")) << log;
  EXPECT_FALSE(contains(log, "A@bob_C")) << log;
}

TEST_F(Corvane, OpeningChecksTheConnection) {
  vx_security_session bob = openBob();
  ASSERT_TRUE(bob.isOk()) << bob.lastErrorText();
  EXPECT_EQ(bob.getUserName(), "bob");
  // The session id A@bob_C has been turned back into A|bobC, whose bar travels as %7C.
  EXPECT_TRUE(contains(standin_.server.requests().back(),
                       "GET /lanthe/rc?command=page&page=CheckLoginVX&connectionid=A%7CbobC&action=check HTTP/1.1"))
      << standin_.server.requests().back();

  // The field has to fill a whole line: text before it, letters after "true" or tags around it
  // make the check fail. The last row shows that a reply without an error element is quoted
  // itself, here without its closing CR LF.
  struct row {
    const char* reply;
    const char* text;
  } rows[] = {
      {"<div class=error>Connection ended</div>", "Corvane connection id has probably timed out. Error return is: Connection ended"},
      {"Status: not logged_in=true", nullptr},  // not the field
      {"logged_in=trueish\r\n", nullptr},
      {"<p>logged_in=true</p>\r\n", nullptr},
      {"logged_in=false\r\n", "Corvane connection id has probably timed out. Error return is: logged_in=false"},
  };
  for (const row& r : rows) {
    standin_.checkReply = r.reply;
    vx_security_session s = openBob();
    EXPECT_FALSE(s.isOk()) << r.reply;
    const auto n = security_test::numbers(*s.getErrorHandler());
    // A failed check leaves two entries, one for the Corvane connection and one for the session as
    // a whole. Their order is left open, so the numbers are searched for.
    EXPECT_NE(std::find(n.begin(), n.end(), CFG_CORVANE_CONNECTION_TIMED_OUT), n.end()) << r.reply;
    EXPECT_NE(std::find(n.begin(), n.end(), CFG_SESSION_TIMED_OUT), n.end()) << r.reply;
    if (r.text) {
      EXPECT_EQ(security_test::textOf(*s.getErrorHandler(), CFG_CORVANE_CONNECTION_TIMED_OUT), r.text);
    }
  }
}

// The id "bobC" has no at sign and no underscore, so it cannot be turned into a connection id of
// the server. The message still hides it as "...", and the request count taken before must be
// unchanged.
TEST_F(Corvane, SessionIdWithoutConnectionShapeIsCheckedWithoutARequest) {
  writeSession("bobC", sessionXml(userSession(1040, "bob", USER_CORVANE, 3600, 0)));
  const std::size_t before = standin_.server.requests().size();
  vx_security_session s("bobC");
  EXPECT_FALSE(s.isOk());
  EXPECT_EQ(security_test::textOf(*s.getErrorHandler(), CFG_CORVANE_CONNECTION_TIMED_OUT),
            "Corvane connection id has probably timed out. Error return is: ...");
  EXPECT_EQ(standin_.server.requests().size(), before);
}

TEST_F(Corvane, SilentServerTimesOut) {
  // A listener that never accepts: the connection is made by the kernel and
  // the request sent, but no byte ever comes back. The check gives up after
  // the session's Corvane time-out (60 seconds in use, 1 second here) and
  // the session is refused.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 from the initialiser, so the kernel chooses a free one, and getsockname below
  // reads it back into this structure.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // The port is held in network byte order and has to be converted before it is written into the
  // URL.
  useServer("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/lanthe");
  // The session is opened while the listener still exists. Closing the socket first would turn the
  // silence into a refused connection, which is another failure than the one tested.
  vx_security_session s = openBob(1);
  ::close(silent);
  EXPECT_FALSE(s.isOk());
  const auto n = security_test::numbers(*s.getErrorHandler());
  auto has = [&](int number) { return std::find(n.begin(), n.end(), number) != n.end(); };
  EXPECT_TRUE(has(CFG_HTTP_TRANSMISSION_FAILED));
  EXPECT_TRUE(has(CFG_CORVANE_UNREACHABLE));
  EXPECT_TRUE(has(CFG_SESSION_TIMED_OUT));
  // The transfer failed for its time-out (the HTTP library's words for a
  // stretch without a byte moving), not for a refusal or a closed connection.
  const std::string failure = security_test::textOf(*s.getErrorHandler(), CFG_HTTP_TRANSMISSION_FAILED);
  EXPECT_TRUE(contains(failure, "Operation too slow")) << failure;
}

// The three arguments become the id A@bob_C: the last one, an at sign, the user, an underscore,
// the middle one. The first call makes the session file from the user record, and the second
// succeeds with that file already there.
TEST_F(Corvane, LoginMakesOrReloadsTheSession) {
  security_test::writeFile(config("user.xml"), security_test::usersFile("1041", security_test::userRecord(1040, "bob", USER_CORVANE) +
                                                                      security_test::userRecord(1041, "ann")));
  vx_security_session bob("bob", "C", "A");
  ASSERT_TRUE(bob.isOk()) << bob.lastErrorText();
  EXPECT_EQ(bob.getSessionID(), "A@bob_C");
  EXPECT_EQ(bob.getUserID(), 1040);
  EXPECT_EQ(bob.getUserType(), USER_CORVANE);
  ASSERT_EQ(readFile(session("A@bob_C")).empty(), false);
  vx_security_session again("bob", "C", "A");
  EXPECT_TRUE(again.isOk()) << again.lastErrorText();
  EXPECT_EQ(again.getUserID(), 1040);

  // Each row stops at another condition: the user's type, the user's existence, the server's
  // answer and the shape of the id. For "D" the server is asked about A|bobD and knows no such
  // connection. The id becomes part of a file name, so "../C" is refused as an id.
  struct row {
    const char* user;
    const char* connection;
    int message;
  } rows[] = {
      {"ann", "C", CFG_CORVANE_USER_TYPE_NEEDED},
      {"nobody", "C", CFG_LOGIN_INVALID_USER},
      {"bob", "D", CFG_CORVANE_CONNECTION_TIMED_OUT},  // the server does not know the connection
      {"bob", "../C", CFG_SESSION_ID_INVALID},
  };
  for (const row& r : rows) {
    vx_security_session s(r.user, r.connection, "A");
    EXPECT_FALSE(s.isOk()) << r.user << r.connection;
    EXPECT_EQ(s.getErrorHandler()->lastErrorNumber(), r.message) << r.user << r.connection << ": " << s.lastErrorText();
    // Refused logins must not pile up session files; bob's own A@bob_C is one of the two that may
    // exist.
    EXPECT_FALSE(security_test::count(sessions()) > 2) << r.user << r.connection;
  }
  const std::string log = readFile(root_ + "/logs/security.log");
  EXPECT_TRUE(contains(log, "Called vx_session::vx_session(bob,[connectionID],...)")) << log;
  EXPECT_FALSE(contains(log, "A@bob")) << log;
}

TEST_F(Corvane, UserList) {
  useServer(standin_.server.base() + "/lanthe", 6);
  platform::kv_store(config("registry.dat")).set(kSecuritySettingsKey, "CorvaneSystemPassword", "list&pw");
  standin_.listPassword = "list&pw";
  // A name counts when its line ends in CR LF. So "bert" at the very end of the second reply is
  // dropped, and the bare line feed in the third leaves no user at all.
  struct row {
    const char* reply;
    std::vector<std::string> users;
  } rows[] = {
      {"username=anna\r\nusername=bert\r\n", {"anna", "bert"}},
      {"username=anna\r\nusername=bert", {"anna"}},
      {"<p>\r\nusername=anna\n</p>", {}},
      {"no users", {}},
  };
  for (const row& r : rows) {
    standin_.listReply = r.reply;
    // A fresh object for each row keeps the entries of earlier rows out of the error list read
    // below.
    vx_security security;
    EXPECT_EQ(security.getCorvaneUsers(), r.users) << r.reply;
    const vx_error_list& e = *security.getErrorHandler();
    EXPECT_EQ(security_test::textOf(e, CFG_CORVANE_NO_USERS).empty(), !r.users.empty()) << r.reply;
    EXPECT_EQ(security_test::textOf(e, CFG_TRACE_CORVANE_USERS_COUNT),
              "Called vx_security::getCorvaneUsers - list of " + std::to_string(r.users.size()) + " ids returned");
  }
  // The name stands behind 5000 filler characters. It must be found although the trace shows just
  // the first 1200 characters of the reply: the cut applies to the trace, not to the text that is
  // searched.
  standin_.listReply = std::string(5000, 'x') + "\r\nusername=zoe\r\n";
  vx_security security;
  EXPECT_EQ(security.getCorvaneUsers(), std::vector<std::string>{"zoe"});
  EXPECT_EQ(security_test::textOf(*security.getErrorHandler(), CFG_TRACE_CORVANE_USERS_REPLY),
            "Called vx_security::getCorvaneUsers - return string from URL is: " + std::string(1200, 'x'));

  useServer("http://127.0.0.1:1/lanthe", 6);
  vx_security unreachable;
  EXPECT_TRUE(unreachable.getCorvaneUsers().empty());
  // An empty list can mean no users or no server; the last error number tells a caller which of
  // the two it was.
  EXPECT_EQ(unreachable.getErrorHandler()->lastErrorNumber(), CFG_CORVANE_UNREACHABLE);
  const std::string log = readFile(root_ + "/logs/security.log");
  EXPECT_TRUE(contains(log, "username=tolvex&password=...&database=corvane")) << log;
  EXPECT_FALSE(contains(log, "list%26pw")) << log;
  EXPECT_FALSE(contains(log, "list&pw")) << log;
}

// Opening a session records its last access after the check of its
// connection. A logout or a change of the user's tasks while the check
// waits stays: an ended session is not brought back, and the narrowed
// tasks stay narrowed, with only the last access moved.
TEST_F(Corvane, OpeningKeepsAChangeMadeDuringItsCheck) {
  // A hundred seconds ago is well within the 3600 allowed, so the session is still valid, yet old
  // enough for a moved last access to show as a greater number.
  const long start = static_cast<long>(std::time(nullptr)) - 100;
  const auto fixed = userSession(1040, "bob", USER_CORVANE, 3600, start);
  const std::string wide = taskXml("1", "0", "") + taskXml("2", "0", "");
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "ended" : "narrowed");
    writeSession("A@bob_C", sessionXml(fixed, {}, wide));
    // By the time this runs, the opening session has already read the file with tasks 1 and 2, so
    // the object and the file differ from here on.
    standin_.duringCheck = [&] {
      if (ended)
        ::unlink(session("A@bob_C").c_str());
      else
        writeSession("A@bob_C", sessionXml(fixed, {}, taskXml("1", "0", "")));
    };
    vx_security_session bob("A@bob_C");
    // Must be cleared before the next opening: the check of that session would otherwise change
    // the file again, and the function refers to variables of this loop pass.
    standin_.duringCheck = nullptr;
    ASSERT_TRUE(bob.isOk()) << bob.lastErrorText();
    EXPECT_EQ(bob.getPermittedTasks().getTaskByID(2).getID(), 2);  // the search goes on as read
    if (ended) {
      EXPECT_FALSE(vx_security_session::sessionFileExists("A@bob_C"));
      // The entry is a notice and not a failure: isOk() held above, although the last access could
      // not be recorded in a file that is gone.
      EXPECT_EQ(bob.getErrorHandler()->lastErrorNumber(), CFG_SESSION_CHANGED_ELSEWHERE);
    } else {
      vx_security_session next("A@bob_C");
      ASSERT_TRUE(next.isOk()) << next.lastErrorText();
      // A task that is not in the list comes back with an id other than the one asked for, so this
      // shows that the narrowed list was not overwritten with the wide one.
      EXPECT_NE(next.getPermittedTasks().getTaskByID(2).getID(), 2);
      EXPECT_GT(next.getLastAccessed(), start);
    }
  }
}
