// The master's checks of the records a cluster node sends, against the
// master's own database, before anything is indexed or written with them.
//
// A node's records say which entry, frame and residues a protein or a
// peptide match stands for; the results file prints what they say beside
// the master's own texts. So every field is bounded (entries of the node's
// share, frames the search reads, starts and ends inside the entry, counts
// and lengths not negative, numbers finite, texts of letters), and every
// protein a peptide match names is held to the master's entry: the
// accession is the entry's, and the peptide is the entry's residues from
// start to end, with those flanking residues, in that frame (a residue put
// in for an ambiguous one where the match's substitutions say so, or, in a
// search of codon variants, as a form the master makes of that entry's own
// bases there, with the form's flanks). A record that fails is refused with
// the reason; the accession of every protein the master keeps is the
// master's. Every place of a peptide is one at which the search's digest
// (its enzyme's cleavage sites, pass by pass, specific or semi-specific as
// the stage searches; any place without an enzyme) gives that peptide, and
// its count of missed cleavages one the digest gives it there: never more
// than the search allows. A protein's count for a query is no more than the
// query's candidates, a score neither negative nor above the highest the
// search gives the query, its matched ions no more than the query's peaks.
//
// What a peptide match claims beyond its place is held to the search: a
// substitution only of a code the engine expands and into one of its
// readings, a codon change only in a search that forms codon variants and
// only as one of the variants the master forms of its own nucleotide entry
// at that place, and a decoy protein only in the decoy list (and a target
// one only outside it). Each modification site names one of the search's:
// a terminus a variable modification with that terminal group, a residue a
// residue variable record that modifies it (the numbering of the match's
// mass component, as the scoring writes it), and a site of an
// error-tolerant modification only in an error-tolerant stage, where that
// modification applies; a modification that sits only at a protein's
// terminus, or on a residue there, must sit so in one of the match's
// proteins. The calculated mass is the master's, summed from the peptide's
// residues and modifications as the search sums them, and must lie inside
// its query's window (or a 13C spacing below it, as far as the request
// allows; for an error-tolerant tag query a modification delta below the
// query's mass). The mass of every protein is the master's, computed from
// its own entry.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "nph_tolvex/engine/records/peptide_match.h"
#include "nph_tolvex/engine/records/protein_hit.h"
#include "nph_tolvex/run/master_entry.h"

namespace vendrax {

class mass_component;
class modification;
class query_list;
class result_set;
class seq_iter;
struct block_plan;
struct search_params;

// What the search gives the checks of a node's matches (all required).
struct node_match_rules {
  const block_plan* plan = nullptr;
  const query_list* queries = nullptr;  // the block's, by query index
  const search_params* params = nullptr;
  // The plain residue and group masses of a protein's mass.
  const mass_component* plainMasses = nullptr;

  bool complete() const { return plan && queries && params && plainMasses; }
};

// Reads entries of the master's database for the checks of every node's
// thread at once.
class master_entries {
 public:
  virtual ~master_entries() = default;
  // The entry in the frame (0 for a protein database, 1 to 6 for a
  // translated one; the caller passes only a frame that frameValid
  // accepts), its decoy sequence when decoy is set; false when the entry
  // cannot be read.
  virtual bool read(std::int32_t entry, int frame, bool decoy, master_entry& out) = 0;
  // Whether the search reads the entries in this frame.
  virtual bool frameValid(int frame) const = 0;
};

// The master's entries through a sequence iterator over its database
// (opened to read residues, accessions and frame lengths), one read at a
// time. A translated database's entry is the frame's translation under the
// genetic code the search gives that entry.
class seq_iter_master_entries : public master_entries {
 public:
  // The codon letters of the genetic code of the entry the iterator read
  // last (as the search translates it).
  using entry_codons = std::function<const char*()>;
  // frameMask: the search's frames (bit f - 1 for frame f; 0 for all six);
  // codons: read only for a translated database.
  seq_iter_master_entries(seq_iter& iterator, bool nucleicAcid, int frameMask, entry_codons codons);
  bool read(std::int32_t entry, int frame, bool decoy, master_entry& out) override;
  bool frameValid(int frame) const override;

 private:
  // The frame of the sequence translated into out; false when it cannot be.
  bool translate(const unsigned char* sequence, int frame, master_entry& out);

  seq_iter& iterator_;
  bool nucleicAcid_;
  int frameMask_;
  entry_codons codons_;
  std::mutex lock_;
  std::vector<std::string> accessions_;
};

// The checks of one node's records; entries must stay for its life. Each
// check returns why the record cannot be the master's, empty when it can.
class node_record_checks {
 public:
  node_record_checks(master_entries& entries, const entry_bounds& share, const node_match_rules& rules)
      : entries_(entries), share_(share), rules_(rules) {}

  // A protein of the decoy list or not, each query's match found with one
  // of the search's mass components; also sets the protein's mass, and each
  // match's calculated mass, to the master's.
  std::string proteinHit(protein_hit& hit, bool decoyList, std::span<const mass_component* const> components);
  // The match of the query, in the decoy list or not, found with the mass
  // component's modifications; also sets the accession and the mass of
  // each protein to the master's.
  std::string peptideMatch(peptide_match& match, int query, bool decoyList, const mass_component& component);
  // Every match the set of the component keeps, query by query.
  std::string peptideMatches(result_set& set, bool decoyList, const mass_component& component);

 private:
  // The match of a protein record's query slot at its place in the entry
  // read last, held as a peptide match is under the first component whose
  // modifications give its claims; sets its calculated mass to the
  // master's (that of the component under which it is the node's, when one
  // is).
  std::string querySlot(protein_hit_query& slot, int query, std::span<const mass_component* const> components);
  // Reads the entry (kept for the next record of the same entry); why not
  // when it cannot be.
  std::string entry(std::int32_t index, int frame, bool decoy);
  // Bounds the protein of the match and reads its entry; sets its
  // accession and mass to the master's.
  std::string proteinRef(const peptide_match& match, protein_ref& ref, bool decoyList);
  // Why the match's peptide is not what the protein's entry (read last)
  // holds at its place with its flanking residues, empty when it is: the
  // entry's residues (a residue put in for an ambiguous one where the
  // substitutions say so), or, where a variant is allowed in a search of
  // codon variants, one of the forms the master makes of the entry's bases
  // there.
  std::string placeProblem(const peptide_match& match, const protein_ref& ref, bool variantAllowed) const;
  // Why the score or matched ions of a match of length residues to the
  // query are none the search gives (negative, or above highestIonScore or
  // mostMatchedIons), empty when they may be.
  std::string scoreProblem(double score, int matchedIons, int query, std::int64_t length) const;
  // Why a count of missed cleavages is more than the search allows, empty
  // when it is not.
  std::string missedCleavagesProblem(int count) const;
  // Why the peptide at start to end of the entry is no candidate of the
  // search's digest, and why a count of missed cleavages is none the digest
  // gives the peptide at any of its places.
  std::string notDigested(const std::string& peptide, std::int32_t entry, std::int64_t start, std::int64_t end) const;
  std::string missedCleavagesNotGiven(int count) const;
  // The search's digest for those: its enzyme's title and kind.
  std::string digestName() const;
  // Why the match's claims are not those the search forms, empty when
  // they are.
  std::string claimProblem(const peptide_match& match, int query) const;
  // Why the match's modification sites are not those the component's
  // modifications may take, empty when they are.
  std::string siteProblem(const peptide_match& match, int query, const mass_component& component) const;
  // Sets the match's calculated mass to the master's sum (of a codon
  // change, the node's where codonResidueModified holds) and notes its
  // terminal modifications; why it cannot be summed, empty when it can.
  std::string deriveMass(peptide_match& match, const mass_component& component);
  // Whether the node's mass of a codon-change match is the master's sum
  // with a residue variable modification of the changed residue, which
  // the change's mark hides.
  bool codonResidueModified(const peptide_match& match, const mass_component& component, std::int64_t mass) const;
  // Why the calculated mass is not one its query takes under the
  // component's masses, empty when it is.
  std::string massProblem(const peptide_match& match, int query, const mass_component& component) const;
  // Whether the terminal modifications noted by deriveMass may sit on the
  // match at the protein place of the entry read last.
  bool terminalsFit(const peptide_match& match, const protein_ref& ref) const;
  // The plain mass of the entry read last, with its terminal groups.
  double entryMass() const;

  master_entries& entries_;
  entry_bounds share_;
  node_match_rules rules_;
  // The match's terminal variant when it modifies a terminus, and its
  // error-tolerant terminal modification with the terminus it sits on.
  const modification* terminalVariant_ = nullptr;
  const modification* terminalErrorTolerant_ = nullptr;
  bool errorTolerantOnNterm_ = false;
  peptide_match slotMatch_;  // a query slot's match as a peptide match
  master_entry entry_;
  std::int32_t entryIndex_ = -1;
  int entryFrame_ = -1;
  bool entryDecoy_ = false;
};

}  // namespace vendrax
