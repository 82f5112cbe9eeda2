// What a search gives the master's checks of a node's matches, for the
// tests: a block plan, queries of the given mass windows (Da; query k is
// window k - 1), the search values and a component whose monoisotopic
// residue masses give a peptide's and a protein's mass. The component's
// modifications: variable 1 Oxidation (M) (residue variable record 1),
// variable 2 Acetyl (N-term) and variable 3 Acetyl (Protein N-term)
// (terminal records 1 and 2); error-tolerant record 0 the substitution
// Glu->Pro (E), record 1 Amidated (Protein C-term).
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/modification.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/run/node_record_checks.h"

namespace vendrax::testing_support {

inline std::int64_t fixedDa(double daltons) { return std::llround(daltons * 65536.0); }

class fake_match_rules {
 public:
  // A window wide enough for any match of the tests that do not look at
  // masses.
  static constexpr std::pair<double, double> kAnyMass{0, 100000};

  explicit fake_match_rules(const std::vector<std::pair<double, double>>& windows = {kAnyMass, kAnyMass}) {
    for (const auto& [lower, upper] : windows) {
      auto q = std::make_unique<query>();
      q->lowerWindow = fixedDa(lower);
      q->upperWindow = fixedDa(upper);
      q->fixedValue = (q->lowerWindow + q->upperWindow) / 2;
      queries.addQuery(std::move(q), 100, 1);
    }
    // Water's groups and the residues: a peptide's and a protein's mass
    // are theirs.
    masses.fixed[0].hydrogen = fixedDa(kHydrogen);
    masses.fixed[0].hydroxyl = fixedDa(kHydroxyl);
    masses.fixed[0].c13Difference = fixedDa(1.0033548);
    for (const auto& [residue, mass] : kResidues) masses.fixedResidue[0][static_cast<unsigned char>(residue)] = fixedDa(mass);
    masses.variableRecords.push_back(record("Oxidation (M)", kSiteResidue, 'M'));
    masses.residueVariableRecords.push_back(record("Oxidation (M)", kSiteResidue, 'M'));
    masses.residueVariableRecords.back()->fixedDelta = fixedDa(kOxidation);
    masses.variableRecords.push_back(record("Acetyl (N-term)", kSitePeptideNterm, 0));
    masses.variableRecords.back()->nterm.present = true;
    masses.variableRecords.push_back(record("Acetyl (Protein N-term)", kSiteProteinNterm, 0));
    masses.variableRecords.back()->nterm.present = true;
    // The terminal variants: plain, and each acetyl with the plain C-terminus.
    masses.terminalRecords.push_back(terminal("", 0, 0, 0));
    masses.terminalRecords.push_back(terminal("Acetyl (N-term)", kSitePeptideNterm, 2, kAcetyl));
    masses.terminalRecords.push_back(terminal("Acetyl (Protein N-term)", kSiteProteinNterm, 3, kAcetyl));
    masses.errorTolerantRecords.push_back(record("Glu->Pro (E)", kSiteResidue, 'E'));
    masses.errorTolerantRecords.back()->substitution = true;
    masses.errorTolerantRecords.back()->fixedDelta = fixedDa(97.05276 - 129.04259);
    masses.errorTolerantRecords.push_back(record("Amidated (Protein C-term)", kSiteProteinCterm, 0));
    masses.errorTolerantRecords.back()->cterm.present = true;
    masses.errorTolerantRecords.back()->nterm.fixedMass = fixedDa(kHydrogen);
    masses.errorTolerantRecords.back()->cterm.fixedMass = fixedDa(kHydroxyl + kAmidation);
  }

  static constexpr double kHydrogen = 1.007825;
  static constexpr double kHydroxyl = 17.00274;
  static constexpr double kOxidation = 15.994915;
  static constexpr double kAcetyl = 42.010565;
  static constexpr double kAmidation = -0.984016;
  static constexpr std::pair<char, double> kResidues[] = {
      {'A', 71.03711},  {'C', 103.00919}, {'D', 115.02694}, {'E', 129.04259}, {'F', 147.06841},
      {'G', 57.02146},  {'H', 137.05891}, {'I', 113.08406}, {'K', 128.09496}, {'L', 113.08406},
      {'M', 131.04049}, {'N', 114.04293}, {'P', 97.05276},  {'Q', 128.05858}, {'R', 156.10111},
      {'S', 87.03203},  {'T', 101.04768}, {'V', 99.06841},  {'W', 186.07931}, {'Y', 163.06333}};

  // The fixed-point mass the search gives the peptide without
  // modifications: its residues and both groups, less one.
  std::int64_t plainMass(const std::string& peptide) const {
    std::int64_t mass = fixedDa(kHydrogen) + fixedDa(kHydroxyl) - 1;
    for (char c : peptide) mass += masses.fixedResidue[0][static_cast<unsigned char>(c)];
    return mass;
  }

  node_match_rules rules() { return {&plan, &queries, &params, &masses}; }

  // A record of the component on the site type, modifying the residue (0
  // for none).
  std::unique_ptr<modification> record(const char* title, int type, char residue) {
    auto m = std::make_unique<modification>(masses);
    m->title = title;
    m->typeMask = type;
    if (residue != 0) m->residueFlags[static_cast<unsigned char>(residue)] = 1;
    return m;
  }

  // A terminal variant of the component: the variable modification
  // numbered variable on the N-terminus (0: none), adding delta (Da).
  std::unique_ptr<modification> terminal(const char* title, int type, int variable, double delta) {
    std::unique_ptr<modification> m = record(title, type, 0);
    m->ntermIndex = variable > 0 ? variable : -1;
    m->nterm.fixedMass = fixedDa(kHydrogen + delta);
    m->cterm.fixedMass = fixedDa(kHydroxyl);
    return m;
  }

  block_plan plan;
  query_list queries;
  search_params params;
  mass_component masses;
};

}  // namespace vendrax::testing_support
