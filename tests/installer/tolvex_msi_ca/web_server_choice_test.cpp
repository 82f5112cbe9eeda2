/*
 * Checks two installer actions by the properties and table rows they leave in a session.
 * CheckFeatureStatesUI weighs the chosen IIS and Apache features against the Perl and IIS versions
 * and reports one objection at a time; SchedMonitorSvcStart adds a row to the ServiceControl
 * table. The feature tests change one session step by step, so each check depends on the
 * properties and choices set before it.
 */
#include "action_fixture.h"

namespace tolvex_ca_test {
namespace {

class FeatureStates : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    Bind("CheckFeatureStatesUI");
    Set("PerlVersion", "5008");
    Set("IISVersion", "600");
  }
  // May be called again within a test: the later choice is the one that counts. 3 for both
  // features draws the "not both" objection, 2 for both the "must be selected" one.
  void Choose(int iisAction, int apacheAction) {
    session_.AddFeature(u"IISWeb", {2, iisAction});
    session_.AddFeature(u"ApacheWeb", {2, apacheAction});
  }
  // The action returns 0 even when it objects, so the verdict is read from the properties: an
  // empty flag gives "", otherwise the flag and the text are joined by a colon.
  std::string Check() {
    EXPECT_EQ(Run("CheckFeatureStatesUI"), 0u);
    const std::string invalid = Get("_InvalidFeatureStates");
    return invalid.empty() ? "" : invalid + ":" + Get("_NotifyUserDlgText");
  }
};

TEST_F(FeatureStates, ObjectionsInOrder) {
  Choose(3, -1);
  EXPECT_EQ(Check(), "");
  Choose(3, 3);
  Set("PerlVersion", "");
  EXPECT_EQ(Check(), "1:Please choose either IIS or Apache, but not both.");  // Perl waits
  Choose(2, 2);
  EXPECT_EQ(Check(), "1:Either the IIS or Apache feature must be selected.");
  // Lifts the objection to having no web server, which lets the Perl objection behind it come
  // through.
  Set("TOLVEX_ALLOW_NO_WEB_SERVER", "1");
  EXPECT_EQ(Check(), "1:Tolvex requires ActiveState Perl 5.6 or 5.8. You need to install Perl before installing Tolvex.");
  for (const char* version : {"5006", "5008"}) {
    Set("PerlVersion", version);
    EXPECT_EQ(Check(), "") << version;
  }
  Set("PerlVersion", "5010");
  EXPECT_NE(Check(), "");
  Set("PerlVersion", "5008");
  Set("IISVersion", "");
  Choose(3, -1);
  EXPECT_EQ(Check(), "1:The IIS feature can't be selected because IIS does not appear to be installed.");
}

TEST_F(FeatureStates, ApacheByDefaultWarnsOnce) {
  Set("IISVersion", "");
  Choose(-1, 3);
  EXPECT_EQ(Check().substr(0, 50), "1:Please Note: Apache was selected by default beca");
  EXPECT_EQ(Get("_WarnApacheDefaultDone"), "1");
  EXPECT_EQ(Check(), "");
  // The mark silences the Apache notice alone; a missing Perl is still reported.
  Set("PerlVersion", "");
  EXPECT_EQ(Check().substr(0, 18), "1:Tolvex requires ");
}

TEST(MonitorService, AddsOneTemporaryServiceControlRow) {
  installer_model::Session session;
  session.AddTable(u"ServiceControl", {u"ServiceControl", u"Name", u"Event", u"Arguments", u"Wait", u"Component_"});
  session.BindCustomAction(u"SchedMonitorSvcStart", ActionKind::kImmediate, Library().Action("_SchedMonitorSvcStart@4"));
  ASSERT_EQ(session.DoAction(u"SchedMonitorSvcStart"), 0u);
  const installer_model::Table* table = session.FindTable(u"ServiceControl");
  ASSERT_EQ(table->rows.size(), 1u);
  const auto& row = table->rows[0];
  EXPECT_TRUE(row.temporary);
  EXPECT_EQ(std::get<std::u16string>(row.values[0]), u"StartMonitorSvcAfterUpdate");
  EXPECT_EQ(std::get<std::u16string>(row.values[1]), u"VendraxTolvexService");
  EXPECT_EQ(std::get<int>(row.values[2]), 1);
  // The Arguments column must be null, not an empty string.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(row.values[3]));
  EXPECT_EQ(std::get<int>(row.values[4]), 0);
  EXPECT_EQ(std::get<std::u16string>(row.values[5]), u"CtlMonitorService");
  EXPECT_EQ(N(session.Log().front().text), "SchedMonitorSvcStart:  Adding row to the ServiceControl table.");

  // Without the table there is nowhere to add the row, and the action fails.
  installer_model::Session noTable;
  noTable.BindCustomAction(u"SchedMonitorSvcStart", ActionKind::kImmediate, Library().Action("_SchedMonitorSvcStart@4"));
  EXPECT_EQ(noTable.DoAction(u"SchedMonitorSvcStart"), 1603u);
}

}  // namespace
}  // namespace tolvex_ca_test
