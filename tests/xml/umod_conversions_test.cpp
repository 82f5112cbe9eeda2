// Unimod modifications built from quantitation definitions, with masses from
// the public unimod element table.
#include <gtest/gtest.h>

#include "quorlib/xml/tqm_types.h"
#include "quorlib/xml/vx_unimod_file.h"
#include "tests/xml/xml_test_support.h"

namespace vendrax {
namespace {

// Element masses as the public unimod file gives them.
constexpr double kC = 12, kC13 = 13.00335483, kH = 1.007825035, kO = 15.99491463;
// The average and monoisotopic values of 13C are equal because it is a single isotope, with
// nothing to average over.
constexpr double kAvgeC = 12.0107, kAvgeC13 = 13.00335483, kAvgeH = 1.00794;

// The table is handed out as const, so a test copies an entry before changing it.
const vx_unimod_file& unimod() { return test::publicUnimod(); }

tqm_elementRefType ref(const char* symbol, int number) {
  tqm_elementRefType r;
  r.setSymbol(symbol);
  r.setNumber(number);
  return r;
}

// Label:13C(6) on K, three residues anywhere, with a water loss.
tqm_local_definitionType labelDefinition() {
  tqm_local_definitionType local;
  local.setTitle("Label:13C(6)");
  tqm_specificityType spec;
  spec.setPosition("Anywhere");
  tqm_NeutralLossType loss;
  loss.addElement(ref("H", 2));
  loss.addElement(ref("O", 1));
  loss.setFlag(true);
  spec.addNeutralLoss(loss);
  tqm_PepNeutralLossType pep;
  pep.addElement(ref("H", 1));
  spec.addPepNeutralLoss(pep);
  // One spec object is reused with a new site each time, which works because the list stores
  // copies. The sites are out of alphabetical order so that the sorting of the full name below can
  // be seen.
  for (const char* site : {"R", "K", "H"}) {
    spec.setSite(site);
    local.addSpecificity(spec);
  }
  tqm_compositionType delta;
  // A negative count takes atoms away: six C out and six 13C in gives a net shift of about 6.0201.
  delta.addElement(ref("C", -6));
  delta.addElement(ref("13C", 6));
  local.setDelta(&delta);
  tqm_compositionType ignore;
  ignore.addElement(ref("C", 1));
  local.addIgnore(ignore);
  return local;
}

TEST(UmodConversions, LocalDefinition) {
  const umod_mod_t mod(labelDefinition(), unimod());
  EXPECT_EQ(mod.getTitle(), "Label:13C(6)");
  EXPECT_EQ(mod.getFullName(), "Label:13C(6)");
  ASSERT_EQ(mod.countSpecificities(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(mod.getSpecificity(i)->hasSpecGroup());
    // All three sites are put in the same group, which is why they appear together in a single
    // full name, sorted as HKR.
    EXPECT_EQ(mod.getSpecificity(i)->getSpecGroup(), 0);
    EXPECT_FALSE(mod.getSpecificity(i)->hasHidden());
  }
  EXPECT_EQ(mod.listFullNames(1), std::vector<std::string>{"Label:13C(6) (HKR)"});
  ASSERT_NE(mod.getDelta(), nullptr);
  EXPECT_NEAR(mod.getDelta()->getMonoMass(), 6 * (kC13 - kC), 1e-9);
  EXPECT_NEAR(mod.getDelta()->getAvgeMass(), 6 * (kAvgeC13 - kAvgeC), 1e-9);
  EXPECT_FALSE(mod.getDelta()->hasComposition());
  const umod_NeutralLoss_t* loss = mod.getSpecificity(0)->getNeutralLoss(0);
  // Two H and one O give about 18.0106.
  EXPECT_NEAR(loss->getMonoMass(), 2 * kH + kO, 1e-9);
  EXPECT_TRUE(loss->getFlag());
  const umod_NeutralLoss_t* pep = mod.getSpecificity(0)->getPepNeutralLoss(0);
  EXPECT_FALSE(pep->hasFlag());
  EXPECT_NEAR(pep->getAvgeMass(), kAvgeH, 1e-9);
  EXPECT_NEAR(mod.getIgnore(0)->getMonoMass(), kC, 1e-9);
}

TEST(UmodConversions, UnmodifiedReplacesEverything) {
  // Starts from a filled modification, so that any site, loss or ignore entry that
  // setFromUnmodified fails to clear would show up below.
  umod_mod_t mod(labelDefinition(), unimod());
  tqm_unmodifiedType entry;
  entry.setSite("K");
  mod.setFromUnmodified(entry);
  EXPECT_EQ(mod.getTitle(), "unmodified");
  ASSERT_EQ(mod.countSpecificities(), 1);
  EXPECT_EQ(mod.getSpecificity(0)->getSite(), "K");
  EXPECT_FALSE(mod.getSpecificity(0)->hasPosition());
  EXPECT_EQ(mod.getSpecificity(0)->countNeutralLosses(), 0);
  EXPECT_EQ(mod.countIgnores(), 0);
  ASSERT_NE(mod.getDelta(), nullptr);
  // An unmodified residue has a delta that is present with mass zero, which is different from
  // having no delta at all.
  EXPECT_TRUE(mod.getDelta()->hasMonoMass());
  EXPECT_EQ(mod.getDelta()->getMonoMass(), 0);
  EXPECT_EQ(mod.getDelta()->countElements(), 0);
}

TEST(UmodConversions, IsotopeSubstitutions) {
  const umod_mod_t acetyl = *unimod().getModificationByName("Acetyl");  // H2 C2 O
  tqm_componentType light;
  umod_mod_t same(acetyl);
  // This component has no isotope entries, so nothing is replaced and the mass stays the same.
  same.applyIsotopeSubstitutions(unimod(), light);
  EXPECT_EQ(same.getDelta()->getMonoMass(), acetyl.getDelta()->getMonoMass());

  tqm_componentType heavy;
  tqm_isotopeType iso;
  iso.setOld("C");
  iso.setNew("13C");
  heavy.addIsotope(iso);
  iso.setOld("C");
  iso.setNew("H");  // a later entry for the same symbol is not looked at
  heavy.addIsotope(iso);
  umod_mod_t labelled(acetyl);
  labelled.applyIsotopeSubstitutions(unimod(), heavy);
  // Both C atoms now count as 13C, which gives about 44.0173 instead of 42.0106.
  EXPECT_NEAR(labelled.getDelta()->getMonoMass(), 2 * kH + 2 * kC13 + kO, 1e-9);
  EXPECT_NEAR(acetyl.getDelta()->getMonoMass(), 42.010565, 1e-6);  // the source is untouched

  // A composition without element references ends at zero.
  umod_composition_t empty;
  // The 5 is set by hand with no elements behind it. The substitution computes the mass anew from
  // the element list, so the 5 is lost and the sum over nothing is 0, still marked as set.
  empty.setMonoMass(5);
  empty.applyIsotopeSubstitutions(unimod(), heavy);
  EXPECT_EQ(empty.getMonoMass(), 0);
  EXPECT_TRUE(empty.hasMonoMass());
}

}  // namespace
}  // namespace vendrax
