// The per-entry peptide mass fingerprint search as a search thread calls it
// in PMF mode, for the context's current entry and mass component.
#pragma once

#include <cstdint>

namespace vendrax {

class pmf_peptide_scan;
class search_thread_context;

// Searches the context's current entry (its residues as the context holds
// them, translated for a nucleic-acid entry) with the context's PMF state;
// scan is the thread's digest scan that matches the entry's peptides into
// the current result set's protein record. A scored protein is counted in
// the current set's score distributions and offered to its hit list; an
// entry without one counts in bin 0 of every distribution. Returns the
// context's progress count, raised by 100.
std::int64_t search_pmf_sequence(search_thread_context& context, pmf_peptide_scan& scan);

}  // namespace vendrax
