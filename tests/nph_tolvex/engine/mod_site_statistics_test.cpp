// Modification site statistics: residue counts per bucket, frequencies,
// arrangement factors, global frequencies.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "nph_tolvex/engine/scoring/mod_site_statistics.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/mass_component.h"

namespace vendrax {
namespace {

// A component with variable modifications: residue-specific on S and T,
// on any peptide N-terminus (type 1), and on K at a peptide C-terminus
// (type 6).
struct component_fixture {
  // The order of the add calls fixes the record indexes that modFrequency and variableRecords are
  // read with below: 0 for S and T, 1 for the peptide N-terminus, 2 for K.
  component_fixture() {
    add(true, 1 << 0, "ST");
    add(false, 1 << 1, "");
    add(false, 1 << 6, "K");
  }
  void add(bool residues, int typeMask, const char* letters) {
    // Each record is built against the component and then moved into its variableRecords, which
    // owns it from there on. An empty letters string leaves the loop without a pass, so no residue
    // flag is set here.
    auto m = std::make_unique<modification>(component);
    m->residueModification = residues;
    m->typeMask = typeMask;
    for (const char* l = letters; *l; ++l) m->residueFlags[static_cast<unsigned char>(*l)] = 1;
    component.variableRecords.push_back(std::move(m));
  }
  mass_component component;
};

TEST(ModSiteStatistics, SequenceCountsPerBucket) {
  component_fixture f;
  mod_site_statistics plain;
  plain.configure(false, 0, 1, false);
  plain.init(f.component);
  EXPECT_TRUE(plain.countSequence("SSSTTKAAAAAA", 12));
  EXPECT_EQ(plain.residueCount(1, 'A'), 6);  // every letter, not only modifiable ones
  EXPECT_EQ(plain.residueCount(1, 'S'), 3);

  mod_site_statistics buckets;
  // Buckets hold 2^3 = 8 residues and the highest is 10. Position p falls in bucket (p >> 3) + 1:
  // 7 gives 1, 8 gives 2, and 80 gives 11, which is refused.
  buckets.configure(true, 3, 10, false);
  buckets.init(f.component);
  EXPECT_TRUE(buckets.countSequence("SSSSSSSSTTTTTTTT", 16));
  EXPECT_EQ(buckets.residueCount(1, 'S'), 8);
  EXPECT_EQ(buckets.residueCount(1, 'T'), 0);
  EXPECT_EQ(buckets.residueCount(2, 'S'), 8);  // cumulative
  EXPECT_EQ(buckets.residueCount(2, 'T'), 8);
  EXPECT_FALSE(buckets.countSequence("S", 8 * 10));  // bucket 11 is beyond the limit

  mod_site_statistics residues;
  residues.configure(true, 3, 10, false);
  residues.init(f.component);
  EXPECT_TRUE(residues.countResidue(7, 'S'));  // bucket 1
  EXPECT_TRUE(residues.countResidue(8, 'T'));  // bucket 2
  EXPECT_TRUE(residues.countResidue(9, 'A'));  // no modification: not counted
  EXPECT_EQ(residues.residueCount(1, 'S'), 1);
  EXPECT_EQ(residues.residueCount(1, 'T'), 0);
  EXPECT_EQ(residues.residueCount(2, 'T'), 1);
  EXPECT_EQ(residues.residueCount(2, 'A'), 0);
  EXPECT_FALSE(residues.countResidue(80, 'S'));
  residues.finishSequence(16, f.component);
  EXPECT_TRUE(residues.countResidue(10, 'S'));  // frozen: reports success, counts nothing
  // The 1 is the S at position 7, carried over from bucket 1; had position 10 been counted, this
  // would be 2.
  EXPECT_EQ(residues.residueCount(2, 'S'), 1);
}

TEST(ModSiteStatistics, FrequenciesAndArrangementFactor) {
  component_fixture f;
  mod_site_statistics s;
  s.configure(false, 0, 1, false);
  s.init(f.component);
  s.countSequence("SSTKAAAAAA", 10);
  s.finishSequence(10, f.component);
  // Positions 0 to 9 include both ends, so the span holds all ten residues: two S and one T for
  // record 0, one K for record 2.
  s.computeFrequencies(0, 9, f.component);
  // Span: length + 1 without bucketing.
  EXPECT_DOUBLE_EQ(s.modFrequency(0), 3.0 / 11);
  EXPECT_DOUBLE_EQ(s.modFrequency(1), 0);
  EXPECT_DOUBLE_EQ(s.modFrequency(2), 1.0 / 11);
  // One factor per record: length x frequency + 1 for residues anywhere, 2 for a terminus without
  // letters (present or absent), frequency + 1 for a terminal residue. Here 35/11 x 2 x 12/11 =
  // 6.94.
  const double expected = (8 * 3.0 / 11 + 1) * 2 * (1.0 / 11 + 1);
  EXPECT_DOUBLE_EQ(s.combinationFactor(8, f.component), expected);

  mass_component none;
  mod_site_statistics empty;
  empty.init(none);
  // With no records the product is empty, hence 1 at every length tried; 999 is the last index of
  // the 1000-entry table below.
  for (int length : {0, 7, 999}) EXPECT_EQ(empty.combinationFactor(length, none), 1);
  EXPECT_EQ(buildCombinationFactors(none), std::vector<double>(1000, 1.0));
}

TEST(ModSiteStatistics, GlobalFrequencies) {
  component_fixture f;
  f.add(false, 1 << 5, "M");  // type 32 (residues at the N-terminus): frequency 0
  computeGlobalModFrequencies(f.component);
  const double st = aminoAcidFrequencies['S' - 'A'] + aminoAcidFrequencies['T' - 'A'];
  EXPECT_DOUBLE_EQ(f.component.variableRecords[0]->globalFrequency, st);
  EXPECT_DOUBLE_EQ(f.component.variableRecords[1]->globalFrequency, 0);
  EXPECT_DOUBLE_EQ(f.component.variableRecords[2]->globalFrequency, aminoAcidFrequencies['K' - 'A']);
  EXPECT_DOUBLE_EQ(f.component.variableRecords[3]->globalFrequency, 0);
  const auto factors = buildCombinationFactors(f.component);
  const double k = aminoAcidFrequencies['K' - 'A'];
  // Records 1 and 3 both have frequency 0 but differ in effect: the one without letters doubles
  // the factor, the one restricted to M leaves it unchanged.
  EXPECT_DOUBLE_EQ(factors[12], (12 * st + 1) * 2 * (k + 1) * 1);
}

TEST(ModSiteStatistics, SwitchedOff) {
  component_fixture f;
  mod_site_statistics s;
  s.configure(false, 0, 1, false);
  s.init(f.component);
  // The switch is shared by all statistics objects, so it must be cleared again before other tests
  // count anything. While it is set, counting reports success without storing.
  modSiteStatisticsOff = true;
  EXPECT_TRUE(s.countSequence("SSS", 3));
  EXPECT_TRUE(s.countResidue(2, 'S'));
  modSiteStatisticsOff = false;
  EXPECT_EQ(s.residueCount(1, 'S'), 0);
}

}  // namespace
}  // namespace vendrax
