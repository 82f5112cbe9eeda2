// The mass component brought into the form the matching code reads: the
// ion-series constants once per search stage, and per block of queries the
// widened residue tables and the half-dalton index from peptide mass to the
// block's queries.
#include <algorithm>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/model/block_query_windows.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {

// Each constant as a sum of the component's fixed-point masses.
struct constant_recipe {
  signed char carbonMonoxide, hydrogen, water, ammonia, carbon, oxygen, nitrogen;
};

constexpr constant_recipe kRecipes[kMassConstantCount] = {
    // CO, H, H2O, NH3, C, O, N
    {1, 0, 0, 0, 0, 0, 0},   // CO
    {0, 1, 0, 0, 0, 0, 0},   // H
    {0, 2, 0, 0, 0, 0, 0},   // 2H
    {0, 3, 0, 0, 0, 0, 0},   // 3H
    {0, 0, 1, 0, 0, 0, 0},   // H2O
    {0, 0, 0, 1, 0, 0, 0},   // NH3
    {0, 0, 0, 0, 1, 0, 0},   // C
    {0, 0, 0, 0, 0, 1, 0},   // O
    {0, 0, 0, 0, 0, 0, 1},   // N
    {-1, 1, 0, 0, 0, 0, 0},  // H - CO
    {1, 1, 0, 0, 0, 0, 0},   // H + CO
    {1, 0, 1, 0, 0, 0, 0},   // CO + H2O
    {-1, 1, -1, 0, 0, 0, 0}, // H - (CO + H2O)
    {1, 0, 0, 1, 0, 0, 0},   // CO + NH3
    {-1, 1, 0, -1, 0, 0, 0}, // H - (CO + NH3)
    {0, 1, -1, 0, 0, 0, 0},  // H - H2O
    {0, 1, 0, -1, 0, 0, 0},  // H - NH3
    {0, 1, 0, 1, 0, 0, 0},   // H + NH3
    {0, 2, 0, -1, 0, 0, 0},  // 2H - NH3
    {0, 3, 0, -1, 0, 0, 0},  // 3H - NH3
    {0, 2, -1, 0, 0, 0, 0},  // 2H - H2O
    {0, 3, -1, 0, 0, 0, 0},  // 3H - H2O
    {0, 5, 0, 0, 3, 1, 1},   // C3H5NO
    {0, 7, 0, 0, 4, 1, 1},   // C3H5NO + C + 2H
    {0, 9, 0, 0, 5, 1, 1},   // C3H5NO + 2C + 4H
    {0, 5, 0, 0, 3, 2, 1},   // C3H5NO + O
    {1, -2, 0, 1, 1, 0, 0},  // C + NH3 + CO - 2H
    {0, 0, 1, 0, 3, 0, 0},   // 3C + H2O
    {0, 4, 0, 0, 4, 1, 0},   // 4H + 4C + O
    {0, 6, 0, 0, 5, 1, 0},   // 5C + 6H + O
    {0, 2, 0, 0, 3, 2, 0},   // 2H + 2O + 3C
};

constexpr int kHalfDaltonShift = 15;  // a fixed-point mass >> 15 is its 1/2 Da bin
constexpr double kLightestResidue = 56;   // Da per residue for the lowest peptide mass
constexpr double kHeaviestResidue = 186;  // Da per residue for the highest

}  // namespace

void mass_component::computeMassConstants(int massType) {
  const fixed_point_masses& f = fixed[massTableIndex(massType)];
  for (int k = 0; k < kMassConstantCount; ++k) {
    const constant_recipe& r = kRecipes[k];
    massConstants[k] = r.carbonMonoxide * f.carbonMonoxide + r.hydrogen * f.hydrogen + r.water * f.water +
                       r.ammonia * f.ammonia + r.carbon * f.carbon + r.oxygen * f.oxygen + r.nitrogen * f.nitrogen;
  }
}

void mass_component::widenResidueRange(const modification& record, int massType) {
  for (int letter = 0; letter < modification::kResidueCount; ++letter) {
    const int code = 'A' + letter;
    if (!record.residueFlags[code] || record.residueMass[massType][letter] == 0) continue;
    const std::int64_t mass = toFixedPoint(record.residueMass[massType][letter]);
    residueMinimum[code] = std::min(residueMinimum[code], mass);
    residueMaximum[code] = std::max(residueMaximum[code], mass);
  }
}

void mass_component::prepareFixedPointMasses(const search_params& params, const block_query_windows& queries) {
  const int t = massTableIndex(params.massType);
  const std::array<std::int64_t, 256>& residues = fixedResidue[t];
  smallestTerminalSum = largestTerminalSum = fixed[t].hydrogen + fixed[t].hydroxyl;
  residueSumLow = toFixedPoint(kMaxPeptideMass);
  residueSumHigh = 0;

  ambiguityWidening.fill(0);
  if (params.ambiguousResidues) {
    ambiguityWidening = {residues['W'] - residues['X'], residues['X'] - residues['G'],
                         3 * (residues['D'] - residues['B']), 3 * (residues['B'] - residues['N'])};
  }

  const std::int64_t isotopeAllowance = fixed[t].c13Difference * params.isotopeErrors;
  for (const std::unique_ptr<modification>& record : terminalRecords) {
    const std::int64_t sum = record->nterm.fixedMass + record->cterm.fixedMass;
    smallestTerminalSum = std::min(smallestTerminalSum, sum);
    largestTerminalSum = std::max(largestTerminalSum, sum);
    if (queries.windows.empty()) continue;
    const std::int64_t low = std::max<std::int64_t>(0, queries.windows.front().lower - sum - isotopeAllowance);
    const std::int64_t high = std::max<std::int64_t>(0, queries.windows.back().upper - sum);
    residueSumLow = std::min(residueSumLow, low);
    residueSumHigh = std::max(residueSumHigh, high);
  }
  if (queries.fullRange) {
    residueSumLow = 0;
    residueSumHigh = toFixedPoint(kMaxPeptideMass);
  }

  residueMinimum = residueMaximum = residues;
  for (const std::unique_ptr<modification>& record : residueVariableRecords) widenResidueRange(*record, t);
  smallestSubstitutionDelta = largestSubstitutionDelta = 0;
  if (errorTolerantStage_) {
    for (const std::unique_ptr<modification>& record : errorTolerantRecords) {
      if (!record->residueModification) continue;
      if (!record->substitution) {
        widenResidueRange(*record, t);
        continue;
      }
      smallestSubstitutionDelta = std::min(smallestSubstitutionDelta, record->fixedDelta);
      largestSubstitutionDelta = std::max(largestSubstitutionDelta, record->fixedDelta);
    }
  }
  // The ambiguous codes span the residues they may stand for.
  for (const auto& [code, lightest, heaviest] : {std::tuple{'X', 'G', 'W'}, {'B', 'N', 'D'}, {'Z', 'Q', 'E'}}) {
    residueMinimum[code] = residueMinimum[lightest];
    residueMaximum[code] = residueMaximum[heaviest];
  }
}

int mass_component::setMassLimits(const search_params& params, const block_query_windows& queries) {
  const int t = massTableIndex(params.massType);
  std::int64_t smallest = fixed[t].hydrogen + fixed[t].hydroxyl;
  std::int64_t largest = smallest;
  if (!terminalRecords.empty()) {
    smallest = largest = terminalRecords[0]->nterm.fixedMass + terminalRecords[0]->cterm.fixedMass;
  }
  for (const std::unique_ptr<modification>& record : terminalRecords) {
    const std::int64_t sum = record->nterm.fixedMass + record->cterm.fixedMass;
    smallest = std::min(smallest, sum);
    largest = std::max(largest, sum);
  }
  lowestPeptideMass = std::max<std::int64_t>(0, smallest + toFixedPoint(kLightestResidue * queries.shortestPeptide));
  highestPeptideMass = std::clamp<std::int64_t>(largest + toFixedPoint(kHeaviestResidue * queries.longestPeptide), 0,
                                                toFixedPoint(kMaxPeptideMass));

  upperBin = static_cast<int>(highestPeptideMass >> kHalfDaltonShift);
  lowerBin = static_cast<int>(lowestPeptideMass >> kHalfDaltonShift);
  firstQuery.clear();
  lastQuery.clear();
  if (upperBin - lowerBin <= 0) {
    error_reporter::report(ERR_RANGE_IN_MAKE_ARRAY, job_, upperBin - lowerBin, queries.shortestPeptide,
                           queries.longestPeptide);
    return 0;
  }
  const int bins = upperBin - lowerBin + 10;
  firstQuery.assign(bins, -1);
  lastQuery.assign(bins, -1);

  const std::int64_t allowance = fixed[t].c13Difference * params.isotopeErrors;
  if (!queries.windows.empty()) {
    lowestQueryMass = queries.windows.front().lower - allowance;
    highestQueryMass = queries.windows.back().upper;
  }
  for (std::size_t i = 0; i < queries.windows.size(); ++i) {
    const query_window& w = queries.windows[i];
    const int queryNumber = static_cast<int>(i) + 1;
    const std::int64_t from =
        (w.lower >> kHalfDaltonShift) - (allowance >> kHalfDaltonShift) - lowerBin - 1;
    const std::int64_t to = (w.upper >> kHalfDaltonShift) - lowerBin + 1;
    for (std::int64_t b = std::max<std::int64_t>(0, from); b < std::min<std::int64_t>(to, bins); ++b) {
      if (firstQuery[b] == -1) firstQuery[b] = queryNumber;
      lastQuery[b] = std::max(lastQuery[b], queryNumber);
    }
  }
  return static_cast<int>(allowance >> kHalfDaltonShift);
}

}  // namespace vendrax
