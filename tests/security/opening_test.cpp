/*
 * Checks which session vx_security_session opens for a web request or a command-line call, and
 * when it refuses. A test describes the request through environment variables (REMOTE_ADDR,
 * HTTP_COOKIE, REMOTE_USER, HTTP_USER_AGENT) and writes session files, and must do both before it
 * constructs the session, whose constructor makes the choice. An empty id leaves the choice to the
 * request: the session its cookie names, else one fixed to the web server user, the computer or
 * the agent string, and the guest session when none of these fits. A given id is checked against
 * the request too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "quorlib/security/session_ids.h"
#include "quorlib/security/vx_security_session.h"
#include "tests/security/security_fixture.h"

using namespace vendrax;
using security_test::contains;
using security_test::numbers;
using security_test::readFile;
using security_test::sessionXml;
using security_test::userSession;
using security_test::writeFile;

namespace {

long now() { return static_cast<long>(std::time(nullptr)); }

}  // namespace

class OpeningSession : public security_test::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    enableSecurity(true);
  }
  // The two zeros are the time-out in seconds and the time of last access; such a session still
  // opens, so a time-out of 0 means it does not expire.
  void writeUserSession(const std::string& id, int userID, const std::string& name, int type) {
    writeSession(id, sessionXml(userSession(userID, name, type, 0, 0)));
  }
  void writeGuest() { writeUserSession(kGuestSessionID, 1, "guest", USER_NORMAL); }
  void writeLogin(const std::string& id) {
    writeSession(id, sessionXml(userSession(1001, "jo", USER_NORMAL, 3600, now())));
  }
  // A client address is what marks a web request. Without it an empty id ends at the command-line
  // session, so a test of a request calls this before it opens one; the last argument lets a later
  // call replace the address.
  static void request(const char* address) { ::setenv("REMOTE_ADDR", address, 1); }
  static void cookie(const std::string& value) { ::setenv("HTTP_COOKIE", value.c_str(), 1); }
};

TEST_F(OpeningSession, SecurityOffGivesTheSecurityDisabledSessionInMemory) {
  enableSecurity(false);
  request("10.0.0.5");
  writeLogin("jo_1001");
  cookie("TOLVEX_SESSION=jo_1001");
  // The request offers a valid login by cookie, and it is passed over: with security off an empty
  // id gives the unrestricted session.
  vx_security_session s("");
  ASSERT_TRUE(s.isOk()) << s.lastErrorText();
  EXPECT_EQ(s.getSessionID(), kSecurityDisabledSessionID);
  EXPECT_EQ(s.getUserID(), 0);
  EXPECT_EQ(s.getUserType(), USER_SECURITY_DISABLED);
  EXPECT_EQ(s.getUserName(), "security_disabled");
  EXPECT_FALSE(s.isSecurityEnabled());
  EXPECT_TRUE(s.isPermittedTask(30));
  EXPECT_TRUE(s.canSearchDatabase("any"));
  EXPECT_TRUE(s.setParam("x", "1"));  // writable, in memory only
  // Checked after setParam, so it also shows that storing a parameter writes no file.
  EXPECT_FALSE(vx_security_session::sessionFileExists(kSecurityDisabledSessionID));

  // A given id is opened as usual while security is off.
  vx_security_session given("jo_1001");
  ASSERT_TRUE(given.isOk()) << given.lastErrorText();
  EXPECT_EQ(given.getUserName(), "jo");
}

TEST_F(OpeningSession, CookieNamesTheSession) {
  request("10.0.0.5");
  writeLogin("jo_1001");
  writeLogin("a+b_7");
  writeLogin("bob_2");
  // With a guest session present, a cookie that is not recognized shows as the guest and not as an
  // error. bob_2 has a file of its own, so a name matched only in part would open it and fail the
  // row.
  writeGuest();
  // cookie is the whole header, opened the id expected from it. Percent codes are decoded, so %5F
  // becomes an underscore and %2B a plus sign, and of two session cookies the first counts.
  struct row {
    const char* cookie;
    const char* opened;
  } rows[] = {
      {"TOLVEX_SESSION=jo_1001", "jo_1001"},
      {"lang=en; TOLVEX_SESSION=jo%5F1001; theme=dark", "jo_1001"},
      {"lang=en;TOLVEX_SESSION=jo_1001", "jo_1001"},
      // Names are matched whole: another cookie that ends in the name, or
      // holds it in its value, is not the session cookie.
      {"XTOLVEX_SESSION=bob_2; TOLVEX_SESSION=jo_1001", "jo_1001"},
      {"XTOLVEX_SESSION=bob_2", kGuestSessionID},
      {"pref=TOLVEX_SESSION=bob_2", kGuestSessionID},
      {"TOLVEX_SESSIONS=bob_2", kGuestSessionID},
      {"TOLVEX_SESSION=jo_1001; TOLVEX_SESSION=bob_2", "jo_1001"},
      {"TOLVEX_SESSION=a%2Bb_7", "a+b_7"},
      {"TOLVEX_SESSION=nobody_42", kGuestSessionID},  // no such file: the request's lookup
      {"TOLVEX_SESSION=", kGuestSessionID},
  };
  for (const row& r : rows) {
    cookie(r.cookie);
    vx_security_session s("");
    EXPECT_TRUE(s.isOk()) << r.cookie << ": " << s.lastErrorText();
    EXPECT_EQ(s.getSessionID(), r.opened) << r.cookie;
  }
  ::unlink(session(kGuestSessionID).c_str());
  cookie("TOLVEX_SESSION=nobody_42");
  vx_security_session none("");
  EXPECT_FALSE(none.isOk());
  EXPECT_EQ(none.getErrorHandler()->lastErrorNumber(), CFG_SESSION_NOT_LOGGED_IN);
}

// A session named by the cookie whose file is there but cannot be read is
// refused, naming why; no other session (the guest's here) is taken in its
// place as if it had none.
TEST_F(OpeningSession, ASessionFileThatCannotBeReadIsNoMissingOne) {
  request("10.0.0.5");
  writeGuest();
  cookie("TOLVEX_SESSION=jo_1001");
  for (const auto& name : security_test::kUnreadableNames) {
    SCOPED_TRACE(name.what);
    // The guest session would open if this file counted as absent, as happens for nobody_42 in
    // CookieNamesTheSession.
    security_test::makeUnreadable(session("jo_1001"), name);
    vx_security_session s("");
    EXPECT_FALSE(s.isOk());
    EXPECT_EQ(s.getSessionID(), "jo_1001");
    EXPECT_TRUE(contains(s.getErrorHandler()->errorText(1), "jo_... for reading: " + std::string(name.fileReason)))
        << s.getErrorHandler()->errorText(1);
  }
}

TEST_F(OpeningSession, IdsThatCouldLeaveTheFolderAreRefused) {
  request("10.0.0.5");
  writeGuest();
  // A session file outside the folder that a path could reach.
  writeFile(config("planted"), sessionXml(userSession(3, "root", USER_NORMAL, 0, 0)));
  // The ids cover a slash, a backslash, two dots alone or inside a name, and a control character.
  // The file planted in the config folder shows that the first id is refused although a file lies
  // at its end.
  for (const char* id : {"../config/planted", "sub/x", "a\\b", "..", "x\x01y", "x..y"}) {
    vx_security_session given(id);
    EXPECT_FALSE(given.isOk()) << id;
    EXPECT_EQ(numbers(*given.getErrorHandler()).back(), CFG_SESSION_ID_INVALID) << id;
    EXPECT_FALSE(vx_security_session::sessionFileExists(id)) << id;
  }
  // The check has to come after decoding: %2F turns into a slash, %5C into a backslash and %00
  // into a zero byte. Such a cookie is refused outright and, unlike one naming a session that does
  // not exist, does not fall back to the guest.
  for (const char* value : {"..%2Fconfig%2Fplanted", "%2E%2E%2Fconfig%2Fplanted", "jo%00_1", "a%5Cb"}) {
    cookie(std::string("TOLVEX_SESSION=") + value);
    vx_security_session s("");
    EXPECT_FALSE(s.isOk()) << value;
    EXPECT_EQ(s.getErrorHandler()->lastErrorNumber(), CFG_SESSION_ID_INVALID) << value;
  }
  // An id too long for a file name is refused for its length.
  for (const std::size_t length : {std::size_t{256}, std::size_t{70000}}) {
    // 256 is one byte over the limit. 70000 is beyond 16 bits, where it would wrap to 70000 -
    // 65536 = 4464, so the message below also proves that the full length is reported.
    vx_security_session tooLong(std::string(length, 'a'));
    EXPECT_EQ(tooLong.getErrorHandler()->lastErrorNumber(), CFG_SESSION_ID_TOO_LONG) << length;
    EXPECT_EQ(security_test::textOf(*tooLong.getErrorHandler(), CFG_SESSION_ID_TOO_LONG),
              "Invalid session id: it is " + std::to_string(length) + " bytes long, and a session id is at most 255 bytes");
  }
}

TEST_F(OpeningSession, CommandLineSessionOnlyOnTheCommandLine) {
  // No client address: the command-line session, written once.
  vx_security_session first("");
  ASSERT_TRUE(first.isOk()) << first.lastErrorText();
  EXPECT_EQ(first.getSessionID(), kCommandLineSessionID);
  EXPECT_EQ(first.getUserID(), kCommandLineUserID);
  EXPECT_EQ(first.getFullUserName(), "Commandline application");
  EXPECT_TRUE(first.isPermittedTask(30));
  EXPECT_TRUE(first.canSearchDatabase("any"));
  EXPECT_EQ(security_test::modeOf(session(kCommandLineSessionID)), 0640u);
  const std::string file = readFile(session(kCommandLineSessionID));
  // The file lists no permitted tasks, yet task 30 is allowed above: the rights of this session do
  // not come from that list.
  EXPECT_TRUE(contains(file, "<tss:custom_parameters/>")) << file;
  EXPECT_TRUE(contains(file, "<tss:permitted_tasks/>")) << file;
  EXPECT_FALSE(first.setParam("x", "1"));  // not writable
  vx_security_session again("");
  EXPECT_TRUE(again.isOk());
  EXPECT_EQ(again.getUserID(), kCommandLineUserID);
  // A given id without a file, without a client address, ends there too.
  vx_security_session missing("nobody_1");
  EXPECT_EQ(missing.getSessionID(), kCommandLineSessionID);
  EXPECT_TRUE(missing.isOk());

  // From a web request it is refused, whether a cookie or the caller names it.
  request("10.0.0.5");
  writeGuest();
  for (const char* value : {"TOLVEX_SESSION=cmd_cmdlinesession", "TOLVEX_SESSION=cmd%5Fcmdlinesession"}) {
    cookie(value);
    vx_security_session s("");
    EXPECT_FALSE(s.isOk()) << value;
    EXPECT_EQ(s.getErrorHandler()->lastErrorNumber(), CFG_SESSION_COMMAND_LINE_FROM_CGI) << value;
    EXPECT_FALSE(s.isPermittedTask(30)) << value;
  }
  ::unsetenv("HTTP_COOKIE");
  vx_security_session named(kCommandLineSessionID);
  EXPECT_FALSE(named.isOk());
  EXPECT_EQ(named.lastErrorText(),
            "Trying to use command line session cmd_cmdlinesession from a cgi application at ip address 10.0.0.5"
            " - please contact your administrator");
}

// The security-disabled session lives in memory only: a cookie naming it
// while security is on names no session, even when a file of that name was
// planted, and the request's own session is looked for.
TEST_F(OpeningSession, CookieNamingTheSecurityDisabledSessionNamesNoSession) {
  request("10.0.0.5");
  writeGuest();
  writeSession(kSecurityDisabledSessionID, sessionXml(userSession(3, "root", USER_NORMAL, 0, 0)));
  for (const char* value : {"TOLVEX_SESSION=all_secdisabledsession", "TOLVEX_SESSION=all%5Fsecdisabledsession"}) {
    cookie(value);
    vx_security_session s("");
    EXPECT_TRUE(s.isOk()) << value << ": " << s.lastErrorText();
    EXPECT_EQ(s.getSessionID(), kGuestSessionID) << value;
  }
  ::unlink(session(kGuestSessionID).c_str());
  vx_security_session none("");
  EXPECT_FALSE(none.isOk());
  EXPECT_EQ(none.getErrorHandler()->lastErrorNumber(), CFG_SESSION_NOT_LOGGED_IN);
  EXPECT_EQ(none.lastErrorText(), "User is not logged in, so could not create a session ");
}

TEST_F(OpeningSession, WebServerUser) {
  // The fixed id is the user name plus a suffix. With an empty name REMOTE_USER is used, and as
  // that is not set yet the result is empty.
  EXPECT_EQ(vx_security_session::webServerSessionID("ann"), "ann_webserverauth");
  EXPECT_EQ(vx_security_session::webServerSessionID(""), "");
  // The domain is cut off at the last backslash, so A\B\jo gives jo. A backslash in first place
  // has no domain before it and stays part of the name.
  for (auto [user, id] : {std::pair{"LAB\\jo", "jo_webserverauth"}, {"jo", "jo_webserverauth"},
                          {"\\jo", "\\jo_webserverauth"}, {"A\\B\\jo", "jo_webserverauth"}}) {
    ::setenv("REMOTE_USER", user, 1);
    EXPECT_EQ(vx_security_session::webServerSessionID(""), id) << user;
  }
  request("10.0.0.5");
  writeGuest();
  writeUserSession("jo_webserverauth", 1010, "jo", USER_WEB_SERVER);
  writeUserSession("bob_webserverauth", 1011, "bob", USER_WEB_SERVER);
  ::setenv("REMOTE_USER", "LAB\\jo", 1);
  vx_security_session s("");
  ASSERT_TRUE(s.isOk()) << s.lastErrorText();
  EXPECT_EQ(s.getSessionID(), "jo_webserverauth");
  EXPECT_FALSE(s.setParam("x", "1"));

  // Another user's fixed session cannot be taken by naming it.
  vx_security_session given("bob_webserverauth");
  EXPECT_FALSE(given.isOk());
  EXPECT_EQ(given.getErrorHandler()->lastErrorNumber(), CFG_SESSION_WRONG_WEB_USER);
  EXPECT_EQ(given.lastErrorText(), "Trying to use session bob_webserverauth when logged into the web server as "
                                   "LAB\\jo - please contact your administrator");
  cookie("TOLVEX_SESSION=bob_webserverauth");
  // The cookie meets the same check as an id given by the caller, while jo's own fixed session may
  // be named by cookie.
  vx_security_session byCookie("");
  EXPECT_FALSE(byCookie.isOk());
  EXPECT_EQ(byCookie.getErrorHandler()->lastErrorNumber(), CFG_SESSION_WRONG_WEB_USER);
  cookie("TOLVEX_SESSION=jo_webserverauth");
  EXPECT_TRUE(vx_security_session("").isOk());
}

TEST_F(OpeningSession, ComputerAddressAndName) {
  writeGuest();
  writeUserSession("10.1.2.3_computeripaddress", 1020, "10.1.2.3", USER_COMPUTER_ADDRESS);
  request("10.1.2.3");
  vx_security_session byAddress("");
  ASSERT_TRUE(byAddress.isOk()) << byAddress.lastErrorText();
  EXPECT_EQ(byAddress.getSessionID(), "10.1.2.3_computeripaddress");

  // The loopback address has the name localhost in every resolver, both ways.
  writeUserSession("localhost_computername", 1021, "localhost", USER_COMPUTER_NAME);
  request("127.0.0.1");
  vx_security_session byName("");
  ASSERT_TRUE(byName.isOk()) << byName.lastErrorText();
  EXPECT_EQ(byName.getSessionID(), "localhost_computername");

  // Named from the wrong computer.
  vx_security_session wrong("10.1.2.3_computeripaddress");
  EXPECT_FALSE(wrong.isOk());
  EXPECT_EQ(wrong.lastErrorText(), "Trying to use session 10.1.2.3_computeripaddress from computer with ip "
                                   "address 127.0.0.1 - please contact your administrator");
  request("10.1.2.3");
  EXPECT_TRUE(vx_security_session("10.1.2.3_computeripaddress").isOk());
}

TEST_F(OpeningSession, ComputerNameNeedsAForwardConfirmedName) {
  writeUserSession("pc7_computername", 1, "pc7", USER_COMPUTER_NAME);
  writeUserSession("pc8.lab.example.org_computername", 2, "pc8.lab.example.org", USER_COMPUTER_NAME);
  struct row {
    const char* reverse;
    const char* forward;  // the one address the name resolves to
    const char* found;    // empty: none
  } rows[] = {
      {"pc7.lab.example.org", "10.9.9.9", "pc7_computername"},  // first label
      {"pc8.lab.example.org", "10.9.9.9", "pc8.lab.example.org_computername"},
      {"pc7", "10.9.9.9", "pc7_computername"},
      {"pc7.lab.example.org", "10.9.9.10", ""},  // the name does not lead back
      {".pc7", "10.9.9.9", ""},                  // no first label
      {"", "10.9.9.9", ""},
      {"../sessions/pc7", "10.9.9.9", ""},
  };
  for (const row& r : rows) {
    host_resolver fake{[&](const std::string&) { return std::string(r.reverse); },
                       [&](const std::string&) { return std::vector<std::string>{"10.0.0.1", r.forward}; }};
    std::string id;
    EXPECT_EQ(vx_security_session::findComputerSession("10.9.9.9", id, fake), *r.found != 0) << r.reverse;
    EXPECT_EQ(id, r.found) << r.reverse;
  }
}

TEST_F(OpeningSession, AgentString) {
  request("10.0.0.7");
  writeGuest();
  writeUserSession("_agentstring", 1030, "", USER_AGENT_STRING);
  // The part before the suffix is looked for inside the agent string, so labpc-anna matches
  // "Mozilla/5.0 (X11; labpc-anna)" and goes ahead of the guest.
  writeUserSession("labpc-anna_agentstring", 1031, "labpc-anna", USER_AGENT_STRING);
  ::setenv("HTTP_USER_AGENT", "Mozilla/5.0 (X11; labpc-anna)", 1);
  vx_security_session s("");
  ASSERT_TRUE(s.isOk()) << s.lastErrorText();
  EXPECT_EQ(s.getSessionID(), "labpc-anna_agentstring");

  // The file with an empty name part matches no agent.
  ::setenv("HTTP_USER_AGENT", "Mozilla/5.0 (X11; other)", 1);
  std::string id;
  EXPECT_FALSE(vx_security_session::findAgentSession(id));
  EXPECT_EQ(vx_security_session("").getSessionID(), kGuestSessionID);
  vx_security_session named("labpc-anna_agentstring");
  EXPECT_FALSE(named.isOk());
  EXPECT_EQ(named.lastErrorText(), "Trying to use session labpc-anna_agentstring (USER_AGENT_STRING) when agent "
                                   "string is actually Mozilla/5.0 (X11; other) - please contact your administrator");
  EXPECT_FALSE(vx_security_session("_agentstring").isOk());
  ::unsetenv("HTTP_USER_AGENT");
  EXPECT_FALSE(vx_security_session::findAgentSession(id));
}

TEST_F(OpeningSession, ClientAddressCheck) {
  auto fixed = userSession(1001, "jo", USER_NORMAL, 3600, now());
  // The loop changes the list itself through the reference, turning on the address check and
  // fixing the session to 10.0.0.1.
  for (auto& [element, text] : fixed) {
    if (element == "ipAddress") text = "10.0.0.1";
    if (element == "verifyAddress") text = "true";
  }
  writeSession("jo_1001", sessionXml(fixed));
  request("10.0.0.1");
  EXPECT_TRUE(vx_security_session("jo_1001").isOk());
  request("10.0.0.2");
  vx_security_session other("jo_1001");
  EXPECT_FALSE(other.isOk());
  EXPECT_EQ(other.getErrorHandler()->lastErrorNumber(), CFG_SESSION_OTHER_IP_ADDRESS);
}

TEST_F(OpeningSession, LastSecondOfATimeOutStillOpens) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const long start = now();
    // The last access lies exactly 100 seconds back and the time-out is 100, so an age equal to
    // the time-out must still open.
    writeSession("jo_1001", sessionXml(userSession(1001, "jo", USER_NORMAL, 100, start - 100)));
    vx_security_session s("jo_1001");
    // Opening moves the last access to the present and stores it, which this second object reads
    // back.
    const vx_security_session reopened("jo_1001");
    // If the second changed on the way, the age may have been 101 and the session rightly refused,
    // so this attempt proves nothing.
    if (now() != start) continue;  // the clock moved on: try again
    ASSERT_TRUE(s.isOk()) << s.lastErrorText();
    EXPECT_EQ(reopened.getLastAccessed(), start);  // rewritten
    return;
  }
}

TEST_F(OpeningSession, RefusalsStandAtLogLevelZero) {
  // A log level of 0 writes nothing to the security log; it allows nothing either.
  writeFile(config("security_options.xml"),
            security_test::securityDocument("security_options",
                                            "<tss:options><tss:securityEnabled>true</tss:securityEnabled>"
                                            "<tss:logLevel>0</tss:logLevel></tss:options>"));
  request("10.0.0.5");
  vx_security_session nobody("");
  // Makes sure that 0 was taken from the file as it stands, since the rest of the test rests on
  // it.
  EXPECT_EQ(vx_security_options().getLogLevel(), 0);
  EXPECT_FALSE(nobody.isOk());
  EXPECT_EQ(nobody.getErrorHandler()->lastErrorNumber(), CFG_SESSION_NOT_LOGGED_IN);
  cookie("TOLVEX_SESSION=cmd_cmdlinesession");
  EXPECT_FALSE(vx_security_session("").isOk());
  EXPECT_FALSE(security_test::modeOf(root_ + "/logs/security.log"));
}

TEST_F(OpeningSession, NoSecretReachesTheLog) {
  enableSecurity(true, 6);
  request("10.0.0.5");
  writeLogin("jo_8842913377");
  cookie("TOLVEX_SESSION=jo_8842913377");
  vx_security_session s("");
  ASSERT_TRUE(s.isOk()) << s.lastErrorText();
  vx_security_session given("jo_8842913377");
  ASSERT_TRUE(given.isOk());
  vx_security_session gone("jo_5550001");  // missing: the traces name it too
  const std::string log = readFile(root_ + "/logs/security.log");
  EXPECT_TRUE(contains(log, "Cookie from vx_session::vx_session() = jo_...")) << log;
  EXPECT_TRUE(contains(log, "Loading session (jo_...)")) << log;
  EXPECT_TRUE(contains(log, "\"jo_...\"")) << log;
  EXPECT_FALSE(contains(log, "8842913377")) << log;
  EXPECT_FALSE(contains(log, "5550001")) << log;
  // Shortening keeps the user name and hides the rest: what stands before the @ and after the
  // underscore turns into dots. An id without an underscore is hidden whole, while a fixed id such
  // as bob_webserverauth stays, since it is built from the user name alone.
  EXPECT_EQ(sessionIdForDisplay("A1|x@jo_C77"), "...@jo_...");
  EXPECT_EQ(sessionIdForDisplay("secret"), "...");
  EXPECT_EQ(sessionIdForDisplay("bob_webserverauth"), "bob_webserverauth");
}
