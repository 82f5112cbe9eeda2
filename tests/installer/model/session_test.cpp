/*
 * Pins down the behaviour of the installer Session model: conditions, formatted text, table views,
 * the message log and the deferred script. Each test works on a Session of its own, so no
 * properties or rows carry over between tests. Properties link most of the parts, since conditions
 * and formatting read them, the log masks their values, and the script hands them to deferred
 * actions as data.
 */
#include "installer/model/session.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using installer_model::ConditionResult;
using installer_model::Record;
using installer_model::Session;

Session MakeSession() {
  Session session;
  session.SetProperty(u"WebPort", u"8080");
  session.SetProperty(u"SERVER", u"Apache");
  session.SetProperty(u"Path", u"C:\\Tolvex\\");
  // The value is the name of another property, which the nested reference [[Which]] relies on.
  session.SetProperty(u"Which", u"Path");
  // The first number is the state read by ! and ?, the second the one read by & and $. For Web
  // these are !Web = 2 and &Web = 3, for Cgi ?Cgi = 3 and $Cgi = -1.
  session.AddFeature(u"Web", {2, 3});
  session.AddComponent(u"Cgi", {3, -1}, u"/opt/tolvex/cgi/");
  session.SetFilePath(u"httpd.conf", u"/opt/tolvex/config/httpd.conf");
  return session;
}

TEST(InstallerModelCondition, EvaluatesPropertiesLiteralsStatesAndOperators) {
  ::setenv("TOLVEX_MODEL_TEST", "yes", 1);
  const Session session = MakeSession();
  struct Case {
    std::u16string condition;
    ConditionResult expected;
  };
  // Comparisons bind tighter than the logical words. In the bracketed case SERVER = "IIS" is false
  // and WebPort = 8080 is true, so the Or is true, but Not SERVER is false and so is the whole. An
  // unset property or unknown feature gives false, not an error. Errors are for broken syntax: a
  // missing operand, an open bracket or quote, or two terms with no operator between them.
  const Case cases[] = {
      {u"", ConditionResult::kNone},
      {u"   ", ConditionResult::kNone},
      {u"SERVER", ConditionResult::kTrue},
      {u"NOSUCH", ConditionResult::kFalse},
      {u"NOT NOSUCH", ConditionResult::kTrue},
      {u"WebPort = 8080", ConditionResult::kTrue},
      {u"WebPort > 80", ConditionResult::kTrue},
      {u"WebPort = \"8080\"", ConditionResult::kFalse},  // an integer is never a string
      {u"WebPort <> \"8080\"", ConditionResult::kTrue},
      {u"SERVER = \"apache\"", ConditionResult::kFalse},
      {u"SERVER ~= \"apache\"", ConditionResult::kTrue},
      {u"SERVER >< \"pac\"", ConditionResult::kTrue},
      {u"SERVER << \"Apa\" And SERVER >> \"che\"", ConditionResult::kTrue},
      {u"SERVER = \"IIS\" or WebPort = 8080", ConditionResult::kTrue},
      {u"(SERVER = \"IIS\" Or WebPort = 8080) And Not SERVER", ConditionResult::kFalse},
      {u"SERVER Xor WebPort", ConditionResult::kFalse},
      {u"NOSUCH Imp SERVER = \"x\"", ConditionResult::kTrue},
      {u"SERVER Eqv WebPort", ConditionResult::kTrue},
      {u"&Web = 3 AND !Web = 2", ConditionResult::kTrue},
      {u"?Cgi = 3 AND $Cgi = -1", ConditionResult::kTrue},
      {u"&Missing = 3", ConditionResult::kFalse},
      {u"%TOLVEX_MODEL_TEST = \"yes\"", ConditionResult::kTrue},
      {u"SERVER = ", ConditionResult::kError},
      {u"(SERVER", ConditionResult::kError},
      {u"SERVER \"x\"", ConditionResult::kError},
      {u"\"open", ConditionResult::kError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(session.Evaluate(c.condition), c.expected) << std::string(c.condition.begin(), c.condition.end());
}

TEST(InstallerModelFormat, ResolvesReferencesOnceFromTheInnermostOut) {
  Session session = MakeSession();
  EXPECT_EQ(session.FormatText(u"http://localhost:[WebPort]/tolvex/"), u"http://localhost:8080/tolvex/");
  // A # reference gives the path of a file key and a $ reference the folder of a component; an
  // unknown property becomes empty text.
  EXPECT_EQ(session.FormatText(u"[#httpd.conf]|[$Cgi]|[NOSUCH]|"), u"/opt/tolvex/config/httpd.conf|/opt/tolvex/cgi/||");
  // The inner reference is resolved first: [Which] becomes Path, and [Path] then gives the folder.
  EXPECT_EQ(session.FormatText(u"[[Which]]"), u"C:\\Tolvex\\");
  // A backslash inside brackets yields the next character literally, and a bracket that is never
  // closed stays in the text.
  EXPECT_EQ(session.FormatText(u"[\\[]x[\\]] [unclosed"), u"[x] [unclosed");
  session.SetProperty(u"Evil", u"[SERVER]");
  EXPECT_EQ(session.FormatText(u"[Evil]"), u"[SERVER]");  // a value is not formatted again
  Record record(2);
  // Field 0 is the template and numbers refer to the record's other fields. Field 1 holds
  // "[WebPort]", which is inserted as it stands, while [SERVER] in the template is looked up. The
  // record has two fields, so [3] becomes empty.
  record.SetString(0, u"[1] on [2] via [SERVER] [3]");
  record.SetString(1, u"[WebPort]");
  record.SetInteger(2, 42);
  EXPECT_EQ(session.FormatRecord(record), u"[WebPort] on 42 via Apache ");
}

TEST(InstallerModelTables, ViewsInsertTemporaryRowsOfTheRightWidthOnce) {
  Session session;
  session.AddTable(u"RemoveFile", {u"FileKey", u"Component_", u"FileName", u"DirProperty", u"InstallMode"});
  std::unique_ptr<installer_model::View> view;
  // An unknown table and an unsupported statement are told apart by their codes.
  EXPECT_EQ(session.OpenView(u"SELECT * FROM `Nope`", view), installer_model::kErrorInvalidTable);
  EXPECT_EQ(session.OpenView(u"DELETE FROM `RemoveFile`", view), installer_model::kErrorBadQuerySyntax);
  ASSERT_EQ(session.OpenView(u"SELECT * FROM `RemoveFile`", view), 0u);
  // Record fields count from 1 and the table's values from 0, so field 5 is later read back as
  // values[4].
  Record row(5);
  row.SetString(1, u"old_db");
  row.SetString(2, u"SeqDB");
  row.SetString(3, u"*.old");
  row.SetString(4, u"SEQDIR");
  row.SetInteger(5, 1);
  EXPECT_EQ(view->Modify(installer_model::kModifyInsertTemporary, row), 0u);
  // The repeated row, the row with four fields for five columns and the unsupported mode are all
  // refused, which leaves one row in the table.
  EXPECT_EQ(view->Modify(installer_model::kModifyInsertTemporary, row), installer_model::kErrorFunctionFailed);
  EXPECT_EQ(view->Modify(installer_model::kModifyInsertTemporary, Record(4)), installer_model::kErrorFunctionFailed);
  EXPECT_EQ(view->Modify(3, row), installer_model::kErrorInvalidParameter);
  const installer_model::Table* table = session.FindTable(u"RemoveFile");
  ASSERT_EQ(table->rows.size(), 1u);
  EXPECT_TRUE(table->rows[0].temporary);
  EXPECT_EQ(std::get<int>(table->rows[0].values[4]), 1);
}

TEST(InstallerModelLog, NeverWritesTheValueOfAHiddenProperty) {
  Session session;
  // The list is separated by semicolons. ADMIN_PASSWORD is not on it, yet its value has to be
  // masked too.
  session.SetProperty(u"MsiHiddenProperties", u"NODE_SECRET;Other");
  session.SetProperty(u"NODE_SECRET", u"s3cr3t-value");
  session.SetProperty(u"ADMIN_PASSWORD", u"hunter2hunter2");
  Record line(1);
  line.SetString(0, u"[1]");
  line.SetString(1, u"secret s3cr3t-value and hunter2hunter2 and [ADMIN_PASSWORD]");
  EXPECT_EQ(session.ProcessMessage(0x04000000, line), 1);
  ASSERT_EQ(session.Log().size(), 1u);
  // Masking works on the finished text by value. Both values become ten asterisks although they
  // have 12 and 14 characters, so the mask does not reveal the length. The property name in
  // brackets may stay.
  EXPECT_EQ(session.Log()[0].text, u"secret ********** and ********** and [ADMIN_PASSWORD]");
  // With a reply of -1 set, the call returns it and adds nothing to the log.
  session.SetMessageReply(-1);
  EXPECT_EQ(session.ProcessMessage(0x04000000, line), -1);
  EXPECT_EQ(session.Log().size(), 1u);
}

TEST(InstallerModelScript, RunsExecThenCommitsOrRollsBackInReverse) {
  for (const bool failSecond : {false, true}) {
    Session session;
    std::vector<std::u16string> seen;
    // One handler serves all three phases and tells them apart by the run mode, so the order of
    // entries in seen is the order in which the script ran.
    const auto record = [&seen](Session& deferred) {
      seen.push_back(deferred.GetProperty(u"CustomActionData") + u"@" +
                     (deferred.GetMode(installer_model::kRunModeScheduled)  ? u"exec"
                      : deferred.GetMode(installer_model::kRunModeRollback) ? u"rollback"
                                                                             : u"commit"));
      return 0u;
    };
    for (const std::u16string name : {u"First", u"Second"}) {
      session.BindCustomAction(name + u"Rollback", installer_model::ActionKind::kRollback, record);
      session.BindCustomAction(name + u"Commit", installer_model::ActionKind::kCommit, record);
    }
    session.BindCustomAction(u"FirstExec", installer_model::ActionKind::kExec, record);
    session.BindCustomAction(u"SecondExec", installer_model::ActionKind::kExec, [&](Session& deferred) {
      record(deferred);
      return failSecond ? installer_model::kErrorInstallFailure : 0u;
    });
    for (const std::u16string name : {u"First", u"Second"})
      for (const std::u16string binding : {u"Rollback", u"Exec", u"Commit"}) {
        // The property named after the action supplies the CustomActionData its handler sees.
        // DoAction merely queues these actions, so it returns 0 even for the one that fails later.
        session.SetProperty(name + binding, name);
        ASSERT_EQ(session.DoAction(name + binding), 0u);
      }
    EXPECT_EQ(session.DoAction(u"Unbound"), installer_model::kErrorFunctionNotCalled);
    EXPECT_EQ(session.RunScript(), failSecond ? installer_model::kErrorInstallFailure : 0u);
    // On failure the rollbacks run newest first and no commit runs; on success the commits run in
    // the order they were scheduled.
    const std::vector<std::u16string> expected =
        failSecond ? std::vector<std::u16string>{u"First@exec", u"Second@exec", u"Second@rollback", u"First@rollback"}
                   : std::vector<std::u16string>{u"First@exec", u"Second@exec", u"First@commit", u"Second@commit"};
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
