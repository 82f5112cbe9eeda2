// The mass component: masses from the unimod document, the records of the
// fixed, variable, exclusive and error-tolerant modifications, the terminal
// and residue variable records, the tables' limits, the IT_MODS masks and
// the reference numbering.
#include "nph_tolvex/model/mass_component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/messages/error_numbers.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/search_params.h"
#include "quorlib/chemistry/vx_modification_list.h"
#include "quorlib/xml/tqm_types.h"
#include "tests/nph_tolvex/modification_test_support.h"
#include "tests/support/string_false_positives.h"

namespace vendrax {
namespace {

namespace mono = model_test::mono;
using model_test::residueDefinition;
using model_test::terminalDefinition;

using model_test::unimodList;

// Follows modifications through a mass_component, from their definitions to the records and masks
// a search uses. Masses come first, then the fixed, variable, exclusive or error-tolerant
// modifications are added, and finish() turns them into residue and terminal records. Only after
// that are the combined records, the permission masks and the mapping to a reference component
// examined. Definitions come either from the unimod document or from lists made in the test, and
// those made with localList are passed with flags saying so. Tests of limits rely on the reports
// collected by the base fixture and clear them between runs.
vx_modification_list localList(const std::vector<vx_modification>& definitions) {
  vx_modification_list list;
  for (const vx_modification& d : definitions) list.addModification(&d);
  return list;
}

// One true flag per entry of the list makes the component take the definitions as given. That is
// why tests using it can pass an empty vx_unimod_file.
std::vector<bool> allLocal(const vx_modification_list& list) {
  return std::vector<bool>(static_cast<std::size_t>(list.countModifications()), true);
}

// Holds what the component calls share: the search parameters, the options, a request context and
// the document copy that isotope substitution writes to. Components are created in the tests,
// since several of them compare two.
class MassComponentTest : public model_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    // Room for the usual lists, while the error-tolerant limit is kept low. A test about limits
    // changes these before it adds anything.
    params_.maxVarMods = 9;
    params_.maxErrorTolerantVarMods = 2;
  }

  // setMasses from the public document.
  void withMasses(mass_component& component) {
    // Starts as true so that the false expected below shows setMasses wrote it.
    bool applied = true;
    ASSERT_TRUE(component.setMasses(*model_test::publicUnimod(), copy_, applied, "", nullptr, context_));
    EXPECT_FALSE(applied);
  }

  // A component of the public document with unimod fixed and variable
  // modifications, finished.
  void build(mass_component& component, const std::vector<std::string>& fixed,
             const std::vector<std::string>& variable) {
    withMasses(component);
    const vx_modification_list f = unimodList(fixed);
    const vx_modification_list v = unimodList(variable);
    // Empty flags mean that the titles are looked up in the document, in contrast to allLocal().
    component.addFixedModifications(*model_test::publicUnimod(), f, {}, context_);
    component.addVariableModifications(*model_test::publicUnimod(), v, {}, false, params_, context_);
    finish(component);
  }

  // Needed after the last modification is added and before records are read. Fixed modifications
  // enter the residue masses first; the later steps drop or offset records against them.
  void finish(mass_component& component) {
    component.applyFixedToMasses(params_);
    component.finishErrorTolerant(params_, context_, options_);
    component.finishVariable(params_, context_);
  }

  // The peptide's mass under the component's residue and base terminal
  // masses (mono).
  static double peptideMass(const mass_component& component, const std::string& sequence) {
    // Record 0 holds the unmodified termini. The residue masses already contain fixed
    // modifications, so the result includes those but no variable ones. The sequence must be
    // upper-case letters, as each one indexes from 'A'.
    double mass = component.terminalRecords[0]->nterm.mass[0] + component.terminalRecords[0]->cterm.mass[0];
    for (char c : sequence) mass += component.residueMass[0][c - 'A'];
    return mass;
  }

  // Returns the first record that carries the residue, or null. When several modifications share a
  // residue the later ones are not seen. The component keeps ownership, so the pointer must not
  // outlive it.
  static const modification* residueRecordOn(const mass_component& component, char residue) {
    for (const auto& r : component.residueVariableRecords) {
      if (r->residueFlags[static_cast<unsigned char>(residue)]) return r.get();
    }
    return nullptr;
  }

  search_params params_;
  request_context context_ = model_test::testContext();
  engine_options options_;
  vx_unimod_file copy_;
};

TEST_F(MassComponentTest, ElementsAndResiduesComeFromTheUnimodDocument) {
  REQUIRE_UNIMOD();
  mass_component component;
  withMasses(component);
  // Index 0 holds monoisotopic masses and index 1 average ones, as the two hydrogen values show.
  const element_masses& m = component.masses[0];
  EXPECT_NEAR(m.hydrogen, 1.007825, 1e-6);
  EXPECT_NEAR(m.oxygen, 15.994915, 1e-6);
  EXPECT_NEAR(m.carbon, 12, 1e-9);
  EXPECT_NEAR(m.nitrogen, 14.003074, 1e-6);
  EXPECT_NEAR(m.electron, 0.000549, 1e-6);
  EXPECT_NEAR(m.hydroxyl, 17.002740, 1e-6);
  EXPECT_NEAR(m.carbonMonoxide, 27.994915, 1e-6);
  EXPECT_NEAR(m.ammonia, 17.026549, 1e-6);
  EXPECT_NEAR(m.water, mono::Water, 1e-6);
  EXPECT_NEAR(component.masses[1].hydrogen, 1.00794, 1e-5);
  EXPECT_NEAR(component.residueMass[0]['P' - 'A'], mono::P, 1e-5);
  EXPECT_NEAR(component.residueMass[0]['K' - 'A'], mono::K, 1e-5);
  // The fixed-point table is indexed by the character code and the table of doubles by distance
  // from 'A'. Lower-case letters are valid indexes with mass zero.
  EXPECT_EQ(component.fixedResidue[0]['P'], toFixedPoint(component.residueMass[0]['P' - 'A']));
  EXPECT_EQ(component.fixedResidue[0]['a'], 0);
  EXPECT_EQ(component.fixed[0].hydrogen, toFixedPoint(m.hydrogen));
  // The document names its carbon isotope "13C", not "C13": the defaults.
  EXPECT_EQ(m.c13Difference, 1.0033548);
  EXPECT_EQ(component.masses[1].c13Difference, 0.9926548);
  // 1.0033548 x 65536 = 65755.9, rounded to 65756; the average value gives 65054.6 and so 65055.
  EXPECT_EQ(component.fixed[0].c13Difference, 65756);
  EXPECT_EQ(component.fixed[1].c13Difference, 65055);
  // Until the search's mass type is known the after-loss table is average.
  EXPECT_EQ(component.fixedAfterLoss['P'], toFixedPoint(component.residueMass[1]['P' - 'A']));
}

TEST_F(MassComponentTest, IsotopeSubstitutionsChangeTheElementsOfACopy) {
  REQUIRE_UNIMOD();
  tqm_componentType heavy;
  tqm_isotopeType isotope;
  // The entry replaces ordinary carbon by 13C wherever an element mass is used.
  isotope.setOld("C");
  isotope.setNew("13C");
  heavy.addIsotope(isotope);
  mass_component component;
  bool applied = false;
  ASSERT_TRUE(component.setMasses(*model_test::publicUnimod(), copy_, applied, "SILAC", &heavy, context_));
  EXPECT_TRUE(applied);
  EXPECT_NEAR(component.masses[0].carbon, 13.0033548, 1e-6);
  // Glycine C2H3NO: two carbons heavier.
  EXPECT_NEAR(component.residueMass[0]['G' - 'A'], 57.021464 + 2 * 1.0033548, 1e-5);
  // The substitution is written to the copy. The public document is shared between tests, so it
  // has to keep carbon at 12.
  EXPECT_NEAR(copy_.getElementByName("C")->getMonoMass(), 13.0033548, 1e-6);
  EXPECT_NEAR(model_test::publicUnimod()->getElementByName("C")->getMonoMass(), 12, 1e-9);

  isotope.setNew("14C");
  tqm_componentType missing;
  missing.addIsotope(isotope);
  // An isotope name the document lacks makes the whole call fail, and the report quotes the method
  // name passed in.
  EXPECT_FALSE(component.setMasses(*model_test::publicUnimod(), copy_, applied, "SILAC", &missing, context_));
  ASSERT_EQ(numbers(), std::vector<int>{ERR_ISOTOPE_ELEMENT_NOT_FOUND});
  EXPECT_EQ(reports_[0].text, "Isotope element '14C' from quant method 'SILAC' is not found in unimod-file");
}

TEST_F(MassComponentTest, ModifiedPeptideMassesMatchTheirIndependentValues) {
  REQUIRE_UNIMOD();
  mass_component component;
  build(component, {"Carbamidomethyl (C)"}, {"Oxidation (M)", "Phospho (ST)", "Acetyl (Protein N-term)"});
  EXPECT_TRUE(reports_.empty());

  // Summed from the test's own constants and not from the component, so an error in the component
  // cannot cancel out.
  const double peptide = 2 * mono::P + 2 * mono::E + mono::T + mono::I + mono::D + mono::Water;
  EXPECT_NEAR(peptideMass(component, "PEPTIDE"), peptide, 1e-5);
  EXPECT_NEAR(peptide, 799.359964, 1e-6);

  // Fixed Carbamidomethyl in the residue table.
  EXPECT_NEAR(component.residueMass[0]['C' - 'A'], mono::C + mono::Carbamidomethyl, 1e-5);
  // The additional cysteine brings its fixed modification along: 103.009 + 57.021 = 160.031 Da.
  EXPECT_NEAR(peptideMass(component, "PEPCTIDE"), peptide + mono::C + mono::Carbamidomethyl, 1e-5);
  EXPECT_EQ(component.fixedResidue[0]['C'], toFixedPoint(component.residueMass[0]['C' - 'A']));

  // Variable Oxidation on M and Phospho on S and T, with its loss.
  const modification* oxidation = residueRecordOn(component, 'M');
  ASSERT_NE(oxidation, nullptr);
  EXPECT_NEAR(oxidation->residueMass[0]['M' - 'A'], mono::M + mono::Oxidation, 1e-5);
  // The integer delta is taken from the monoisotopic value.
  EXPECT_EQ(oxidation->fixedDelta, toFixedPoint(oxidation->residueDelta[0]));
  const modification* phospho = residueRecordOn(component, 'S');
  ASSERT_NE(phospho, nullptr);
  // S and T stay together in one record here, since no other modification claims either of them.
  EXPECT_EQ(phospho->title, "Phospho (ST)");
  EXPECT_NEAR(phospho->residueMass[0]['S' - 'A'], mono::S + mono::Phospho, 1e-5);
  EXPECT_NEAR(phospho->residueMass[0]['T' - 'A'], mono::T + mono::Phospho, 1e-5);
  EXPECT_NEAR(phospho->residueLoss[0]['S' - 'A'], mono::PhosphoLoss, 1e-5);
  // The record keeps the full mass and stores the loss separately. After the loss serine is at
  // 87.032 + 79.966 - 97.977 = 69.021 Da.
  EXPECT_NEAR(phospho->residueMass[0]['S' - 'A'] - phospho->residueLoss[0]['S' - 'A'],
              mono::S + mono::Phospho - mono::PhosphoLoss, 1e-5);
  // Its second loss, none at all, is a master loss too.
  EXPECT_EQ(phospho->residueLosses.master, (std::vector<std::uint8_t>{1, 1}));
  // A loss of zero occupies a slot of its own, so the fragment that keeps its phosphate is
  // considered as well.
  EXPECT_EQ(phospho->residueLosses.current()[1], 0);

  // Protein N-terminal Acetyl as a terminal record.
  ASSERT_EQ(component.countTerminalCombinations(), 1);
  const modification& acetyl = *component.terminalRecords[1];
  EXPECT_EQ(acetyl.title, "Acetyl (Protein N-term)");
  EXPECT_NEAR(acetyl.nterm.mass[0], mono::H + mono::Acetyl, 1e-5);
  // A terminal record holds both ends, so the water inside the peptide's mass is taken out before
  // its two termini are added.
  EXPECT_NEAR(acetyl.nterm.mass[0] + acetyl.cterm.mass[0] + peptide - mono::Water, peptide + mono::Acetyl, 1e-5);
  // Indexes count the variable modifications from 1, in list order. The mask has bit index - 1
  // set, so the third modification gives 1 << 2 = 4.
  EXPECT_EQ(acetyl.ntermIndex, 3);
  EXPECT_EQ(acetyl.variableMask, 4u);
}

TEST_F(MassComponentTest, TerminalVariableModificationsPairAcrossTermini) {
  REQUIRE_UNIMOD();
  mass_component both;
  build(both, {}, {"Acetyl (N-term)", "Amidated (C-term)", "Oxidation (M)"});
  ASSERT_EQ(both.terminalRecords.size(), 4u);  // base, two singles, their pair
  EXPECT_EQ(both.countSingleTerminal(), 2);
  const modification& pair = *both.terminalRecords[3];
  // The pair carries the bits of both partners, 1 | 2 = 3, so a mask test finds it under either
  // one.
  EXPECT_EQ(pair.variableMask, 3u);
  // The pair needs an index that no listed modification uses, and Oxidation already has 3.
  EXPECT_EQ(pair.index, 4);  // after the three variable modifications
  EXPECT_EQ(pair.ntermIndex, 1);
  EXPECT_EQ(pair.ctermIndex, 2);
  EXPECT_NEAR(pair.nterm.mass[0], mono::H + mono::Acetyl, 1e-5);
  // The C-terminal hydroxyl of 17.003 Da becomes 16.019 Da.
  EXPECT_NEAR(pair.cterm.mass[0], mono::H + mono::O - 0.984016, 1e-5);

  // Two modifications of the same terminus exclude each other, so there is the base record and two
  // singles but no pair.
  mass_component twoN;
  build(twoN, {}, {"Acetyl (N-term)", "Carbamyl (N-term)"});
  EXPECT_EQ(twoN.terminalRecords.size(), 3u);
}

TEST_F(MassComponentTest, SharedResiduesSplitAndDuplicate) {
  mass_component component;
  model_test::setElementMasses(component);
  // Both modifications claim serine, which forces "STY" apart into one record per residue: three
  // from the first and one from the second.
  const vx_modification_list variable =
      localList({residueDefinition("Mod (STY)", "STY", 80), residueDefinition("Other (S)", "S", 42)});
  component.addVariableModifications(vx_unimod_file(), variable, allLocal(variable), false, params_, context_);
  finish(component);
  ASSERT_EQ(component.countResidueVariable(), 4);
  // The second serine record repeats a residue already covered, so only three of the four are
  // distinct.
  EXPECT_EQ(component.countDistinctResidueVariable(), 3);
  const char expectedResidue[] = {'S', 'T', 'Y', 'S'};
  for (int i = 0; i < 4; ++i) {
    const modification& r = *component.residueVariableRecords[i];
    EXPECT_EQ(r.residueCount, 1);
    EXPECT_EQ(r.nthResidue(0), expectedResidue[i]);
    // The three split records still refer to the modification they came from, number 1.
    EXPECT_EQ(r.index, i < 3 ? 1 : 2);
    EXPECT_EQ(r.duplicate, i == 3);
    // A record that is not a duplicate points to itself. The duplicate, record 3, points to record
    // 0, the first one on serine.
    EXPECT_EQ(r.equivalentIndex, i < 3 ? i : 0);
  }
}

TEST_F(MassComponentTest, VariableModificationsBecomeRelativeToFixedOnes) {
  REQUIRE_UNIMOD();
  mass_component component;
  withMasses(component);
  component.addFixedModifications(*model_test::publicUnimod(), unimodList({"Carbamidomethyl (C)"}), {}, context_);
  // The first definition weighs exactly as much as the fixed modification, so nothing remains of
  // it and it is removed.
  const vx_modification_list variable = localList(
      {residueDefinition("Same (C)", "C", mono::Carbamidomethyl), residueDefinition("Heavier (C)", "C", 71.037114)});
  component.addVariableModifications(*model_test::publicUnimod(), variable, allLocal(variable), false, params_,
                                     context_);
  finish(component);
  ASSERT_EQ(component.countVariable(), 1);
  EXPECT_EQ(component.variableRecords[0]->title, "Heavier (C)");
  // The delta is what comes on top of the fixed modification, 71.037114 - 57.021464 = 14.015650
  // Da. It is the difference of two rounded integers, which can differ by a unit from rounding the
  // difference.
  EXPECT_EQ(component.variableRecords[0]->fixedDelta, toFixedPoint(71.037114) - toFixedPoint(mono::Carbamidomethyl));
}

TEST_F(MassComponentTest, ItModsPermitTheRecordsTheyName) {
  REQUIRE_UNIMOD();
  // Has to be in place before build(), which hands params_ to the component.
  params_.queryOnlyModNames = {"Deamidated (NQ)"};
  mass_component component;
  build(component, {}, {"Oxidation (M)", "Acetyl (N-term)", "Deamidated (NQ)"});
  // Bits follow the variable list: Oxidation 1 and Acetyl 2 give 3, while bit 4 for Deamidated
  // stays off.
  EXPECT_EQ(component.permittedVariableMask, 3u);
  std::uint64_t residues = 0;
  std::uint64_t terminals = 0;
  // A query without names gets the search's defaults. The two masks count over the residue records
  // and the terminal records, not over the variable list.
  ASSERT_TRUE(component.permitItMods({}, residues, terminals));
  EXPECT_EQ(residues, 1u);   // Oxidation; not the query-only Deamidated
  EXPECT_EQ(terminals, 3u);  // the base record and Acetyl
  ASSERT_TRUE(component.permitItMods({"Deamidated (NQ)"}, residues, terminals));
  // Naming the query-only modification adds bit 2 to Oxidation's bit 1; it does not replace the
  // default.
  EXPECT_EQ(residues, 3u);
  // A name that no record matches makes the call fail.
  EXPECT_FALSE(component.permitItMods({"Nonexistent (K)"}, residues, terminals));

  // The limit counts the query-only names out, and finishing drops them.
  component.dropQueryOnlyVariable(params_.queryOnlyModNames, 1);
  EXPECT_EQ(component.countVariable(), 2);
}

TEST_F(MassComponentTest, TheUsersLimitOfVariableModifications) {
  const vx_modification_list variable =
      localList({residueDefinition("A (K)", "K", 1), residueDefinition("B (R)", "R", 2), residueDefinition("C (M)", "M", 3)});
  params_.maxVarMods = 2;
  mass_component standard;
  model_test::setElementMasses(standard);
  standard.addVariableModifications(vx_unimod_file(), variable, allLocal(variable), false, params_, context_);
  // The first two are kept and the third is dropped with a report, so the component remains
  // usable.
  EXPECT_EQ(standard.countVariable(), 2);
  ASSERT_EQ(numbers(), std::vector<int>{ERR_TOO_MANY_ITERATED_MODS});
  EXPECT_EQ(reports_[0].text, "Too many variable modifications specified for a standard search. Limit is 2");

  reports_.clear();
  params_.twoPassErrorTolerant = true;  // the error-tolerant limit, 2 as well
  mass_component reference;
  model_test::setElementMasses(reference);
  // The true argument marks a reference component, which is exempt from the user's limit. Without
  // it the third definition would be refused as above.
  reference.addVariableModifications(vx_unimod_file(), variable, allLocal(variable), true, params_, context_);
  EXPECT_EQ(reference.countVariable(), 3);  // the reference takes them all
  EXPECT_TRUE(reports_.empty());
}

// Each table filled to its limit, then one beyond it.
TEST_F(MassComponentTest, FixedSizeTablesReportTheirLimit) {
  // fill brings a new component to the wanted number of entries and size reads the table back, so
  // one loop can serve tables that are filled in different ways.
  struct row {
    const char* table;
    int limit;
    int number;
    std::function<void(mass_component&, int count)> fill;
    std::function<int(const mass_component&)> size;
  };
  // Residues repeat after 20 definitions, but titles and deltas stay different, so two definitions
  // are never the same.
  auto residues = [](int count) {
    std::vector<vx_modification> list;
    for (int i = 0; i < count; ++i) {
      TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
      list.push_back(residueDefinition("R" + std::to_string(i), std::string(1, "ACDEFGHIKLMNPQRSTVWY"[i % 20]),
                                       10 + i));
      TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
    }
    return localList(list);
  };
  // All of them are on the N-terminus, so no pairs arise and the number of records follows
  // directly from the count.
  auto nterms = [](int count) {
    std::vector<vx_modification> list;
    TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
    for (int i = 0; i < count; ++i) list.push_back(terminalDefinition("N" + std::to_string(i), 1, 10 + i));
    TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
    return localList(list);
  };
  // Residue and terminal records exist only after finish(), unlike the fixed and variable lists,
  // whose rows skip it. The true argument lifts the user's limit of 9, which would otherwise be
  // reached first.
  auto variable = [this](mass_component& c, const vx_modification_list& list) {
    c.addVariableModifications(vx_unimod_file(), list, allLocal(list), true, params_, context_);
    finish(c);
  };
  // The terminal row adds n - 1 modifications because the base record takes one place: 63 of them
  // fill the 64.
  const row rows[] = {
      {"fixed", 1024, ERR_TOO_MANY_MODS_IN_SEARCH,
       [&](mass_component& c, int n) {
         const vx_modification_list list = residues(n);
         c.addFixedModifications(vx_unimod_file(), list, allLocal(list), context_);
       },
       [](const mass_component& c) { return c.countFixed(); }},
      {"variable", 64, ERR_TOO_MANY_MODS_IN_SEARCH,
       [&](mass_component& c, int n) {
         const vx_modification_list list = residues(n);
         c.addVariableModifications(vx_unimod_file(), list, allLocal(list), true, params_, context_);
       },
       [](const mass_component& c) { return c.countVariable(); }},
      {"residue variable", 20, ERR_TOO_MANY_COMBINATIONS, [&](mass_component& c, int n) { variable(c, residues(n)); },
       [](const mass_component& c) { return c.countResidueVariable(); }},
      {"terminal", 64, ERR_TOO_MANY_COMBINATIONS, [&](mass_component& c, int n) { variable(c, nterms(n - 1)); },
       [](const mass_component& c) { return static_cast<int>(c.terminalRecords.size()); }},
  };
  for (const row& r : rows) {
    for (int count : {r.limit, r.limit + 1}) {
      SCOPED_TRACE(std::string(r.table) + " " + std::to_string(count));
      reports_.clear();
      // A new component for each count, so that the run beyond the limit does not start from a
      // full table.
      mass_component component;
      model_test::setElementMasses(component);
      r.fill(component, count);
      // The size is the same in both runs: the entry beyond the limit is dropped and those before
      // it stay.
      EXPECT_EQ(r.size(component), r.limit);
      if (count == r.limit) {
        EXPECT_TRUE(reports_.empty());
      } else {
        ASSERT_EQ(numbers(), std::vector<int>{r.number});
        // The text has to name the limit, whichever table is full.
        EXPECT_NE(reports_[0].text.find(std::to_string(r.limit)), std::string::npos) << reports_[0].text;
      }
    }
  }
}

TEST_F(MassComponentTest, TerminalPairsCountTowardTheTerminalLimit) {
  std::vector<vx_modification> list;
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 8; ++i) list.push_back(terminalDefinition("N" + std::to_string(i), 1, 10 + i));
  for (int i = 0; i < 7; ++i) list.push_back(terminalDefinition("C" + std::to_string(i), 2, 10 + i));
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
  const vx_modification_list definitions = localList(list);
  // Unlike the terminal row above, both termini are used here, so most of the records are pairs.
  mass_component component;
  model_test::setElementMasses(component);
  component.addVariableModifications(vx_unimod_file(), definitions, allLocal(definitions), true, params_, context_);
  finish(component);  // 1 + 15 + 8 x 7 = 72 records
  // One report covers the overflow although 72 - 64 = 8 records find no place.
  EXPECT_EQ(numbers(), std::vector<int>{ERR_TOO_MANY_COMBINATIONS});
  EXPECT_EQ(component.terminalRecords.size(), 64u);
}

TEST_F(MassComponentTest, ErrorTolerantRecordsHoldEveryUnimodModification) {
  REQUIRE_UNIMOD();
  // Both settings are read from params_ later on, the stage when the records are added and the
  // accessions when they are finished.
  params_.singlePassErrorTolerant = true;
  params_.accessions = {"P12345"};
  mass_component component;
  withMasses(component);
  component.addFixedModifications(*model_test::publicUnimod(), unimodList({"Carbamidomethyl (C)"}), {}, context_);
  component.addVariableModifications(*model_test::publicUnimod(), unimodList({"Oxidation (M)"}), {}, false, params_,
                                     context_);
  component.addErrorTolerantModifications(*model_test::publicUnimod(), params_, context_);
  const int total = component.countErrorTolerant();
  EXPECT_GT(total, 1024);  // more than a fixed table of 1024 would hold
  // Residue substitutions are placed ahead of the modifications.
  EXPECT_TRUE(component.errorTolerantRecords.front()->substitution);
  EXPECT_FALSE(component.errorTolerantRecords.back()->substitution);
  // Captures the component by reference, so the same question can be asked before and after
  // finishing.
  auto titled = [&](const std::string& title) {
    return std::any_of(component.errorTolerantRecords.begin(), component.errorTolerantRecords.end(),
                       [&](const auto& r) { return r->title == title; });
  };
  // Adding does not yet compare with the search's own modifications, so Oxidation is listed twice
  // for now.
  EXPECT_TRUE(titled("Oxidation (M)"));
  // One accession against a limit of one, so finishing gives no report about the number of
  // entries.
  options_.ErrTolMaxAccessions = 1;
  finish(component);
  EXPECT_TRUE(reports_.empty());
  // Finishing removes what the search already applies as variable or fixed, so the same change is
  // not tried a second time.
  EXPECT_FALSE(titled("Oxidation (M)"));
  EXPECT_FALSE(titled("Carbamidomethyl (C)"));
  EXPECT_LT(component.countErrorTolerant(), total);

  mass_component without;
  withMasses(without);
  // The stage flag is still set, so only this switch keeps the substitutions out.
  params_.noSubstitutions = true;
  without.addErrorTolerantModifications(*model_test::publicUnimod(), params_, context_);
  EXPECT_TRUE(std::none_of(without.errorTolerantRecords.begin(), without.errorTolerantRecords.end(),
                           [](const auto& r) { return r->substitution; }));
}

TEST_F(MassComponentTest, ErrorTolerantSearchesLimitTheEntriesSearched) {
  options_.ErrTolMaxAccessions = 2;
  params_.singlePassErrorTolerant = true;
  // The limit itself is allowed. A search that names no entries is reported like one that names
  // too many.
  for (const auto& [entries, reported] : {std::pair{0, true}, {1, false}, {2, false}, {3, true}}) {
    SCOPED_TRACE(entries);
    reports_.clear();
    // The same accession is repeated, so the check counts entries and not distinct ones.
    params_.accessions.assign(static_cast<std::size_t>(entries), "P1");
    mass_component component;
    model_test::setElementMasses(component);
    component.finishErrorTolerant(params_, context_, options_);
    EXPECT_EQ(numbers(), reported ? std::vector<int>{ERR_TOOMANYACCESSIONS} : std::vector<int>{});
  }
  // Reports are cleared in each pass, so this reads the one from the last row, three entries. The
  // condition avoids indexing an empty list if it is absent.
  EXPECT_EQ(reports_.empty() ? "" : reports_[0].text,
            "Too many entries to be searched for an error tolerant search. Max allowed = 2");
}

TEST_F(MassComponentTest, PeptideLossFlagsBelongToTheirComponent) {
  vx_modification withLoss = residueDefinition("Lossy (K)", "K", 14);
  // Given as a required loss, so both flags of the component should follow from this one
  // definition.
  withLoss.setReqPepNeutralLoss({18}, {18});
  const vx_modification_list lossy = localList({withLoss});
  const vx_modification_list plain = localList({residueDefinition("Plain (R)", "R", 14)});
  mass_component a;
  mass_component b;
  // The lossy component is finished first; a flag kept outside the component would then show up in
  // the second.
  for (auto [component, list] : {std::pair{&a, &lossy}, {&b, &plain}}) {
    model_test::setElementMasses(*component);
    component->addVariableModifications(vx_unimod_file(), *list, allLocal(*list), false, params_, context_);
    finish(*component);
  }
  EXPECT_TRUE(a.peptideNeutralLosses && a.requiredPeptideNeutralLosses);
  EXPECT_FALSE(b.peptideNeutralLosses || b.requiredPeptideNeutralLosses);
}

TEST_F(MassComponentTest, ExclusiveModificationsMapToTheReference) {
  const vx_modification heavyK = residueDefinition("Heavy (K)", "K", 8.014199);
  const vx_modification dimethylN = terminalDefinition("Dimethyl (N-term)", vx_modification::kNterm, 28.0313);
  const vx_modification oxidation = residueDefinition("Oxidation (M)", "M", mono::Oxidation);
  // The order matters for the component's own exclusive indexes, which count from 0: Dimethyl is 0
  // and Heavy is 1.
  const vx_modification_list exclusive = localList({dimethylN, heavyK});
  const vx_modification_list variable = localList({oxidation});

  mass_component component;
  model_test::setElementMasses(component);
  component.addVariableModifications(vx_unimod_file(), variable, allLocal(variable), false, params_, context_);
  component.addExclusiveModifications(vx_unimod_file(), exclusive, allLocal(exclusive), context_);
  EXPECT_EQ(component.ownExclusiveNtermIndex, 0);
  EXPECT_EQ(component.ownExclusiveResidueIndex['K'], 1);
  // -1 marks a residue without an exclusive modification, because 0 is a valid index.
  EXPECT_EQ(component.ownExclusiveResidueIndex['R'], -1);
  EXPECT_TRUE(component.hasExclusiveResidues);
  finish(component);

  // The reference holds the exclusive modifications as variable ones, in
  // another order.
  mass_component reference;
  model_test::setElementMasses(reference);
  // Numbered from 1 in this order, the reference has Heavy as 1, Oxidation as 2 and Dimethyl as 3.
  const vx_modification_list all = localList({heavyK, oxidation, dimethylN});
  reference.addVariableModifications(vx_unimod_file(), all, allLocal(all), true, params_, context_);
  finish(reference);

  // Both components are finished before their numbers are matched. Afterwards the exclusive
  // indexes use the reference's numbering and no longer the component's own.
  component.mapIndexes(reference);
  EXPECT_EQ(component.indexMap[1], 2);  // Oxidation
  EXPECT_EQ(component.exclusiveNtermIndex, 3);
  EXPECT_EQ(component.exclusiveResidueIndex['K'], 1);
  EXPECT_EQ(component.exclusiveCtermIndex, -1);

  // "MPKR": Oxidation on M (component code 1), K unmodified (exclusive).
  unsigned char codes[] = {0, 1, 0, 0, 0, 0};
  component.fillModPositions("MPKR", codes, 4);
  // The free N-terminus gets 3 and M changes from 1 to 2. The unmodified K gets 1, since an
  // exclusive modification is present wherever nothing else is. P, R and the C-terminus have none
  // and stay 0.
  EXPECT_EQ(std::vector<unsigned char>(codes, codes + 6), (std::vector<unsigned char>{3, 2, 0, 1, 0, 0}));
  unsigned char unsuspected[] = {0, 127, 0};
  component.fillModPositions("W", unsuspected, 1);
  // 127 is no index of a listed modification and has to pass through the renumbering unchanged.
  EXPECT_EQ(unsuspected[1], 127);
}

}  // namespace
}  // namespace vendrax
