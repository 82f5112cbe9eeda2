// Numbers of the definition files are read and written with a decimal point
// whatever the process locale, and keep their digits through a round trip.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "quorlib/chemistry/vx_fragmentation_rules_file.h"
#include "quorlib/chemistry/vx_masses_file.h"
#include "quorlib/chemistry/vx_mod_file.h"
#include "tests/chemistry/chemistry_test_support.h"

namespace vendrax {
namespace {

// The files are read and saved while the comma locale is active, but the checks run only after the
// old locale is back, so an ASSERT that leaves the test early cannot leave later tests in the
// wrong locale.
TEST(DefinitionFiles, NumbersKeepTheirDigitsUnderADecimalCommaLocale) {
  // setlocale with a null name only queries. The returned text belongs to the C library and a
  // later call may overwrite it, so it is copied before the locale changes.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  io_test::TempFolder folder;

  vx_masses_file masses(folder.write("masses", "G: 57.021464, 57.0513\nHYDROGEN: 1.007825035, 1.00794\n"), nullptr);
  vx_mod_file mods(folder.write("mod_file", "Title:Mod1 (K)\nResidues:K 170.105528 170.2090\n"
                                            "NeutralLoss:45.987721 46.0916 1\n*\n"),
                   &masses, false, nullptr);
  vx_fragmentation_rules_file rules(folder.write("rules", "title:T1\n8\nminInternalMass 100.5\n*\n"));
  vx_modification added;
  added.setTitle("Mod2 (M)");
  added.addResidue('M', 147.035400, 147.1955);
  mods.addModification(added);
  bool saved1 = masses.saveToFile(), saved2 = mods.saveToFile(), saved3 = rules.saveToFile();
  std::setlocale(LC_ALL, saved.c_str());

  ASSERT_TRUE(masses.isOk()) << masses.lastErrorText();
  ASSERT_TRUE(mods.isOk()) << mods.lastErrorText();
  ASSERT_TRUE(rules.isOk()) << rules.lastErrorText();
  EXPECT_TRUE(saved1 && saved2 && saved3);
  // Exact equality is intended: a parser that expected a comma would stop at the point and give
  // 57.
  EXPECT_EQ(masses.getResidueMass(1, 'G'), 57.0513);
  EXPECT_NEAR(mods.getModificationByNumber(0)->getDelta(0), 42.010565, 1e-9);
  EXPECT_EQ(rules.getInstrument(0)->getMinInternalMass(), 100.5);
  // The 56 characters are the two lines as given, 22 and 31 long, plus "A: ", the start of the
  // first built-in line added behind them.
  EXPECT_EQ(folder.read("masses").substr(0, 56), "G: 57.021464, 57.0513\nHYDROGEN: 1.007825035, 1.00794\nA: ");
  EXPECT_EQ(folder.read("mod_file"),
            "Title:Mod1 (K)\nResidues:K 170.105528 170.2090\nNeutralLoss:45.987721 46.0916 1\n*\n"
            "Title:Mod2 (M)\nResidues:M 147.035400 147.1955\n*\n");
  EXPECT_EQ(folder.read("rules"), "title:T1\n8 # b series\nminInternalMass 100.5\n*\n");
}

}  // namespace
}  // namespace vendrax
