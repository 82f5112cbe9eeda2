// Modification definitions made from the unimod document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlib/chemistry/vx_masses_file.h"
#include "quorlib/chemistry/vx_mod_file.h"
#include "quorlib/chemistry/vx_modification.h"
#include "quorlib/chemistry/vx_modification_list.h"
#include "quorlib/xml/umod_types.h"
#include "quorlib/xml/vx_unimod_file.h"
#include "tests/chemistry/chemistry_test_support.h"

namespace vendrax {
namespace {

// The strings keep the order in which the definition holds its lines, so comparing two results
// checks order and number format as well as content.
std::vector<std::string> lines(const vx_customproperty& p) {
  std::vector<std::string> out;
  for (int i = 0; i < p.countProperties(); ++i)
    out.push_back(p.getPropertyName(i) + p.getPropertyDelimiter(i) + p.getPropertyValue(i));
  return out;
}

// Titles in index order. The tests below use the result both to check which definitions were made
// and to know which index each one has.
std::vector<std::string> titles(const vx_modification_list& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.countModifications(); ++i) out.push_back(list.getModificationByNumber(i)->getTitle());
  return out;
}

// Published monoisotopic deltas (unimod), and the definitions that carry them.
TEST(UnimodModifications, PublishedDeltasOfThePublicUnimod) {
  // Has to come before the next line, which dereferences the public document.
  REQUIRE_PUBLIC_UNIMOD();
  const vx_unimod_file& unimod = *chemistry_test::publicUnimod();
  struct row {
    const char* title;
    int type;
    double delta;
    char residue;     // 0: a terminal definition
    double residueMass;  // the modified residue, or the modified terminal group
  } rows[] = {
      {"Phospho (ST)", vx_modification::kResidues, 79.966331, 'S', 87.032028 + 79.966331},
      {"Phospho (Y)", vx_modification::kResidues, 79.966331, 'Y', 163.063329 + 79.966331},
      {"Oxidation (M)", vx_modification::kResidues, 15.994915, 'M', 131.040485 + 15.994915},
      {"Carbamidomethyl (C)", vx_modification::kResidues, 57.021464, 'C', 103.009185 + 57.021464},
      {"Acetyl (K)", vx_modification::kResidues, 42.010565, 'K', 128.094963 + 42.010565},
      {"Acetyl (Protein N-term)", vx_modification::kProteinNterm, 42.010565, 0, 1.007825 + 42.010565},
      {"Deamidated (NQ)", vx_modification::kResidues, 0.984016, 'Q', 128.058578 + 0.984016},
      {"Gln->pyro-Glu (N-term Q)", vx_modification::kResiduesNterm, -17.026549, 0, 1.007825 - 17.026549},
      {"Amidated (Protein C-term)", vx_modification::kProteinCterm, -0.984016, 0, 17.00274 - 0.984016},
  };
  // An ASSERT that fails in the loop ends the whole test, while a failed EXPECT lets the remaining
  // rows run; the trace names the row in either case.
  for (const row& r : rows) {
    SCOPED_TRACE(r.title);
    vx_modification mod;
    ASSERT_TRUE(mod.setFromUnimodByName(r.title, unimod));
    EXPECT_EQ(mod.getTitle(), r.title);
    EXPECT_EQ(mod.getModificationType(), r.type);
    EXPECT_NEAR(mod.getDelta(0), r.delta, 1e-5);
    // The protein C-terminal row keeps its group mass in the tertiary delta, the N-terminal rows
    // in the secondary one. The pyro-Glu row has residue 0 although its title names Q, because its
    // group mass is what is compared: 1.007825 - 17.026549 = -16.018724.
    double group = r.type == vx_modification::kProteinCterm ? mod.getTertiaryDelta(0) : mod.getSecondaryDelta(0);
    EXPECT_NEAR(r.residue ? mod.getResidueModDelta(0, r.residue) : group, r.residueMass, 1e-5);
  }
  vx_modification phospho;
  ASSERT_TRUE(phospho.setFromUnimodByName("Phospho (ST)", unimod));
  EXPECT_FALSE(phospho.isHidden());
  EXPECT_NEAR(phospho.getNeutralLoss(0).at(0), 97.976896, 1e-5);
  // Sites of a full title are in ascending order.
  EXPECT_FALSE(phospho.setFromUnimodByName("Phospho (TS)", unimod));
  // A failed lookup does not leave the earlier definition in place: the title set by the
  // successful call above is gone.
  EXPECT_EQ(phospho.getTitle(), "");
  EXPECT_FALSE(phospho.setFromUnimodByName("No such thing (K)", unimod));
}

// A small unimod document of hand-made modifications.
class HandMadeUnimod : public ::testing::Test {
 protected:
  // The document's hydrogen, 1.007825035, differs from the built-in 1.007825, which lets tests
  // with a narrow tolerance tell where a mass came from. Serine is the one amino acid present, so
  // the masses of other residues have to come from the built-in table.
  void SetUp() override {
    element("H", "1.007825035", "1.00794");
    element("C", "12", "12.0107");
    element("N", "14.003074", "14.0067");
    element("O", "15.99491463", "15.9994");
    umod_aa_t serine;
    serine.setTitle("S");
    serine.setMonoMass(87.032028);
    serine.setAvgeMass(87.0773);
    unimod_.addAminoAcid(serine);
  }

  void element(const char* title, const char* mono, const char* average) {
    umod_elem_t e;
    e.setTitle(title);
    e.setMonoMass(mono);
    e.setAvgeMass(average);
    unimod_.addElement(e);
  }

  // The defaults describe a visible specificity that is no substitution; the hidden flag and the
  // classification are given only where a test sorts definitions by kind.
  static umod_specificity_t spec(const char* site, const char* position, int group, bool hidden = false,
                                 const char* classification = "Post-translational") {
    umod_specificity_t s;
    s.setSite(site);
    s.setPosition(position);
    s.setSpecGroup(group);
    s.setHidden(hidden);
    s.setClassification(classification);
    return s;
  }

  // Returns the entry held by unimod_, not the local one, so that a test can still attach neutral
  // losses or ignore masses to what the generator will read. Each caller is done with its
  // reference before it calls add() again.
  umod_mod_t& add(const char* title, double mono, double average, std::initializer_list<umod_specificity_t> specs) {
    umod_mod_t mod;
    mod.setTitle(title);
    umod_composition_t delta;
    delta.setMonoMass(mono);
    delta.setAvgeMass(average);
    mod.setDelta(&delta);
    for (const umod_specificity_t& s : specs) mod.addSpecificity(s);
    unimod_.addModification(mod);
    return *unimod_.getModificationByNumber(unimod_.countModifications() - 1);
  }

  // The framework builds a new fixture for each test, so every test starts with four elements and
  // serine and sees no modifications of another test.
  vx_unimod_file unimod_;
};

TEST_F(HandMadeUnimod, OneDefinitionPerSpecificityGroup) {
  // The specificities are given out of order on purpose of the check: T and S share group 1 with Y
  // of group 2 between them, and the result is still one definition titled "ST" and another for Y.
  const umod_mod_t& mod1 = add("Mod1", 10, 10.1,
                               {spec("T", "Anywhere", 1), spec("Y", "Anywhere", 2), spec("S", "Anywhere", 1)});
  vx_modification_list list(mod1, unimod_);
  ASSERT_EQ(titles(list), (std::vector<std::string>{"Mod1 (ST)", "Mod1 (Y)"}));
  const vx_modification* st = list.getModificationByNumber(0);
  EXPECT_EQ(st->countModifiedResidues(), 2);
  // 87.032028 + 10 = 97.032028 for S, and 101.047679 + 10 = 111.047679 for T.
  EXPECT_NEAR(st->getResidueModDelta(0, 'S'), 97.032028, 1e-9);  // the document's serine
  EXPECT_NEAR(st->getResidueModDelta(0, 'T'), 111.047679, 1e-9);  // built in: no threonine here

  const umod_mod_t& mod3 = add("Mod3", 10, 10,
                               {spec("S", "Anywhere", 1), spec("T", "Anywhere", 1), spec("Y", "Anywhere", 1)});
  // Despite its name the call replaces what the list held: the two Mod1 definitions are gone
  // afterwards.
  list.addFromUnimod(mod3, unimod_);
  EXPECT_EQ(titles(list), std::vector<std::string>{"Mod3 (STY)"});

  // A terminal specificity takes no residue of its spec group.
  const umod_mod_t& mod4 = add("Mod4", 1, 1, {spec("N-term", "Any N-term", 1), spec("K", "Anywhere", 1)});
  list.addFromUnimod(mod4, unimod_);
  // Both specificities are in group 1, yet they make two definitions, because a site anywhere and
  // a terminal site cannot share a modification type.
  EXPECT_EQ(titles(list), (std::vector<std::string>{"Mod4 (K)", "Mod4 (N-term)"}));
}

TEST_F(HandMadeUnimod, TerminalDefinitions) {
  umod_mod_t& mod2 = add("Mod2", 42.010565, 42.0367,
                         {spec("N-term", "Protein N-term", 1), spec("Q", "Any N-term", 2),
                          spec("-", "Protein C-term", 3)});
  umod_NeutralLoss_t loss;
  loss.setMonoMass(18.010565);
  loss.setAvgeMass(18.0153);
  loss.setFlag(true);
  // Specificity 0 is the protein N-terminal one, as the order of the add() call is kept here. The
  // loss belongs to that site alone, while the ignore mass below is set on the modification as a
  // whole.
  mod2.getSpecificity(0)->addNeutralLoss(loss);
  umod_composition_t ignore;
  ignore.setMonoMass(126.1);
  ignore.setAvgeMass(126.2);
  mod2.addIgnore(ignore);

  vx_modification_list list(mod2, unimod_);
  // The definitions are ordered by title and not by specificity, which is why the protein
  // N-terminal one, given first, is found at index 2.
  ASSERT_EQ(titles(list), (std::vector<std::string>{"Mod2 (N-term Q)", "Mod2 (Protein C-term)",
                                                     "Mod2 (Protein N-term)"}));
  const vx_modification* protein = list.getModificationByNumber(2);
  EXPECT_EQ(protein->getModificationType(), vx_modification::kProteinNterm);
  EXPECT_NEAR(protein->getSecondaryDelta(0), 42.010565 + 1.007825035, 1e-9);  // the document's hydrogen
  EXPECT_NEAR(protein->getDelta(1), 42.0367, 1e-9);
  EXPECT_EQ(protein->getNeutralLossRequired(), std::vector<bool>{false});  // flag true: not master
  // The generated lines put the losses before the type line. Its masses are the delta plus the
  // document's hydrogen: 42.010565 + 1.007825035 gives 43.018390, and 42.0367 + 1.00794 gives
  // 43.0446.
  EXPECT_EQ(lines(*protein), (std::vector<std::string>{"Title:Mod2 (Protein N-term)", "Ignore: 126.100000 126.2000",
                                                       "NeutralLoss:18.010565 18.0153 1",
                                                       "ProteinNterm:43.018390 43.0446"}));

  const vx_modification* q = list.getModificationByNumber(0);
  EXPECT_EQ(q->getModificationType(), vx_modification::kResiduesNterm);
  EXPECT_TRUE(q->isResidueModified('Q'));
  // The type line is the last one written, so back() finds it whatever lines come before.
  EXPECT_EQ(lines(*q).back(), "ResiduesNterm:Q 43.018390 43.0446");

  const vx_modification* cterm = list.getModificationByNumber(1);
  EXPECT_EQ(cterm->getModificationType(), vx_modification::kProteinCterm);
  // The C-terminal group adds the document's own oxygen and hydrogen; the built-in 15.99491 and
  // 1.007825 would miss the tolerance of 1e-9.
  EXPECT_NEAR(cterm->getTertiaryDelta(0), 42.010565 + 15.99491463 + 1.007825035, 1e-9);

  vx_modification byName;
  // A single definition looked up by its full title has to carry the same lines as the one made
  // with the whole list.
  ASSERT_TRUE(byName.setFromUnimodByName("Mod2 (N-term Q)", unimod_));
  EXPECT_EQ(lines(byName), lines(*q));
}

TEST_F(HandMadeUnimod, WholeFilesByKind) {
  // One modification with a visible and a hidden site: the hidden flag belongs to the specificity,
  // so the two sites fall under different kinds below.
  add("Plain", 1, 1, {spec("K", "Anywhere", 1), spec("M", "Anywhere", 2, true)});
  umod_mod_t& swap = add("Ser->Thr", 14.01565, 14.0266, {spec("S", "Anywhere", 1, false, "AA substitution")});
  umod_NeutralLoss_t pep;
  pep.setMonoMass(3);
  pep.setAvgeMass(3.1);
  pep.setFlag(true);
  swap.getSpecificity(0)->addPepNeutralLoss(pep);
  // The same object is used again with a new flag and monoisotopic mass, but its average mass
  // stays at 3.1. That is why the lines below pair 2.000000 with 3.1000. A true flag makes the
  // loss a required one, ReqPepNeutralLoss.
  pep.setFlag(false);
  pep.setMonoMass(2);
  swap.getSpecificity(0)->addPepNeutralLoss(pep);

  // The flags are bits that add up: 1 takes the visible definitions, 2 the hidden ones, 3 both,
  // and 4 the amino acid substitutions, which 1 to 3 leave out.
  auto fileTitles = [&](int flags) {
    vx_mod_file file(unimod_, flags);
    std::vector<std::string> out;
    for (int i = 0; i < file.countModifications(); ++i) out.push_back(file.getModificationByNumber(i)->getTitle());
    return out;
  };
  EXPECT_EQ(fileTitles(1), std::vector<std::string>{"Plain (K)"});
  EXPECT_EQ(fileTitles(2), std::vector<std::string>{"Plain (M)"});
  EXPECT_EQ(fileTitles(3), (std::vector<std::string>{"Plain (K)", "Plain (M)"}));
  EXPECT_EQ(fileTitles(4), std::vector<std::string>{"Ser->Thr (S)"});

  vx_mod_file substitutions(unimod_, 4);
  const vx_modification* s = substitutions.getModificationByNumber(0);
  EXPECT_TRUE(s->isSubstitution());
  // The residue line is the document's serine plus the delta: 87.032028 + 14.01565 = 101.047678
  // and 87.0773 + 14.0266 = 101.1039.
  EXPECT_EQ(lines(*s), (std::vector<std::string>{"Title:Ser->Thr (S)", "PepNeutralLoss:2.000000 3.1000",
                                                 "ReqPepNeutralLoss:3.000000 3.1000",
                                                 "Residues:S 101.047678 101.1039"}));
  // The definitions refer to the masses file of the modifications file they are in, and that one
  // takes its hydrogen from the document: the built-in 1.007825 lies 3.5e-8 away, far outside
  // 1e-12.
  EXPECT_EQ(s->getMassesFile(), substitutions.getMassesFile());
  EXPECT_NEAR(substitutions.getMassesFile()->getHydrogenMass(0), 1.007825035, 1e-12);
}

// The shipped modifications file is what the generator makes of the public
// unimod document, and reads back to the same definitions.
TEST(UnimodModifications, TheShippedModificationsFileReadsBackAsGenerated) {
  REQUIRE_PUBLIC_UNIMOD();
  vx_mod_file generated(*chemistry_test::publicUnimod(), 1);
  // Reading with the masses of the generated file leaves the definitions themselves as the only
  // source of a difference. It also means that the generated file has to exist first.
  vx_mod_file shipped(chemistry_test::configPath("mod_file"), generated.getMassesFile(), false, nullptr);
  ASSERT_TRUE(shipped.isOk()) << shipped.lastErrorText();
  // The loop uses one index for both files, so unequal counts end the test here.
  ASSERT_EQ(shipped.countModifications(), generated.countModifications());
  for (int i = 0; i < shipped.countModifications(); ++i) {
    const vx_modification* a = shipped.getModificationByNumber(i);
    const vx_modification* b = generated.getModificationByNumber(i);
    // A title that differs stops the comparison, since one missing or extra definition would shift
    // all later pairs and fail each of them.
    ASSERT_EQ(a->getTitle(), b->getTitle());
    EXPECT_EQ(lines(*a), lines(*b));
    // The masses are written with six decimals, so a delta that was read back can differ from the
    // computed one by rounding; the lines above have to match exactly.
    EXPECT_NEAR(a->getDelta(0), b->getDelta(0), 1e-5) << a->getTitle();
    EXPECT_EQ(a->isHidden(), b->isHidden()) << a->getTitle();
  }
}

}  // namespace
}  // namespace vendrax
