/*
 * Checks two immediate actions that do no file work themselves but add temporary rows to installer
 * tables. One picks the module builds that suit the installed Perl, the other plans how files of
 * an old sequence database release are deleted or moved aside. The tests create the tables, set
 * the properties, run the action and compare the rows as text.
 */
#include "action_fixture.h"

namespace tolvex_ca_test {
namespace {

// Flattens each row into one string, every value followed by "|", with "temporary" at the end if
// the row is so marked. A null value leaves its field empty, which is why "GD.dll||temporary"
// shows no destination folder. The table must exist.
std::vector<std::string> Rows(const installer_model::Session& session, const std::u16string& table) {
  std::vector<std::string> rows;
  for (const auto& row : session.FindTable(table)->rows) {
    std::string text;
    for (const auto& value : row.values) {
      if (const auto* s = std::get_if<std::u16string>(&value)) text += N(*s);
      if (const auto* i = std::get_if<int>(&value)) text += std::to_string(*i);
      text += "|";
    }
    rows.push_back(text + (row.temporary ? "temporary" : ""));
  }
  return rows;
}

class PerlModules : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    Bind("SchedDuplicatePerlMods");
    Bind("SchedSeqDBSwapOut");
    session_.AddTable(u"DuplicateFile", {u"FileKey", u"Component_", u"File_", u"DestName", u"DestFolder"});
    session_.AddTable(u"RemoveFile", {u"FileKey", u"Component_", u"FileName", u"DirProperty", u"InstallMode"});
    session_.AddTable(u"MoveFile", {u"FileKey", u"Component_", u"SourceName", u"DestName", u"SourceFolder",
                                    u"DestFolder", u"Options"});
  }
};

TEST_F(PerlModules, DuplicatesTheBuildsOfTheInterpreter) {
  // Windows Installer puts "#" before numeric registry values, so the action has to accept the
  // version with or without it. 5008 with the 64-bit flag selects the files marked 58_64.
  Set("PerlVersion", "#5008");
  Set("PerlExeIs64Bit", "1");
  ASSERT_EQ(Run("SchedDuplicatePerlMods"), 0u);
  EXPECT_EQ(Rows(session_, u"DuplicateFile"),
            (std::vector<std::string>{"quorlib.dll_dup|quorlib58_64.dll|quorlib58_64.dll|quorlib.dll||temporary",
                                      "bgd.dll_dup|bgd58_64.dll|bgd58_64.dll|bgd.dll||temporary",
                                      "GD.dll_dup|GD58_64.dll|GD58_64.dll|GD.dll||temporary"}));
  // The 64-bit flag is still set, and 5006 is refused in that combination; the new session below
  // accepts it without the flag.
  Set("PerlVersion", "5006");
  EXPECT_EQ(Run("SchedDuplicatePerlMods"), 1603u);
  EXPECT_TRUE(Logged("Unexpected Perl version: 5006"));

  // A new session starts with an empty table and without the 64-bit flag.
  installer_model::Session fresh;
  fresh.AddTable(u"DuplicateFile", {u"FileKey", u"Component_", u"File_", u"DestName", u"DestFolder"});
  fresh.SetProperty(u"PerlVersion", u"5006");
  fresh.BindCustomAction(u"Dup", ActionKind::kImmediate, Library().Action("_SchedDuplicatePerlMods@4"));
  ASSERT_EQ(fresh.DoAction(u"Dup"), 0u);
  EXPECT_EQ(Rows(fresh, u"DuplicateFile").size(), 2u);
  EXPECT_EQ(Rows(fresh, u"DuplicateFile")[1], "GD.dll_dup|GD56.dll|GD56.dll|GD.dll||temporary");
}

TEST_F(PerlModules, RetiresTheOldDatabaseRelease) {
  Set("SwissProtDBFastaCompKey", "SwissProtFasta");
  // Names matching either pattern belong to the new release and must stay in the current folder.
  Set("SwissProtDBFastaGlob", "SwissProt_2024*.fasta;*.new");
  Set("current_8", folder_.file("current"));
  EXPECT_EQ(Run("SchedSeqDBSwapOut"), 0u);  // no current folder: nothing to do
  EXPECT_TRUE(session_.FindTable(u"RemoveFile")->rows.empty());

  ::mkdir(folder_.file("current").c_str(), 0755);
  ::mkdir(folder_.file("current/sub").c_str(), 0755);
  // db.a00 and db.STATS are to be deleted, the 2019 file is to be moved, and README, the 2024 file
  // and the subfolder get no row.
  for (const char* name : {"db.a00", "db.STATS", "README", "SwissProt_2024_01.fasta", "SwissProt_2019.fasta"})
    folder_.write(std::string("current/") + name, "x");
  ASSERT_EQ(Run("SchedSeqDBSwapOut"), 0u);
  // The listing order decides the ordinals; find each file's row.
  const auto removed = Rows(session_, u"RemoveFile");
  const auto moved = Rows(session_, u"MoveFile");
  ASSERT_EQ(removed.size(), 3u);
  ASSERT_EQ(moved.size(), 1u);
  // The row key before the component holds an ordinal that depends on the listing order, so only
  // the rest is compared.
  EXPECT_NE(moved[0].find("|SwissProtFasta|SwissProt_2019.fasta||current_8|old_8|1|temporary"), std::string::npos);
  // Comes after the two index files and clears the old folder, since a file is about to be moved
  // there.
  EXPECT_EQ(removed[2], "SchedSeqDBSwapOut__old|SwissProtFasta|*|old_8|1|temporary");
  EXPECT_TRUE(Logged("Adding row to the MoveFile table: "));
}

TEST_F(PerlModules, NothingToMoveRemovesNothingOld) {
  Set("SwissProtDBFastaCompKey", "SwissProtFasta");
  Set("SwissProtDBFastaGlob", "SwissProt_2024*.fasta");
  Set("current_8", folder_.file("current"));
  ::mkdir(folder_.file("current").c_str(), 0755);
  for (const char* name : {"README", "SwissProt_2024_01.fasta", "x.b00"}) folder_.write(std::string("current/") + name, "x");
  ASSERT_EQ(Run("SchedSeqDBSwapOut"), 0u);
  // The one row is for x.b00; with no file to move, the old folder is not cleared.
  EXPECT_EQ(Rows(session_, u"RemoveFile").size(), 1u);
  EXPECT_TRUE(session_.FindTable(u"MoveFile")->rows.empty());
}

}  // namespace
}  // namespace tolvex_ca_test
