/*
 * Tests what a cluster node sends back against the master's own database, rules and queries, and
 * answers with a text saying what is wrong, empty when nothing is. The entry loaded last is shared
 * state: entry() fills entry_ through seq_iter_master_entries, and the place, residue and mass
 * checks read it, so it must come before them. proteinHit hands matched slots to querySlot, which
 * rebuilds the peptide from the entry; peptideMatches runs peptideMatch on the matches and their
 * proteins. Both paths share the checks of sites, mass and termini, in that order, since each
 * relies on the one before. Derived values overwrite the node's as the checks go on.
 */
#include "nph_tolvex/run/node_record_checks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>
#include <utility>

#include "common/seqdb/genetic_code.h"
#include "common/seqdb/seq_iter.h"
#include "nph_tolvex/engine/digest/ambiguity_expander.h"
#include "nph_tolvex/engine/digest/candidate_matcher.h"
#include "nph_tolvex/engine/digest/codon_variants.h"
#include "nph_tolvex/engine/digest/digest_places.h"
#include "nph_tolvex/engine/digest/match_mass_rules.h"
#include "nph_tolvex/engine/digest/terminal_sites.h"
#include "nph_tolvex/engine/digest/unsuspected_modification.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/records/flanking_residues.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/engine/scoring/peptide_score.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/modification.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/run/node_codon_check.h"

namespace vendrax {

namespace {

// Frames of a nucleic acid entry are numbered from 1, and frame f has bit f - 1 of the frame mask.
constexpr int kReadingFrames = 6;

std::string number(std::int64_t value) { return std::to_string(value); }

// Refuses infinities and NaN. A NaN compares false with everything, so a later test such as score
// > highest would let it through; the finite test has to come before the range tests.
bool finite(double value) { return std::isfinite(value); }

// A residue letter of a peptide or of its flanks as the engine keeps them.
bool residueLetter(char c) { return c >= 'A' && c <= 'Z'; }

// What stands beside a peptide in its entry: a residue, '-' at an end of
// the entry, or a stop codon of a translated frame.
bool flankMark(char c) { return residueLetter(c) || c == '-' || c == genetic_code_table::kStop; }

// A modification string's neutral-loss choice: none, or a digit.
bool lossChoice(char c) { return c == 0 || (c >= '0' && c <= '9'); }

std::string summaryProblem(const ion_match_summary& s) {
  if (s.matchedIons < 0 || s.ntermPeaks < 0 || s.ctermPeaks < 0 || s.allPeaks < 0) return "a negative ion count";
  if (!finite(s.matchedIntensity)) return "a matched intensity that is not a number";
  return std::string();
}

// The substitutions of a peptide of n residues: at most four, each at a
// place of the peptide, of letters.
std::string substitutionProblem(const substitution_block& b, std::int64_t n) {
  // The count bounds the loop below and its indexes into the fixed arrays of the block, so it is
  // tested before any element is read.
  if (b.count < 0 || b.count > substitution_block::kMaxSubstitutions) return "a substitution count of " + number(b.count);
  for (int k = 0; k < b.count; ++k) {
    const auto at = static_cast<std::size_t>(k);
    // Places count from 0 here, so a peptide of 7 residues takes 0 to 6; the messages of
    // claimProblem show them from 1.
    if (b.positions[at] < 0 || b.positions[at] >= n) return "a substitution outside its peptide";
    if (!residueLetter(b.replaced[at]) || !residueLetter(b.putIn[at])) return "a substitution of no residue";
  }
  return std::string();
}

// Looks at the loss choices only. The position codes need the peptide and a mass component to be
// judged, which siteProblem has.
std::string modsProblem(const mod_position_strings& mods) {
  for (char c : mods.lossChoices)
    if (!lossChoice(c)) return "a neutral loss choice that is not a digit";
  return std::string();
}

std::string codonProblem(const codon_change& codon) {
  // The value for no change is let through by name, and any other kind must be 0, 1 or 2. Whether
  // the search forms that kind at all is left to claimProblem and codonChangeProblem.
  if (codon.kind != codon_change::kNone && (codon.kind < 0 || codon.kind > 2)) return "a codon change kind of " + number(codon.kind);
  for (const std::string* text : {&codon.codons, &codon.nucleotides})
    for (char c : *text)
      if (!residueLetter(c) && !(c >= 'a' && c <= 'z')) return "a codon change of other than base letters";
  return std::string();
}

// The terminal variant of the component whose variable modifications are
// those numbered at the termini; false when it forms none. A terminus
// marked for an error-tolerant modification may have held any: the variant
// that leaves it plain is taken first.
bool terminalVariantFor(const mass_component& component, int massType, unsigned char nterm, unsigned char cterm,
                        terminal_variant& out) {
  constexpr unsigned char kMarked = mod_position_strings::kUnsuspectedSite;
  // Tries the component's variants in index order and takes the first whose codes agree at both
  // ends; a marked terminus is compared as code 0 unless its side may hold any.
  const auto find = [&](bool anyNterm, bool anyCterm) {
    for (int index = 0; index < terminalVariantCount(component); ++index) {
      const terminal_variant t = terminalVariantOf(component, index, massType);
      if ((anyNterm || t.ntermCode == (nterm == kMarked ? 0 : nterm)) &&
          (anyCterm || t.ctermCode == (cterm == kMarked ? 0 : cterm))) {
        out = t;
        return true;
      }
    }
    return false;
  };
  // With the N-terminus marked and code 3 at the C-terminus, the first pass looks for codes 0 and
  // 3, the second for anything and 3. With no mark the second pass asks the same question again
  // and fails the same way.
  return find(false, false) || find(nterm == kMarked, cterm == kMarked);
}

}  // namespace

// A frame mask of 0 stands for all six frames and becomes 0x3F, so frameValid needs no special
// case for it.
seq_iter_master_entries::seq_iter_master_entries(seq_iter& iterator, bool nucleicAcid, int frameMask,
                                                 entry_codons codons)
    : iterator_(iterator),
      nucleicAcid_(nucleicAcid),
      frameMask_(frameMask == 0 ? 0x3F : frameMask),
      codons_(std::move(codons)) {}

bool seq_iter_master_entries::frameValid(int frame) const {
  if (!nucleicAcid_) return frame == 0;
  // With a mask of 0x05 only frames 1 and 3 pass. The range is tested first because a shift by a
  // negative count, as frame 0 would give, is undefined.
  return frame >= 1 && frame <= kReadingFrames && ((frameMask_ >> (frame - 1)) & 1) != 0;
}

// Fills out with the master's copy of the entry, reversed to its decoy form when asked. On false,
// out may be partly overwritten and must not be used.
bool seq_iter_master_entries::read(std::int32_t entry, int frame, bool decoy, master_entry& out) {
  // The iterator keeps a frame it is not given: only a frame of the search
  // reaches it.
  if (!frameValid(frame)) return false;
  // One lock covers the whole read: the iterator is positioned on an entry step by step, and
  // accessions_ is a buffer shared by the calls.
  const std::lock_guard<std::mutex> hold(lock_);
  if (!iterator_.readEntryDetails(entry, frame) || !iterator_.getAccessions(accessions_)) return false;
  out.accession = accessions_.empty() ? std::string() : accessions_.front();
  out.length = iterator_.getFrameLength();
  out.residues.clear();
  // The length is cast to an unsigned size below, where a negative one would turn into a huge
  // count. Leaving here is also before the decoy switch, so there is nothing to switch back.
  if (out.length < 0) return false;
  // The switch must precede getSequence and the translation, so that residues and bases both come
  // from the decoy sequence.
  if (decoy) iterator_.useDecoySequence();
  const unsigned char* sequence = iterator_.getSequence();
  out.residuesKnown = sequence != nullptr && (nucleicAcid_ ? translate(sequence, frame, out) : true);
  if (out.residuesKnown && !nucleicAcid_)
    out.residues.assign(reinterpret_cast<const char*>(sequence), static_cast<std::size_t>(out.length));
  // The results writer reads the real sequence from the same iterator.
  iterator_.useRealSequence();
  return out.residuesKnown;
}

// Replaces the length read from the iterator by that of the translated frame, and keeps the bases
// beside the residues so that codon changes can be formed again from them.
bool seq_iter_master_entries::translate(const unsigned char* sequence, int frame, master_entry& out) {
  // The codon table is asked for at each read. Without one the residues stay unknown and read
  // fails, so the entry is reported as one the master cannot read.
  const char* codons = codons_ ? codons_() : nullptr;
  if (codons == nullptr) return false;
  // The search's own translation, so the frame reads alike.
  const auto total = static_cast<int>(iterator_.getTotalLength());
  out.length = translateWholeFrame(sequence, frame, iterator_.getSequenceKind(), total, codons, out.residues);
  // The bases as the search hands them to its codon variants: packed ones
  // as they are, any other kind as letters.
  const int kind = iterator_.getSequenceKind();
  out.frame = frame;
  out.codons = codon_variant_iterator::twoBitOrder(codons);
  if (kind == kSequencePacked4Bit) {
    out.basesKind = codon_variant_iterator::kPacked;
    out.basesLength = total;
    // Two bases share a byte and an odd last one takes a byte of its own: 5 bases need (5 + 1) / 2
    // = 3 bytes.
    out.bases.assign(reinterpret_cast<const char*>(sequence), static_cast<std::size_t>(total + 1) / 2);
  } else {
    out.basesKind = codon_variant_iterator::kText;
    // The buffer is one character longer than the sequence, so basesLength, not the size of bases,
    // tells how many nucleotides there are.
    out.bases.resize(static_cast<std::size_t>(total) + 1);
    out.basesLength = unpackSequence(sequence, out.bases.data(), kind, total);
  }
  return true;
}

// Makes entry_ the named entry, reading it only when index, frame or decoy form differ from the
// last one; successive records of one entry thus cost one read. The share and frame are tested
// even for the entry already loaded.
std::string node_record_checks::entry(std::int32_t index, int frame, bool decoy) {
  if (!share_.holds(index)) return "it names entry " + number(index) + ", outside its share";
  if (!entries_.frameValid(frame)) return "it names frame " + number(frame) + " of entry " + number(index);
  if (index == entryIndex_ && frame == entryFrame_ && decoy == entryDecoy_) return std::string();
  // A failed read can leave entry_ half filled. Clearing the index first keeps a later request for
  // the previous entry from being answered with those remains.
  entryIndex_ = -1;
  if (!entries_.read(index, frame, decoy, entry_)) return "it names entry " + number(index) + ", which the master cannot read";
  entryIndex_ = index;
  entryFrame_ = frame;
  entryDecoy_ = decoy;
  return std::string();
}

// Checks one protein record with its slots for all queries. The record is not const because the
// protein mass, and the calculated mass of matched slots, are set to the master's values.
std::string node_record_checks::proteinHit(protein_hit& hit, bool decoyList,
                                           std::span<const mass_component* const> components) {
  const std::string at = "its protein record of entry " + number(hit.entry) + " has ";
  std::string problem = entry(hit.entry, hit.frame, decoyList);
  if (!problem.empty()) return problem;
  if (hit.hasMatches != 0 && hit.hasMatches != 1) return at + "a match flag of " + number(hit.hasMatches);
  if (!finite(hit.mass) || !finite(hit.scoreOffset)) return at + "a mass or score offset that is not a number";
  for (int level = 0; level < kReportLevels; ++level) {
    const auto l = static_cast<std::size_t>(level);
    if (!finite(hit.scores[l])) return at + "a score that is not a number";
    if (hit.ranks[l] < 0) return at + "a negative rank";
  }
  if (hit.bestRank < 0 || hit.levelsWithin < 0 || hit.levelsWithin > kReportLevels)
    return at + "a rank summary out of bounds";
  // The node's mass only had to be a finite number; the value kept is computed from the residues
  // the master has just loaded.
  hit.mass = entryMass();
  for (int q = 0; q < hit.queryCount(); ++q) {
    const protein_hit_terms& terms = hit.terms(q);
    if (!finite(terms.expected) || !finite(terms.refinedExpected)) return at + "expected matches that are not a number";
    const protein_hit_query& slot = hit.query(q);
    const std::string query = at + "for query " + number(q) + " ";
    if (slot.matched < 0 || slot.matched > 2) return query + "a match state of " + number(slot.matched);
    if (slot.missedCleavages < 0 || slot.count < 0) return query + "a negative count";
    if (std::string p = missedCleavagesProblem(slot.missedCleavages); !p.empty()) return query + p;
    // The match state is determined by the missed cleavages, so the two must agree; state 0, no
    // match, is exempt.
    if (slot.matched != 0 && slot.matched != matchStateFor(slot.missedCleavages))
      return query + "a match state of " + number(slot.matched) + " with " + number(slot.missedCleavages) +
             " missed cleavages";
    if (!finite(slot.ionScore) || !finite(slot.second)) return query + "a score that is not a number";
    // An untouched place holds 0 to 0; any other must lie in the entry.
    const bool placed = slot.start != 0 || slot.end != 0;
    // This bound comes before the substitution check below, which takes the peptide's length from
    // the same two places. A slot at 0 to 0 skips it here, and querySlot tests the place again
    // when the slot is matched.
    if (placed && (slot.start < 0 || slot.start > slot.end || slot.end >= entry_.length))
      return query + "the peptide place " + number(slot.start) + " to " + number(slot.end) + " in an entry of " +
             number(entry_.length) + " residues";
    for (const std::string& p : {summaryProblem(slot.summary),
                                 substitutionProblem(slot.substitutions, std::int64_t{slot.end} - slot.start + 1),
                                 modsProblem(slot.mods), codonProblem(slot.codon)})
      if (!p.empty()) return query + p;
    // A slot without a match has had its numbers and letters checked and claims no peptide, so
    // there is nothing to derive for it.
    if (slot.matched == 0) continue;
    if (std::string p = querySlot(hit.touch(q), q, components); !p.empty()) return query + p;
  }
  return std::string();
}

// Rebuilds the slot's peptide as a peptide_match so that the checks written for peptide matches
// serve here too. The slot names no mass component, so each is tried until one explains the
// claimed mass exactly.
std::string node_record_checks::querySlot(protein_hit_query& slot, int query,
                                          std::span<const mass_component* const> components) {
  // The peptide as the search read it: the entry's residues at the place,
  // each ambiguous one as the slot's substitutions read it.
  if (slot.start < 0 || slot.start > slot.end || slot.end >= entry_.length)
    return "a match at " + number(slot.start) + " to " + number(slot.end) + " in an entry of " +
           number(entry_.length) + " residues";
  if (std::string p = scoreProblem(slot.ionScore, slot.summary.matchedIons, query,
                                   std::int64_t{slot.end} - slot.start + 1);
      !p.empty())
    return p;
  // A member reused from slot to slot. Its mass is still the previous slot's here, which does no
  // harm: deriveMass looks at the old mass only for a codon change, and such a slot is refused
  // before it.
  peptide_match& match = slotMatch_;
  match.sequence.assign(entry_.residues, static_cast<std::size_t>(slot.start),
                        static_cast<std::size_t>(slot.end - slot.start + 1));
  const substitution_block& s = slot.substitutions;
  for (int k = 0; k < s.count; ++k) {
    const auto at = static_cast<std::size_t>(k);
    char& residue = match.sequence[static_cast<std::size_t>(s.positions[at])];
    // The replaced letter must be what the peptide holds at that moment. Substitutions apply in
    // turn, so a second one at the same place has to name the residue the first put in.
    if (residue != s.replaced[at]) return "a substitution of a residue the entry does not hold there";
    residue = s.putIn[at];
  }
  match.substitutions = s;
  match.mods = slot.mods;
  match.codon = slot.codon;
  // Protein records are kept by fingerprints, whose peptides carry no
  // sequencing error.
  std::string first = claimProblem(match, query);
  if (first.empty() && match.codon.present()) first = "a codon change in a protein record";
  if (!first.empty()) return first;
  // Only the two ends are set, which is all terminalsFit reads of a protein; the entry itself is
  // the one in entry_.
  protein_ref place;
  place.start = slot.start;
  place.end = slot.end;
  bool held = false;
  std::int64_t mass = 0;
  for (const mass_component* component : components) {
    // The order matters: siteProblem bounds the codes that deriveMass uses as indexes, and
    // deriveMass sets the mass that massProblem tests and the terminal modifications that
    // terminalsFit places.
    std::string problem = siteProblem(match, query, *component);
    if (problem.empty()) problem = deriveMass(match, *component);
    if (problem.empty()) problem = massProblem(match, query, *component);
    if (problem.empty() && !terminalsFit(match, place)) problem = "a terminal modification where the protein lets none sit";
    if (!problem.empty()) {
      if (first.empty()) first = std::move(problem);
      continue;
    }
    // The first component that fits gives the mass, unless a later one gives exactly the slot's.
    // If two fit with masses 1000 and 1003, a slot claiming 1003 keeps 1003, and one claiming 1001
    // gets 1000.
    if (!held || match.mass == slot.calculatedMass) mass = match.mass;
    held = true;
    if (match.mass == slot.calculatedMass) break;
  }
  // A component that fails leaves its problem in first, so first is empty here only when the list
  // of components was empty. Otherwise the first component's reason is reported.
  if (!held) return first.empty() ? "no mass component of the search" : first;
  const std::uint32_t counts = digestCounts(*rules_.plan, entry_.residues, slot.start, slot.end);
  if (counts == 0) return notDigested(match.sequence, entryIndex_, slot.start, slot.end);
  if (!digestGives(counts, slot.missedCleavages)) return missedCleavagesNotGiven(slot.missedCleavages);
  // Written only after the last check, so a refused slot keeps the mass the node sent.
  slot.calculatedMass = mass;
  return std::string();
}

// Checks a match by itself first, then at each of its proteins. It needs no entry until the loop
// over the proteins, where proteinRef loads the one that the following calls read.
std::string node_record_checks::peptideMatch(peptide_match& match, int query, bool decoyList,
                                             const mass_component& component) {
  // The peptide comes from the node and may have any length, so the messages quote at most 60
  // letters of it.
  const std::string at = "its peptide match " + match.sequence.substr(0, 60) + " has ";
  const auto n = static_cast<std::int64_t>(match.sequence.size());
  // An empty peptide has to stop here: terminalsFit takes the first and last letter of the
  // sequence.
  if (n == 0) return "it sent a peptide match without a peptide";
  for (char c : match.sequence)
    if (!residueLetter(c)) return "it sent a peptide match of other than residue letters";
  if (!share_.holds(match.entryIndex)) return "it names entry " + number(match.entryIndex) + ", outside its share";
  if (match.peptideStart < 0) return at + "a negative start";
  if (match.missedCleavages < 0 || match.matchedIons < 0 || match.ntermPeaks < 0 || match.ctermPeaks < 0 ||
      match.allPeaks < 0)
    return at + "a negative count";
  if (std::string p = missedCleavagesProblem(match.missedCleavages); !p.empty()) return at + p;
  if (!finite(match.score)) return at + "a score that is not a number";
  if (std::string p = scoreProblem(match.score, match.matchedIons, query, n); !p.empty()) return at + p;
  if (match.proteins.empty()) return at + "no protein";
  // All the texts of this list are computed before the first is looked at, so siteProblem also
  // runs for a query the master does not hold and has to cope with that.
  for (const std::string& p : {substitutionProblem(match.substitutions, n), modsProblem(match.mods),
                               codonProblem(match.codon), claimProblem(match, query),
                               siteProblem(match, query, component)})
    if (!p.empty()) return at + p;
  // The elements of a braced list are evaluated from left to right, so massProblem tests the mass
  // deriveMass has just set. The query is known to exist here, because claimProblem has passed.
  for (const std::string& p : {deriveMass(match, component), massProblem(match, query, component)})
    if (!p.empty()) return at + p;
  // These three need to hold for one protein only: the match has a single set of terminal codes
  // and a single missed-cleavage count, while its proteins may hold the peptide in different
  // surroundings.
  bool terminalsPlaced = false, ownFound = false, countGiven = false;
  for (protein_ref& ref : match.proteins) {
    std::string problem = proteinRef(match, ref, decoyList);
    if (!problem.empty()) return problem;
    const std::uint32_t counts = digestCounts(*rules_.plan, entry_.residues, ref.start, ref.end);
    // Every place must be one the digest gives, unlike the missed-cleavage count, which need agree
    // at just one of them.
    if (counts == 0) return notDigested(match.sequence, ref.entry, ref.start, ref.end);
    countGiven = countGiven || digestGives(counts, match.missedCleavages);
    terminalsPlaced = terminalsPlaced || terminalsFit(match, ref);
    // The protein at the place the match was found holds its codon change,
    // or none; the strings and the mass change written are the master's.
    // Every other protein holds the peptide as its own entry does.
    const bool own = !ownFound && ref.entry == match.entryIndex && ref.start == match.peptideStart;
    // Only the first protein at the match's own place counts as its own, so a repeated record of
    // it is checked like any other protein.
    ownFound = ownFound || own;
    if (own && match.codon.present()) {
      problem = codonChangeProblem(entry_, ref, *rules_.plan,
                                   component.fixedResidue[massTableIndex(rules_.params->massType)], match);
      if (!problem.empty()) return at + problem;
    } else if (problem = placeProblem(match, ref, !own); !problem.empty()) {
      return problem;
    }
  }
  // When no protein fits, at least one of the two pointers is set, because terminalsFit accepts a
  // match with neither; that is what allows the title to be read. When both are set, the variable
  // modification is the one named.
  if (!terminalsPlaced)
    return at + (terminalVariant_ != nullptr ? terminalVariant_->title : terminalErrorTolerant_->title) +
           " at a terminus, where none of its proteins lets it sit";
  if (match.codon.present() && !ownFound) return at + "a codon change in none of its proteins";
  if (!countGiven) return at + missedCleavagesNotGiven(match.missedCleavages);
  return std::string();
}

// Goes through the queries from kFirstQueryIndex up to and including queryCount() and stops at the
// first problem. Matches before it have already taken the master's values.
std::string node_record_checks::peptideMatches(result_set& set, bool decoyList, const mass_component& component) {
  for (int q = kFirstQueryIndex; q <= set.queryCount(); ++q)
    for (peptide_match& match : set.peptides().matches(q)) {
      if (std::string problem = peptideMatch(match, q, decoyList, component); !problem.empty()) return problem;
      // A protein's count is of the candidates of its entry compared with
      // the query, each one also counted among the query's candidates.
      for (const protein_ref& ref : match.proteins)
        if (ref.count > set.compared(q))
          return "its peptide " + match.sequence.substr(0, 60) + " in entry " + number(ref.entry) + " has a count of " +
                 number(ref.count) + " for query " + number(q) + ", which it compared with " +
                 number(set.compared(q)) + " candidates";
    }
  return std::string();
}

// The caller must have refused a score that is not finite, since a NaN would pass both comparisons
// with it.
std::string node_record_checks::scoreProblem(double score, int matchedIons, int query, std::int64_t length) const {
  if (score < 0) return "a negative score";
  // A query the master does not hold is claimProblem's to name.
  const class query* q = rules_.queries->queryAt(query);
  if (q == nullptr) return std::string();
  // The length is cut to the largest 32-bit value before the cast, so that an oversized one cannot
  // turn negative.
  const double highest = highestIonScore(*q, static_cast<int>(std::min<std::int64_t>(length, INT32_MAX)));
  if (score > highest)
    return "a score above " + number(static_cast<std::int64_t>(highest)) + ", the highest the search gives its query";
  if (matchedIons > mostMatchedIons(*q))
    return number(matchedIons) + " matched ions, more than its query's " + number(mostMatchedIons(*q)) + " peaks";
  return std::string();
}

std::string node_record_checks::missedCleavagesProblem(int count) const {
  const int allowed = missedCleavagesAllowed(*rules_.plan);
  // The limit itself is allowed: with 2 allowed, a count of 2 passes and 3 is reported. Negative
  // counts are left to the callers.
  if (count <= allowed) return std::string();
  return number(count) + " missed cleavages, where the search allows " + number(allowed);
}

// This text has its own subject and verb, so peptideMatch returns it as it is, whereas
// missedCleavagesNotGiven gives only what follows "has".
std::string node_record_checks::notDigested(const std::string& peptide, std::int32_t entry, std::int64_t start,
                                            std::int64_t end) const {
  return "its peptide " + peptide.substr(0, 60) + " at " + number(start) + " to " + number(end) + " of entry " +
         number(entry) + " is none the search's digest " + digestName() + " gives there";
}

std::string node_record_checks::missedCleavagesNotGiven(int count) const {
  return number(count) + " missed cleavages, which the search's digest " + digestName() +
         " gives it at none of its places";
}

std::string node_record_checks::digestName() const {
  const block_plan& plan = *rules_.plan;
  if (plan.enzyme == nullptr) return "without an enzyme";
  // The comma after "semi-specific" closes the insertion, because both callers go on with "gives"
  // right after the name.
  return std::string("by ") + plan.enzyme->title() + (plan.semiSpecific ? ", semi-specific," : "");
}

// Tests what the match claims against what this search can do at all, without looking at an entry.
// It must pass before massProblem, which uses the query without testing it for null.
std::string node_record_checks::claimProblem(const peptide_match& match, int query) const {
  const substitution_block& s = match.substitutions;
  for (int k = 0; k < s.count; ++k) {
    const auto at = static_cast<std::size_t>(k);
    const std::string which = std::string(1, s.replaced[at]) + " at place " + number(s.positions[at] + 1);
    const char* readings = ambiguity_expander::readingsOf(s.replaced[at]);
    if (readings == nullptr) return "a substitution of " + which + ", which the search does not expand";
    // The residue put in must be among the letters the search reads the replaced one as: if the
    // readings were "DN", D would pass and K would be reported.
    if (std::string_view(readings).find(s.putIn[at]) == std::string_view::npos)
      return "a substitution of " + which + " by " + std::string(1, s.putIn[at]) + ", not one of its readings";
  }
  if (match.codon.present() && !formsCodonVariants(*rules_.plan))
    return "a codon change in a search that forms no codon variants";
  if (rules_.queries->queryAt(query) == nullptr)
    return "a match of query " + number(query) + ", which the master does not hold";
  return std::string();
}

std::string node_record_checks::massProblem(const peptide_match& match, int query,
                                            const mass_component& component) const {
  const class query* q = rules_.queries->queryAt(query);
  const std::string mass = "a calculated mass of " + std::to_string(toDaltons(match.mass));
  // A query of this kind leaves room for an unknown modification, so its match need not have the
  // query's mass; the difference has to be usable as a modification delta instead.
  if ((q->flags & kQueryErrorTolerantTag) != 0) {
    if (!leavesModificationDelta(*q, match.mass, *rules_.params))
      return mass + " that leaves no modification delta to query " + number(query);
    return std::string();
  }
  // The isotope spacing comes from the component's own table, as the mass being tested does, so
  // both belong to the same mass type.
  const std::int64_t c13 = component.fixed[massTableIndex(rules_.params->massType)].c13Difference;
  if (inQueryWindow(*q, match.mass, c13, rules_.params->isotopeErrors)) return std::string();
  return mass + " outside the tolerance of query " + number(query);
}

// Checks the position codes: code 0 of the list is the N-terminus, 1 to n are the residues and n +
// 1 is the C-terminus. deriveMass indexes records by these codes without testing them, so it may
// run only after this has passed.
std::string node_record_checks::siteProblem(const peptide_match& match, int query,
                                            const mass_component& component) const {
  const std::string& peptide = match.sequence;
  const int n = static_cast<int>(peptide.size());
  const std::vector<unsigned char>& codes = match.mods.positions;
  // A peptide of 7 residues needs 9 codes, one for each residue and one for each terminus.
  if (static_cast<int>(codes.size()) < n + 2) return "modification positions shorter than its peptide";
  const class query* q = rules_.queries->queryAt(query);
  const bool tagDelta = q != nullptr && (q->flags & kQueryErrorTolerantTag) != 0;
  const bool errorTolerantStage = rules_.plan->stage == 1 || rules_.params->singlePassErrorTolerant;
  for (int k = 0; k <= n + 1; ++k) {
    const unsigned char code = codes[static_cast<std::size_t>(k)];
    if (code == 0) continue;
    const bool nterm = k == 0, cterm = k == n + 1;
    const char residue = nterm || cterm ? 0 : peptide[static_cast<std::size_t>(k) - 1];
    const std::string where = nterm   ? "the N-terminus"
                              : cterm ? "the C-terminus"
                                      : std::string(1, residue) + " at place " + number(k);
    // A site the scoring marks for what the request did not select: the
    // delta of an error-tolerant tag query, the residue of a codon change,
    // or an error-tolerant modification of the error-tolerant pass where
    // it applies.
    if (code == mod_position_strings::kUnsuspectedSite) {
      // A codon change explains a mark on a residue only; a marked terminus still needs an
      // error-tolerant modification. Which residue may carry the mark is settled by
      // codonChangeProblem.
      if (tagDelta || (match.codon.present() && !nterm && !cterm)) continue;
      const std::int32_t e = match.mods.errorTolerantEntry;
      if (e < 0 || e >= component.countErrorTolerant())
        return "an error-tolerant site on " + where + " without an error-tolerant modification of the search";
      const modification& m = *component.errorTolerantRecords[static_cast<std::size_t>(e)];
      if (!errorTolerantStage)
        return "an error-tolerant " + m.title + " on " + where + " outside the error-tolerant pass";
      // A terminus needs only a site type of its side here, since the residue and the protein's
      // ends are judged by terminalsFit; a residue must also be one the modification holds.
      const bool applies = nterm   ? (m.typeMask & kNtermSiteTypes) != 0
                           : cterm ? (m.typeMask & kCtermSiteTypes) != 0
                                   : (m.typeMask & kSiteResidue) != 0 && candidate_matching::holds(m, residue);
      if (!applies) return "an error-tolerant " + m.title + " on " + where + ", where it does not apply";
      continue;
    }
    // A terminus holds the number of a variable modification with that
    // terminal part; a residue the number of a residue variable record
    // that modifies it.
    const modification* m = nullptr;
    // Codes count from 1 in two separate lists. Code 2 is the second variable record at a terminus
    // but the second residue variable record on a residue; a code past the end of its list leaves
    // m null and is reported below.
    if (nterm || cterm) {
      if (code <= component.countVariable()) m = component.variableRecords[code - 1u].get();
      if (m != nullptr && !(nterm ? m->isNterminal() : m->isCterminal()))
        return "a modification " + m->title + " on " + where + ", where it does not apply";
    } else {
      if (code <= component.countResidueVariable()) m = component.residueVariableRecords[code - 1u].get();
      if (m != nullptr && !candidate_matching::holds(*m, residue))
        return "a modification " + m->title + " on " + where + ", where it does not apply";
    }
    if (m == nullptr) return "a modification code " + number(code) + " on " + where + ", not one of the search's";
  }
  return std::string();
}

// Recomputes the match's mass from its sequence and codes, and records which terminal
// modifications it carries for terminalsFit. It returns a problem only when the component forms no
// variant with the codes at the termini.
std::string node_record_checks::deriveMass(peptide_match& match, const mass_component& component) {
  // Cleared for every match, since a pointer left from the one before would make terminalsFit
  // demand a place for a modification this match does not have.
  terminalVariant_ = terminalErrorTolerant_ = nullptr;
  const int type = massTableIndex(rules_.params->massType);
  const int n = static_cast<int>(match.sequence.size());
  const std::vector<unsigned char>& codes = match.mods.positions;
  constexpr unsigned char kMarked = mod_position_strings::kUnsuspectedSite;
  // The error-tolerant modification the match names: a residue one adds
  // its delta at each marked residue, a terminal one replaces the group of
  // the terminus it marks. A codon change's mark is no modification.
  const std::int32_t e = match.mods.errorTolerantEntry;
  const modification* tolerant = !match.codon.present() && e >= 0 && e < component.countErrorTolerant()
                                     ? component.errorTolerantRecords[static_cast<std::size_t>(e)].get()
                                     : nullptr;
  const bool onResidues = tolerant != nullptr && (tolerant->typeMask & kSiteResidue) != 0;
  const bool onNterm = tolerant != nullptr && !onResidues && codes[0] == kMarked;
  const bool onCterm = tolerant != nullptr && !onResidues && codes[static_cast<std::size_t>(n) + 1] == kMarked;
  terminal_variant variant;
  if (!terminalVariantFor(component, rules_.params->massType, codes[0], codes[static_cast<std::size_t>(n) + 1], variant))
    return "terminal modification codes " + number(codes[0]) + " and " +
           number(codes[static_cast<std::size_t>(n) + 1]) + ", not a combination the search forms";
  std::int64_t ntermGroup = variant.ntermGroup, ctermGroup = variant.ctermGroup;
  // Variant 0 leaves the pointer null, and terminalsFit then asks nothing on its account.
  if (variant.index > 0) terminalVariant_ = variant.record;
  // The group takes the place of the variant's on that side instead of being added to it, so the
  // terminus is not counted twice.
  if (onNterm) ntermGroup = tolerant->nterm.fixedMass;
  if (onCterm) ctermGroup = tolerant->cterm.fixedMass;
  if (onNterm || onCterm) {
    terminalErrorTolerant_ = tolerant;
    errorTolerantOnNterm_ = onNterm;
  }
  // The search's sum of the residues as the match reads them (a residue
  // put in for an ambiguous one, a codon variant's) with both groups, then
  // each modification's delta at its site.
  std::int64_t mass = peptideSum(ntermGroup + ctermGroup, match.sequence, component.fixedResidue[type]);
  // With groups that make 18 together, residues of 57 and 71 and a delta of 16 on the second, the
  // sum is 18 + 57 + 71 + 16 = 162.
  for (int k = 1; k <= n; ++k) {
    const unsigned char code = codes[static_cast<std::size_t>(k)];
    if (code == kMarked) {
      // A mark left by a tag query's unknown delta or by a codon change adds nothing, because no
      // residue modification is named for it.
      if (onResidues) mass += tolerant->fixedDelta;
    } else if (code != 0) {
      mass += component.residueVariableRecords[code - 1u]->fixedDelta;
    }
  }
  // Until this line match.mass is still the node's, which codonResidueModified compares with the
  // sum. It is kept only when a variable modification hidden under the codon change's mark
  // accounts for it exactly.
  match.mass = match.codon.present() && codonResidueModified(match, component, mass) ? match.mass : mass;
  return std::string();
}

// Masses are integers and must agree to the last unit: for a sum of 1000 and a delta of 16, a
// node's mass of 1016 is kept, while 1015 is replaced by 1000.
bool node_record_checks::codonResidueModified(const peptide_match& match, const mass_component& component,
                                              std::int64_t mass) const {
  // The search marks the changed residue in place of any variable
  // modification it put there: the node's mass holds one when it is that
  // of a residue variable modification of the changed residue.
  const std::vector<unsigned char>& codes = match.mods.positions;
  for (std::size_t k = 1; k <= match.sequence.size(); ++k) {
    if (codes[k] != mod_position_strings::kUnsuspectedSite) continue;
    for (const auto& record : component.residueVariableRecords)
      if (candidate_matching::holds(*record, match.sequence[k - 1]) && mass + record->fixedDelta == match.mass)
        return true;
  }
  return false;
}

// Whether the terminal modifications deriveMass found may sit at this protein's place. It must
// follow deriveMass for the same match and entry() for the same protein, as it reads what both
// left in members.
bool node_record_checks::terminalsFit(const peptide_match& match, const protein_ref& ref) const {
  if (terminalVariant_ == nullptr && terminalErrorTolerant_ == nullptr) return true;
  const std::string_view residues(entry_.residues);
  const peptide_termini termini{match.sequence.front(), match.sequence.back(),
                                atProteinStart(residues, ref.start), atProteinEnd(residues, ref.end)};
  if (terminalVariant_ != nullptr)
    for (const int side : {kNtermSiteTypes, kCtermSiteTypes}) {
      // Each side is judged alone, and a side the variant does not modify is skipped. A variant
      // that modifies both termini must therefore fit at both.
      const int types = terminalVariant_->typeMask & side;
      if (types != 0 && firstFittingTerminalSite(types, *terminalVariant_, termini) == 0) return false;
    }
  if (terminalErrorTolerant_ != nullptr) {
    // The search puts it on the first of its site types that fits.
    const int site = firstFittingTerminalSite(terminalErrorTolerant_->typeMask, *terminalErrorTolerant_, termini);
    // Fitting somewhere is not enough: when the first fitting site is at the C-terminus but the
    // node marked the N-terminus, the place is refused.
    if (site == 0 || ((site & kNtermSiteTypes) != 0) != errorTolerantOnNterm_) return false;
  }
  return true;
}

double node_record_checks::entryMass() const {
  return plainProteinMass(*rules_.plainMasses, rules_.params->massType, entry_.residues);
}

// Loads the protein's entry and checks the record against it, then takes over the master's mass.
// The letters of the peptide are not compared here; that is left to placeProblem or
// codonChangeProblem.
std::string node_record_checks::proteinRef(const peptide_match& match, protein_ref& ref, bool decoyList) {
  if (ref.decoy != 0 && ref.decoy != 1) return "it names a protein of decoy flag " + number(ref.decoy);
  // Tested before the entry is loaded, because the flag also chooses whether the real or the decoy
  // sequence is read.
  if ((ref.decoy != 0) != decoyList)
    return "its peptide " + match.sequence.substr(0, 60) + " in entry " + number(ref.entry) +
           (decoyList ? " is a target protein in its decoy matches" : " is a decoy protein in its target matches");
  std::string problem = entry(ref.entry, ref.frame, ref.decoy != 0);
  if (!problem.empty()) return problem;
  const std::string at = "its peptide " + match.sequence.substr(0, 60) + " in entry " + number(ref.entry);
  if (!finite(ref.mass)) return at + " has a protein mass that is not a number";
  if (ref.count < protein_ref::kPending) return at + " has a count of " + number(ref.count);
  if (ref.start < 0 || ref.start > ref.end || ref.end >= entry_.length)
    return at + " lies at " + number(ref.start) + " to " + number(ref.end) + " in an entry of " +
           number(entry_.length) + " residues";
  // Only the form of the flanks is tested here. Their values depend on whether the peptide is read
  // from the entry or from a codon variant of it.
  if (!flankMark(ref.before)) return at + " has no residue before it";
  if (!flankMark(ref.after)) return at + " has no residue after it";
  if (ref.accession != entry_.accession) return at + " names the entry otherwise than the master's database";
  ref.accession = entry_.accession;
  ref.mass = entryMass();
  const auto length = static_cast<std::size_t>(ref.end - ref.start + 1);
  // The later comparisons walk the peptide and the entry side by side, so both must have the same
  // length first.
  if (length != match.sequence.size()) return at + " is not the entry's residues " + number(ref.start) + " to " + number(ref.end);
  return std::string();
}

// Compares the peptide with the loaded entry letter by letter and, where variantAllowed permits,
// falls back on the entry's codon variants. proteinRef must have passed, since the place is used
// here without a bounds test.
std::string node_record_checks::placeProblem(const peptide_match& match, const protein_ref& ref,
                                             bool variantAllowed) const {
  const std::string at = "its peptide " + match.sequence.substr(0, 60) + " in entry " + number(ref.entry);
  const std::size_t length = match.sequence.size();
  const std::string_view residues = std::string_view(entry_.residues).substr(static_cast<std::size_t>(ref.start), length);
  bool asEntry = true;
  for (std::size_t i = 0; i < length && asEntry; ++i) {
    // An entry that already holds the residue put in needs no substitution here; another protein
    // of the match may have the ambiguous letter at that place.
    if (match.sequence[i] == residues[i]) continue;
    // A residue the match put in for an ambiguous one of the entry.
    bool putIn = false;
    for (int k = 0; k < match.substitutions.count && !putIn; ++k) {
      const auto s = static_cast<std::size_t>(k);
      putIn = static_cast<std::size_t>(match.substitutions.positions[s]) == i &&
              match.substitutions.replaced[s] == residues[i] && match.substitutions.putIn[s] == match.sequence[i];
    }
    // One difference that no substitution explains ends the comparison. Place, replaced letter and
    // letter put in must all agree: an X in the entry read as L needs a substitution of X by L at
    // that very place.
    asEntry = putIn;
  }
  if (asEntry) {
    char before = 0, after = 0;
    flankingResidues(entry_.residues, ref.start, ref.end, before, after);
    // A peptide that reads straight from the entry must have the entry's own neighbours; wrong
    // ones are reported at once, without trying the codon variants.
    if (ref.before != before || ref.after != after) return at + " has other flanking residues than the entry";
    return std::string();
  }
  // In a search of codon variants the same peptide may be a variant of
  // another entry: one the master forms of that entry's own bases there.
  if (variantAllowed && formsCodonVariants(*rules_.plan) && formedAt(entry_, ref, *rules_.plan, match.sequence))
    return std::string();
  return at + " is not the entry's residues " + number(ref.start) + " to " + number(ref.end);
}

}  // namespace vendrax
