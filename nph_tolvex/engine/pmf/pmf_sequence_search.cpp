/*
 * Runs one database entry through the thread's PMF search and books it in the current result set,
 * as a scored protein or as an unmatched entry, before the progress count moves on.
 */
#include "nph_tolvex/engine/pmf/pmf_sequence_search.h"

#include "nph_tolvex/engine/pmf/pmf_entry_search.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/engine/context/search_thread_context.h"

namespace vendrax {

namespace {

constexpr std::int64_t kProgressPerEntry = 100;

}  // namespace

std::int64_t search_pmf_sequence(search_thread_context& context, pmf_peptide_scan& scan) {
  result_set& results = context.current();
  pmf_entry_search* search = context.pmfSearch();
  const pmf_entry entry{context.residues(), context.length(), context.entryIndex(), context.frame()};
  if (search && search->search(entry, scan, results.entryProtein()) ==
                    pmf_entry_search::outcome::matched) {
    // A context that has no PMF search also skips this branch, so its entry is still counted as
    // unmatched.
    results.addToDistribution(results.settings().plan->levels);
    results.insertProtein();
  } else {
    results.countUnmatchedEntry();
  }
  return context.progress += kProgressPerEntry;
}

}  // namespace vendrax
