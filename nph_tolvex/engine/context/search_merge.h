// The merge of a block's results after its search threads have been
// joined: every context's score distributions, compared counts, PMF
// proteins and peptide matches become one record per kind (target, decoy),
// with each query's threshold; in the ordinary stage of an error-tolerant
// search the entries whose peptides scored well are collected for the
// second stage.
//
// Per-query arrays of the merged record are indexed by the query's place
// in the block (entry i: query list index i + 1), as the results writer
// reads them.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/records/hit_list.h"
#include "nph_tolvex/engine/records/peptide_match.h"
#include "nph_tolvex/engine/records/peptide_match_lists.h"
#include "nph_tolvex/engine/records/block_results.h"

namespace vendrax {

class pmf_mixture_search;
class query_list;
class search_thread_context;

struct merge_inputs {
  std::span<search_thread_context* const> contexts;  // every thread's contexts
  const query_list* queries = nullptr;
  // The block's stage, decoy and PMF report switches and identity rules;
  // with an error-tolerant search, stage 0 collects the second stage's
  // entries.
  const block_plan* plan = nullptr;
  std::int64_t sequencesAfterTaxonomy = 0;
};

struct merged_block {
  hit_list targetHits;
  hit_list decoyHits;
  mixture_list targetMixtures;
  mixture_list decoyMixtures;
  std::vector<std::vector<peptide_match>> targetMatches;  // by block place
  std::vector<std::vector<peptide_match>> decoyMatches;
  level_results target;
  level_results decoy;
  // Candidate peptides compared with the target queries, over all queries
  // before a spectrum's queries pool their counts.
  std::int64_t targetCompared = 0;
  // The block places of the queries that reached the bound of placements in
  // some entry (target or decoy), ascending.
  std::vector<int> boundedQueries;
};

// Merges the contexts' results into out; in stage 0 of an error-tolerant
// search adds the entries of every well-scoring match to errorTolerantEntries.
void mergeBlock(const merge_inputs& in, merged_block& out, std::set<std::int32_t>& errorTolerantEntries);

// The mixtures a fingerprint mixture search kept, in the form the results
// file lists them: the score, the counted queries, the matched ones and the
// member proteins (hit list indexes).
void keepMixtures(const pmf_mixture_search& search, mixture_list& out);

// The stage-0 threshold of a query for collecting error-tolerant entries:
// 10 log10 of the peptides compared with it, or the query's own threshold
// when at least 100 sequences passed the taxonomy and it is not negative.
double errorTolerantThreshold(std::int64_t compared, double ownThreshold, std::int64_t sequencesAfterTaxonomy);

}  // namespace vendrax
