#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "quorlib/security/session_ids.h"
#include "quorlib/security/session_lock.h"
#include "quorlib/security/vx_security_session.h"
#include "tests/security/security_fixture.h"

using namespace vendrax;
using security_test::contains;
using security_test::readFile;
using security_test::sessionXml;
using security_test::taskXml;
using security_test::userSession;

namespace {

long now() { return static_cast<long>(std::time(nullptr)); }

}  // namespace

class SecuritySession : public security_test::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    enableSecurity(true);
  }
  // A password-login session of user jo (id 1001).
  void writeJo(long timeout = 3600, long lastAccessed = now(), const std::string& tasks = "") {
    writeSession("jo_1001", sessionXml(userSession(1001, "jo", USER_NORMAL, timeout, lastAccessed), {}, tasks));
  }
};

TEST_F(SecuritySession, EveryFieldWrittenThenLoaded) {
  writeJo();
  vx_security_session s("jo_1001");
  ASSERT_TRUE(s.isOk()) << s.lastErrorText();
  EXPECT_EQ(s.getSessionID(), "jo_1001");
  ASSERT_TRUE(s.setParam("page", "results & <more>"));
  ASSERT_TRUE(s.setParamInt("count", -7));
  ASSERT_TRUE(s.setParamDouble("ratio", 2.5));
  ASSERT_TRUE(s.setParamBool("flag", true));
  ASSERT_TRUE(s.setParam("a-first", ""));
  vx_security_tasks tasks;
  vx_security_task db;
  db.setID(10);
  db.setType(TASK_TEXT_LIST);
  db.setName("database_list");
  db.addStringValue("SwissProt");
  tasks.addTask(db);
  ASSERT_TRUE(s.setPermittedTasks(tasks));

  const std::string file = readFile(session("jo_1001"));
  EXPECT_EQ(security_test::modeOf(session("jo_1001")), 0640u);
  EXPECT_TRUE(contains(file, "\r\n")) << file;
  // Custom parameters in byte order of their names, values escaped.
  EXPECT_LT(file.find("<tss:paramName>a-first</tss:paramName>"), file.find("<tss:paramName>count</tss:paramName>"));
  EXPECT_TRUE(contains(file, "<tss:paramValue>results &amp; &lt;more&gt;</tss:paramValue>")) << file;
  EXPECT_TRUE(contains(file, "<tss:paramValue>2.500000</tss:paramValue>")) << file;
  EXPECT_FALSE(contains(file, "_PermittedTasks"));

  vx_security_session back("jo_1001");
  ASSERT_TRUE(back.isOk()) << back.lastErrorText();
  std::map<std::string, std::string> expected = s.getAllParams();
  expected["_PermittedTasks"] = "";
  expected["_LastAccessed"] = back.getParam("_LastAccessed");
  EXPECT_EQ(back.getAllParams(), expected);
  EXPECT_EQ(back.getPermittedTasks().describeChanges(tasks), "");
  EXPECT_EQ(back.getUserID(), 1001);
  EXPECT_EQ(back.getUserName(), "jo");
  EXPECT_EQ(back.getFullUserName(), "Full jo");
  EXPECT_EQ(back.getEmailAddress(), "jo@example.org");
  EXPECT_EQ(back.getIPAddress(), "UNKNOWN");
  EXPECT_EQ(back.getUserType(), USER_NORMAL);
  EXPECT_TRUE(back.isSecurityEnabled());
  EXPECT_EQ(back.getParamInt("count"), -7);
  EXPECT_TRUE(back.isSameAs(s));
}

TEST_F(SecuritySession, TypedReadersAndAbsentIdentity) {
  writeSession("anon_5", sessionXml({{"timeout", "0"}},
                                    {{"n", " 42x"}, {"neg", "-7"}, {"word", "abc"}, {"t", "true"},
                                     {"T", "TRUE"}, {"t2", "true "}, {"d", "2.5e1z"}}));
  vx_security_session s("anon_5");
  ASSERT_TRUE(s.isOk()) << s.lastErrorText();
  EXPECT_EQ(s.getUserID(), -1);
  EXPECT_EQ(s.getUserType(), USER_NORMAL);
  EXPECT_FALSE(contains(readFile(session("anon_5")), "userType"));  // rewritten without it
  EXPECT_TRUE(s.isSecurityEnabled());
  int i;
  long l;
  bool b;
  double d;
  EXPECT_TRUE(s.getParamInt("n", i));
  EXPECT_EQ(i, 42);
  EXPECT_EQ(s.getParamLong("neg"), -7);
  EXPECT_EQ(s.getParamInt("word"), 0);
  EXPECT_FALSE(s.getParamInt("missing", i));
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(s.getParamTime("n", l));
  EXPECT_EQ(l, 42);
  EXPECT_FALSE(s.getParamTime("word", l));  // present, but no number
  EXPECT_FALSE(s.getParamTime("missing", l));
  EXPECT_TRUE(s.getParamLong("neg", l));
  EXPECT_DOUBLE_EQ(s.getParamDouble("d"), 25.0);
  EXPECT_TRUE(s.getParamDouble("d", d));
  for (auto [name, value] : {std::pair{"t", true}, {"T", false}, {"t2", false}, {"missing", false}}) {
    s.getParamBool(name, b);
    EXPECT_EQ(b, value) << name;
  }
  EXPECT_FALSE(s.getParamBool("missing", b));

  // "true" in capitals or with a blank is not "true".
  for (const char* text : {"TRUE", "true "}) {
    writeSession("anon_6", sessionXml({{"securityEnabled", text}}));
    EXPECT_FALSE(vx_security_session("anon_6").isSecurityEnabled()) << text;
  }
}

TEST_F(SecuritySession, WritableStatesAndRefusedChanges) {
  writeSession(kGuestSessionID, sessionXml(userSession(1, "guest", USER_NORMAL, 0, 0)));
  vx_security_session guest(kGuestSessionID);
  ASSERT_TRUE(guest.isOk()) << guest.lastErrorText();
  const std::string before = readFile(session(kGuestSessionID));
  EXPECT_FALSE(guest.setParam("x", "1"));
  EXPECT_EQ(guest.getErrorHandler()->lastErrorNumber(), CFG_SESSION_CANNOT_SAVE_PARAMETERS);
  EXPECT_FALSE(guest.isOk());  // the refusal is fatal
  EXPECT_FALSE(guest.setParam("x", "1"));
  EXPECT_EQ(guest.getErrorHandler()->lastErrorNumber(), CFG_SESSION_INVALID_SAVE);
  EXPECT_EQ(guest.getParam("x"), "");
  EXPECT_FALSE(guest.terminate());
  EXPECT_EQ(readFile(session(kGuestSessionID)), before);

  // A copy starts valid; assignment keeps the target's errors.
  vx_security_session copy(guest);
  EXPECT_TRUE(copy.isOk());
  EXPECT_EQ(copy.getUserName(), "guest");
  writeJo();
  vx_security_session jo("jo_1001");
  ASSERT_TRUE(jo.isOk());
  jo = guest;
  EXPECT_TRUE(jo.isOk());
  EXPECT_EQ(jo.getSessionID(), kGuestSessionID);
  guest = jo;
  EXPECT_FALSE(guest.isOk());
}

TEST_F(SecuritySession, RemoveParamAndTerminate) {
  enableSecurity(true, 4);  // the end of a session is recorded from level 4
  writeJo();
  vx_security_session jo("jo_1001");
  ASSERT_TRUE(jo.setParam("keep", "1"));
  ASSERT_TRUE(jo.setParam("drop", "2"));
  EXPECT_TRUE(jo.removeParam("drop"));
  EXPECT_FALSE(jo.removeParam("drop"));
  EXPECT_TRUE(contains(readFile(session("jo_1001")), ">drop<"));  // on disk until the next save
  ASSERT_TRUE(jo.save());
  EXPECT_FALSE(contains(readFile(session("jo_1001")), ">drop<"));

  EXPECT_TRUE(jo.terminate());
  EXPECT_FALSE(vx_security_session::sessionFileExists("jo_1001"));
  EXPECT_TRUE(jo.getAllParams().empty());
  EXPECT_EQ(jo.getSessionID(), "jo_1001");
  EXPECT_EQ(jo.getErrorHandler()->lastErrorNumber(), CFG_SESSION_TERMINATED);
  EXPECT_TRUE(jo.isOk());
}

TEST_F(SecuritySession, TimeOuts) {
  struct row {
    const char* timeout;  // null: absent
    long idle;
    bool timedOut;
  } rows[] = {{"0", 100000, false},  {nullptr, 100000, false}, {"-5", 100000, false}, {"abc", 100000, false},
              {"100", 99, false},    {"100", 101, true}};
  for (const row& r : rows) {
    std::vector<std::pair<std::string, std::string>> fixed = {{"lastAccessed", std::to_string(now() - r.idle)}};
    if (r.timeout) fixed.push_back({"timeout", r.timeout});
    writeSession("t_1", sessionXml(fixed));
    vx_security_session s("t_1");
    // Opening a timed-out session refuses it; an open one is rewritten with
    // the new access time.
    EXPECT_EQ(s.isOk(), !r.timedOut) << (r.timeout ? r.timeout : "-") << " " << r.idle;
    if (r.timedOut) {
      EXPECT_EQ(s.getErrorHandler()->lastErrorNumber(), CFG_SESSION_TIMED_OUT);
    }
  }
}

TEST_F(SecuritySession, SameUserAndTasks) {
  writeJo(3600, now(), taskXml("1", "0", ""));
  writeSession("jo_1002", sessionXml({{"userID", "1001"}, {"userName", "jo"}, {"fullUserName", "Full jo"},
                                      {"emailAddress", "jo@example.org"}, {"userType", "1"},
                                      {"ipAddress", "10.0.0.9"}, {"timeout", "50"}, {"lastAccessed", std::to_string(now())}},
                                     {{"custom", "x"}}, taskXml("1", "0", "")));
  vx_security_session a("jo_1001"), b("jo_1002");
  ASSERT_TRUE(a.isOk() && b.isOk());
  EXPECT_TRUE(a.isSameAs(b));
  vx_security_tasks more = b.getPermittedTasks();
  more.addTask(vx_security_tasks().getTaskByID(0));  // id -1: refused, no change
  vx_security_task t;
  t.setID(2);
  more.addTask(t);
  ASSERT_TRUE(b.setPermittedTasks(more));
  EXPECT_FALSE(a.isSameAs(b));
  vx_security_session broken("missing_1");
  EXPECT_FALSE(a.isSameAs(broken));
}

TEST_F(SecuritySession, DamagedFilesAreRefused) {
  const std::string good = sessionXml(userSession(1001, "jo", USER_NORMAL, 3600, now()));
  struct row {
    const char* what;
    std::string content;
  } rows[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"unknown element", security_test::securityDocument("security_session",
                                                          "<tss:session_data><tss:admin>true</tss:admin></tss:session_data>")},
      {"entity", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"/etc/passwd\">]>" + good.substr(good.find('<', 5))},
      {"no session data", security_test::securityDocument("security_session", "")},
      {"unreadable task", security_test::securityDocument(
                              "security_session", "<tss:session_data><tss:permitted_tasks><tss:task><tss:task_id>1"
                                                  "</tss:task_id></tss:task></tss:permitted_tasks></tss:session_data>")},
      {"param without value", security_test::securityDocument(
                                  "security_session", "<tss:session_data><tss:custom_parameters><tss:param><tss:paramName>"
                                                      "x</tss:paramName></tss:param></tss:custom_parameters></tss:session_data>")},
  };
  // A file that is there is never "not found": the last error says why it
  // cannot be loaded.
  const std::string notLoaded = "The session file jo_... is there but cannot be loaded: ";
  for (const row& r : rows) {
    writeSession("jo_1001", r.content);
    vx_security_session s("jo_1001");
    EXPECT_FALSE(s.isOk()) << r.what;
    EXPECT_EQ(s.getErrorHandler()->lastErrorNumber(), CFG_SESSION_FILE_NOT_LOADED) << r.what;
    EXPECT_EQ(s.lastErrorText().rfind(notLoaded, 0), 0u) << r.what << ": " << s.lastErrorText();
  }
  // One that cannot be read at all (root reads a file of mode 000): a folder
  // at its name, named with the system's reason.
  std::filesystem::remove(sessions() + "/jo_1001");
  std::filesystem::create_directory(sessions() + "/jo_1001");
  vx_security_session folder("jo_1001");
  EXPECT_EQ(folder.getErrorHandler()->lastErrorNumber(), CFG_SESSION_FILE_NOT_LOADED);
  EXPECT_THAT(folder.lastErrorText(), testing::StartsWith(notLoaded + "Failed to open file"));
  EXPECT_THAT(folder.lastErrorText(), testing::EndsWith("for reading: is a folder"));
}

TEST_F(SecuritySession, CustomEntriesNeverReplaceTheIdentity) {
  writeSession("jo_1001", sessionXml(userSession(1001, "jo", USER_NORMAL, 3600, now()),
                                     {{"_UserID", "3"}, {"_UserType", "0"}, {"_Timeout", "0"},
                                      {"_SecurityEnabled", "false"}, {"_PermittedTasks", "x"}, {"_Other", "kept"}}));
  vx_security_session s("jo_1001");
  ASSERT_TRUE(s.isOk()) << s.lastErrorText();
  EXPECT_EQ(s.getUserID(), 1001);
  EXPECT_EQ(s.getUserType(), USER_NORMAL);
  EXPECT_EQ(s.getParam("_Timeout"), "3600");
  EXPECT_TRUE(s.isSecurityEnabled());
  EXPECT_EQ(s.getParam("_PermittedTasks"), "");
  EXPECT_EQ(s.getParam("_Other"), "kept");
  EXPECT_FALSE(s.isPermittedTask(30));
}

TEST_F(SecuritySession, SessionsFolderOpenToOthersIsRefused) {
  writeJo();
  ::chmod(sessions().c_str(), 0755);
  vx_security_session s("jo_1001");
  EXPECT_FALSE(s.isOk());
  EXPECT_EQ(security_test::textOf(*s.getErrorHandler(), CFG_SESSIONS_FOLDER_NOT_PRIVATE),
            "The sessions folder ../sessions can be read or written by every user: sessions are refused "
            "until only its owner and the product's group can use it");
  ::chmod(sessions().c_str(), 0750);
  EXPECT_TRUE(vx_security_session("jo_1001").isOk());
}

TEST_F(SecuritySession, TwoProcessesOpenTheSameSession) {
  writeJo();
  // Each opening rewrites the file with its access time; the file must stay
  // whole whatever the interleaving.
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      for (int i = 0; i < 40 && ok; ++i) {
        vx_security_session s("jo_1001");
        ok = s.isOk() && s.setParamInt("count", i);
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  vx_security_session after("jo_1001");
  EXPECT_TRUE(after.isOk()) << after.lastErrorText();
  EXPECT_EQ(after.getParamInt("count"), 39);
}

TEST_F(SecuritySession, NewIdsAreLongRandomNumbers) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = newSessionID("jo");
    ASSERT_EQ(id.rfind("jo_", 0), 0u) << id;
    const std::string digits = id.substr(3);
    ASSERT_FALSE(digits.empty());
    EXPECT_LE(digits.size(), 39u);  // 2^128 has 39 decimal digits
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << id;
    EXPECT_TRUE(isValidSessionID(id));
    seen.insert(digits);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Most draws have close to 39 digits: the numbers are not small.
  std::size_t longOnes = 0;
  for (const std::string& d : seen) longOnes += d.size() >= 36;
  EXPECT_GT(longOnes, 190u);
}

// A new id is one that no file or link holds; when that cannot be told (a
// sessions folder that cannot be entered: a plain file in its place stands
// for one, as the tests run as root) no id is given.
TEST_F(SecuritySession, NoNewIdWhenTheSessionsFolderCannotBeEntered) {
  ASSERT_EQ(::rename(sessions().c_str(), (sessions() + ".kept").c_str()), 0);
  security_test::writeFile(sessions(), "not a folder");
  EXPECT_EQ(newSessionID("jo"), "");
  ::unlink(sessions().c_str());
  ASSERT_EQ(::rename((sessions() + ".kept").c_str(), sessions().c_str()), 0);
  EXPECT_FALSE(newSessionID("jo").empty());
}

// The id is a secret: a session file that cannot be read or parsed is
// reported, in the list and in the log, with the id shown only as the
// session's display form.
TEST_F(SecuritySession, AnUnreadableFileNeverShowsTheId) {
  const std::string id = "jo_83920175531046";
  const std::string good = sessionXml(userSession(1001, "jo", USER_NORMAL, 3600, now()));
  struct row {
    const char* what;
    bool link;            // a dangling link, else a file of broken XML
    const char* failure;  // what the list and the log say of the file
  } rows[] = {{"broken XML", false, "sessions/jo_...: line "},
              {"a dangling link", true, "sessions/jo_... for reading: is a link to nothing (gone.xml)"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.link)
      security_test::makeUnreadable(session(id), security_test::kUnreadableNames[0]);
    else
      writeSession(id, good.substr(0, good.size() / 2));
    vx_security_session s(id);
    EXPECT_FALSE(s.isOk());
    const vx_error_list& errors = *s.getErrorHandler();
    std::string texts;
    for (int i = 1; i <= errors.countErrors(); ++i) texts += errors.errorText(i) + "\n";
    EXPECT_TRUE(contains(texts, r.failure)) << texts;
    EXPECT_FALSE(contains(texts, "83920175531046")) << texts;
    const std::string log = readFile(root_ + "/logs/security.log");
    EXPECT_TRUE(contains(log, r.failure)) << log;
    EXPECT_FALSE(contains(log, "83920175531046")) << log;
    ::unlink(session(id).c_str());
    ::unlink((root_ + "/logs/security.log").c_str());
  }
}

// The same for a session file that cannot be written: here a folder has
// taken the file's place, which a parameter's change reads first.
TEST_F(SecuritySession, AFailedSaveNeverShowsTheId) {
  const std::string id = "jo_83920175531046";
  writeSession(id, sessionXml(userSession(1001, "jo", USER_NORMAL, 3600, now())));
  vx_security_session s(id);
  ASSERT_TRUE(s.isOk()) << s.lastErrorText();
  ::unlink(session(id).c_str());
  ASSERT_EQ(::mkdir(session(id).c_str(), 0750), 0);
  security_test::writeFile(session(id) + "/inside", "x");
  EXPECT_FALSE(s.setParam("_Other", "changed"));
  EXPECT_FALSE(s.isOk());
  const std::string text = security_test::textOf(*s.getErrorHandler(), CFG_FILE_OPEN_FAILED);
  EXPECT_TRUE(contains(text, "../sessions/jo_... for reading")) << text;
  const std::string log = readFile(root_ + "/logs/security.log");
  EXPECT_TRUE(contains(log, "../sessions/jo_... for reading")) << log;
  EXPECT_FALSE(contains(log, "83920175531046")) << log;
}

// Another writer's change between this session's read and its write stays:
// an ended session (its file removed by a logout) is not brought back, and
// tasks the administrator narrowed stay narrowed. A parameter set is written
// into the file as the other writer left it; a save of the whole session
// over a changed file is refused. Either way this session stays as read.
TEST_F(SecuritySession, ChangesMadeMeanwhileStay) {
  const std::string wide = taskXml("1", "0", "") + taskXml("2", "0", "");
  struct row {
    const char* what;
    bool ended;
  } rows[] = {{"ended", true}, {"narrowed", false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    writeJo(3600, now(), wide);
    vx_security_session s("jo_1001");
    ASSERT_TRUE(s.isOk()) << s.lastErrorText();
    if (r.ended)
      ASSERT_TRUE(vx_security_session("jo_1001").terminate());
    else
      writeJo(3600, now() - 50, taskXml("1", "0", ""));
    const std::string left = readFile(session("jo_1001"));

    EXPECT_FALSE(s.save());
    EXPECT_EQ(s.getErrorHandler()->lastErrorNumber(), CFG_SESSION_CHANGED_ELSEWHERE);
    EXPECT_EQ(readFile(session("jo_1001")), left);
    EXPECT_EQ(s.setParam("page", "7"), !r.ended);
    EXPECT_TRUE(s.isOk()) << s.lastErrorText();
    EXPECT_EQ(s.getPermittedTasks().getTaskByID(2).getID(), 2);

    vx_security_session next("jo_1001");
    if (r.ended) {
      EXPECT_FALSE(vx_security_session::sessionFileExists("jo_1001"));
      EXPECT_NE(next.getUserID(), 1001);
    } else {
      ASSERT_TRUE(next.isOk()) << next.lastErrorText();
      EXPECT_EQ(next.getParam("page"), "7");
      EXPECT_NE(next.getPermittedTasks().getTaskByID(2).getID(), 2);
      EXPECT_EQ(next.getPermittedTasks().getTaskByID(1).getID(), 1);
    }
  }
}

// Opening records the last access under the session's lock. While another
// process holds it the file is left as it is, with a message, and the
// session opens as read; nor can it be ended. Once the lock is free the
// last access moves, and nothing else does.
TEST_F(SecuritySession, ALockHeldElsewhereLeavesTheFileAsItIs) {
  writeJo(3600, now() - 1000, taskXml("1", "0", ""));
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(release[1]);
    const session_lock lock("jo_1001");
    char c = lock.held() ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1 || ::read(release[0], &c, 1) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(release[0]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  const std::string before = readFile(session("jo_1001"));

  vx_security_session s("jo_1001");
  EXPECT_TRUE(s.isOk()) << s.lastErrorText();
  EXPECT_EQ(security_test::textOf(*s.getErrorHandler(), CFG_SESSION_LOCK_NOT_HELD),
            "The session file jo_... was left as it is: its lock could not be had: another process holds it "
            "while it changes the session");
  EXPECT_EQ(readFile(session("jo_1001")), before);
  EXPECT_FALSE(s.terminate());
  EXPECT_EQ(readFile(session("jo_1001")), before);

  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  ::close(ready[1]);
  vx_security_session later("jo_1001");
  ASSERT_TRUE(later.isOk()) << later.lastErrorText();
  vx_security_session reread("jo_1001");
  EXPECT_GE(reread.getLastAccessed(), now() - 60);
  std::map<std::string, std::string> moved = reread.getAllParams(), kept = s.getAllParams();
  moved.erase(kParamLastAccessed);
  kept.erase(kParamLastAccessed);
  EXPECT_EQ(moved, kept);
  EXPECT_TRUE(reread.isSameAs(s));
  // The lock file is the product's alone and names no session.
  EXPECT_EQ(security_test::modeOf(sessions() + "/" + kSessionLockFile), 0660u);
  EXPECT_FALSE(isValidSessionID(kSessionLockFile));
}

// A lock file that cannot be opened is named with the system's reason, not
// blamed on another process: here a folder stands in its place.
TEST_F(SecuritySession, ALockFileThatCannotBeOpenedIsNamed) {
  writeJo(3600, now() - 1000, taskXml("1", "0", ""));
  const std::string lockFile = sessions() + "/" + kSessionLockFile;
  std::filesystem::remove(lockFile);
  ASSERT_TRUE(std::filesystem::create_directory(lockFile));
  const std::string before = readFile(session("jo_1001"));
  vx_security_session s("jo_1001");
  EXPECT_EQ(security_test::textOf(*s.getErrorHandler(), CFG_SESSION_LOCK_NOT_HELD),
            "The session file jo_... was left as it is: its lock could not be had: the lock file "
            "../sessions/.session-locks cannot be opened: Is a directory");
  EXPECT_EQ(readFile(session("jo_1001")), before);
}
