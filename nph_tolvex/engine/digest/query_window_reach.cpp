/*
 * Gives an enzyme-free scan the range of peptide masses that the entry's open queries can still
 * take, so that it can pass over the rest. The constructor sets the residue and terminal mass
 * ranges once, and open() hands out one interval spanning the windows of all open queries. Work
 * charged through countScanWork() can bound queries, which narrows or closes that interval at a
 * later open(). The work bound comes from the context's current entry, so an object serves that
 * entry alone.
 */
#include "nph_tolvex/engine/digest/query_window_reach.h"

#include <algorithm>
#include <limits>

#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"

namespace vendrax {

query_window_reach::query_window_reach(search_thread_context& context, const mass_component& component)
    : context_(context), component_(component), bound_(entryWorkBound(context.length())) {
  // These point into the component, which must outlive this object.
  ranges_.lightest = &component.residueMinimum;
  ranges_.heaviest = &component.residueMaximum;
  // The matcher's peptide mass is the termini's groups less one unit plus
  // the residues.
  ranges_.lightestEnds = component.smallestTerminalSum - 1;
  ranges_.heaviestEnds = component.largestTerminalSum - 1;
  ranges_.referenceUnweighed = !component.errorTolerantRecords.empty();
  // A residue lighter than nothing would make a longer peptide lighter:
  // then no end is weighed.
  if (std::any_of(component.residueMinimum.begin(), component.residueMinimum.end(),
                  [](std::int64_t mass) { return mass < 0; })) {
    // Half the limit leaves room to add residue masses without overflowing 64 bits.
    ranges_.lightestEnds = std::numeric_limits<std::int64_t>::min() / 2;
    ranges_.heaviestEnds = std::numeric_limits<std::int64_t>::max() / 2;
  }
}

bool query_window_reach::open(std::int64_t& low, std::int64_t& high) {
  const int bounded = context_.current().boundedCountInEntry();
  // The count starts at -1, so the first call always measures; later calls reuse the interval
  // until another query is bounded.
  if (bounded != boundedSeen_) {
    boundedSeen_ = bounded;
    measure();
  }
  low = low_;
  high = high_;
  return anyOpen_;
}

void query_window_reach::measure() {
  const search_block_data& block = context_.block();
  const query_list& queries = *block.queries;
  const result_set& store = context_.current();
  // Isotope errors lower only the low end: with 2 errors and spacing s, a window from L to U
  // reaches from L - 2s to U.
  const std::int64_t isotopes =
      component_.fixed[massTableIndex(block.params->massType)].c13Difference * block.params->isotopeErrors;
  anyOpen_ = false;
  // Starting inverted, the interval stays empty (low above high) if no query widens it.
  low_ = std::numeric_limits<std::int64_t>::max();
  high_ = std::numeric_limits<std::int64_t>::min();
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
    const query* q = queries.queryAt(i);
    if (q == nullptr || store.boundedInEntry(i)) continue;
    anyOpen_ = true;
    if (q->flags & kQueryErrorTolerantTag) {
      low_ = std::min(low_, component_.lowestPeptideMass);
      high_ = std::max(high_, component_.highestPeptideMass);
    } else if (q->flags & kQueryHasValue) {
      low_ = std::min(low_, q->lowerWindow - isotopes);
      high_ = std::max(high_, q->upperWindow);
    }
  }
  // No peptide outside the block's masses is tried at all.
  low_ = std::max(low_, component_.lowestPeptideMass);
  high_ = std::min(high_, component_.highestPeptideMass);
}

void query_window_reach::countScanWork(std::int64_t units) {
  countSharedEntryWork(context_.current(), units, bound_);
}

}  // namespace vendrax
