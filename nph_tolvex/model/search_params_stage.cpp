// The members of the search parameters that read the stage's mass
// components: the neutral-loss test, the ion type orders of each stage and
// the fragment offsets of each block. They live apart from the rest so that
// the search parameters, which the modification groups read while they
// build the components, do not include the groups in turn.
#include <algorithm>

#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "nph_tolvex/model/var_mod_placement.h"

namespace vendrax {

void search_params::checkNeutralLosses(const mod_group& groups) {
  fragmentNeutralLosses = false;
  for (int i = 0; i < groups.countComponents() && !fragmentNeutralLosses; ++i) {
    const mass_component& c = groups.component(i);
    var_mod_placement placement;
    fragmentNeutralLosses =
        placement.setup(c.terminalRecords, c.residueVariableRecords, c.fixedRecords, c.errorTolerantRecords,
                        c.jobNumber()) >= 2;
  }
}

void search_params::buildIonTables(const mod_group& groups) {
  checkNeutralLosses(groups);
  if (ionTables.empty() || instrumentNames.empty()) return;
  for (std::size_t i = 0; i < ionTables.size(); ++i) ionTables[i].buildOrder(fragRules[i], fragmentNeutralLosses);
}

void search_params::setupMassLimits(const mod_group& groups, const engine_options& options) {
  if ((!blockHasTags && !blockHasErrorTolerantTags) || groups.countComponents() == 0) return;
  const fixed_point_masses& masses = groups.component(0).fixed[massTableIndex(massType)];
  maxSinglyOffsets = maxDoublyOffsets = 0;
  for (std::size_t i = 0; i < ionTables.size(); ++i) {
    ionTables[i].computeOffsets(fragRules[i], masses);
    maxSinglyOffsets = std::max(maxSinglyOffsets, ionTables[i].singlyOffsetTotal);
    maxDoublyOffsets = std::max(maxDoublyOffsets, ionTables[i].doublyOffsetTotal);
  }
  minVarModDelta = toFixedPoint(options.MinVarModDelta);
  maxVarModDelta = toFixedPoint(options.MaxVarModDelta);
}

}  // namespace vendrax
