// The best peptide matches of every query in one search context, and the
// driver's merge of several contexts' lists into one list per query.
//
// A list holds a query's matches in list order: the higher score in
// hundredths first, then the peptide's identity order
// (comparePeptideMatches). Neither depends on the entry a match was found
// in. A peptide found again (the same sequence, substitutions,
// error-tolerant row and, when permutations are stored, modification
// string) gains the protein it was found in, and takes the record of the
// new match when that is the better one: a higher score in hundredths, or
// an equal one and a lower 64-bit ordering key (the entry, then the
// peptide's start). The merge of several lists chooses alike, so a list
// holds a peptide as the merge of any split of its entries does.
//
// A list keeps the first peptides in that order and lets go of the rest:
// at most kReported for an ordinary query, kErrorTolerantTagKept for an
// error-tolerant tag query. A peptide among the first of all the entries
// is among the first of every part of them that holds its best match, so
// the list of every thread that met it there keeps it, however the
// entries were shared, and the merge of the threads' lists keeps the same
// peptides as one list of all the entries. An offer costs one pass over
// the kept matches at most, however many matches tie.
//
// A query reports at most kReported matches, taken from its list in order.
// For an error-tolerant tag query a match whose peptide holds, or is held
// in, that of a reported match of equal score before it gives way: it is
// not reported. The report is chosen from the first kErrorTolerantTagChosen
// peptides of all the entries, room for the ten and as many that give way;
// the list keeps one peptide more, which only tells that there were more
// than those. A query that reports fewer than ten while there were is
// short for its bound, not for want of matches: the search names it with
// the warning of a bounded query. The reported matches are written by
// score, then by the ordering key of the match that stands for the
// peptide.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nph_tolvex/engine/records/peptide_match.h"

namespace vendrax {

struct match_identity_rules {
  bool errorTolerantStage = false;   // stage 1 of the search
  bool storeModPermutations = false;  // modification strings tell matches apart
};

// 0 when a and b are the same match; otherwise the sign of their order.
int comparePeptideMatches(const peptide_match& a, const peptide_match& b, const match_identity_rules& rules);

// Appends a protein to a match, with the per-query count it carries
// (protein_ref::kPending until the protein is complete).
void addProteinRef(peptide_match& match, protein_ref ref);

class peptide_match_lists {
 public:
  static constexpr int kReported = 10;
  // The matches an error-tolerant tag query's report is chosen from: room
  // for the ten it reports and as many that give way to a related peptide;
  // its list keeps one more, the sign that some peptide was let go.
  static constexpr int kErrorTolerantTagChosen = 2 * kReported;
  static constexpr int kErrorTolerantTagKept = kErrorTolerantTagChosen + 1;
  static constexpr int keptFor(bool errorTolerantTagQuery) {
    return errorTolerantTagQuery ? kErrorTolerantTagKept : kReported;
  }

  // One empty list per query. The lists keep their slots, with the room of
  // their texts and lists, from one call to the next, and every slot goes
  // back to the place it had at the first call: lists that meet the same
  // matches again use the same room and allocate nothing.
  void init(int queryCount, const match_identity_rules& rules);
  int queryCount() const { return static_cast<int>(lists_.size()); }

  // Offers a scored match of a query found in protein found. True when the
  // match (or its protein) was kept; the query is then flagged as matched.
  // The protein is added with its count pending. errorTolerantTagQuery
  // tells the query's kind (see above).
  bool keepPeptideMatch(int query, const peptide_match& candidate, const protein_ref& found, bool errorTolerantTagQuery);

  // Every match the list keeps, in its order: the reported ones and those
  // beside them.
  std::span<const peptide_match> matches(int query) const;
  std::span<peptide_match> matches(int query);
  // The score of the query's last kept match once the list is full, 0
  // before: a match scoring below it, or of equal score and a peptide later
  // in identity order, is not kept.
  double reportLevel(int query) const;
  // Takes a query's list as another context kept it (best first, as read
  // from a cluster node's flat results; a list of matches that a merge of
  // several lists kept is only merged again); false when the scores are
  // not in order or the list is longer than the query's list keeps
  // (keptFor its kind).
  bool restore(int query, std::vector<peptide_match>& kept, bool matched, bool errorTolerantTagQuery);
  bool matched(int query) const { return lists_[query].matched; }

 private:
  struct query_list {
    std::vector<peptide_match> slots;  // count of them in use, in order
    // The place each slot had when the list was made; the slots change
    // places as matches are ranked.
    std::vector<std::uint32_t> home;
    int count = 0;
    int kept = kReported;  // the most matches the list keeps (keptFor)
    bool matched = false;

    // Rotates the slots first ... last - 1 (and their home places) so that
    // middle comes first.
    void rotate(int first, int middle, int last);
    // Puts every slot back in its home place.
    void sendHome();
    // One more slot at the end, empty, its home place its own.
    void grow();
  };
  // The place of a match that is not in the list: after every kept match
  // that ranks ahead of it.
  int positionFor(const query_list& list, const peptide_match& candidate) const;
  // The kept match at slot found is the candidate's peptide: it takes the
  // candidate's record when that is the better one, and moves up to its
  // place. Returns the match.
  peptide_match& takeBetter(query_list& list, int found, const peptide_match& candidate);

  std::vector<query_list> lists_;
  match_identity_rules rules_;
};

// Merges the lists of several contexts: per query the matches that one
// list would keep of all their entries (see above), each with the proteins
// of every identical match of the other contexts; of identical matches the
// one of the highest score in hundredths, then the lowest ordering key,
// stands for the peptide. The result does not depend on how the entries
// were shared among the contexts' threads, so that merged lists (a cluster
// node's) merge again as the lists they were made of.
// errorTolerantTagQueries[q] tells the query's kind.
std::vector<std::vector<peptide_match>> mergePeptideMatches(std::span<const peptide_match_lists* const> contexts,
                                                             const match_identity_rules& rules,
                                                             const std::vector<bool>& errorTolerantTagQueries);

// Keeps of a merged list only the matches it reports, in the order they
// are written. True when an error-tolerant tag query reports fewer than
// kReported matches while its list had to let a peptide go (see above).
bool keepReportedMatches(std::vector<peptide_match>& matches, bool errorTolerantTagQuery);

}  // namespace vendrax
