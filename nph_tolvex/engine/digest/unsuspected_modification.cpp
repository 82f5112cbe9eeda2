#include "nph_tolvex/engine/digest/unsuspected_modification.h"

#include <algorithm>
#include <cstdlib>

#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/mod_position_strings.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {

constexpr int kNtermTypes = kSitePeptideNterm | kSiteProteinNterm | kSiteNtermResidue | kSiteProteinNtermResidue;
constexpr int kCtermTypes = kSitePeptideCterm | kSiteProteinCterm | kSiteCtermResidue | kSiteProteinCtermResidue;

// Smaller of the peptide and fragment tolerances above the mass, in fixed
// point.
std::int64_t toleranceOf(const search_params& p, double mass) {
  const std::int64_t peptide = toFixedPoint(toleranceHigh(mass, p.peptideTolerance, p.peptideToleranceUnit) - mass);
  const std::int64_t fragment = toFixedPoint(toleranceHigh(mass, p.fragmentTolerance, p.fragmentToleranceUnit) - mass);
  return fragment < peptide ? fragment : peptide;
}

bool inSites(const modification& m, char residue) { return m.residueFlags[static_cast<unsigned char>(residue)] != 0; }

// Whether a variable modification that has used all its sites lists the residue.
bool occupiedByVariable(const mass_component& c, const unsuspected_peptide& p, char residue) {
  for (std::size_t v = 0; v < c.variableRecords.size() && v < p.variableCounts.size() && v < p.variableSites.size(); ++v)
    if (p.variableCounts[v] > 0 && p.variableCounts[v] == p.variableSites[v] && inSites(*c.variableRecords[v], residue))
      return true;
  return false;
}

}  // namespace

bool nextUnsuspectedModification(mod_site_enumerator& placer, const unsuspected_peptide& p, bool& done,
                                 unsuspected_mod_cursor& cursor, const mass_component& component,
                                 const search_params& params, mod_position_strings& mods) {
  if (cursor.listIndex == -2) cursor.listIndex = 0;
  const int length = p.end - p.start + 1;
  const std::int64_t tolerance = toleranceOf(params, toDaltons(p.mass));
  const auto& records = component.errorTolerantRecords;
  const std::int64_t variantN = p.terminalVariant ? p.terminalVariant->nterm.fixedMass : component.fixed[0].hydrogen;
  const std::int64_t variantC = p.terminalVariant ? p.terminalVariant->cterm.fixedMass : component.fixed[0].hydroxyl;
  const std::int64_t variantNLess = p.terminalVariant ? p.terminalVariant->nterm.fixedMassLessLoss : variantN;
  const std::int64_t variantCLess = p.terminalVariant ? p.terminalVariant->cterm.fixedMassLessLoss : variantC;
  auto mark = [&](int position) {
    if (position >= 0 && position < static_cast<int>(mods.positions.size()))
      mods.positions[position] = mod_position_strings::kUnsuspectedSite;
  };
  auto unmark = [&]() {
    for (auto& code : mods.positions)
      if (code == mod_position_strings::kUnsuspectedSite) code = 0;
  };
  while (!done) {
    if (cursor.listIndex >= static_cast<int>(records.size())) {
      done = true;
      break;
    }
    const modification& m = *records[cursor.listIndex];
    const int type = m.typeMask;
    const std::int64_t nDelta = m.nterm.fixedMass - variantN, cDelta = m.cterm.fixedMass - variantC;
    const std::int64_t d = type & kSiteResidue ? m.fixedDelta : (type & kNtermTypes ? nDelta : cDelta);
    bool yielded = false;
    unmark();
    if (!params.errorTolerant() || std::llabs(d) > tolerance) {
      const char first = p.entry[p.start], last = p.entry[p.end];
      const bool proteinStart = p.start == 0 || (p.start == 1 && p.entry[0] == 'M');
      const bool proteinEnd = p.end + 1 == static_cast<int>(p.entry.size());
      auto terminal = [&](bool nterm) {
        cursor.kind = nterm ? 2 : 3;
        cursor.delta = nterm ? nDelta : cDelta;
        cursor.secondDelta = nterm ? m.nterm.fixedMassLessLoss - variantNLess : m.cterm.fixedMassLessLoss - variantCLess;
        cursor.position = -2;  // chosen: a terminal type yields once
        mark(nterm ? 0 : length + 1);
        return true;
      };
      const bool fresh = cursor.position == -1;
      if (type & kSiteResidue) {
        const bool limited = cursor.listIndex < static_cast<int>(p.siteLimited.size()) && p.siteLimited[cursor.listIndex];
        if (limited) {
          for (int k = cursor.position < 0 ? p.start : cursor.position + 1; k <= p.end && !yielded; ++k) {
            const int i = k - p.start;
            if (!inSites(m, p.entry[k]) || (i < static_cast<int>(p.substituted.size()) && p.substituted[i]) ||
                occupiedByVariable(component, p, p.entry[k]))
              continue;
            cursor.kind = 1;
            cursor.position = k;
            cursor.delta = m.fixedDelta;
            cursor.secondDelta = m.fixedDeltaLessLoss;
            mark(i + 1);
            yielded = true;
          }
        } else if (m.fixedDelta != 0) {
          const std::int64_t lowest = p.lowerDifference / m.fixedDelta, highest = p.upperDifference / m.fixedDelta;
          std::vector<int> row(static_cast<std::size_t>(length) + 1, 0);
          for (int k = 0; k < length; ++k) row[k + 1] = row[k] + inSites(m, p.entry[p.start + k]);
          if (!cursor.counting) {
            cursor.counting = true;
            cursor.sitesAvailable = row[length];
            cursor.copies = static_cast<int>(std::max<std::int64_t>(lowest, 1)) - 1;
          } else if (cursor.copies > 0 && placer.next()) {
            yielded = true;
          }
          while (!yielded && cursor.sitesAvailable > 0 && highest >= cursor.copies + 1 &&
                 cursor.sitesAvailable >= cursor.copies + 1 && cursor.copies + 1 <= mod_site_enumerator::kMaxLength) {
            ++cursor.copies;
            const int* rows[] = {row.data()};
            const mod_site_enumerator::mod_record record{m.fixedDelta, false, 0};
            const int copies[] = {cursor.copies};
            placer.init(16, 256, mod_position_strings::kUnsuspectedSite, 0);
            cursor.deltas.assign(static_cast<std::size_t>(length), 0);
            if (static_cast<int>(mods.positions.size()) < length + 1 ||
                placer.setupForPeptide(rows, 0, length - 1, mods.positions.data() + 1, cursor.deltas.data(),
                                       std::span(&record, 1), copies) == 0)
              break;
            placer.placeAll();
            yielded = true;
          }
          if (yielded) {
            cursor.kind = 1;
            cursor.delta = cursor.copies * m.fixedDelta;
            cursor.secondDelta = m.fixedDeltaLessLoss;
          }
        }
      } else if (fresh) {
        if (type & kSitePeptideNterm) yielded = terminal(true);
        else if (type & kSitePeptideCterm) yielded = terminal(false);
        else if ((type & kSiteProteinNterm) && proteinStart) yielded = terminal(true);
        else if ((type & kSiteProteinCterm) && proteinEnd) yielded = terminal(false);
        else if ((type & kSiteNtermResidue) && inSites(m, first)) yielded = terminal(true);
        else if ((type & kSiteCtermResidue) && inSites(m, last)) yielded = terminal(false);
        else if ((type & kSiteProteinNtermResidue) && proteinStart && inSites(m, first)) yielded = terminal(true);
        else if ((type & kSiteProteinCtermResidue) && proteinEnd && inSites(m, last)) yielded = terminal(false);
      }
    }
    if (yielded) return true;
    cursor.reset();
    ++cursor.listIndex;
  }
  cursor.reset();
  cursor.listIndex = -2;
  return false;
}

}  // namespace vendrax
