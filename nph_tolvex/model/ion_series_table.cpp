/*
 * Turns an instrument's rules into bit positions, masks and mass offsets for the fragment ion
 * types. The constant tables tie ion codes to the series numbers that enable them; buildOrder
 * walks them to give out positions, and fillMasks derives the masks from those positions.
 * computeOffsets works apart from this: it reads the rules and masses but no position, and fills
 * the four offset lists and their totals.
 */
#include "nph_tolvex/model/ion_series_table.h"

#include "nph_tolvex/model/component_masses.h"
#include "nph_tolvex/model/frag_rules.h"

namespace vendrax {

namespace {

// A primary series with its doubly charged and neutral-loss forms, and the
// ammonia and water losses that depend on it (-1 where it has none).
struct primary_series {
  int singly;
  int doubly;
  int loss;
  int doublyLoss;
  // Series number that enables the whole row; the other members are ion type codes.
  int rule;
  std::array<int, 4> dependentLosses;
};

// In the order buildOrder walks them.
constexpr primary_series kPrimaries[] = {
    {kIonA, kIonADouble, kIonALoss, kIonADoubleLoss, kSeriesA, {kIonAH2o, kIonANh3, kIonAH2oDouble, kIonANh3Double}},
    {kIonB, kIonBDouble, kIonBLoss, kIonBDoubleLoss, kSeriesB, {kIonBH2o, kIonBNh3, kIonBH2oDouble, kIonBNh3Double}},
    {kIonC, kIonCDouble, kIonCLoss, kIonCDoubleLoss, kSeriesC, {-1, -1, -1, -1}},
    {kIonX, kIonXDouble, kIonXLoss, kIonXDoubleLoss, kSeriesX, {-1, -1, -1, -1}},
    {kIonY, kIonYDouble, kIonYLoss, kIonYDoubleLoss, kSeriesY, {kIonYH2o, kIonYNh3, kIonYH2oDouble, kIonYNh3Double}},
    {kIonZ, kIonZDouble, kIonZLoss, kIonZDoubleLoss, kSeriesZ, {-1, -1, -1, -1}},
    {kIonZ1, kIonZ1Double, kIonZ1Loss, kIonZ1DoubleLoss, kSeriesZPlus1, {-1, -1, -1, -1}},
    {kIonZ2, kIonZ2Double, kIonZ2Loss, kIonZ2DoubleLoss, kSeriesZPlus2, {-1, -1, -1, -1}},
};

struct ruled_type {
  int code;
  int rule;
};

// The secondary singly charged types, in the order buildOrder walks them.
constexpr ruled_type kSecondarySingly[] = {
    {kIonImmonium, kSeriesImmonium},
    {kIonAH2o, kSeriesAH2o},
    {kIonANh3, kSeriesANh3},
    {kIonBH2o, kSeriesBH2o},
    {kIonBNh3, kSeriesBNh3},
    {kIonD, kSeriesD},
    {kIonDPrime, kSeriesD},
    {kIonYb, kSeriesInternalYb},
    {kIonYa, kSeriesInternalYa},
    {kIonYNh3, kSeriesYNh3},
    {kIonYH2o, kSeriesYH2o},
    {kIonV, kSeriesV},
    {kIonW, kSeriesW},
    {kIonWPrime, kSeriesW},
};

// Their doubly charged forms, enabled with the doubly charged rules.
constexpr ruled_type kSecondaryDoubly[] = {
    {kIonAH2oDouble, kSeriesAH2o}, {kIonANh3Double, kSeriesANh3}, {kIonBH2oDouble, kSeriesBH2o},
    {kIonBNh3Double, kSeriesBNh3}, {kIonYNh3Double, kSeriesYNh3}, {kIonYH2oDouble, kSeriesYH2o},
};

// These enter secondaryMask without belonging to any primary series, whether or not the instrument
// uses them.
constexpr int kAlwaysCounted[] = {kIonImmonium, kIonYb, kIonYa, kIonD, kIonDPrime, kIonV, kIonW, kIonWPrime};

// One fragment offset: the singly charged offset is h x H + co x CO + nh3 x
// NH3 + h2o x H2O, the doubly charged one (singly + H) / 2.
struct offset_row {
  int singly;
  int doubly;
  int rule;
  // Signed counts of each group: y is 2 H, y* is 2 H less one NH3, and a0 is minus one CO and one
  // H2O.
  int h, co, nh3, h2o;
};

// N-terminal types, in ascending order of offset.
constexpr offset_row kNtermOffsets[] = {
    {kIonAH2o, kIonAH2oDouble, kSeriesAH2o, 0, -1, 0, -1},
    {kIonANh3, kIonANh3Double, kSeriesANh3, 0, -1, -1, 0},
    {kIonA, kIonADouble, kSeriesA, 0, -1, 0, 0},
    {kIonBH2o, kIonBH2oDouble, kSeriesBH2o, 0, 0, 0, -1},
    {kIonBNh3, kIonBNh3Double, kSeriesBNh3, 0, 0, -1, 0},
    {kIonB, kIonBDouble, kSeriesB, 0, 0, 0, 0},
    {kIonC, kIonCDouble, kSeriesC, 0, 0, 1, 0},
};

// C-terminal types, in ascending order of offset. y* and z share an offset.
constexpr offset_row kCtermOffsets[] = {
    {kIonYH2o, kIonYH2oDouble, kSeriesYH2o, 2, 0, 0, -1}, {kIonYNh3, kIonYNh3Double, kSeriesYNh3, 2, 0, -1, 0},
    {kIonZ, kIonZDouble, kSeriesZ, 2, 0, -1, 0},          {kIonZ1, kIonZ1Double, kSeriesZPlus1, 3, 0, -1, 0},
    {kIonZ2, kIonZ2Double, kSeriesZPlus2, 4, 0, -1, 0},   {kIonY, kIonYDouble, kSeriesY, 2, 0, 0, 0},
    {kIonX, kIonXDouble, kSeriesX, 0, 1, 0, 0},
};

std::int64_t singlyOffset(const offset_row& row, const fixed_point_masses& m) {
  return row.h * m.hydrogen + row.co * m.carbonMonoxide + row.nh3 * m.ammonia + row.h2o * m.water;
}

// Hands out bit positions from the front to enabled types, from the back to
// the others.
class position_dealer {
 public:
  explicit position_dealer(std::array<int, kIonTypeCount>& position) : position_(position) {}
  // Each code must be placed exactly once per walk. The walk places 8 x 4 primary forms, 14
  // secondary singly and 6 secondary doubly charged types, 52 in all, so front_ and back_ just
  // cross and no position is given twice.
  void place(int code, bool enable) { position_[code] = enable ? front_++ : back_--; }
  int front() const { return front_; }

 private:
  std::array<int, kIonTypeCount>& position_;
  int front_ = 0;
  int back_ = kIonTypeCount - 1;
};

}  // namespace

const std::array<int, ion_series_table::kOutputSeriesCount> ion_series_table::kOutputSeriesCodes = {
    kIonA,       kIonANh3, kIonADouble, kIonB, kIonBNh3,    kIonBDouble, kIonY,        kIonYNh3, kIonYDouble, kIonC,
    kIonCDouble, kIonX,    kIonXDouble, kIonZ, kIonZDouble, kIonZ1,      kIonZ1Double, kIonZ2,   kIonZ2Double};

// first and last rely on callers adding in ascending order; nothing is sorted here.
void ion_offset_list::add(int code, std::int64_t offset) {
  codes[count] = code;
  offsets[count] = offset;
  if (count == 0) first = offset;
  last = offset;
  ++count;
}

ion_series_table::ion_series_table() {
  for (int code = 0; code < kIonTypeCount; ++code) position[code] = code;
  fillMasks();
}

// With only b, y and the 2+ rule in use, b gets 0, y 1, b++ 2 and y++ 3, while a, the first
// disabled type, gets 51.
void ion_series_table::buildOrder(const frag_rules& rules, bool neutralLosses) {
  const bool doubly = rules.doublyCharged();
  position_dealer dealer(position);
  for (const primary_series& p : kPrimaries) dealer.place(p.singly, rules.makesSeries(p.rule));
  for (const primary_series& p : kPrimaries) dealer.place(p.doubly, doubly && rules.makesSeries(p.rule));
  // Read after the singly and doubly charged primaries and before the neutral-loss forms, which
  // would otherwise be counted too; in the example above it is 4.
  primaryCount = dealer.front();
  for (const primary_series& p : kPrimaries) dealer.place(p.loss, neutralLosses && rules.makesSeries(p.rule));
  for (const primary_series& p : kPrimaries) {
    dealer.place(p.doublyLoss, neutralLosses && doubly && rules.makesSeries(p.rule));
  }
  for (const ruled_type& t : kSecondarySingly) dealer.place(t.code, rules.uses(t.rule));
  for (const ruled_type& t : kSecondaryDoubly) dealer.place(t.code, doubly && rules.uses(t.rule));

  dUsed = rules.uses(kSeriesD);
  nh3Used = rules.uses(kSeriesANh3) || rules.uses(kSeriesBNh3);
  h2oUsed = rules.uses(kSeriesAH2o) || rules.uses(kSeriesBH2o);
  vwUsed = rules.uses(kSeriesV) || rules.uses(kSeriesW);
  yNh3Used = rules.uses(kSeriesYNh3);
  yH2oUsed = rules.uses(kSeriesYH2o);
  // The masks and outputSeries still hold the old positions until this runs.
  fillMasks();
}

void ion_series_table::fillMasks() {
  // The 64-bit one is needed because positions reach 51, beyond the width of an int.
  for (int code = 0; code < kIonTypeCount; ++code) typeMask[code] = std::uint64_t{1} << position[code];
  for (int i = 0; i < kOutputSeriesCount; ++i) outputSeries[i] = position[kOutputSeriesCodes[i]];
  dependents.fill(0);
  secondaryMask = alwaysCounted = 0;
  for (const primary_series& p : kPrimaries) {
    // Disabled types are included as well, at their positions from the back. For b the mask has
    // six bits: two neutral-loss forms, b0, b* and their doubly charged forms; for c it has two.
    std::uint64_t mask = typeMask[p.loss] | typeMask[p.doublyLoss];
    for (int code : p.dependentLosses) {
      if (code >= 0) mask |= typeMask[code];
    }
    dependents[p.singly] = mask;
    secondaryMask |= mask;
  }
  for (int code : kAlwaysCounted) alwaysCounted |= typeMask[code];
  secondaryMask |= alwaysCounted;
}

void ion_series_table::computeOffsets(const frag_rules& rules, const fixed_point_masses& masses) {
  // Emptied first because add appends, and the table is recomputed for new masses.
  ntermSingly = ntermDoubly = ctermSingly = ctermDoubly = ion_offset_list();
  singlyOffsetTotal = doublyOffsetTotal = 0;
  auto addRows = [&](const auto& rows, ion_offset_list& singly, ion_offset_list& doubly) {
    bool previousShared = false;  // y*, whose offset z shares, was added
    for (const offset_row& row : rows) {
      if (!rules.makesSeries(row.rule)) continue;
      std::int64_t offset = singlyOffset(row, masses);
      singly.add(row.singly, offset);
      // One more hydrogen shared over two charges: y, at 2 H, becomes 3 H / 2. The integer
      // division drops any half unit.
      doubly.add(row.doubly, (offset + masses.hydrogen) / 2);
      // z is still listed but not counted again when y* was added just before it: with y*, z and y
      // in use the lists hold three entries and the totals rise by two. This needs the z row to
      // follow y* directly in kCtermOffsets.
      if (row.singly == kIonZ && previousShared) continue;
      previousShared = row.singly == kIonYNh3;
      ++singlyOffsetTotal;
      ++doublyOffsetTotal;
    }
  };
  addRows(kNtermOffsets, ntermSingly, ntermDoubly);
  addRows(kCtermOffsets, ctermSingly, ctermDoubly);
  // Internal fragments add to the singly charged total only and have no entry in the offset lists.
  if (rules.uses(kSeriesInternalYb)) ++singlyOffsetTotal;  // internal yb
  if (rules.uses(kSeriesInternalYa)) ++singlyOffsetTotal;  // internal ya
}

}  // namespace vendrax
