// Readings of peptides with the ambiguity codes X, B and Z: their order,
// enzyme limits, the prefix ladder and restoring the residues.
#include "nph_tolvex/engine/digest/ambiguity_expander.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/nph_tolvex/engine/engine_test_support.h"
#include "tests/nph_tolvex/engine/pmf_test_support.h"
#include "nph_tolvex/model/cleavage_rules.h"

namespace vendrax {
namespace {

using test::trypsin;

// Every reading of the peptide, as the peptide's text.
std::vector<std::string> readings(ambiguity_expander& expander, const std::string& sequence, int start, int end) {
  std::vector<std::string> out;
  for (bool more = expander.firstCombination(); more; more = expander.nextCombination())
    out.push_back(sequence.substr(start, end - start + 1));
  return out;
}

struct fixture {
  std::string sequence;
  std::vector<std::int64_t> ladder;
  std::array<std::int64_t, 256> masses = test::residueMasses();
  prefix_ladder prefix;

  explicit fixture(std::string s) : sequence(std::move(s)), ladder(sequence.size() + 1) {
    masses['X'] = masses['L'];
    masses['B'] = masses['N'];
    masses['Z'] = masses['Q'];
    for (std::size_t i = 0; i < sequence.size(); ++i)
      ladder[i + 1] = ladder[i] + masses[static_cast<unsigned char>(sequence[i])];
    prefix = {ladder.data(), &masses};
  }
  int length() const { return static_cast<int>(sequence.size()); }
};

TEST(AmbiguityExpander, ReadingsComeInTableOrderWithTheLastPositionFastest) {
  struct reading_case {
    std::string peptide;
    std::vector<std::string> expected;  // empty: count only
    std::size_t count;
  };
  const std::vector<reading_case> cases = {
      {"PEPTIDE", {}, 0},
      {"PEBTIDE", {"PENTIDE", "PEDTIDE"}, 2},
      {"PBZK", {"PNEK", "PNQK", "PDEK", "PDQK"}, 4},
  };
  for (const auto& c : cases) {
    fixture f(c.peptide);
    ambiguity_expander expander;
    expander.setupPlain(f.sequence.data(), f.length(), f.prefix, 0, f.length() - 1);
    expander.findAmbiguous(1, 3);
    const auto got = readings(expander, f.sequence, 0, f.length() - 1);
    EXPECT_EQ(got.size(), c.count) << c.peptide;
    if (!c.expected.empty()) {
      EXPECT_EQ(got, c.expected) << c.peptide;
    }
  }

  fixture f("GAXLZK");
  ambiguity_expander expander;
  expander.setupPlain(f.sequence.data(), f.length(), f.prefix, 0, f.length() - 1);
  expander.findAmbiguous(1, 3);
  const auto got = readings(expander, f.sequence, 0, f.length() - 1);
  ASSERT_EQ(got.size(), 40u);
  const std::string x = "ARNDCEQGHILKMFPSTWYV";
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i][2], x[i / 2]);
    EXPECT_EQ(got[i][4], i % 2 ? 'Q' : 'E');
  }
}

TEST(AmbiguityExpander, LimitsStopTheScanAndFourPositionsAtMost) {
  fixture f("XAXBZBBZK");
  ambiguity_expander expander;
  expander.setupPlain(f.sequence.data(), f.length(), f.prefix, 0, f.length() - 1);
  // The second X ends the scan: one position.
  EXPECT_EQ(expander.findAmbiguous(1, 3), 2);
  EXPECT_EQ(expander.count(), 1);

  expander.setupPlain(f.sequence.data(), f.length(), f.prefix, 3, f.length() - 1);
  expander.findAmbiguous(1, 3);  // B Z B, then the fourth B or Z ends it
  EXPECT_EQ(expander.count(), 3);

  expander.setupPlain(f.sequence.data(), f.length(), f.prefix, 0, f.length() - 1);
  expander.findAmbiguous(9, 9);
  EXPECT_EQ(expander.count(), ambiguity_expander::kMaxPositions);
}

TEST(AmbiguityExpander, LadderFollowsEachReadingAndRestoreBringsEverythingBack) {
  fixture f("MKAXGBRPEPTIDE");
  const std::string before = f.sequence;
  const auto ladderBefore = f.ladder;
  ambiguity_expander expander;
  expander.setupPlain(f.sequence.data(), f.length(), f.prefix, 2, 6);
  expander.findAmbiguous(1, 3);
  int n = 0;
  for (bool more = expander.firstCombination(); more; more = expander.nextCombination(), ++n) {
    std::int64_t sum = 0;
    for (int i = 2; i <= 6; ++i) sum += f.masses[static_cast<unsigned char>(f.sequence[i])];
    ASSERT_EQ(f.ladder[7] - f.ladder[2], sum) << f.sequence;
    const substitution_block s = expander.substitutions();
    ASSERT_EQ(s.count, 2);
    EXPECT_EQ(s.positions[0], 1);
    EXPECT_EQ(s.replaced[0], 'X');
    EXPECT_EQ(s.putIn[0], f.sequence[3]);
    EXPECT_EQ(s.positions[1], 3);
    EXPECT_EQ(s.putIn[1], f.sequence[5]);
    EXPECT_TRUE(expander.substitutedX(1));
    EXPECT_FALSE(expander.substitutedX(3));
    if (n == 5) break;  // leave a reading in place
  }
  // A new setup restores a reading left in place.
  expander.setupPlain(f.sequence.data(), f.length(), f.prefix, 0, 1);
  EXPECT_EQ(f.sequence, before);
  EXPECT_EQ(f.ladder, ladderBefore);

  expander.setupPlain(f.sequence.data(), f.length(), f.prefix, 2, 6);
  expander.findAmbiguous(1, 3);
  for (bool more = expander.firstCombination(); more; more = expander.nextCombination()) {
  }
  expander.restore();
  EXPECT_EQ(f.sequence, before);
  EXPECT_EQ(f.ladder, ladderBefore);
}

TEST(AmbiguityExpander, EnzymeChecksLimitTheReadings) {
  const cleavage_rules rules = trypsin();
  {
    // An X at the first position of the sequence takes every alternative.
    fixture f("XAGK");
    ambiguity_expander expander;
    expander.setupWithEnzyme(f.sequence.data(), f.length(), f.prefix, 0, true, 3, true, 0, false, 1, rules, 0);
    expander.findAmbiguous(1, 3);
    EXPECT_EQ(readings(expander, f.sequence, 0, 3).size(), 20u);
  }
  {
    // After an X outside the peptide, the first residue must follow a cut
    // after that X; trypsin never cuts after an X, so no reading of the B
    // starts a peptide there.
    fixture f("GXBAGK");
    ambiguity_expander expander;
    expander.setupWithEnzyme(f.sequence.data(), f.length(), f.prefix, 2, true, 5, true, 0, false, 0, rules, 0);
    expander.findAmbiguous(1, 3);
    EXPECT_FALSE(expander.firstCombination());
    EXPECT_EQ(f.sequence, "GXBAGK");
  }
  {
    // Before an X outside the peptide, the last residue must end a tryptic
    // peptide: of X's alternatives only K and R.
    fixture f("GAGXXG");
    ambiguity_expander expander;
    expander.setupWithEnzyme(f.sequence.data(), f.length(), f.prefix, 1, true, 3, true, 0, false, 2, rules, 0);
    expander.findAmbiguous(1, 3);
    EXPECT_EQ(readings(expander, f.sequence, 1, 3), (std::vector<std::string>{"AGR", "AGK"}));
  }
  {
    // Missed cleavages: a K or R inside the peptide (not before P) is a
    // cleavage; with none allowed those readings are skipped.
    fixture f("GAXAGK");
    ambiguity_expander expander;
    expander.setupWithEnzyme(f.sequence.data(), f.length(), f.prefix, 1, false, 5, false, 0, false, 0, rules, 0);
    expander.findAmbiguous(1, 3);
    const auto got = readings(expander, f.sequence, 1, 5);
    EXPECT_EQ(got.size(), 18u);
    for (const auto& r : got) EXPECT_TRUE(r[1] != 'K' && r[1] != 'R') << r;
    expander.setupWithEnzyme(f.sequence.data(), f.length(), f.prefix, 1, false, 5, false, 0, false, 1, rules, 0);
    expander.findAmbiguous(1, 3);
    EXPECT_EQ(readings(expander, f.sequence, 1, 5).size(), 20u);
  }
}

}  // namespace
}  // namespace vendrax
