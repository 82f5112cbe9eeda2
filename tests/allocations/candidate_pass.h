// The search threads' candidate matching over the small yeast FASTA, as a
// fixture of the engine benchmark and the allocation test: the demo spectra
// at charges 2 and 3 (peptide tolerance 3 Da, fragments 0.5 Da,
// carbamidomethyl C, the given variable modifications), trypsin with 2
// missed cleavages, one search thread context, every candidate from the
// digest scan through matchPeptide. In the error-tolerant stage every
// unimod modification is tried as an unsuspected one.
//
// Each pass is a new set-up of the context, as for a block of queries. The
// first pass, made when the fixture is built, brings the context's buffers
// to their sizes; a counting pass then counts the heap allocations made
// inside matchPeptide (tests/allocations/allocation_counter.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/digest/digestion.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "quorlib/xml/vx_unimod_file.h"
#include "tests/nph_tolvex/engine/candidate_block_support.h"
#include "tests/nph_tolvex/engine/context_test_support.h"
#include "tests/nph_tolvex/modification_test_support.h"

namespace vendrax::test {

class candidate_pass {
 public:
  // The entries searched: 0 for all of them.
  candidate_pass(const std::vector<std::string>& variable, bool errorTolerant, int entryLimit = 0);

  // False without the shared data or the public unimod file.
  bool ready() const { return ready_; }

  // One pass over the database; with count, the candidates, the scored pairs
  // and the allocations inside matchPeptide are added to the figures.
  bool pass(bool count = false);

  struct figures {
    std::int64_t candidates = 0;
    std::int64_t unscoredCandidates = 0;  // no query's window took them
    std::int64_t pairs = 0;               // (candidate, query) pairs scored against the ions
    std::int64_t unscoredAllocations = 0;
    std::int64_t scoredAllocations = 0;
  } counted;

 private:
  class sink;

  std::int64_t compared() const;
  void prepareComponent(const std::vector<std::string>& variable);
  void prepareBlock();

  mass_component component_;
  vx_unimod_file unimodCopy_;
  search_params params_;
  request_context context_ = model_test::testContext();
  engine_options options_;
  query_list queries_{1000};
  block_kinds kinds_;
  ion_match_statistics statistics_;
  log_score_table logScores_{0.5};
  block_plan plan_{.rankLimit = 10, .keepProteins = true};
  search_block_data block_{.plan = &plan_};
  compressed_database database_;
  search_thread_context thread_;
  cleavage_rules enzyme_;
  entry_residues entry_;
  std::vector<cleavage_segment> sites_;
  bool errorTolerant_;
  int entryLimit_;
  bool ready_ = false;
};

}  // namespace vendrax::test
