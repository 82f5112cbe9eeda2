// Whether the block's digest of an entry gives a peptide at a place, and
// with how many missed cleavages: the search threads' own cleavage sites
// and scans (digestion.h) walked over the entry with nothing weighed, so
// that a place is asked of the same rules that made the candidates.
#pragma once

#include <cstdint>
#include <string_view>

namespace vendrax {

struct block_plan;

// The counts of missed cleavages with which the block's search hands the
// peptide at residues start to end of the entry to its matcher: bit k set
// for k missed cleavages, 0 when it never does. Without an enzyme every
// place within the entry gives 0 missed cleavages. With one, every pass of
// the enzyme (one with independent rules for each rule) is walked: the
// joins of the specific digest, or the semi-specific scan's starts and ends
// when the plan is semi-specific (the enzyme's own flag, or the
// error-tolerant pass, with its raised allowance); the fingerprint mode's
// sites of all passes are walked as one list, as its scan does.
std::uint32_t digestCounts(const block_plan& plan, std::string_view residues, int start, int end);

// Whether bit count of counts is set.
inline bool digestGives(std::uint32_t counts, int count) {
  return count >= 0 && count < 32 && ((counts >> count) & 1u) != 0;
}

}  // namespace vendrax
