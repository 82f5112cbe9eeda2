// What the candidate matcher works over, made as the search driver makes
// it, for the matcher's tests, the allocation test and the engine
// benchmark: a mass component from the public unimod file with the given
// modifications, the search parameters (fragments 0.5 Da with the trap
// rules, up to 9 variable modifications), a block of queries prepared for
// the matcher, and one search thread context set up for a database.
#pragma once

#include <string>
#include <vector>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/scoring/ion_match_statistics.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "quorlib/xml/vx_unimod_file.h"
#include "tests/nph_tolvex/engine/context_test_support.h"
#include "tests/nph_tolvex/modification_test_support.h"

namespace vendrax::test {

class candidate_search {
 public:
  static constexpr double kFragmentTolerance = 0.5;
  static constexpr double kC13 = 1.0033548;

  // The component's masses from the public unimod file and the parameters
  // with a peptide tolerance of the given Daltons; false without the file.
  bool setMasses(double peptideTolerance);
  // The fixed and variable modifications (unimod titles); in the
  // error-tolerant stage every unimod modification is also tried as an
  // unsuspected one.
  void modifications(const std::vector<std::string>& fixed, const std::vector<std::string>& variable,
                     bool errorTolerant = false);
  // Prepares the queries added so far as a block of the given stage (0, or
  // 1 for the error-tolerant one): peptides of 3 residues and more, at most
  // 5 variable modifications.
  void prepareBlock(int stage = 0);
  // The set-up of the context for the block over the database, keeping the
  // proteins and 10 matches a query.
  context_setup setupFor(compressed_database& db);

 protected:
  mass_component component_;
  vx_unimod_file copy_;
  search_params params_;
  request_context context_ = model_test::testContext();
  engine_options options_;
  query_list queries_{1000};
  block_kinds kinds_;
  ion_match_statistics statistics_;
  log_score_table logScores_{kFragmentTolerance};
  block_plan plan_{.rankLimit = 10, .keepProteins = true};
  search_block_data block_{.plan = &plan_};
  compressed_database db_;
  search_thread_context thread_;
};

}  // namespace vendrax::test
