// The modifications file, the modification list and fixed modifications
// applied to a masses file.
#include "quorlib/chemistry/vx_mod_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlib/chemistry/vx_masses_file.h"
#include "quorlib/chemistry/vx_modification_list.h"
#include "tests/chemistry/chemistry_test_support.h"

namespace vendrax {
namespace {

using chemistry_test::numbers;
using V = std::vector<int>;

// A modifications file as an administrator keeps it, titles in order, and
// the pieces the tests that change it put together again.
const std::string kModFileHead = "# Modifications offered on the search form.\n\n";
// The closing "*" is left out so that a test can put a further line at the end of this record. The
// comment inside belongs to the record, unlike those between records.
const std::string kAcetylLines = "Title:Acetyl (Protein N-term)\nProteinNterm:43.018390 43.0446\n# entered by hand\n";
// Kept apart from the record it describes, because it stays in the file when that record is
// deleted.
const std::string kOxidationComment = "# Methionine oxidation loses methanesulfenic acid.\n";
// The two NeutralLoss lines differ in their last field, 0 for a required loss and 1 for one that
// is not. The ignored mass has fewer decimals than the other values, and a save must keep it that
// way.
const std::string kPhospho =
    "Title:Phospho (ST)\n"
    "Hidden\n"
    "Residues:S 166.998359 167.0573\n"
    "Residues:T 181.014010 181.0839\n"
    "NeutralLoss:0.000000 0.0000 0\n"
    "NeutralLoss:97.976896 97.9952 1\n"
    "Ignore: 216.042 216.1\n"
    "PepNeutralLoss:1.000000 1.1000\n"
    "ReqPepNeutralLoss:2.000000 2.1000\n"
    "*\n";
const std::string kModFileTail = "\n# end\n";
const std::string kModFile = kModFileHead + kAcetylLines + "*\n" + kOxidationComment +
                             "Title:Oxidation (M)\nResidues:M 147.035400 147.1955\nNeutralLoss:63.998285 64.1069\n*\n" +
                             kPhospho + kModFileTail;

TEST(ModFile, ReadsDefinitionsWithTheirMasses) {
  io_test::TempFolder folder;
  // Without a masses file the deltas are taken against the built-in masses. A line gives the mass
  // of the modified residue or terminus, and the delta is what remains: 43.018390 - 1.007825 =
  // 42.010565 for the acetyl group.
  vx_mod_file file(folder.write("mod_file", kModFile), nullptr, false, nullptr);
  ASSERT_TRUE(file.isOk()) << file.lastErrorText();
  ASSERT_EQ(file.countModifications(), 3);

  const vx_modification* acetyl = file.getModificationByNumber(0);
  EXPECT_EQ(acetyl->getTitle(), "Acetyl (Protein N-term)");
  EXPECT_EQ(acetyl->getModificationType(), vx_modification::kProteinNterm);
  EXPECT_NEAR(acetyl->getDelta(0), 42.010565, 1e-9);
  // The secondary delta of this terminal modification is the mass as the line gives it, with no
  // hydrogen taken off.
  EXPECT_NEAR(acetyl->getSecondaryDelta(1), 43.0446, 1e-9);

  // Names are looked up without regard to case. A name or number that is not there gives a null
  // pointer, as the last two checks show.
  const vx_modification* oxidation = file.getModificationByName("oxidation (m)");
  ASSERT_NE(oxidation, nullptr);
  EXPECT_NEAR(oxidation->getDelta(0), 15.994915, 1e-9);
  EXPECT_EQ(oxidation->getNeutralLoss(0), std::vector<double>{63.998285});
  // A NeutralLoss line without a third field counts as required, the same as one that ends in 0.
  EXPECT_EQ(oxidation->getNeutralLossRequired(), std::vector<bool>{true});
  EXPECT_FALSE(oxidation->isHidden());

  const vx_modification* phospho = file.getModificationByNumber(2);
  EXPECT_TRUE(phospho->isHidden());
  EXPECT_EQ(phospho->countModifiedResidues(), 2);
  EXPECT_NEAR(phospho->getDelta(0), 79.966331, 1e-9);  // from the last residue line
  EXPECT_EQ(phospho->getNeutralLossRequired(), (std::vector<bool>{true, false}));
  // The first argument chooses monoisotopic or average, the second the entry, so this is the
  // average value of the first Ignore line.
  EXPECT_EQ(phospho->getIgnoreMass(1, 0), 216.1);
  EXPECT_EQ(phospho->getPepNeutralLoss(0), std::vector<double>{1.0});
  EXPECT_EQ(phospho->getReqPepNeutralLoss(1), std::vector<double>{2.1});
  EXPECT_EQ(file.getModificationByNumber(3), nullptr);
  EXPECT_EQ(file.getModificationByName("Phospho (Y)"), nullptr);
}

TEST(ModFile, SortedWrittenAndChangedWithCommentsBesideTheirRecords) {
  io_test::TempFolder folder;
  std::string path = folder.write("mod_file", kModFile);
  vx_mod_file file(path, nullptr, false, nullptr);
  ASSERT_TRUE(file.saveToFile()) << file.lastErrorText();
  EXPECT_EQ(folder.read("mod_file"), kModFile);

  // A file out of order is sorted; comments move with their records.
  folder.write("unsorted",
               "# about B\nTitle:B\nNterm:2.0 2.0\n*\n# about a\nTitle:a\nNterm:1.0 1.0\n*\n"
               "Title:C\nNterm:3.0 3.0\n*\n# about the second a\nTitle:A\nNterm:4.0 4.0\n*\n");
  vx_mod_file unsorted(folder.path() + "/unsorted", nullptr, false, nullptr);
  // Names that differ only in case count as duplicates. The message does not drop either of them:
  // all four definitions stay, and the two equal names keep their order from the file.
  EXPECT_EQ(numbers(*unsorted.getErrorHandler()), V{1024});  // a and A
  ASSERT_EQ(unsorted.countModifications(), 4);
  unsorted.clearAllErrors();
  ASSERT_TRUE(unsorted.saveToFile());
  EXPECT_EQ(folder.read("unsorted"),
            "# about a\nTitle:a\nNterm:1.0 1.0\n*\n# about the second a\nTitle:A\nNterm:4.0 4.0\n*\n"
            "# about B\nTitle:B\nNterm:2.0 2.0\n*\nTitle:C\nNterm:3.0 3.0\n*\n");

  // Delete, change, add, clear.
  ASSERT_TRUE(file.deleteModificationByName("OXIDATION (M)"));
  // The getter returns a pointer to const, so a definition is changed by copying it, editing the
  // copy and handing it back under its name.
  vx_modification acetyl = *file.getModificationByNumber(0);
  acetyl.setHidden(true);
  ASSERT_TRUE(file.updateModificationByName("acetyl (protein n-term)", acetyl));
  vx_modification amide;
  amide.setTitle("Amidated (C-term)");
  amide.setModificationType(vx_modification::kCterm);
  // A delta is set here, but the file stores masses. The save therefore adds the terminal group
  // again: 17.002735 - 0.984016 = 16.018719, and 17.00734 - 0.9848 gives 16.0225 at four decimals.
  amide.setDelta(-0.984016, -0.9848);
  file.addModification(amide);
  // Numbers outside the list are refused with false, whether too large or negative, and the list
  // stays as it was.
  EXPECT_FALSE(file.deleteModificationByNumber(5));
  EXPECT_FALSE(file.updateModificationByNumber(-1, amide));
  // A new definition goes to the end of the list. Sorting moves it between Acetyl and Phospho,
  // where the expected text below has it.
  file.sortModifications();
  ASSERT_TRUE(file.saveToFile());
  // The new Hidden line follows the existing lines of its record, the comment in it included. The
  // comment above the deleted Oxidation record stays and now stands before Phospho.
  EXPECT_EQ(folder.read("mod_file"), kModFileHead + kAcetylLines + "Hidden \n*\n" +
                                         "Title:Amidated (C-term)\nCterm:16.018719 16.0225\n*\n" + kOxidationComment +
                                         kPhospho + kModFileTail);
  vx_mod_file reread(path, nullptr, false, nullptr);
  ASSERT_TRUE(reread.isOk()) << reread.lastErrorText();
  // The delta is worked out again from a mass written with six decimals, so the tolerance is wider
  // than for values read directly.
  EXPECT_NEAR(reread.getModificationByName("Amidated (C-term)")->getDelta(0), -0.984016, 1e-6);

  file.clearModifications();
  EXPECT_EQ(file.countModifications(), 0);
  ASSERT_TRUE(file.saveToFile());
  // Clearing removes the records with the comments inside them, such as the one in the Acetyl
  // record. The comments between records stay.
  EXPECT_EQ(folder.read("mod_file"), kModFileHead + kOxidationComment + kModFileTail);
}

TEST(ModFile, Rejections) {
  // Together with its two leading characters this comment line is 512 long, which is over what the
  // reader accepts.
  const std::string longLine = "# " + std::string(510, 'x');
  // Reading ends at the first bad record: that record is dropped, the ones before it stay and the
  // ones after it are not read. A file read in part cannot be saved, since that would lose the
  // rest of it. A duplicate title (1024) drops nothing, so that row can still be saved.
  struct row {
    std::string text;
    V messages;
    int read;  // definitions kept
    bool saveable;
  } rows[] = {
      {"Title:Mod1 (K)\nResidues:K 156.1 156.2\n*\nTitle:mod1 (K)\nResidues:K 156.1 156.2\n*\n", {1024}, 2, true},
      {"Title:A\nResidues: M 147.040485 147.1961\n*\nTitle:B\nNterm:1 1\n*\n", {1028}, 0, false},
      {"Title:A\nResidues:M 147.0 20.0\n*\n", {1028}, 0, false},
      {"Title:A\nResidues:M -147.0 -147.0\n*\n", {1028}, 0, false},
      {"Title:A\nResidues:M 147.0\n*\n", {1028}, 0, false},
      {"Title:A\nResidues:1 147.0 147.1\n*\n", {1028}, 0, false},
      {"Title:A\nResiduesNterm:Q -16.0 -16.0\n*\n", {}, 1, true},  // no sign test here
      {"Title:A\nResiduesNterm:Q 16.0 100.0\n*\n", {1028}, 0, false},
      {"Title:A\nNeutralLoss:9000 9000\n*\n", {1028}, 0, false},
      {"Title:A\nIgnore:-1 1\n*\n", {1028}, 0, false},
      {"Title:A\nPepNeutralLoss:16001 1\n*\n", {1028}, 0, false},
      {"Title:A\nNeutralLoss:nan 1\n*\n", {1028}, 0, false},
      {"Title:A\nNeutralLoss:98.0 98.0 1x\n*\n", {1028}, 0, false},
      {"Title:A\nComment:kept nowhere\n*\n", {1028}, 0, false},
      {"Title:A\nResidues:M 147.0 147.1\nNterm:43.0 43.0\n*\nTitle:B\nNterm:1 1\n*\n", {1025}, 0, false},
      {"Title:A\nNterm:43.0 43.0\n*\nTitle:Foo,Bar\nNterm:1 1\n*\n", {1027}, 1, false},
      {"Title:A\nNterm:43.0 43.0\n*\nTitle:B\nNterm:1 1\n", {1029}, 1, false},
      {"Title:A\nNterm:43.0 43.0\n* end\n", {1028}, 0, false},
      {"Title:A\nNterm:43.0 43.0\n*\nNterm:1 1\n", {1028}, 1, false},
      {"Title:A\nNterm:43.0 43.0\n*\n<BODY><H1>Tolvex search status page</H1>\n", {2307}, 1, false},
      {"Title:A\nNterm:43.0 43.0\n*\nTitle:B\n" + longLine + "\nNterm:1 1\n*\n", {1028}, 1, false},
  };
  io_test::TempFolder folder;
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string path = folder.write("mod_file", r.text);
    vx_mod_file file(path, nullptr, false, nullptr);
    EXPECT_EQ(numbers(*file.getErrorHandler()), r.messages);
    EXPECT_EQ(file.countModifications(), r.read);
    EXPECT_EQ(file.saveToFile(), r.saveable);
    if (!r.saveable) {
      EXPECT_EQ(folder.read("mod_file"), r.text);
    }
  }
  // The same read in separate steps: a default object is given its name and then told to read, and
  // reports the failure as the constructor does.
  vx_mod_file file;
  file.setFileName(folder.write("mod_file", "Title:Foo,Bar\n*\n"));
  file.readFile();
  EXPECT_EQ(file.lastErrorText(),
            "Mod file " + file.getFileName() + ": sorry, a comma (,) is not allowed in a modification name (Foo,Bar)");
}

TEST(ModFile, ValueLinesInDetail) {
  io_test::TempFolder folder;
  vx_mod_file file(folder.write("mod_file",
                                "Title:Mod1 (M)\nResidues:m 147.040485 147.1961\n*\n"
                                "Title:NL\nNterm:1 1\nNeutralLoss:98.0 98.0\nNeutralLoss:98.0 98.0 1\nhidden yes\n*\n"
                                "Title:  spaced  \nCterm:17 17\n*\n"),
                   nullptr, false, nullptr);
  ASSERT_TRUE(file.isOk()) << file.lastErrorText();
  const vx_modification* mod1 = file.getModificationByName("Mod1 (M)");
  EXPECT_EQ(mod1->getModificationType(), vx_modification::kResidues);
  // The lower-case residue is matched to M, so both deltas come to 16: 147.040485 - 131.040485 and
  // 147.1961 - 131.1961.
  EXPECT_NEAR(mod1->getDelta(0), 16.0, 1e-9);
  EXPECT_NEAR(mod1->getDelta(1), 16.0, 1e-9);
  EXPECT_TRUE(mod1->isResidueModified('M'));
  const vx_modification* nl = file.getModificationByName("NL");
  // Two losses of equal mass stay separate entries, each with its own flag. The keyword "hidden"
  // is accepted in lower case and with text after it.
  EXPECT_EQ(nl->getNeutralLossRequired(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(nl->isHidden());
  // This record is the last in the file but has number 0, because definitions are sorted on
  // reading and a blank sorts before letters. Blanks at the end of a title are cut off.
  EXPECT_EQ(file.getModificationByNumber(0)->getTitle(), "  spaced");  // leading blanks stay
}

TEST(ModFile, MassesOfTheOwnerAndOnlyTextFiles) {
  io_test::TempFolder folder;
  vx_masses_file heavy;
  // The changed M mass shows which masses are used: 148.0 - 132.0 = 16.0, while the built-in mass
  // would give 16.959515.
  heavy.setResidueMass('M', 132.0, 132.1);
  vx_mod_file file(folder.write("mod_file", "Title:Mod1 (M)\nResidues:M 148.0 148.1\n*\n"), &heavy, false, nullptr);
  ASSERT_TRUE(file.isOk()) << file.lastErrorText();
  // The caller's pointer is kept, not a copy of the masses, and passed on to each definition and
  // to copies of the file. The masses file must therefore outlive them.
  EXPECT_EQ(file.getMassesFile(), &heavy);
  EXPECT_EQ(file.getModificationByNumber(0)->getMassesFile(), &heavy);
  EXPECT_NEAR(file.getModificationByNumber(0)->getDelta(0), 16.0, 1e-9);
  vx_mod_file copy(file);
  EXPECT_EQ(copy.getMassesFile(), &heavy);
  EXPECT_EQ(copy.countModifications(), 1);

  // A name ending in "xml" is neither read nor written, without a message.
  folder.write("mods.XML", "not a modifications file\n");
  vx_mod_file xml(folder.path() + "/mods.XML", nullptr, false, nullptr);
  EXPECT_TRUE(xml.isOk());
  // A refused save of such a name returns false while isOk() stays true, so a caller has to look
  // at the return value.
  EXPECT_FALSE(xml.saveToFile());
  EXPECT_TRUE(xml.isOk());
  EXPECT_EQ(folder.read("mods.XML"), "not a modifications file\n");

  // A missing file is not saved over unless the caller starts afresh.
  vx_mod_file missing(folder.path() + "/none", nullptr, false, nullptr);
  EXPECT_EQ(numbers(*missing.getErrorHandler()), V{256});
  EXPECT_FALSE(missing.saveToFile());
  // Starting from the defaults lifts the block that the failed read put on saving.
  missing.setDefaults();
  EXPECT_TRUE(missing.saveToFile());
}

TEST(ModFile, FetchedFromTheWebServer) {
  chemistry_test::ConfigServer server("Title:Mod1 (M)\nResidues:M 147.040485 147.1961\n*\n");
  vx_connection_settings settings = chemistry_test::directSettings("abc");
  vx_mod_file mods(server.url(), nullptr, false, &settings);
  ASSERT_TRUE(mods.isOk()) << mods.lastErrorText();
  EXPECT_EQ(mods.countModifications(), 1);
  // The third argument selects the substitutions list, which changes the Show parameter of the
  // request. The text is parsed in the same way.
  vx_mod_file substitutions(server.url(), nullptr, true, &settings);
  EXPECT_EQ(substitutions.countModifications(), 1);
  // Each construction makes one request. The size is asserted first because the lines below index
  // into the list.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[0].find("Show=VX_MOD_FILE&"), std::string::npos);
  EXPECT_NE(server.requests()[1].find("Show=VX_SUBSTITUTIONS&"), std::string::npos);

  settings.setSessionID("down");
  vx_mod_file down(server.url(), nullptr, false, &settings);
  EXPECT_EQ(numbers(*down.getErrorHandler()), V{2307});
}

TEST(ModificationList, CopiesAndNullEntries) {
  vx_modification a;
  a.setTitle("A");
  vx_modification_list list;
  list.addModification(&a);
  // A null entry is stored and counted. Reading it back looks the same as asking for a number
  // outside the list, so only the count tells the two apart.
  list.addModification(nullptr);
  vx_modification_list copy(list);
  // Changing the original after the copy was made shows that the copy holds its own definitions
  // and not pointers to the caller's.
  a.setTitle("changed");
  ASSERT_EQ(copy.countModifications(), 2);
  EXPECT_EQ(copy.getModificationByNumber(0)->getTitle(), "A");
  EXPECT_EQ(copy.getModificationByNumber(1), nullptr);
  EXPECT_EQ(copy.getModificationByNumber(2), nullptr);
  EXPECT_EQ(copy.getModificationByNumber(-1), nullptr);
  copy.clear();
  EXPECT_EQ(copy.countModifications(), 0);
  EXPECT_EQ(list.countModifications(), 2);
}

// The residues are added with zero masses and the delta is then set outright, so it does not
// depend on any residue mass. The losses serve as both monoisotopic and average values, with no
// flags given.
vx_modification residueMod(const char* title, const char* residues, double delta, std::vector<double> loss = {}) {
  vx_modification mod;
  mod.setTitle(title);
  for (const char* r = residues; *r; ++r) mod.addResidue(*r, 0, 0);
  mod.setDelta(delta, delta);
  mod.setNeutralLoss(loss, loss, {});
  return mod;
}

// The terminal counterpart of residueMod: the type takes the place of the residue letters, and one
// delta serves for both kinds of mass.
vx_modification terminalMod(const char* title, int type, double delta) {
  vx_modification mod;
  mod.setTitle(title);
  mod.setModificationType(type);
  mod.setDelta(delta, delta);
  return mod;
}

TEST(MassesFile, FixedModificationsApplied) {
  vx_modification carbamidomethyl = residueMod("Carbamidomethyl (C)", "C", 57.021464);
  vx_modification oxidation = residueMod("Oxidation (M)", "M", 15.994915, {63.998285});
  vx_modification twice = residueMod("Other (CK)", "CK", 1.0);
  vx_modification twoLosses = residueMod("Two losses (S)", "S", 80, {98, 80});
  vx_modification acetyl = terminalMod("Acetyl (N-term)", vx_modification::kNterm, 42.010565);
  vx_modification second = terminalMod("Formyl (N-term)", vx_modification::kNterm, 27.994915);
  vx_modification protein = terminalMod("Acetyl (Protein N-term)", vx_modification::kProteinNterm, 42.010565);
  vx_modification_list list;
  // The order decides which modification wins, as the first to claim a residue or terminus keeps
  // it. The third entry meets the C taken by the first, and the second N-terminal one meets the
  // acetyl group. Both are refused with 2561. The modification with two losses and the
  // protein-terminal one get 2563.
  for (const vx_modification* m : {&carbamidomethyl, &oxidation, &twice, &twoLosses, &acetyl, &second, &protein})
    list.addModification(m);

  vx_masses_file masses;
  vx_error_list errors;
  vx_modification_list applied = masses.applyFixedModifications(list, &errors);
  EXPECT_EQ(numbers(errors), (V{2561, 2563, 2561, 2563}));
  // Every message goes both to the caller's list and to the object's own handler.
  EXPECT_EQ(numbers(*masses.getErrorHandler()), numbers(errors));
  EXPECT_EQ(errors.errorText(2),
            "Protein-terminal or terminal residue-specific mods can only be variable - Two losses (S)");
  // The result holds only what was applied, in the order of the input: Carbamidomethyl, Oxidation
  // and the N-terminal Acetyl.
  ASSERT_EQ(applied.countModifications(), 3);
  EXPECT_EQ(applied.getModificationByNumber(2)->getTitle(), "Acetyl (N-term)");
  // The conflicting modification left the masses as the first one set them.
  EXPECT_NEAR(masses.getResidueMass(0, 'C'), 103.009185 + 57.021464, 1e-9);
  // A modification is refused as a whole. Only C was in conflict, yet K does not get its delta of
  // 1.0 either.
  EXPECT_NEAR(masses.getResidueMass(0, 'K'), 128.094963, 1e-9);
  EXPECT_NEAR(masses.getResidueMassWithLoss(0, 'M'), 131.040485 + 15.994915 - 63.998285, 1e-9);
  EXPECT_TRUE(masses.isResidueModified('C'));
  EXPECT_FALSE(masses.isResidueModified('S'));
  EXPECT_NEAR(masses.getNtermDelta(0), 42.010565, 1e-9);
  EXPECT_EQ(masses.getCtermDelta(0), 0.0);

  // A missing entry ends the work; what was applied before stays.
  vx_modification_list broken;
  broken.addModification(&acetyl);
  broken.addModification(nullptr);
  broken.addModification(&oxidation);
  vx_masses_file fresh;
  // The error list is optional. With null the message is found in the object's own handler alone.
  vx_modification_list done = fresh.applyFixedModifications(broken, nullptr);
  EXPECT_EQ(numbers(*fresh.getErrorHandler()), V{2567});
  EXPECT_EQ(done.countModifications(), 1);
  EXPECT_FALSE(fresh.isResidueModified('M'));
}

}  // namespace
}  // namespace vendrax
