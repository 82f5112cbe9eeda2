// The plan of one block of a search: the values that the search threads,
// the PMF tables, the result stores, the merge, the results writer and a
// cluster master's upload all read. The driver settles it once per block,
// after the search mode is chosen, and changes nothing in it while the
// block is searched; every setup record of the block refers to it instead
// of carrying its own copy.
#pragma once

#include "nph_tolvex/engine/records/peptide_match_lists.h"

namespace vendrax {

class cleavage_rules;

struct block_plan {
  int stage = 0;  // 0 ordinary, 1 the error-tolerant second pass
  int mode = 1;   // query_list::search_mode
  const cleavage_rules* enzyme = nullptr;  // null without an enzyme
  bool semiSpecific = false;  // the enzyme's flag, or the error-tolerant stage
  int missedCleavages = 0;
  int minLength = 1;  // the block's peptide lengths
  int maxLength = 1;
  bool ambiguousAllowed = false;  // some query has MS/MS ions or sequence qualifiers
  int massType = 0;               // the mass table's index
  // A sequence query search, or an error-tolerant search in one stage:
  // candidates are tried with the unsuspected modifications there are.
  bool sequenceQuery = false;
  bool nucleicAcid = false;  // the database is translated: matches carry codon changes
  bool decoy = false;
  bool errorTolerantSearch = false;  // the search has an error-tolerant second pass
  bool autoSelectCharge = false;     // the best charge of a spectrum's queries is chosen
  // The fingerprint's report: its query levels, the proteins reported, and
  // whether PMF proteins are ranked and kept.
  int levels = 1;
  int rankLimit = 0;
  bool keepProteins = false;
  bool proteinSummary = false;   // every peptide is recorded, whatever its length
  bool intensityGroups = false;  // queries are grouped by intensity
  bool mixtures = false;         // PMF mixtures are searched
  match_identity_rules identity{};
  bool tagRecords = false;  // the queries hold tags: protein records carry tag records
};

// Whether the block's search reads the peptides of a translated entry with
// one sequencing error put right (codon_variant_iterator): a sequence query
// search, and the semi-specific error-tolerant pass of an enzyme search.
bool formsCodonVariants(const block_plan& plan);

// The most missed cleavages a peptide of the block's search counts: the
// request's (the pass's) allowance, none without an enzyme. An initiator
// methionine's own cut is not counted, so its longer joins stay within it.
int missedCleavagesAllowed(const block_plan& plan);

}  // namespace vendrax
