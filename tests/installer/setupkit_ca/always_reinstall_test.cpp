/*
 * Checks two installer actions that keep the AlwaysReinstall feature being reinstalled. The first
 * appends the feature to the REINSTALL list and sets a marker property; the second looks for that
 * marker and turns a feature with no planned action into a local install. The marker is their
 * link, so the tests set or clear it by hand to run either half alone.
 */
#include "setupkit_fixture.h"

namespace {

using installer_model::ItemState;

using AlwaysReinstall = SetupKit;

TEST_F(AlwaysReinstall, AddsTheFeatureToReinstallUnlessRemoving) {
  // ALL in REINSTALL already covers the feature, so nothing is appended; the match is
  // case-sensitive, and "all" becomes "all,AlwaysReinstall".
  const struct {
    std::u16string remove, reinstall;
    std::string after, marker;
  } cases[] = {
      {u"Docs,ALL", u"Web", "Web", ""},
      {u"AlwaysReinstall", u"", "", ""},
      {u"Docs", u"Web", "Web,AlwaysReinstall", "1"},
      {u"", u"", "AlwaysReinstall", "1"},
      {u"", u"ALL", "ALL", ""},
      {u"", u"all", "all,AlwaysReinstall", "1"},
  };
  for (const auto& c : cases) {
    session_.SetProperty(u"REMOVE", c.remove);
    session_.SetProperty(u"REINSTALL", c.reinstall);
    // One session serves all rows, so a marker left by the fourth row would spoil the fifth, which
    // expects none.
    session_.SetProperty(u"MarkAlwaysReinstallFeatDone", u"");
    EXPECT_EQ(Run("MarkAlwaysReinstallFeat"), 0u);
    EXPECT_EQ(Property(u"REINSTALL"), c.after) << PAL::ToNarrow(c.remove);
    EXPECT_EQ(Property(u"MarkAlwaysReinstallFeatDone"), c.marker) << PAL::ToNarrow(c.remove);
  }
  EXPECT_NE(Log().find("MarkAlwaysReinstallFeat:  Not setting REINSTALL because REMOVE is set."), std::string::npos);
}

TEST_F(AlwaysReinstall, PostPlansALocalInstallOnlyWhenNothingIsPlanned) {
  session_.AddFeature(u"AlwaysReinstall", ItemState{3, -1});
  EXPECT_EQ(Run("MarkAlwaysReinstallFeatPost"), 0u);  // no marker: nothing happens
  ItemState state;
  session_.GetFeatureState(u"AlwaysReinstall", state);
  EXPECT_EQ(state.action, -1);

  session_.SetProperty(u"MarkAlwaysReinstallFeatDone", u"1");
  EXPECT_EQ(Run("MarkAlwaysReinstallFeatPost"), 0u);
  session_.GetFeatureState(u"AlwaysReinstall", state);
  EXPECT_EQ(state.action, 3);
  EXPECT_NE(Log().find("Setting feature action state to \"local\".  (prev -1)"), std::string::npos);

  // The marker is still "1" here, so the planned action 2 alone keeps the state unchanged.
  session_.AddFeature(u"AlwaysReinstall", ItemState{3, 2});
  EXPECT_EQ(Run("MarkAlwaysReinstallFeatPost"), 0u);
  session_.GetFeatureState(u"AlwaysReinstall", state);
  EXPECT_EQ(state.action, 2);
}

TEST_F(AlwaysReinstall, PostFailsForAPackageWithoutTheFeature) {
  session_.SetProperty(u"MarkAlwaysReinstallFeatDone", u"1");
  EXPECT_EQ(Run("MarkAlwaysReinstallFeatPost"), 1603u);
  EXPECT_NE(Log().find("Failed to get state of feature \"AlwaysReinstall\""), std::string::npos) << Log();
}

}  // namespace
