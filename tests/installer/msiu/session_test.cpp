/*
 * Checks the msiu functions for properties, conditions, feature and component states, records and
 * views against the in-memory session_ of the fixture. That session is the shared state: most
 * tests put a value in through session_ and read it back through msiu, or the other way round, so
 * both directions are covered. Failures are caught by ErrorOf and compared as a pair of message
 * text and 32-bit code, which pins the exact wording as well as the number. SplitFields needs no
 * session and is tested on its own.
 */
#include "installer/msiu/session.h"

#include <gtest/gtest.h>

#include <climits>

#include "msiu_fixture.h"

namespace {

using msiu_test::ErrorOf;

// Adds nothing to the fixture; it gives these tests their suite name.
class MsiuSession : public msiu_test::MsiuTest {};

// An optional leading # is skipped, then reading stops at the first character that is no digit, so
// "12abc" gives 12 and "abc" gives 0. Values outside the range of int are clamped to INT_MAX or
// INT_MIN instead of wrapping.
TEST_F(MsiuSession, ReadsIntegerPropertiesAsTheCLibraryDoes) {
  const std::pair<std::u16string, int> cases[] = {
      {u"#42", 42}, {u"", 0}, {u"12abc", 12}, {u"  -7", -7}, {u"#", 0}, {u"abc", 0}, {u"99999999999", INT_MAX},
      {u"-99999999999", INT_MIN},
  };
  for (const auto& [value, expected] : cases) {
    session_.SetProperty(u"PerlVersion", value);
    // The value is narrowed unit by unit for the failure text, which works because the cases are
    // plain ASCII.
    EXPECT_EQ(msiu::GetIntProperty(u"PerlVersion", false), expected) << std::string(value.begin(), value.end());
  }
  // Writing uses plain decimal text without the # that reading accepts.
  msiu::SetIntProperty(u"Count", -12);
  EXPECT_EQ(session_.GetProperty(u"Count"), u"-12");
}

TEST_F(MsiuSession, RequiredPropertiesMustHaveAValue) {
  session_.SetProperty(u"TolvexConfigDir", u"/opt/tolvex/config/");
  EXPECT_EQ(msiu::GetProperty(u"TolvexConfigDir", true), u"/opt/tolvex/config/");
  EXPECT_EQ(msiu::GetProperty(u"Unset", false), u"");
  // The flag decides what a missing value means: false gave an empty string above, true raises an
  // error that names the property.
  EXPECT_EQ(ErrorOf([] { msiu::GetProperty(u"Unset", true); }),
            std::make_pair(std::u16string(u"Property \"Unset\" does not exist"), 0x80070057u));
  msiu::SetProperty(u"Empty", u"x");
  msiu::ClearProperty(u"Empty");
  // A cleared property counts as not set.
  EXPECT_FALSE(msiu::IsPropertySet(u"Empty"));
  EXPECT_EQ(ErrorOf([] { msiu::SetProperty(u"", u"v"); }),
            std::make_pair(std::u16string(u"Failed to set property \"\" to value \"v\""), 0x80070057u));
  EXPECT_EQ(ErrorOf([] { msiu::ClearProperty(u""); }),
            std::make_pair(std::u16string(u"Failed to clear property \"\""), 0x80070057u));
}

TEST_F(MsiuSession, FormatsStringsAndProperties) {
  session_.SetProperty(u"TolvexConfigDir", u"/opt/tolvex/config/");
  session_.SetProperty(u"ConfFile", u"[TolvexConfigDir]tolvex.dat");
  EXPECT_EQ(msiu::FormatString(u"[TolvexConfigDir]tolvex.dat"), u"/opt/tolvex/config/tolvex.dat");
  EXPECT_EQ(msiu::GetFormattedProperty(u"ConfFile", true), u"/opt/tolvex/config/tolvex.dat");
  // Formatting works on the value that was read; the stored property keeps its bracketed
  // reference.
  EXPECT_EQ(msiu::GetProperty(u"ConfFile", true), u"[TolvexConfigDir]tolvex.dat");
}

TEST_F(MsiuSession, EvaluatesConditions) {
  session_.SetProperty(u"IISVersion", u"#6");
  // An empty condition is false, not a syntax error.
  EXPECT_FALSE(msiu::EvaluateCondition(u""));
  EXPECT_TRUE(msiu::EvaluateCondition(u"IISVersion = \"#6\""));
  EXPECT_FALSE(msiu::EvaluateCondition(u"IISVersion = \"#5\""));
  EXPECT_EQ(ErrorOf([] { msiu::EvaluateCondition(u"IISVersion ="); }),
            std::make_pair(std::u16string(u"Syntax error in conditional expression: IISVersion ="), 0x80004005u));
}

// An action of -1 means that nothing is requested, so the installed state decides: {3, -1} ends
// present and {2, -1} absent. A requested action can override it, as {2, 3} ends present and {3,
// 2} absent. With action 5 the installed state still counts: 2 ends absent, 4 present. In each row
// exactly one of the two answers is true.
TEST_F(MsiuSession, FeatureAndComponentStates) {
  struct Case {
    int installed, action;
    bool present, absent;
  };
  const Case cases[] = {
      {3, -1, true, false}, {3, 2, false, true}, {2, 5, false, true},  {-4, -1, true, false},
      {2, 3, true, false},  {4, 5, true, false}, {3, 1, false, true},  {2, -1, false, true},
  };
  for (const Case& c : cases) {
    const msiu::InstallState state{c.installed, c.action};
    EXPECT_EQ(state.WillBePresent(), c.present) << c.installed << "/" << c.action;
    EXPECT_EQ(state.WillBeAbsent(), c.absent) << c.installed << "/" << c.action;
    EXPECT_EQ(state.HasNoAction(), c.action == -1);
  }
  session_.AddFeature(u"ApacheConfig", {2, -1});
  session_.AddComponent(u"Cgi", {3, 4});
  // Setting a state changes the requested action, here from -1 to 3.
  msiu::SetFeatureState(u"ApacheConfig", 3);
  EXPECT_EQ(msiu::GetFeatureState(u"ApacheConfig").action, 3);
  EXPECT_EQ(msiu::GetComponentState(u"Cgi").installed, 3);
  EXPECT_EQ(ErrorOf([] { msiu::GetFeatureState(u"IISConfig"); }),
            std::make_pair(std::u16string(u"Failed to get state of feature \"IISConfig\""), 0x80070646u));
  EXPECT_EQ(ErrorOf([] { msiu::GetComponentState(u"Nope"); }),
            std::make_pair(std::u16string(u"Failed to get state of component \"Nope\""), 0x80070647u));
  EXPECT_EQ(ErrorOf([] { msiu::SetFeatureState(u"IISConfig", 3); }),
            std::make_pair(std::u16string(u"Failed to set state of feature \"IISConfig\" to 3"), 0x80070646u));
}

// Empty text has no fields, but text of blanks alone has one empty field. Each delimiter adds a
// field, so a trailing one leaves an empty field at the end.
TEST(MsiuSplitFields, SplitsAtTheDelimiterAndTrims) {
  const std::pair<std::u16string, std::vector<std::u16string>> cases[] = {
      {u"", {}},
      {u"a|b", {u"a", u"b"}},
      {u"a|b|", {u"a", u"b", u""}},
      {u"a||b", {u"a", u"", u"b"}},
      {u"|", {u"", u""}},
      {u"  \t", {u""}},
      {u"x| y |", {u"x", u"y", u""}},
      {u" C:\\Program Files\\x |\r\n2", {u"C:\\Program Files\\x", u"2"}},
  };
  for (const auto& [text, expected] : cases) {
    // The old entry shows that the output vector is replaced, not appended to.
    std::vector<std::u16string> fields{u"stale"};
    msiu::SplitFields(text, fields, u'|');
    EXPECT_EQ(fields, expected) << std::string(text.begin(), text.end());
  }
}

TEST_F(MsiuSession, PropertyFieldsAndFieldSets) {
  session_.SetProperty(u"CustomActionData", u"x| y |");
  std::vector<std::u16string> fields;
  msiu::GetPropertyFields(u"CustomActionData", fields, true, false, u'|');
  EXPECT_EQ(fields, (std::vector<std::u16string>{u"x", u"y", u""}));
  // The set drops the empty field and the repeated b, whereas the vector above keeps its empty
  // last field.
  session_.SetProperty(u"ComboProps", u"b,a,,b");
  std::set<std::u16string> set{u"stale"};
  msiu::GetPropertyFieldSet(u"ComboProps", set, true, false, u',');
  EXPECT_EQ(set, (std::set<std::u16string>{u"a", u"b"}));
}

TEST_F(MsiuSession, SchedulesDeferredActionsWithTheirData) {
  // Scheduling works only for actions the session knows, so the action is bound first; NotBound
  // fails below.
  session_.BindCustomAction(u"CreateApacheConfExec", installer_model::ActionKind::kExec,
                            [](installer_model::Session&) { return 0u; });
  // Without data no property is written; with data, the property named like the action carries it.
  msiu::DoDeferredAction(u"CreateApacheConfExec", u"");
  EXPECT_FALSE(msiu::IsPropertySet(u"CreateApacheConfExec"));
  msiu::DoDeferredAction(u"CreateApacheConfExec", u"a|b");
  EXPECT_EQ(session_.GetProperty(u"CreateApacheConfExec"), u"a|b");
  EXPECT_EQ(ErrorOf([] { msiu::DoDeferredAction(u"NotBound", u"x"); }),
            std::make_pair(std::u16string(u"Failed to schedule deferred CA: NotBound"), 0x8007065Au));
}

TEST_F(MsiuSession, RecordsCheckTheirFieldIndices) {
  EXPECT_EQ(ErrorOf([] { msiu::DBRecord record(0); }),
            std::make_pair(std::u16string(u"Invalid number of record fields"), 0x80070057u));
  // Three fields have indices 0 to 2. The stream operator fills them from 0 upwards, so "two"
  // lands in field 2 and one more value is refused.
  msiu::DBRecord record(3);
  record << u"zero" << 1 << u"two";
  EXPECT_EQ(record.GetHandle().Text(2), u"two");
  EXPECT_EQ(ErrorOf([&] { record.SetString(3, u"x"); }),
            std::make_pair(std::u16string(u"Field index out of range."), 0x80070057u));
  EXPECT_EQ(ErrorOf([&] { record << 4; }), std::make_pair(std::u16string(u"Field index out of range."), 0x80070057u));
  msiu::DBRecord skipping(3);
  // Skipping to just behind the last field is allowed; one step further is not.
  skipping.Skip(3);
  EXPECT_EQ(ErrorOf([&] { skipping.Skip(1); }), std::make_pair(std::u16string(u"Field index out of range."), 0x80070057u));
  msiu::DBRecord other(3);
  EXPECT_EQ(ErrorOf([&] { other.Skip(4); }), std::make_pair(std::u16string(u"Field index out of range."), 0x80070057u));
}

TEST_F(MsiuSession, ViewsTakeTemporaryRows) {
  session_.AddTable(u"ServiceControl", {u"ServiceControl", u"Name", u"Event", u"Arguments", u"Wait", u"Component_"});
  msiu::ViewHandle view;
  EXPECT_EQ(ErrorOf([&] { msiu::OpenExecuteView(u"SELECT * FROM `Missing`", view); }),
            std::make_pair(std::u16string(u"Failed to execute view query: SELECT * FROM `Missing`"), 0x8007065Cu));
  msiu::OpenExecuteView(u"SELECT * FROM `ServiceControl`", view);
  // Field 0 is skipped, so fields 1 to 6 match the six columns. The second skip leaves Arguments
  // unset, which appears as monostate at values[3] because table values count from 0.
  msiu::DBRecord row(7);
  row.Skip(1) << u"StartMonitor" << u"TolvexMonitor" << 1;
  row.Skip(1) << 0 << u"MonitorComponent";
  msiu::ModifyView(*view, installer_model::kModifyInsertTemporary, row);
  const auto* table = session_.FindTable(u"ServiceControl");
  ASSERT_EQ(table->rows.size(), 1u);
  EXPECT_TRUE(table->rows[0].temporary);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(table->rows[0].values[3]));
  // Inserting the same row a second time is refused.
  EXPECT_EQ(ErrorOf([&] { msiu::ModifyView(*view, installer_model::kModifyInsertTemporary, row); }),
            std::make_pair(std::u16string(u"Failed to modify view with data: ??? (mode 7)"), 0x8007065Bu));
}

}  // namespace
