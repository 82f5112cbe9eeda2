// What a search gives the master's checks of a node's matches, for the
// tests: a block plan, queries of the given mass windows (Da; query k is
// window k - 1), the search values and a component whose plain residue
// masses give a protein's mass. The component's modifications: variable 1
// Oxidation (M) (residue variable record 1), variable 2 Acetyl (N-term);
// error-tolerant record 0 the substitution Glu->Pro (E).
#pragma once

#include <cmath>
#include <memory>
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
    // Water's groups and two residues: a protein's mass is theirs.
    masses.fixed[0].hydrogen = fixedDa(1.007825);
    masses.fixed[0].hydroxyl = fixedDa(17.00274);
    masses.fixedResidue[0]['A'] = fixedDa(71.03711);
    masses.fixedResidue[0]['K'] = fixedDa(128.09496);
    masses.variableRecords.push_back(record("Oxidation (M)", kSiteResidue, 'M'));
    masses.residueVariableRecords.push_back(record("Oxidation (M)", kSiteResidue, 'M'));
    masses.variableRecords.push_back(record("Acetyl (N-term)", kSitePeptideNterm, 0));
    masses.variableRecords.back()->nterm.present = true;
    masses.errorTolerantRecords.push_back(record("Glu->Pro (E)", kSiteResidue, 'E'));
    masses.errorTolerantRecords.back()->substitution = true;
  }

  node_match_rules rules() { return {&plan, &queries, &params, fixedDa(1.0033548), &masses}; }

  // A record of the component on the site type, modifying the residue (0
  // for none).
  std::unique_ptr<modification> record(const char* title, int type, char residue) {
    auto m = std::make_unique<modification>(masses);
    m->title = title;
    m->typeMask = type;
    if (residue != 0) m->residueFlags[static_cast<unsigned char>(residue)] = 1;
    return m;
  }

  block_plan plan;
  query_list queries;
  search_params params;
  mass_component masses;
};

}  // namespace vendrax::testing_support
