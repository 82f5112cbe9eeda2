// The search threads' candidate matching over the small yeast FASTA, as a
// fixture of the engine benchmark and the allocation test: the demo spectra
// (the first spectrumLimit of them, or all) at charges 2 and 3 (peptide
// tolerance 3 Da, carbamidomethyl C, the given variable modifications;
// tests/nph_tolvex/engine/candidate_search.h), trypsin with 2 missed
// cleavages, one search thread context, every candidate from the digest
// scan through matchPeptide. In the error-tolerant stage every unimod
// modification is tried as an unsuspected one.
//
// Each pass is a new set-up of the context, as for a block of queries. The
// first pass, made when the fixture is built, brings the context's buffers
// to their sizes; a counting pass then counts the heap allocations made
// inside matchPeptide (tests/allocations/allocation_counter.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nph_tolvex/engine/digest/digestion.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "tests/nph_tolvex/engine/candidate_search.h"

namespace vendrax::test {

class candidate_pass : private candidate_search {
 public:
  // The entries searched and the spectra read: 0 for all of them.
  candidate_pass(const std::vector<std::string>& variable, bool errorTolerant, int entryLimit = 0,
                 int spectrumLimit = 0);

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

  cleavage_rules enzyme_;
  entry_residues entry_;
  std::vector<cleavage_segment> sites_;
  int entryLimit_;
  bool ready_ = false;
};

}  // namespace vendrax::test
