// The ion type order of an instrument and its fragment offsets, the offsets
// checked against the fragment ladders of PEPTIDE worked out by python from
// residue masses and the proton mass.
#include "nph_tolvex/model/ion_series_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>

#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/request_context.h"
#include "quorlib/xml/vx_unimod_file.h"
#include "tests/config/io_test_support.h"
#include "tests/nph_tolvex/modification_test_support.h"

namespace vendrax {
namespace {

// Each listed number is switched on in a new rule set; the numbers not listed stay as the
// constructor leaves them.
frag_rules rulesWith(std::initializer_list<int> series) {
  frag_rules rules;
  for (int s : series) rules.setUsed(s, true);
  return rules;
}

// Every position holds exactly one type, and the masks follow the positions.
void expectConsistent(const ion_series_table& table) {
  // The union of the masks seen so far. A type whose bit is already in it shares its position with
  // an earlier type, which the overlap check reports with the code of the later one.
  std::uint64_t all = 0;
  for (int code = 0; code < kIonTypeCount; ++code) {
    EXPECT_EQ(table.typeMask[code], std::uint64_t{1} << table.position[code]);
    EXPECT_EQ(all & table.typeMask[code], 0u) << code;
    all |= table.typeMask[code];
  }
  // With no overlaps, a full run of low bits means the positions are exactly 0 to kIonTypeCount -
  // 1, with no gap. The shift is valid as long as the type count stays below 64, the width of the
  // masks.
  EXPECT_EQ(all, (std::uint64_t{1} << kIonTypeCount) - 1);
  // The output series are held as positions, not as type codes, so they have to follow every
  // reordering of the table.
  for (int i = 0; i < ion_series_table::kOutputSeriesCount; ++i) {
    EXPECT_EQ(table.outputSeries[i], table.position[ion_series_table::kOutputSeriesCodes[i]]);
  }
}

TEST(IonSeriesTable, NewTableKeepsEveryCodeInItsOwnPosition) {
  ion_series_table table;
  for (int code = 0; code < kIonTypeCount; ++code) EXPECT_EQ(table.position[code], code);
  expectConsistent(table);
  // The dependents of a series are its water, ammonia and neutral losses, singly and doubly
  // charged. The doubly charged series itself, kIonADouble, is not among them.
  EXPECT_EQ(table.dependents[kIonA], table.typeMask[kIonAH2o] | table.typeMask[kIonANh3] |
                                         table.typeMask[kIonAH2oDouble] | table.typeMask[kIonANh3Double] |
                                         table.typeMask[kIonALoss] | table.typeMask[kIonADoubleLoss]);
  EXPECT_EQ(table.dependents[kIonZ2], table.typeMask[kIonZ2Loss] | table.typeMask[kIonZ2DoubleLoss]);
  // A loss type is itself a dependent and has none of its own, so its mask is empty.
  EXPECT_EQ(table.dependents[kIonAH2o], 0u);
  EXPECT_EQ(table.alwaysCounted, table.typeMask[kIonImmonium] | table.typeMask[kIonYb] | table.typeMask[kIonYa] |
                                     table.typeMask[kIonD] | table.typeMask[kIonDPrime] | table.typeMask[kIonV] |
                                     table.typeMask[kIonW] | table.typeMask[kIonWPrime]);
  // The secondary types are everything but the 16 primary ones.
  EXPECT_EQ(std::popcount(table.secondaryMask), kIonTypeCount - 16);
  EXPECT_EQ(table.secondaryMask & table.typeMask[kIonB], 0u);
}

TEST(IonSeriesTable, EnabledTypesTakeTheFrontPositions) {
  ion_series_table table;
  // Rule 8 turns on b and rule 13 turns on y. These two fill positions 0 and 1, and the types left
  // over are numbered from the far end down to 2.
  table.buildOrder(rulesWith({8, 13}), false);
  EXPECT_EQ(table.position[kIonB], 0);
  EXPECT_EQ(table.position[kIonY], 1);
  EXPECT_EQ(table.primaryCount, 2);
  // The others from 51 down, in the order the types are walked.
  EXPECT_EQ(table.position[kIonA], 51);
  EXPECT_EQ(table.position[kIonC], 50);
  EXPECT_EQ(table.position[kIonADouble], 45);
  EXPECT_EQ(table.position[kIonYH2oDouble], 2);
  EXPECT_FALSE(table.dUsed || table.nh3Used || table.h2oUsed || table.vwUsed || table.yNh3Used || table.yH2oUsed);
  expectConsistent(table);

  // The same table is built again, so nothing of the previous order may remain. Rule 2 adds the
  // doubly charged forms of the enabled series, placed after all the singly charged ones: b, y,
  // b++, y++ at 0 to 3. They count as primary too.
  table.buildOrder(rulesWith({2, 8, 13}), false);
  EXPECT_EQ(table.position[kIonB], 0);
  EXPECT_EQ(table.position[kIonY], 1);
  EXPECT_EQ(table.position[kIonBDouble], 2);
  EXPECT_EQ(table.position[kIonYDouble], 3);
  EXPECT_EQ(table.primaryCount, 4);
  expectConsistent(table);

  // Rule 19 gives y a place but counts no series.
  frag_rules significant = rulesWith({19});
  table.buildOrder(significant, false);
  EXPECT_EQ(table.position[kIonY], 0);
  EXPECT_EQ(table.primaryCount, 1);
  // The count of series comes from the rules and the primary count from the table, and here they
  // differ, 0 against 1, so neither can stand in for the other.
  EXPECT_EQ(significant.countIonSeries(), 0);

  // Neutral-loss types follow the primary ones.
  table.buildOrder(rulesWith({5, 8}), true);
  // Passing true adds the neutral-loss types without raising the primary count. With a and b at 0
  // and 1, their singly charged losses take 2 and 3 and the doubly charged ones come later.
  EXPECT_EQ(table.primaryCount, 2);
  EXPECT_EQ(table.position[kIonALoss], 2);
  EXPECT_EQ(table.position[kIonBLoss], 3);
  EXPECT_GT(table.position[kIonADoubleLoss], 3);
  expectConsistent(table);

  table.buildOrder(rulesWith({3, 4, 6, 8, 9, 14, 15, 22, 24}), false);
  EXPECT_TRUE(table.dUsed && table.nh3Used && table.yNh3Used && table.yH2oUsed && table.vwUsed);
  // Water loss is enabled for y alone here, which shows that the y losses have flags separate from
  // those of the other series.
  EXPECT_FALSE(table.h2oUsed);
  // Positions start at 0, so the position equal to the primary count is the first one after the
  // primary types.
  EXPECT_EQ(table.position[kIonImmonium], table.primaryCount);
  // Ammonia loss is in use and water loss is not, so even the doubly charged b ammonia loss ranks
  // ahead of the a water loss.
  EXPECT_LT(table.position[kIonBNh3Double], table.position[kIonAH2oDouble]);
  expectConsistent(table);
}

// The masses are round numbers so that the offsets can be checked by hand. A y ion lies two
// hydrogens above its suffix ladder value, 200. Its doubly charged form lies three hydrogens
// halved above the halved ladder, 150.
TEST(IonSeriesTable, OffsetCountsAndSharedOffsets) {
  fixed_point_masses m;
  m.hydrogen = 100;
  m.carbonMonoxide = 2800;
  m.ammonia = 1700;
  m.water = 1800;
  ion_series_table table;
  table.computeOffsets(rulesWith({14, 16}), m);
  // Both types stay listed although they share the offset 200 - 1700 = -1500. The totals further
  // down count distinct offsets, hence 1 and not 2.
  ASSERT_EQ(table.ctermSingly.count, 2);
  EXPECT_EQ(table.ctermSingly.codes[0], kIonYNh3);
  EXPECT_EQ(table.ctermSingly.codes[1], kIonZ);
  EXPECT_EQ(table.ctermSingly.offsets[0], table.ctermSingly.offsets[1]);
  EXPECT_EQ(table.ctermSingly.offsets[0], 200 - 1700);
  EXPECT_EQ(table.ctermDoubly.offsets[0], (300 - 1700) / 2);
  EXPECT_EQ(table.singlyOffsetTotal, 1);
  EXPECT_EQ(table.doublyOffsetTotal, 1);
  EXPECT_EQ(table.ntermSingly.count, 0);

  table.computeOffsets(rulesWith({8, 13, 17, 18}), m);
  EXPECT_EQ(table.singlyOffsetTotal, 4);  // b, y, yb, ya
  // yb and ya add to the singly charged total but not to this one, which leaves b and y.
  EXPECT_EQ(table.doublyOffsetTotal, 2);
  EXPECT_EQ(table.ntermSingly.count, 1);
  // A b ion equals its ladder value, so its singly charged offset is 0 and the doubly charged one
  // is half a hydrogen, 100 / 2.
  EXPECT_EQ(table.ntermDoubly.offsets[0], 50);
  EXPECT_EQ(table.ctermSingly.first, 200);
  EXPECT_EQ(table.ctermSingly.last, 200);
}

// The N- and C-terminal ladders of PEPTIDE from the offsets of an instrument
// with every series, against python's ladders from residue masses, H2O,
// NH3, CO and the proton mass. The offsets are fixed point (steps of 1/65536
// Da) made of up to five rounded masses, so they agree within two steps.
TEST(IonSeriesTable, OffsetsGiveTheFragmentLaddersOfPeptide) {
  REQUIRE_UNIMOD();
  if (!io_test::havePython()) GTEST_SKIP() << "python3 not available";
  io_test::TempFolder folder;
  // In the script k is the number of residues before the cut, for both ends: y at k = 6 is the
  // single last residue E, 129.0426 + 18.0106 + 1.0073 = 148.0604. The comparison below has to cut
  // the suffixes the same way.
  ASSERT_TRUE(io_test::runPython(folder, R"(
residue = {'P': 97.052763875, 'E': 129.042593095, 'T': 101.047678505, 'I': 113.084064015, 'D': 115.026943031}
proton, H, H2O, NH3, CO = 1.007276467, 1.00782503207, 18.0105646837, 17.0265491015, 27.9949146221
peptide = 'PEPTIDE'
with open('ladders.txt', 'w') as out:
    for k in range(1, len(peptide)):
        b = sum(residue[r] for r in peptide[:k]) + proton
        y = sum(residue[r] for r in peptide[k:]) + H2O + proton
        z = y - NH3
        singly = {'a': b - CO, 'a*': b - CO - NH3, 'a0': b - CO - H2O, 'b': b, 'b*': b - NH3, 'b0': b - H2O,
                  'c': b + NH3, 'y': y, 'y*': y - NH3, 'y0': y - H2O, 'z': z, 'z+1': z + H, 'z+2': z + 2 * H,
                  'x': y + CO - 2 * H}
        for name, value in singly.items():
            out.write('%s %d %.8f\n' % (name, k, value))
            out.write('%s++ %d %.8f\n' % (name, k, (value + proton) / 2))
)"));
  std::map<std::string, double> expected;
  std::ifstream in(folder.path() + "/ladders.txt");
  std::string name;
  int k;
  double value;
  while (in >> name >> k >> value) expected[name + " " + std::to_string(k)] = value;
  // Six cuts, 14 types and two charge states give 168 values; a shorter count means the script's
  // output was not read in full.
  ASSERT_EQ(expected.size(), 6u * 14 * 2);

  mass_component component;
  vx_unimod_file copy;
  bool applied = false;
  ASSERT_TRUE(component.setMasses(*model_test::publicUnimod(), copy, applied, "", nullptr, request_context()));
  const fixed_point_masses& f = component.fixed[0];
  frag_rules all;
  for (int s = 1; s <= frag_rules::kMaxSeries; ++s) all.setUsed(s, s != 3);
  ion_series_table table;
  table.computeOffsets(all, f);
  EXPECT_EQ(table.ntermSingly.count, 7);
  EXPECT_EQ(table.ctermSingly.count, 7);
  EXPECT_EQ(table.singlyOffsetTotal, 15);  // y* and z share one; yb and ya
  // The two lists hold 7 + 7 types, less one for the offset that y* and z share.
  EXPECT_EQ(table.doublyOffsetTotal, 13);

  const std::map<int, std::string> names = {
      {kIonA, "a"}, {kIonANh3, "a*"}, {kIonAH2o, "a0"}, {kIonB, "b"}, {kIonBNh3, "b*"}, {kIonBH2o, "b0"}, {kIonC, "c"},
      {kIonY, "y"}, {kIonYNh3, "y*"}, {kIonYH2o, "y0"}, {kIonZ, "z"}, {kIonZ1, "z+1"},  {kIonZ2, "z+2"},  {kIonX, "x"}};
  const double electron = component.masses[0].electron;
  const double hydrogen = component.masses[0].hydrogen;
  const double hydroxyl = component.masses[0].hydroxyl;
  const std::string peptide = "PEPTIDE";
  // The range excludes its end, like the python slices, and the residue masses are indexed by
  // letter from A.
  auto residues = [&](int from, int to) {
    double sum = 0;
    for (int i = from; i < to; ++i) sum += component.residueMass[0][peptide[i] - 'A'];
    return sum;
  };
  constexpr double kTwoSteps = 2.0 / 65536;
  int compared = 0;
  // The doubly charged list is read with the index and type name of the singly charged one, so
  // both must hold the same types in the same order.
  auto check = [&](const ion_offset_list& singly, const ion_offset_list& doubly, bool nterm) {
    for (int i = 0; i < singly.count; ++i) {
      const std::string& type = names.at(singly.codes[i]);
      for (int k = 1; k < 7; ++k) {
        // The ladder value of the prefix or suffix: residues, terminal group,
        // less an electron.
        double ladder = nterm ? residues(0, k) + hydrogen - electron : residues(k, 7) + hydroxyl - electron;
        std::string key = type + " " + std::to_string(k);
        EXPECT_NEAR(ladder + singly.offsets[i] / 65536.0, expected.at(key), kTwoSteps) << key;
        // The second charge takes another electron off before halving; the proton's hydrogen is
        // already part of the offset.
        EXPECT_NEAR((ladder - electron) / 2 + doubly.offsets[i] / 65536.0,
                    expected.at(type + "++ " + std::to_string(k)), kTwoSteps)
            << key << "++";
        compared += 2;
      }
    }
  };
  check(table.ntermSingly, table.ntermDoubly, true);
  check(table.ctermSingly, table.ctermDoubly, false);
  // Without this count, an empty offset list would pass unnoticed, since the loops would compare
  // nothing.
  EXPECT_EQ(compared, 6 * 14 * 2);
  for (const ion_offset_list* list : {&table.ntermSingly, &table.ntermDoubly, &table.ctermSingly, &table.ctermDoubly}) {
    // Equal neighbours are allowed because y* and z coincide. Ascending order is what makes the
    // first and last entries the smallest and greatest offsets.
    for (int i = 1; i < list->count; ++i) EXPECT_LE(list->offsets[i - 1], list->offsets[i]);
    EXPECT_EQ(list->first, list->offsets[0]);
    EXPECT_EQ(list->last, list->offsets[list->count - 1]);
  }
}

}  // namespace
}  // namespace vendrax
