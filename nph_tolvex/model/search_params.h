// The settings of the running search. The request front end fills the plain
// settings from the search form and the user's permissions before the
// modification groups are built; the mass components read them and set the
// two peptide-neutral-loss flags. While the search threads run the object is
// only read.
#pragma once

#include <string>
#include <vector>

namespace vendrax {

struct search_params {
  int massType = 0;  // 0 monoisotopic, 1 average
  // The search allows the ambiguous residue codes B, X and Z in sequences,
  // so the residue windows widen to their possible masses.
  bool ambiguousResidues = false;
  bool singlePassErrorTolerant = false;  // an error-tolerant search in one stage
  bool twoPassErrorTolerant = false;     // an error-tolerant second stage follows the first
  int isotopeErrors = 0;                 // PEP_ISOTOPE_ERROR: 13C peaks the precursor may be off by
  // The user's limits of variable modifications (from the permitted tasks):
  // for a standard search, and for a search with an error-tolerant stage.
  int maxVarMods = 0;
  int maxErrorTolerantVarMods = 0;
  // The searched database's configuration keeps amino-acid substitutions
  // out of the error-tolerant modifications.
  bool noSubstitutions = false;
  // The database entries the search is limited to (ACCESSION), if any.
  std::vector<std::string> accessions;
  // The modification names that only queries' IT_MODS qualifiers bring
  // (not the search form); the query records fill the list.
  std::vector<std::string> queryOnlyModNames;
  // Set by the modification groups when a quantitation method is in use.
  bool quantitation = false;
  // Some modification of the stage's mass components carries peptide
  // neutral losses (required or not), and some carries required ones (set
  // when the modification groups are finished).
  bool peptideNeutralLosses = false;
  bool requiredPeptideNeutralLosses = false;
};

}  // namespace vendrax
