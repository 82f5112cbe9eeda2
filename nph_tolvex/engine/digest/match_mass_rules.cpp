/*
 * Adds up terminal group and residue masses as fixed-point integers and tests a peptide's mass
 * against a query. The groups sum of a terminal variant is what peptideSum starts from, and the
 * mass it gives is compared with the query's own fixed-point values. Only plainProteinMass leaves
 * the integers, once its sum is complete.
 */
#include "nph_tolvex/engine/digest/match_mass_rules.h"

#include <algorithm>

#include "nph_tolvex/engine/digest/unsuspected_modification.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/modification.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/search_params.h"

namespace vendrax {

terminal_variant terminalVariantOf(const mass_component& component, int index, int massType) {
  terminal_variant t;
  t.index = index;
  // Without terminal records index looks nothing up, and the masses with and without loss are
  // equal.
  if (component.terminalRecords.empty()) {
    const fixed_point_masses& f = component.fixed[massTableIndex(massType)];
    t.ntermGroup = t.ntermLessLoss = f.hydrogen;
    t.ctermGroup = t.ctermLessLoss = f.hydroxyl;
    t.groups = f.hydrogen + f.hydroxyl;
    return t;
  }
  const modification& record = *component.terminalRecords[static_cast<std::size_t>(index)];
  t.record = &record;
  t.ntermGroup = record.nterm.fixedMass;
  t.ctermGroup = record.cterm.fixedMass;
  t.groups = record.nterm.fixedMass + record.cterm.fixedMass;
  t.ntermLessLoss = record.nterm.fixedMassLessLoss;
  t.ctermLessLoss = record.cterm.fixedMassLessLoss;
  // Variants with one variable terminal group come before those with two: with countSingleTerminal
  // at 3, index 3 counts 1 and index 4 counts 2.
  t.variableCount = index == 0 ? 0 : (index <= component.countSingleTerminal() ? 1 : 2);
  if (index > 0) {
    t.ntermCode = static_cast<unsigned char>(std::max(record.ntermIndex, 0));
    t.ctermCode = static_cast<unsigned char>(std::max(record.ctermIndex, 0));
  }
  return t;
}

int terminalVariantCount(const mass_component& component) {
  return std::max(static_cast<int>(component.terminalRecords.size()), 1);
}

std::int64_t peptideSum(std::int64_t groups, std::string_view peptide,
                        const std::array<std::int64_t, 256>& residueMass) {
  std::int64_t mass = groups - 1;
  for (char c : peptide) mass += residueMass[static_cast<unsigned char>(c)];
  return mass;
}

bool inQueryWindow(const query& q, std::int64_t mass, std::int64_t c13Difference, int isotopeErrors) {
  // Both bounds are inclusive. With a window of 1000 to 1010, a spacing of 100 and one isotope
  // error, mass 905 fails at k = 0 but fits 900 to 910 at k = 1.
  for (int k = 0; k <= isotopeErrors; ++k)
    if (mass >= q.lowerWindow - k * c13Difference && mass <= q.upperWindow - k * c13Difference) return true;
  return false;
}

bool leavesModificationDelta(const query& q, std::int64_t mass, const search_params& params) {
  const std::int64_t delta = q.fixedValue - mass;
  return delta >= params.minVarModDelta && delta <= params.maxVarModDelta;
}

double plainProteinMass(const mass_component& masses, int massType, std::string_view residues) {
  const int type = massTableIndex(massType);
  std::int64_t sum = masses.fixed[type].hydrogen + masses.fixed[type].hydroxyl;
  for (char residue : residues) sum += masses.fixedResidue[type][static_cast<unsigned char>(residue)];
  return toDaltons(sum);
}

}  // namespace vendrax
