// The engine's modification record: filling from a definition, loss lists,
// fixed point, conflicts, merging, splitting and reducing against fixed
// records.
#include "nph_tolvex/model/modification.h"

#include <gtest/gtest.h>

#include "common/messages/error_numbers.h"
#include "tests/nph_tolvex/modification_test_support.h"

namespace vendrax {
namespace {

using model_test::residueDefinition;
using model_test::setLosses;
using model_test::terminalDefinition;

// Each test gets a new fixture, and with it a new owner whose serial counter starts afresh. Tests
// that check serials or serial masks therefore depend on the order of their own fill calls and on
// nothing from other tests.
class ModificationTest : public model_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    model_test::setElementMasses(owner_);
  }

  // Fills a record and then brings its fixed-point values up to date for mass type 0, the
  // monoisotopic one, since many checks compare those values. The result of fillFromDefinition is
  // dropped here, so a test about refusal has to call that method itself.
  std::unique_ptr<modification> fill(const vx_modification& definition, int kind = modification::kVariable) {
    auto record = std::make_unique<modification>(owner_);
    record->fillFromDefinition(definition, kind, model_test::testContext());
    record->updateFixedPoint(0);
    return record;
  }

  mass_component owner_;
};

TEST_F(ModificationTest, ResidueDefinitionFillsTheResiduePart) {
  vx_modification oxidation = residueDefinition("Oxidation (M)", "M", model_test::mono::Oxidation);
  // Losses and ignored masses come in pairs, monoisotopic first and average second; the check of
  // ignoreMasses[1] below reads the average one.
  oxidation.setPepNeutralLoss({64}, {64.1});
  oxidation.addIgnoreMass(5, 5.1);
  auto record = fill(oxidation, modification::kFixed);
  EXPECT_EQ(record->title, "Oxidation (M)");
  EXPECT_TRUE(record->residueModification);
  EXPECT_FALSE(record->isNterminal() || record->isCterminal());
  EXPECT_EQ(record->typeMask, 1);
  EXPECT_EQ(record->kind, modification::kFixed);
  EXPECT_EQ(record->residueCount, 1);
  EXPECT_EQ(record->residueFlags['M'], 1);
  EXPECT_EQ(record->nthResidue(0), 'M');  // 77
  // Past the last residue the answer is 256, which no unsigned byte can hold, so it cannot be
  // taken for a letter.
  EXPECT_EQ(record->nthResidue(1), 256);
  // The table holds the whole modified residue, here 131.040485 + 15.994915 = 147.035400, while
  // fixedDelta holds the change alone. A residue outside the definition has 0, not its plain mass.
  EXPECT_NEAR(record->residueMass[0]['M' - 'A'], model_test::mono::M + model_test::mono::Oxidation, 1e-5);
  EXPECT_EQ(record->residueMass[0]['C' - 'A'], 0);
  EXPECT_EQ(record->fixedDelta, toFixedPoint(model_test::mono::Oxidation));
  EXPECT_TRUE(record->hasPeptideLosses());
  EXPECT_FALSE(record->hasRequiredPeptideLosses());
  EXPECT_EQ(record->ignoreMasses[1], std::vector<double>{5.1});
  EXPECT_EQ(record->serial, 1);
  EXPECT_EQ(record->serialMask, 1u);
  EXPECT_EQ(fill(oxidation)->serial, 2);  // the owner's counter moves on
}

TEST_F(ModificationTest, TerminalDefinitionsFillTheirGroup) {
  auto acetyl = fill(terminalDefinition("Acetyl (Protein N-term)", vx_modification::kProteinNterm, model_test::mono::Acetyl));
  EXPECT_TRUE(acetyl->isNterminal());
  EXPECT_FALSE(acetyl->isCterminal());
  // The group's mass is the hydrogen plus the delta: 1.007825 + 42.010565 = 43.018390.
  EXPECT_NEAR(acetyl->nterm.mass[0], model_test::mono::H + model_test::mono::Acetyl, 1e-5);
  EXPECT_TRUE(acetyl->nterm.differs);
  EXPECT_FALSE(acetyl->cterm.differs);  // the component's hydroxyl
  EXPECT_EQ(acetyl->typeMask, 1 << vx_modification::kProteinNterm);

  auto amidated = fill(terminalDefinition("Amidated (C-term)", vx_modification::kCterm, -0.984016));
  EXPECT_TRUE(amidated->isCterminal());
  EXPECT_TRUE(amidated->cterm.differs);
  // A terminal group equal to the unmodified one does not differ.
  auto nothing = fill(terminalDefinition("Nothing (N-term)", vx_modification::kNterm, 0));
  // Being N-terminal follows from the definition's type and differing follows from the mass, so a
  // delta of 0 gives the first without the second.
  EXPECT_TRUE(nothing->isNterminal());
  EXPECT_FALSE(nothing->nterm.differs);
  EXPECT_TRUE(nothing->hasNoEffect());
}

// The second loss is the master, so 10, 20, 30 becomes 20, 10, 30: masters move to the front and
// the others keep their order. The flags are reordered along with the values. Each modified
// residue gets the default loss of 20, and the delta less that loss is 79.966331 - 20 = 59.966331.
TEST_F(ModificationTest, LossesComeMastersFirstWithTheFirstMasterAsDefault) {
  vx_modification phospho = residueDefinition("Phospho (ST)", "ST", model_test::mono::Phospho);
  setLosses(phospho, {10, 20, 30}, {false, true, false});
  auto record = fill(phospho);
  const loss_list& losses = record->residueLosses;
  EXPECT_EQ(losses.master, (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(losses.current(), (std::vector<std::int64_t>{toFixedPoint(20), toFixedPoint(10), toFixedPoint(30)}));
  EXPECT_EQ(record->defaultResidueLoss[0], 20);
  EXPECT_EQ(record->residueLoss[0]['S' - 'A'], 20);
  EXPECT_EQ(record->residueLoss[0]['T' - 'A'], 20);
  EXPECT_EQ(record->residueLoss[0]['Y' - 'A'], 0);
  EXPECT_EQ(record->fixedDeltaLessLoss, toFixedPoint(model_test::mono::Phospho - 20));
  EXPECT_TRUE(record->hasLosses);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ModificationTest, LossFlagsAreChecked) {
  vx_modification noMaster = residueDefinition("No master (K)", "K", 14);
  setLosses(noMaster, {10, 20}, {false, false});
  fill(noMaster);
  EXPECT_EQ(numbers(), std::vector<int>{ERR_NO_MASTER_NL});
  EXPECT_EQ(reports_[0].text,
            "Modification No master (K) has to have at least one master neutral loss or not neutral losses at all");

  // Reports pile up over the whole test, so they are cleared before the next case is checked.
  reports_.clear();
  // Nine masters is the largest number accepted without a report; ten is the first that is
  // refused.
  vx_modification nine = residueDefinition("Nine (K)", "K", 14);
  setLosses(nine, std::vector<double>(9, 1.0), std::vector<bool>(9, true));
  fill(nine);
  EXPECT_TRUE(reports_.empty());
  vx_modification ten = residueDefinition("Ten (K)", "K", 14);
  setLosses(ten, std::vector<double>(10, 1.0), std::vector<bool>(10, true));
  fill(ten);
  ASSERT_EQ(numbers(), std::vector<int>{ERR_TOO_MANY_MASTER_NL});
  EXPECT_EQ(reports_[0].text, "Variable modification Ten (K) has 10 master neutral losses but only up to 9 is allowed");
}

// One ambiguous letter is enough, as "KZ" shows with a plain K beside it. The refused record keeps
// its empty title and a serial of 0.
TEST_F(ModificationTest, AmbiguousResiduesAreRefused) {
  for (const char* letters : {"B", "X", "KZ"}) {
    SCOPED_TRACE(letters);
    reports_.clear();
    modification record(owner_);
    EXPECT_FALSE(record.fillFromDefinition(residueDefinition("Odd", letters, 14), 0, model_test::testContext()));
    EXPECT_EQ(numbers(), std::vector<int>{ERR_AMBIGUOUS_RESIDUES_IN_MOD});
    EXPECT_EQ(record.title, "");
    EXPECT_EQ(record.serial, 0);
  }
}

// The mask is the single bit at serial - 1: serial 1 gives 1 and serial 64 gives the top bit.
// Serial 65 still counts on but has no bit left, so its mask is 0 and cannot tell it from other
// late records.
TEST_F(ModificationTest, SerialMasksStopAtSixtyFourBits) {
  const vx_modification d = residueDefinition("Methyl (K)", "K", 14.01565);
  std::unique_ptr<modification> record;
  for (int i = 1; i <= 64; ++i) record = fill(d);
  EXPECT_EQ(record->serialMask, std::uint64_t{1} << 63);
  record = fill(d);
  EXPECT_EQ(record->serial, 65);
  EXPECT_EQ(record->serialMask, 0u);
}

// The three numbers passed in are the codes to return: 2 for a clash at the N-terminus, 3 at the
// C-terminus and 1 for the other conflicts; 0 means none. An N-term and a protein N-term record
// clash although their types differ.
TEST_F(ModificationTest, ConflictCodes) {
  auto n1 = fill(terminalDefinition("A (N-term)", vx_modification::kNterm, 42));
  auto n2 = fill(terminalDefinition("B (Protein N-term)", vx_modification::kProteinNterm, 43));
  auto c1 = fill(terminalDefinition("C (C-term)", vx_modification::kCterm, -1));
  auto st = fill(residueDefinition("D (ST)", "ST", 80));
  auto sy = fill(residueDefinition("E (SY)", "SY", 10));
  auto k = fill(residueDefinition("F (K)", "K", 14));
  EXPECT_EQ(n1->conflictsWith(*n2, 2, 3, 1), 2);
  EXPECT_EQ(c1->conflictsWith(*c1, 2, 3, 1), 3);
  EXPECT_EQ(st->conflictsWith(*sy, 2, 3, 1), 1);
  EXPECT_EQ(n1->conflictsWith(*c1, 2, 3, 1), 0);
  EXPECT_EQ(st->conflictsWith(*k, 2, 3, 1), 0);
  EXPECT_TRUE(st->sharesResidue(*sy));
  EXPECT_FALSE(st->sharesResidue(*k));

  // Two records that both have several terminal losses conflict as well.
  vx_modification lossy = terminalDefinition("G (N-term)", vx_modification::kNterm, 5);
  setLosses(lossy, {1, 2}, {true, false});
  vx_modification lossyC = terminalDefinition("H (C-term)", vx_modification::kCterm, 5);
  setLosses(lossyC, {1, 2}, {true, false});
  // The two records sit on opposite ends, which alone gave 0 for n1 and c1 above; the code 1 comes
  // from both having two losses.
  EXPECT_EQ(fill(lossy)->conflictsWith(*fill(lossyC), 2, 3, 1), 1);
}

TEST_F(ModificationTest, MergingJoinsTerminalPartsAndPeptideLosses) {
  vx_modification first = terminalDefinition("Acetyl (N-term)", vx_modification::kNterm, 42);
  first.setPepNeutralLoss({10}, {10.1});
  first.setReqPepNeutralLoss({3}, {3.1});
  vx_modification second = terminalDefinition("Amidated (C-term)", vx_modification::kCterm, -1);
  second.setPepNeutralLoss({20}, {20.1});
  auto a = fill(first);
  auto b = fill(second);
  // The target takes over the title of the record merged into it. Its own serial becomes 0, but
  // the mask keeps both origins: serials 1 and 2 give 1 | 2 = 3.
  a->mergeFrom(*b, false);
  EXPECT_EQ(a->title, "Amidated (C-term)");
  EXPECT_TRUE(a->merged);
  EXPECT_EQ(a->serial, 0);
  EXPECT_EQ(a->serialMask, 3u);
  EXPECT_EQ(a->typeMask, (1 << vx_modification::kNterm) | (1 << vx_modification::kCterm));
  EXPECT_TRUE(a->isNterminal() && a->isCterminal());
  EXPECT_EQ(a->cterm.mass[0], b->cterm.mass[0]);
  // Peptide losses are appended after those already there; the required ones stay as they were
  // because the second record has none.
  EXPECT_EQ(a->peptideLosses[0], (std::vector<double>{10, 20}));
  EXPECT_EQ(a->requiredPeptideLosses[0], std::vector<double>{3});
  EXPECT_TRUE(a->differsFrom(*b));
}

// The second N-terminal group takes the place of the first as a whole. The mass is the hydrogen
// plus 28, not plus 42 + 28, and since the new group has no losses, the old list and its default
// go too.
TEST_F(ModificationTest, MergingATerminalPartReplacesItsLosses) {
  vx_modification lossy = terminalDefinition("A (N-term)", vx_modification::kNterm, 42);
  setLosses(lossy, {1, 2}, {true, false});
  auto merged = fill(lossy);
  merged->mergeFrom(*fill(terminalDefinition("B (N-term)", vx_modification::kNterm, 28)), false);
  EXPECT_EQ(merged->nterm.losses.count(), 0);
  EXPECT_EQ(merged->nterm.defaultLoss[0], 0);
  EXPECT_NEAR(merged->nterm.mass[0], model_test::mono::H + 28, 1e-5);
}

TEST_F(ModificationTest, MergingResidueTerminalSitesAddsTheirResidues) {
  for (int type : {vx_modification::kResiduesNterm, vx_modification::kResiduesCterm,
                   vx_modification::kResiduesProteinNterm, vx_modification::kResiduesProteinCterm}) {
    SCOPED_TRACE(type);
    vx_modification d = terminalDefinition("Site", type, -17.026549);
    d.addResidue('Q', 0, 0);
    // The helper set one delta for both mass types before Q was added; it is set again here with a
    // separate average value.
    d.setDelta(-17.026549, -17.0305);
    auto base = std::make_unique<modification>(owner_);
    // For these four types the residues are joined even with false as the second argument. Only
    // the flags and the count change: the residue mass of Q stays 0.
    base->mergeFrom(*fill(d), false);
    EXPECT_EQ(base->residueFlags['Q'], 1);
    EXPECT_EQ(base->residueCount, 1);
    EXPECT_EQ(base->residueMass[0]['Q' - 'A'], 0);
  }
}

TEST_F(ModificationTest, MergingResiduesKeepsEachResiduesMassAndLoss) {
  vx_modification cam = residueDefinition("Carbamidomethyl (C)", "C", model_test::mono::Carbamidomethyl);
  vx_modification ox = residueDefinition("Oxidation (M)", "M", model_test::mono::Oxidation);
  setLosses(ox, {63.998285}, {true});
  // Merging starts from an empty record, so what it holds afterwards comes from the two sources
  // alone.
  auto merged = std::make_unique<modification>(owner_);
  merged->mergeFrom(*fill(cam), true);
  merged->mergeFrom(*fill(ox), true);
  EXPECT_EQ(merged->residueCount, 2);
  EXPECT_NEAR(merged->residueMass[0]['C' - 'A'], model_test::mono::C + model_test::mono::Carbamidomethyl, 1e-5);
  EXPECT_NEAR(merged->residueMass[0]['M' - 'A'], model_test::mono::M + model_test::mono::Oxidation, 1e-5);
  // The loss stays with M, the residue it was defined for; C keeps 0 although the record as a
  // whole now reports losses.
  EXPECT_EQ(merged->residueLoss[0]['M' - 'A'], 63.998285);
  EXPECT_EQ(merged->residueLoss[0]['C' - 'A'], 0);
  EXPECT_TRUE(merged->hasLosses);
}

TEST_F(ModificationTest, CopiesTakeResiduesAndTitleOnlyWhenAsked) {
  vx_modification phospho = residueDefinition("Phospho (ST)", "ST", model_test::mono::Phospho);
  setLosses(phospho, {97.976896, 0}, {true, false});
  auto source = fill(phospho);
  source->variableMask = 4;
  modification bare(owner_);
  // The two flags stand for the residues and the title. The variable mask is copied without either
  // of them, as the loss lists are.
  bare.copyFrom(*source, false, false);
  EXPECT_EQ(bare.title, "");
  EXPECT_EQ(bare.residueCount, 0);
  EXPECT_EQ(bare.residueMass[0]['S' - 'A'], 0);
  EXPECT_EQ(bare.residueLosses.count(), 2);  // the loss lists always come along
  EXPECT_EQ(bare.variableMask, 4u);
  std::unique_ptr<modification> full = source->copy();
  EXPECT_EQ(full->title, "Phospho (ST)");
  EXPECT_EQ(full->residueCount, 2);
  EXPECT_FALSE(full->differsFrom(*source));
}

// Four records go in, two are dropped and one is split, which leaves three. Survivors keep their
// order and the split-off part goes to the end, so positions in the list may shift and the list
// may grow during the call.
TEST_F(ModificationTest, VariableRecordsBecomeRelativeToFixedOnes) {
  modification_list fixed;
  fixed.push_back(fill(residueDefinition("Carbamidomethyl (C)", "C", model_test::mono::Carbamidomethyl), 1));
  fixed.push_back(fill(terminalDefinition("Acetyl (N-term)", vx_modification::kNterm, 42.010565), 1));

  modification_list variable;
  // The same mass as the fixed one on C: no effect, dropped.
  variable.push_back(fill(residueDefinition("Same (C)", "C", model_test::mono::Carbamidomethyl)));
  // On C and M: split; the C part becomes relative to the fixed record.
  variable.push_back(fill(residueDefinition("Propionamide (CM)", "CM", 71.037114)));
  // The fixed N-terminal group again: no effect.
  variable.push_back(fill(terminalDefinition("Acetyl again (N-term)", vx_modification::kNterm, 42.010565)));
  // Another N-terminal group: kept.
  variable.push_back(fill(terminalDefinition("Formyl (N-term)", vx_modification::kNterm, 27.994915)));

  reduceAgainstFixed(0, variable, fixed);
  ASSERT_EQ(variable.size(), 3u);
  EXPECT_EQ(variable[0]->title, "Propionamide (CM)");
  EXPECT_EQ(variable[0]->residueCount, 1);
  EXPECT_EQ(variable[0]->residueFlags['C'], 1);
  // On C the fixed 57.021464 is already there, so 71.037114 - 57.021464 = 14.015650 remains. Both
  // masses are converted before subtracting, since converting the difference could round
  // differently.
  EXPECT_EQ(variable[0]->fixedDelta, toFixedPoint(71.037114) - toFixedPoint(model_test::mono::Carbamidomethyl));
  EXPECT_EQ(variable[1]->title, "Formyl (N-term)");
  EXPECT_EQ(variable[2]->title, "Propionamide (CM)");  // the split-off M part, appended
  EXPECT_EQ(variable[2]->residueCount, 1);
  EXPECT_EQ(variable[2]->residueFlags['M'], 1);
  EXPECT_EQ(variable[2]->residueMass[0]['C' - 'A'], 0);
  // No fixed record touches M, so this part keeps the full delta.
  EXPECT_EQ(variable[2]->fixedDelta, toFixedPoint(71.037114));
}

// The second argument is the position in the list. K shares nothing with the fixed record and C
// shares everything, so in both cases one side of a split would be empty and the list stays as it
// is.
TEST_F(ModificationTest, SplittingNeedsASharedAndAnUnsharedResidue) {
  auto fixedC = fill(residueDefinition("Fixed (C)", "C", 57));
  modification_list variable;
  variable.push_back(fill(residueDefinition("Only K (K)", "K", 14)));
  variable.push_back(fill(residueDefinition("Only C (C)", "C", 14)));
  splitAgainstFixed(variable, 0, *fixedC);
  splitAgainstFixed(variable, 1, *fixedC);
  EXPECT_EQ(variable.size(), 2u);
  EXPECT_EQ(variable[0]->residueCount, 1);
  EXPECT_EQ(variable[1]->residueCount, 1);
}

}  // namespace
}  // namespace vendrax
