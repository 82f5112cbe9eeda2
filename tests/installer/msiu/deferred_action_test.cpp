// An immediate action schedules a deferred file rewrite under its three
// bindings; the installation runs it with the installer's order: the
// rewrite keeps the old file as ".tmp", the commit turns that into ".bak",
// a rollback puts it back.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../support/temp_folder.h"
#include "installer/msiu/custom_action.h"
#include "installer/msiu/files.h"
#include "installer/msiu/session.h"
#include "installer/pal/utf.h"
#include "platform/files.h"

namespace {

using installer_model::Session;

// The immediate half. It resolves both properties now and packs them into one string, such as
// "/x/httpd.conf|new settings", because a deferred action is handed a single CustomActionData
// value and cannot read ordinary session properties.
unsigned RewriteConf(Session& session) {
  return msiu::RunCustomAction(session, u"RewriteConf", false, [] {
    const std::u16string file = msiu::GetFormattedProperty(u"CONF_FILE", true);
    const std::u16string data = file + u"|" + msiu::GetProperty(u"CONF_TEXT", true);
    // The rollback is scheduled ahead of the step it undoes, so the installer already knows it
    // when that step or a later one fails.
    for (const char16_t* binding : {u"RewriteConfRollback", u"RewriteConfExec", u"RewriteConfCommit"})
      msiu::DoDeferredAction(binding, data);
  });
}

// One function serves the three deferred bindings and asks the run mode which part to play:
// scheduled rewrites, commit keeps the backup, and what remains is the rollback.
unsigned RewriteConfDeferred(Session& session) {
  return msiu::RunCustomAction(session, u"RewriteConfDeferred", false, [] {
    std::vector<std::u16string> fields;
    msiu::GetPropertyFields(u"CustomActionData", fields, true, false, u'|');
    // Both fields are indexed right after this, so any other count has to leave here. The frame
    // turns the throw into 1603.
    if (fields.size() != 2) msiu::ThrowError(PAL::kE_INVALIDARG, u"Missing or incomplete CA data");
    const std::u16string& file = fields[0];
    const std::string native = PAL::ToNarrow(file);
    if (msiu::GetMode(installer_model::kRunModeScheduled)) {
      // The copy must come before the write, or there would be nothing to put back. Overwriting is
      // allowed so that a ".tmp" left by an earlier run does not block this one.
      msiu::CopyFile(file, file + u".tmp", true);
      // The write reports failure through its return value; without the throw the frame would
      // return 0 and no rollback would follow.
      if (!platform::write_file_atomically(native, PAL::ToNarrow(fields[1])))
        msiu::ThrowError(PAL::kE_FAIL, u"Failed to write: %s", file);
    } else if (msiu::GetMode(installer_model::kRunModeCommit)) {
      // Replaces the ".bak" of an earlier installation if there is one.
      msiu::MoveFile(file + u".tmp", file + u".bak", true);
    } else if (platform::file_exists(native + ".tmp")) {
      // Reached in rollback when a saved copy exists. The rewritten file may already be in place,
      // hence the overwrite. Without a saved copy the action does nothing and still succeeds.
      msiu::MoveFile(file + u".tmp", file, true);
    }
  });
}

void Bind(Session& session, bool failLater) {
  session.BindCustomAction(u"RewriteConf", installer_model::ActionKind::kImmediate, RewriteConf);
  session.BindCustomAction(u"RewriteConfRollback", installer_model::ActionKind::kRollback, RewriteConfDeferred);
  session.BindCustomAction(u"RewriteConfExec", installer_model::ActionKind::kExec, RewriteConfDeferred);
  session.BindCustomAction(u"RewriteConfCommit", installer_model::ActionKind::kCommit, RewriteConfDeferred);
  // Both lambdas capture the flag by value, because the binding is called long after Bind has
  // returned and its parameter is gone.
  session.BindCustomAction(u"LaterStep", installer_model::ActionKind::kExec, [failLater](Session& deferred) {
    return msiu::RunCustomAction(deferred, u"LaterStep", false, [failLater] {
      if (failLater) msiu::ThrowError(PAL::kE_FAIL, u"Later step failed");
    });
  });
}

TEST(MsiuDeferredAction, CommitKeepsTheOldFileAsBak) {
  test_support::temp_folder folder("msiu_deferred");
  const std::string conf = folder.write("httpd.conf", "old settings\n");
  Session session;
  Bind(session, false);
  // The folder ends in a slash because [ConfDir] is replaced as plain text directly in front of
  // the file name.
  session.SetProperty(u"ConfDir", PAL::ToWide(folder.path() + "/"));
  session.SetProperty(u"CONF_FILE", u"[ConfDir]httpd.conf");
  session.SetProperty(u"CONF_TEXT", u"new settings");
  ASSERT_EQ(session.DoAction(u"RewriteConf"), 0u);
  ASSERT_EQ(session.DoAction(u"LaterStep"), 0u);
  EXPECT_EQ(session.RunScript(), 0u);
  // The rollback was scheduled too, but a successful run leaves it out of the journal.
  EXPECT_EQ(session.Journal(),
            (std::vector<std::u16string>{u"RewriteConfExec exec", u"LaterStep exec", u"RewriteConfCommit commit"}));
  EXPECT_EQ(folder.read("httpd.conf"), "new settings");
  EXPECT_EQ(folder.read("httpd.conf.bak"), "old settings\n");
  EXPECT_FALSE(platform::file_exists(conf + ".tmp"));
}

TEST(MsiuDeferredAction, AFailureLaterRollsTheFileBack) {
  test_support::temp_folder folder("msiu_deferred");
  const std::string conf = folder.write("httpd.conf", "old settings\n");
  Session session;
  Bind(session, true);
  session.SetProperty(u"CONF_FILE", PAL::ToWide(conf));
  session.SetProperty(u"CONF_TEXT", u"new settings");
  ASSERT_EQ(session.DoAction(u"RewriteConf"), 0u);
  // Scheduling succeeds even though the step is bound to fail; the failure shows up when the
  // script runs.
  ASSERT_EQ(session.DoAction(u"LaterStep"), 0u);
  EXPECT_EQ(session.RunScript(), 1603u);
  // The rewrite itself succeeded and is undone because of the later failure. The commit never
  // runs, so no ".bak" appears.
  EXPECT_EQ(session.Journal(), (std::vector<std::u16string>{u"RewriteConfExec exec", u"LaterStep exec",
                                                            u"RewriteConfRollback rollback"}));
  EXPECT_EQ(folder.read("httpd.conf"), "old settings\n");
  EXPECT_FALSE(platform::file_exists(conf + ".tmp"));
  EXPECT_FALSE(platform::file_exists(conf + ".bak"));
  // The line is searched for instead of taken from the end, since the rollback runs afterwards and
  // its file move writes to the log as well.
  bool logged = false;
  for (const auto& line : session.Log()) logged |= line.text == u"LaterStep:  Later step failed  (0x80004005)";
  EXPECT_TRUE(logged);
}

TEST(MsiuDeferredAction, DemandsItsExactFieldCount) {
  Session session;
  Bind(session, false);
  // Setting the property that bears the action's name supplies its CustomActionData by hand,
  // bypassing RewriteConf. Without a bar it splits into one field instead of two.
  session.SetProperty(u"RewriteConfExec", u"only-one-field");
  ASSERT_EQ(session.DoAction(u"RewriteConfExec"), 0u);
  EXPECT_EQ(session.RunScript(), 1603u);
  ASSERT_FALSE(session.Log().empty());
  EXPECT_EQ(session.Log().back().text, u"RewriteConfDeferred:  Missing or incomplete CA data  (0x80070057)");
}

}  // namespace
