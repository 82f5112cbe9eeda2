// The forms of a peptide that the error-tolerant stage records for a query:
// the match's mass is its residues with exactly the modifications its code
// string names.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"
#include "nph_tolvex/engine/records/protein_hit.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/mod_position_strings.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/tolerances.h"
#include "tests/nph_tolvex/engine/candidate_block_support.h"
#include "tests/nph_tolvex/engine/candidate_search.h"
#include "tests/nph_tolvex/engine/engine_test_support.h"

namespace vendrax {
namespace {

class ErrorTolerantForms : public model_test::ReportingTest, protected test::candidate_search {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    if (!setMasses(0.01)) GTEST_SKIP() << "config/unimod.xml is missing: scripts/setup.sh copies it";
  }
  // The matcher's fixed-point mass of the peptide with the modifications
  // its code string names: each residue variable one by its number, the
  // unsuspected one (every copy of it) once where any residue is marked.
  std::int64_t namedMass(std::string_view peptide, const mod_position_strings& mods) const {
    std::int64_t m = component_.fixed[0].hydrogen + component_.fixed[0].hydroxyl - 1;
    bool unsuspected = false;
    for (std::size_t k = 0; k < peptide.size(); ++k) {
      m += component_.fixedResidue[0][static_cast<unsigned char>(peptide[k])];
      const int code = mods.positions[k + 1];
      if (code == mod_position_strings::kUnsuspectedSite)
        unsuspected = true;
      else if (code > 0)
        m += component_.residueVariableRecords[static_cast<std::size_t>(code - 1)]->fixedDelta;
    }
    return unsuspected ? m + mods.extraDelta : m;
  }
};

// A variable oxidation of H or W and an unsuspected dioxidation of the W:
// a query that takes the form without scoring it (a mass alone) names
// both, the oxidation on the H.
TEST_F(ErrorTolerantForms, AnUnscoredFormNamesTheVariableModificationBesideTheUnsuspectedOne) {
  modifications({}, {"Oxidation (HW)"}, true);
  const std::string peptide = "AWAHA";
  std::int64_t plain = component_.fixed[0].hydrogen + component_.fixed[0].hydroxyl - 1;
  for (char c : peptide) plain += component_.fixedResidue[0][static_cast<unsigned char>(c)];
  auto q = std::make_unique<query>();
  q->value = toDaltons(plain) + 15.994915 + 31.989829;
  q->flags = kQueryHasValue;
  test::addQueryWithLine(queries_, std::move(q), 0);
  prepareBlock(1);
  ASSERT_TRUE(db_.prepareText(">P1 one\nGKAWAHAGG\n"));
  ASSERT_TRUE(thread_.setup(setupFor(db_)));
  thread_.prepareEntry();
  matchPeptide(thread_, component_, 2, 6, 0, true, 0, nullptr);
  const protein_hit_query& slot = thread_.current().entryProtein().query(1);
  ASSERT_NE(slot.matched, 0);
  EXPECT_EQ(namedMass(peptide, slot.mods), slot.calculatedMass)
      << "codes " << int{slot.mods.positions[2]} << " and " << int{slot.mods.positions[4]} << ", unsuspected delta "
      << toDaltons(slot.mods.extraDelta);
  EXPECT_EQ(slot.mods.positions[4], 1);  // the oxidation, residue variable record 0, on the H
}

}  // namespace
}  // namespace vendrax
