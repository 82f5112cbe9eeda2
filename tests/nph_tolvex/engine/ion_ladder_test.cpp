// Fragment ion m/z values of real peptides against values worked out
// independently from the elements' monoisotopic masses (in double
// precision, outside this code). Fixed point rounds each summed mass to
// 2^-16 Da, so a value may differ by half of that per summed term.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_support.h"
#include "nph_tolvex/engine/scoring/ion_ladder.h"
#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {
namespace {

using test::elementConstants;
constexpr double kH = test::kHydrogen, kO = test::kOxygen, kN = test::kNitrogen, kC = test::kCarbon, kE = test::kElectron;

frag_rules rulesWith(std::initializer_list<int> series) {
  frag_rules rules;
  for (int s : series) rules.setUsed(s, true);
  return rules;
}

std::vector<double> valuesOf(const ion_ladder& ladder, int code, const ladder_losses& losses = {}) {
  std::vector<double> values;
  ladder.forEachIon(code, losses, [&](int, std::int64_t value, int) { values.push_back(value / 65536.0); });
  return values;
}

struct ladder_fixture {
  explicit ladder_fixture(const std::string& peptide, std::initializer_list<int> series = {1, 2, 4, 5, 8, 10, 11, 12,
                                                                                          13, 15, 16, 17, 22, 23, 24},
                          std::uint32_t chargeMask = 0x400)  // 2+
      : text(peptide), rules(rulesWith(series)) {
    table.buildOrder(rules, false);
    ladder.prepare(rules, table, chargeMask, elementConstants());
    built = ladder.build(test::residueMasses(), text, toFixedPoint(kH), toFixedPoint(kO) + toFixedPoint(kH), nullptr);
  }
  std::string text;
  frag_rules rules;
  ion_series_table table;
  ion_ladder ladder;
  bool built = false;
};

TEST(IonLadder, PeptideSeriesMatchIndependentValues) {
  ladder_fixture f("PEPTIDE");
  ASSERT_TRUE(f.built);
  EXPECT_TRUE(f.ladder.doublyCharged());
  const std::vector<std::pair<int, std::vector<double>>> expected = {
      {kIonB, {98.060040, 227.102633, 324.155397, 425.203076, 538.287140, 653.314083, 782.356676}},
      {kIonA, {70.065126, 199.107719, 296.160483, 397.208161, 510.292225, 625.319168, 754.361761}},
      {kIonC, {115.086589, 244.129183, 341.181946, 442.229625, 555.313689, 670.340632}},
      {kIonY, {148.060434, 263.087377, 376.171441, 477.219120, 574.271884, 703.314477, 800.367241}},
      {kIonX, {174.039699, 289.066642, 402.150706, 503.198384, 600.251148, 729.293741}},
      {kIonZ, {131.033885, 246.060828, 359.144892, 460.192571, 557.245335, 686.287928, 783.340692}},
      {kIonBDouble, {49.533658, 114.054955, 162.581337, 213.105176, 269.647208, 327.160680, 391.681976}},
      {kIonImmonium, {70.065674, 102.055504, 70.065674, 74.060589, 86.096974, 88.039853, 102.055504}},
      {kIonBH2o, {209.092069, 306.144833, 407.192511, 520.276575, 635.303518, 764.346111}},
  };
  for (const auto& [code, values] : expected) {
    const auto got = valuesOf(f.ladder, code);
    ASSERT_EQ(got.size(), values.size()) << "ion type " << code;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double grain = (i + 4) * std::ldexp(1.0, -17);
      EXPECT_NEAR(got[i], values[i], 1e-5 + grain) << "ion type " << code << " #" << i;
    }
  }
  // No K, N, Q or R: no ammonia-loss types; no R: no d, v or w.
  for (int code : {kIonANh3, kIonBNh3, kIonYNh3, kIonD, kIonDPrime, kIonV, kIonW, kIonWPrime})
    EXPECT_TRUE(valuesOf(f.ladder, code).empty()) << code;
  // Internal fragments start with the second residue: EP first.
  const auto internal = valuesOf(f.ladder, kIonYb);
  ASSERT_GE(internal.size(), 4u);
  EXPECT_NEAR(internal[0], 130.050418, 2e-5);
  EXPECT_NEAR(internal[3], 441.234925, 4e-5);
}

TEST(IonLadder, ChargeTermsAndLimits) {
  ladder_fixture positive("PEPTIDE", {1, 8}, 0x200);  // 1+
  ladder_fixture negative("PEPTIDE", {1, 8}, 0x200 | 0x40);  // 1+ and 2-
  ASSERT_TRUE(positive.built && negative.built);
  EXPECT_FALSE(positive.ladder.doublyCharged());  // rule 2 unset, 1+ only
  for (int k = 0; k <= 7; ++k) EXPECT_EQ(positive.ladder.nterm(k) - negative.ladder.nterm(k), 2 * toFixedPoint(kH));
  // A residue without a mass (X) is not scored.
  ladder_fixture unknown("PEPXIDE");
  EXPECT_FALSE(unknown.built);
  EXPECT_FALSE(ladder_fixture(std::string(ion_ladder::kMaxResidues + 1, 'A')).built);
  EXPECT_TRUE(ladder_fixture(std::string(ion_ladder::kMaxResidues, 'A')).built);
}

TEST(IonLadder, InternalAndSideChainIons) {
  ladder_fixture threeResidues("PEP");
  EXPECT_EQ(valuesOf(threeResidues.ladder, kIonYb).size(), 1u);  // only the middle residue
  ladder_fixture sampler("SAMPLER");
  ASSERT_TRUE(sampler.built);
  EXPECT_EQ(sampler.ladder.firstR, 7);
  EXPECT_EQ(sampler.ladder.lastR, 6);
  // d at the R: A(6) - CO + C3H5NO.
  const auto d = valuesOf(sampler.ladder, kIonD);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NEAR(d[0], 87.032028435 + 71.03711381 + 131.040484645 + 97.052763875 + 113.08406397 + 129.042593135 + kH -
                        kE - (kC + kO) + (3 * kC + 5 * kH + kN + kO), 1e-4);
  EXPECT_EQ(valuesOf(sampler.ladder, kIonV).size(), 7u);  // every residue from R down to S
  EXPECT_EQ(valuesOf(sampler.ladder, kIonW).size(), 6u);  // A gives no w
}

TEST(IonLadder, ImmoniumIonOfAModifiedResidueCarriesItsDelta) {
  // Phosphorylated T4 of PEPTIDE: its immonium ion is the modified residue
  // less CO plus H, and less the chosen H3PO4 loss when that loss is taken.
  ladder_fixture f("PEPTIDE");
  std::array<std::int64_t, 8> deltas{};
  deltas[4] = toFixedPoint(79.966331);
  ASSERT_TRUE(f.ladder.build(test::residueMasses(), f.text, toFixedPoint(kH), toFixedPoint(kO) + toFixedPoint(kH),
                             deltas.data()));
  const auto modified = valuesOf(f.ladder, kIonImmonium);
  ASSERT_EQ(modified.size(), 7u);
  EXPECT_NEAR(modified[3], 74.060589 + 79.966331, 3e-5);
  EXPECT_NEAR(modified[2], 70.065674, 3e-5);  // unmodified P
  std::array<std::int64_t, 8> residueLoss{};
  residueLoss[4] = toFixedPoint(97.976896);
  ladder_losses losses;
  losses.residue = residueLoss.data();
  EXPECT_NEAR(valuesOf(f.ladder, kIonImmonium, losses)[3], 74.060589 + 79.966331 - 97.976896, 3e-5);
}

TEST(IonLadder, NeutralLossSumsAreSubtracted) {
  ladder_fixture f("PEPTIDE");
  std::array<std::int64_t, 8> nterm{}, other{};
  const std::int64_t loss = toFixedPoint(97.976896);  // H3PO4 from phosphorylated T4
  for (int k = 4; k <= 7; ++k) nterm[k] = loss;
  for (int k = 4; k <= 7; ++k) other[k] = toFixedPoint(18.010565);
  ladder_losses losses;
  losses.nterm = nterm.data();
  const auto plain = valuesOf(f.ladder, kIonB);
  const auto lost = valuesOf(f.ladder, kIonB, losses);
  EXPECT_EQ(plain[2], lost[2]);
  EXPECT_NEAR(plain[3] - lost[3], 97.976896, 2e-5);
  losses.otherNterm = other.data();
  losses.firstSite = 4;
  const auto withOther = valuesOf(f.ladder, kIonBLoss, losses);
  ASSERT_EQ(withOther.size(), 4u);  // k = 4 ... 7
  EXPECT_NEAR(lost[3] - withOther[0], 18.010565, 2e-5);
}

}  // namespace
}  // namespace vendrax
