// The security permissions of a search request as a table of (the user's
// tasks, the requested search) -> allowed, restricted or refused with its
// message, over session files in a throw-away installation.
#include "nph_tolvex/front/permissions.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/search_params.h"
#include "quorlib/security/vx_security_session.h"
#include "tests/security/security_fixture.h"

namespace vendrax {
namespace {

using security_test::sessionXml;
using security_test::taskXml;
using security_test::userSession;

// Grants a task and gives it no value. For a task that sets a limit this is a case of its own:
// plain(7) below leaves MaxQueries at 10000 and the verdict at allowed.
std::string plain(int id) { return taskXml(std::to_string(id), "0", ""); }
// Grants a task together with one number, so limit(7, 500) carries <tss:value>500</tss:value> and
// lowers MaxQueries to 500 in the table below.
std::string limit(int id, int value) {
  return taskXml(std::to_string(id), "2", "<tss:value>" + std::to_string(value) + "</tss:value>");
}

// The error reporter and processData() are shared by the whole process, so each test starts by
// resetting the reporter and ends by giving both back. Messages are caught in numbers_ and texts_
// rather than printed, which lets a test compare exactly what was reported and in which order.
class PermissionsTest : public security_test::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    error_reporter::resetForTest();
    error_reporter::setCommandLineMode(true);
    // The sink captures this. TearDown() therefore resets the reporter while the fixture still
    // exists; a sink that stayed installed would push into vectors that are gone.
    error_reporter::setTestSink([this](int number, int, const std::string& text) {
      numbers_.push_back(number);
      texts_.push_back(text);
    });
  }
  void TearDown() override {
    error_reporter::resetForTest();
    // A session handed to processData() would otherwise be found by the next test. It is released
    // while the installation it was opened from is still there.
    processData().setSession(nullptr);
    Installation::TearDown();
  }

  // The session of user 1001 with the tasks; lapsed when stale.
  std::unique_ptr<vx_security_session> session(const std::string& tasks, bool stale = false) {
    // A stale session is stamped an hour (3600 seconds) in the past, which is enough for isOk() to
    // be false; a fresh one carries the present time.
    const long now = static_cast<long>(std::time(nullptr));
    // The file has to be written before the session object is made from the same name. The name is
    // the same on each call, so a table row replaces the session file of the row before it.
    writeSession("alice_1001", sessionXml(userSession(1001, "alice", 1, 600, stale ? now - 3600 : now), {}, tasks));
    return std::make_unique<vx_security_session>("alice_1001");
  }

  // The sink appends to both vectors at once, so numbers_[i] and texts_[i] belong to the same
  // message. A test that looks at texts_ by index has to clear both together.
  std::vector<int> numbers_;
  std::vector<std::string> texts_;
  search_request request_;
};

TEST_F(PermissionsTest, TasksAndRequestsGiveTheVerdict) {
  const std::string all = plain(9);  // every database
  const std::string msms = all + plain(2);
  constexpr int kPmf = search_params::kPmf, kSq = search_params::kSequenceQuery, kMis = search_params::kMsms;
  struct row {
    const char* what;
    bool security;
    std::string tasks;  // of user 1001; unused with security off
    // A sequence query is judged as an MS/MS search: it needs task 2 as kMis does, while a kPmf
    // search needs task 1. Holding the other type's task does not help.
    int searchType;
    // Searching without an enzyme needs a further task on top of the one for the search type: 3
    // for MS/MS and sequence queries, 4 for PMF. The row with tasks 1 and 3 shows that task 3 does
    // not open a PMF search.
    bool noEnzyme;
    // The mark is needed because a field set to empty text and a field never set are separate
    // inputs, and both appear in the rows. Numbers are compared by value, not by spelling: " +0"
    // and "0.0" count as user 0 and "1002.0" as user 1002.
    std::string userId;  // the USERID field, "-" for unset
    // The verdict is restricted only when a limit was really replaced. A limit task that has no
    // value leaves it at allowed.
    permission_verdict verdict;
    // Expected message numbers in the order reported; the last one must also be the message of the
    // outcome.
    std::vector<int> messages;
    // Uses the same "-" mark. A refused request keeps the field just as it came. An allowed one
    // gets the session's user, 1001, or "0" with security off, except that task 22 lets " 1002"
    // stand, leading blank included.
    std::string userIdAfter;
    // Left null where a row has no limits to look at. It receives maxTime separately because that
    // limit is returned through its own argument and not in engine_options.
    std::function<bool(const engine_options&, int maxTime)> limits;
  } rows[] = {
      {"security off", false, "", kPmf, true, "-", permission_verdict::allowed, {}, "0", nullptr},
      {"ms/ms with task 2", true, msms, kMis, false, "", permission_verdict::allowed, {}, "1001", nullptr},
      {"sequence query with task 2", true, msms, kSq, false, "-", permission_verdict::allowed, {}, "1001", nullptr},
      {"limits replaced", true, msms + limit(7, 500) + limit(8, 3600) + limit(11, 3) + limit(12, 1) + limit(5, 2) + limit(50, 10),
       kMis, false, "-", permission_verdict::restricted, {}, "1001",
       [](const engine_options& o, int maxTime) {
         // Each limit task reaches its own setting: 7 gives MaxQueries 500, 8 gives maxTime 3600,
         // 11 gives MaxVarMods 3, 12 gives MaxEtVarMods 1, 5 gives MaxSearchesPerUser 2 and 50
         // gives ErrTolMaxAccessions 10. The numbers all differ, so two settings mixed up would
         // show.
         return o.MaxQueries == 500 && maxTime == 3600 && o.MaxVarMods == 3 && o.MaxEtVarMods == 1 &&
                o.MaxSearchesPerUser == 2 && o.ErrTolMaxAccessions == 10;
       }},
      {"a limit task without a value", true, msms + plain(7), kMis, false, "-", permission_verdict::allowed, {}, "1001",
       [](const engine_options& o, int) { return o.MaxQueries == 10000; }},
      {"database not listed", true, plain(2) + taskXml("10", "10", "<tss:value>Other</tss:value>"), kMis, false, "-",
       permission_verdict::refused, {ERR_SESSION_NO_SEARCH_DB}, "-", nullptr},
      {"database listed", true, plain(2) + taskXml("10", "10", "<tss:value>SwissProt</tss:value>"), kMis, false, "-",
       permission_verdict::allowed, {}, "1001", nullptr},
      {"ms/ms without task 2", true, all + plain(1), kMis, false, "-", permission_verdict::refused,
       {ERR_SESSION_NO_MSMS_SEARCH}, "-", nullptr},
      {"pmf without task 1", true, msms, kPmf, false, "-", permission_verdict::refused, {ERR_SESSION_NO_PMF_SEARCH}, "-",
       nullptr},
      {"ms/ms without enzyme", true, msms, kMis, true, "-", permission_verdict::refused,
       {ERR_SESSION_NO_MSMS_NO_ENZ_SEARCH}, "-", nullptr},
      {"ms/ms without enzyme, task 3", true, msms + plain(3), kSq, true, "-", permission_verdict::allowed, {}, "1001",
       nullptr},
      {"pmf without enzyme", true, all + plain(1) + plain(3), kPmf, true, "-", permission_verdict::refused,
       {ERR_SESSION_NO_PMF_NO_ENZ_SEARCH}, "-", nullptr},
      {"pmf without enzyme, task 4", true, all + plain(1) + plain(4), kPmf, true, "-", permission_verdict::allowed, {},
       "1001", nullptr},
      {"another user", true, msms, kMis, false, "1002", permission_verdict::refused, {ERR_SESSION_NO_SPOOF}, "1002",
       nullptr},
      {"another user, task 22", true, msms + plain(22), kMis, false, " 1002", permission_verdict::allowed, {}, " 1002",
       nullptr},
      {"own user id", true, msms, kMis, false, "1001", permission_verdict::allowed, {}, "1001", nullptr},
      {"user id 0", true, msms, kMis, false, " +0", permission_verdict::allowed, {}, "1001", nullptr},
      // A whole number written with a point and a zero fraction is that number.
      {"another user written 1002.0", true, msms, kMis, false, "1002.0", permission_verdict::refused,
       {ERR_SESSION_NO_SPOOF}, "1002.0", nullptr},
      {"user id 0.0", true, msms, kMis, false, "0.0", permission_verdict::allowed, {}, "1001", nullptr},
  };
  for (const row& r : rows) {
    // The switch is set before the session is opened, so that the session is made under the row's
    // own setting and not under that of the previous row.
    enableSecurity(r.security);
    std::unique_ptr<vx_security_session> s = r.security ? session(r.tasks) : std::make_unique<vx_security_session>("");
    // A session that failed to open would be refused for that reason alone and hide what the row
    // is about, so the test stops here instead of going on to the verdict.
    ASSERT_TRUE(s->isOk()) << r.what << ": " << s->lastErrorText();
    form_fields fields;
    fields.set(kFieldDB, "SwissProt");
    if (r.userId != "-") fields.set(kFieldUSERID, r.userId);
    // Options and maxTime are new for each row, because the check writes limits into them and a
    // replaced limit would otherwise carry over into the next row.
    engine_options options;
    int maxTime = 0;
    permission_request request;
    request.securityEnabled = r.security;
    request.searchType = r.searchType;
    request.noEnzyme = r.noEnzyme;
    int dropped = 0;
    request.dropRequestCopy = [&] { ++dropped; };
    // Cleared after the session has been opened, so that only messages from the check itself are
    // compared.
    numbers_.clear();
    const permission_outcome outcome = checkSecurityPermissions(s.get(), request, fields, options, maxTime);
    EXPECT_EQ(outcome.verdict, r.verdict) << r.what;
    EXPECT_EQ(dropped, 0) << r.what << ": a known user's request keeps its copy";
    EXPECT_EQ(numbers_, r.messages) << r.what;
    // Calling back() on an empty vector is undefined, so rows that expect no message skip this
    // comparison.
    if (!r.messages.empty()) {
      EXPECT_EQ(outcome.message, r.messages.back()) << r.what;
    }
    EXPECT_EQ(fields.isSet(kFieldUSERID) ? fields.value(kFieldUSERID) : "-", r.userIdAfter) << r.what;
    // Calling an empty std::function throws, hence the test for null.
    if (r.limits) {
      EXPECT_TRUE(r.limits(options, maxTime)) << r.what;
    }
  }
}

// A lapsed session is not valid: the user is asked to log in and the
// request is refused, whatever tasks the session file still lists.
TEST_F(PermissionsTest, ASessionThatIsNotValidIsRefusedWhileSecurityIsOn) {
  enableSecurity(true);
  // Tasks 9, 2 and 22 would be enough for this search if the session were valid, so the refusal
  // can only come from the lapsed session.
  std::unique_ptr<vx_security_session> s = session(plain(9) + plain(2) + plain(22), true);
  ASSERT_FALSE(s->isOk());
  form_fields fields;
  fields.set(kFieldDB, "SwissProt");
  engine_options options;
  int maxTime = 0;
  permission_request request;
  request.securityEnabled = true;
  request.searchType = search_params::kMsms;
  request.referer = "http://host/search form.html";
  int dropped = 0;
  request.dropRequestCopy = [&] { ++dropped; };
  const permission_outcome outcome = checkSecurityPermissions(s.get(), request, fields, options, maxTime);
  EXPECT_EQ(outcome.verdict, permission_verdict::refused);
  // The order counts: the invalid session is reported first, and the refusal that follows from it
  // second.
  EXPECT_EQ(numbers_, (std::vector<int>{ERR_SESSION_INVALID, ERR_SESSION_NO_PRIVILGE}));
  EXPECT_EQ(dropped, 1) << "a request that nobody logged in sent keeps nothing of its body";

  // With security off such a session only asks for a login.
  numbers_.clear();
  // The same request, fields and counter are used again. The counter staying at 1 shows that this
  // second call did not drop the copy, and USERID becomes "0" although the session file names user
  // 1001.
  request.securityEnabled = false;
  EXPECT_EQ(checkSecurityPermissions(s.get(), request, fields, options, maxTime).verdict, permission_verdict::allowed);
  EXPECT_EQ(numbers_, std::vector<int>{ERR_SESSION_INVALID});
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(fields.value(kFieldUSERID), "0");
}

TEST_F(PermissionsTest, ClusterNodesCheckNothing) {
  form_fields fields;
  engine_options options;
  int maxTime = 0;
  permission_request request;
  request.clusterNode = true;
  // The session pointer is null and no database is set, so the cluster node case has to be decided
  // before either is needed. USERID is still filled in, with "0".
  EXPECT_EQ(checkSecurityPermissions(nullptr, request, fields, options, maxTime).verdict, permission_verdict::allowed);
  EXPECT_EQ(fields.value(kFieldUSERID), "0");
  EXPECT_TRUE(numbers_.empty());
}

// The process's check takes the no-enzyme case from the validated form, so
// "NONE" in any spelling cannot pass as an enzyme; it also hands the
// variable-modification limits to the search parameters.
TEST_F(PermissionsTest, TheProcessCheckUsesTheValidatedForm) {
  enableSecurity(true);
  // processData() takes ownership of the session, and applySecurityPermissions() finds it there.
  // Task 3 is left out on purpose, so a search without an enzyme must be refused; limit(11, 4) is
  // there for the second half.
  processData().setSession(session(plain(9) + plain(2) + limit(11, 4)));
  request_.fields.set(kFieldDB, "SwissProt");
  request_.fields.set(kFieldCLE, "NONE");
  request_.params.searchType = search_params::kMsms;
  request_.settings.enzymeKind = search_form_settings::kNoEnzyme;
  EXPECT_EQ(applySecurityPermissions(request_, processData(), {}).message, ERR_SESSION_NO_MSMS_NO_ENZ_SEARCH);

  // Only the enzyme kind changes, while the CLE field still says "NONE". The new verdict therefore
  // shows that the check goes by the settings and not by the field's text.
  request_.settings.enzymeKind = search_form_settings::kSpecific;
  numbers_.clear();
  // Task 11 carries the value 4, which makes the verdict restricted and ends up in
  // params.maxVarMods. A restriction by itself reports no message.
  EXPECT_EQ(applySecurityPermissions(request_, processData(), {}).verdict, permission_verdict::restricted);
  EXPECT_TRUE(numbers_.empty());
  EXPECT_EQ(request_.params.maxVarMods, 4);
  EXPECT_EQ(request_.fields.value(kFieldUSERID), "1001");
}

// A security options file that cannot be read refuses the search with its
// own message, the file and what is wrong with it, and opens no session:
// it is not taken for a user who is not logged in, on the command line
// (no REMOTE_ADDR) or from a browser.
TEST_F(PermissionsTest, AFaultySecurityOptionsFileIsNamed) {
  const std::string shipped = security_test::shipped("security_options.xml");
  // The first 200 characters end inside an XML comment, which is why the parser complains of an
  // unterminated comment. The line and column expected below depend on the beginning of the
  // shipped file, so editing its opening lines can change them.
  security_test::writeFile(config("security_options.xml"), shipped.substr(0, 200));
  request_.fields.set(kFieldDB, "SwissProt");
  request_.params.searchType = search_params::kMsms;
  // The pass without an address has to come first, because setenv() lasts beyond the pass that
  // calls it. The cast gives both list elements the same type, which the loop needs to deduce its
  // range.
  for (const char* address : {static_cast<const char*>(nullptr), "192.0.2.7"}) {
    if (address != nullptr) ::setenv("REMOTE_ADDR", address, 1);
    numbers_.clear();
    texts_.clear();
    const permission_outcome outcome = applySecurityPermissions(request_, processData(), {});
    EXPECT_EQ(outcome.verdict, permission_verdict::refused);
    EXPECT_EQ(outcome.message, ERR_SECURITY_OPTIONS_FAULTY);
    // An ASSERT rather than an EXPECT, since texts_[0] is read next and must exist.
    ASSERT_EQ(numbers_, std::vector<int>{ERR_SECURITY_OPTIONS_FAULTY});
    EXPECT_EQ(texts_[0], "The security options file ../config/security_options.xml cannot be used: XML library "
                         "failure with error: ../config/security_options.xml: line 4, col 29 - unterminated comment");
    EXPECT_EQ(processData().session(), nullptr);
  }
  // REMOTE_ADDR is still set from the second pass at this point.
  clearRequest();

  // Mended, the same request runs.
  security_test::writeFile(config("security_options.xml"), shipped);
  numbers_.clear();
  // The earlier failure is not remembered: the mended file is read on this call, and it lets the
  // request through although no session was set.
  EXPECT_EQ(applySecurityPermissions(request_, processData(), {}).verdict, permission_verdict::allowed);
  EXPECT_TRUE(numbers_.empty());
}

}  // namespace
}  // namespace vendrax
