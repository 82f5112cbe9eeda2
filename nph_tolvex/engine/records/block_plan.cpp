/*
 * Derives two search rules of a block from its plan alone.
 */
#include "nph_tolvex/engine/records/block_plan.h"

#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"

namespace vendrax {

bool formsCodonVariants(const block_plan& plan) {
  // A protein database never qualifies, whatever the stage, mode and other flags are.
  return plan.nucleicAcid &&
         (plan.sequenceQuery || (plan.stage == 1 && plan.mode == query_list::kEnzyme && plan.semiSpecific));
}

int missedCleavagesAllowed(const block_plan& plan) {
  return plan.mode == query_list::kNoEnzyme ? 0 : plan.missedCleavages;
}

}  // namespace vendrax
