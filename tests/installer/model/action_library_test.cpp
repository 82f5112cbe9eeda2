/*
 * Opens a shared library of installer actions and runs its exports through a Session. Exports are
 * matched by their exact decorated name, and a file that cannot serve gives a null library and a
 * message.
 */
#include "installer/model/action_library.h"

#include <gtest/gtest.h>

namespace {

using installer_model::ActionKind;
using installer_model::ActionLibrary;
using installer_model::Session;

TEST(InstallerModelActionLibrary, RunsExportedActionsByDecoratedName) {
  std::string error;
  const auto library = ActionLibrary::Open(SAMPLE_ACTIONS_PATH, error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_NE(library->Find("_CopyData@4"), nullptr);
  EXPECT_EQ(library->Find("CopyData"), nullptr);  // only the decorated name is exported

  Session session;
  session.BindCustomAction(u"CopyData", ActionKind::kImmediate, library->Action("_CopyData@4"));
  session.SetProperty(u"CustomActionData", u"abc");
  EXPECT_EQ(session.DoAction(u"CopyData"), 0u);
  EXPECT_EQ(session.GetProperty(u"Copied"), u"abc!");

  session.BindCustomAction(u"Fails", ActionKind::kImmediate, library->Action("_AlwaysFails@4"));
  // 1603 is the failing action's own return value, passed on by DoAction.
  EXPECT_EQ(session.DoAction(u"Fails"), 1603u);
  // Binding a name that is not exported raises nothing here; the failure shows as 1626 when the
  // action runs.
  session.BindCustomAction(u"Missing", ActionKind::kImmediate, library->Action("_Missing@4"));
  EXPECT_EQ(session.DoAction(u"Missing"), 1626u);
}

TEST(InstallerModelActionLibrary, RefusesWhatIsNoActionLibrary) {
  std::string error;
  EXPECT_EQ(ActionLibrary::Open("/nonexistent/actions.so", error), nullptr);
  EXPECT_FALSE(error.empty());
  // This library can be loaded, so the refusal comes from the missing table.
  EXPECT_EQ(ActionLibrary::Open("libc.so.6", error), nullptr);  // a library without the exports table
  EXPECT_NE(error.find("no installer action exports"), std::string::npos);
}

}  // namespace
