// The best peptide matches of every query in one search context, at most 10
// per query, ordered by score in hundredths (higher first) and, among equal
// scores, by the 64-bit ordering key (lower first); and the driver's merge
// of several contexts' lists into one list per query.
//
// A peptide found again (the same sequence, substitutions, error-tolerant
// row and, when permutations are stored, modification string) only gains
// the protein it was found in. Whether a match is kept depends on the
// matches offered before it only through their scores and ordering keys,
// never on which peptides the list held when it came: the lists of threads
// that shared the entries merge into the list that one thread makes.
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
  static constexpr int kSlots = 10;

  // One empty list per query. The lists keep their slots, with the room of
  // their texts and lists, from one call to the next, and every slot goes
  // back to the place it had at the first call: lists that meet the same
  // matches again use the same room and allocate nothing.
  void init(int queryCount, const match_identity_rules& rules);
  int queryCount() const { return static_cast<int>(lists_.size()); }

  // Offers a scored match of a query found in protein found. True when the
  // match (or its protein) was kept; the query is then flagged as matched.
  // The protein is added with its count pending.
  // errorTolerantTagQuery selects the ordering of error-tolerant tag
  // queries, where a peptide contained in another of equal score keeps
  // only the one with the lower ordering key.
  bool keepPeptideMatch(int query, const peptide_match& candidate, const protein_ref& found, bool errorTolerantTagQuery);

  std::span<const peptide_match> matches(int query) const;
  std::span<peptide_match> matches(int query);
  // Takes a query's list as another context kept it (at most kSlots, best
  // first, as read from a cluster node's flat results); false when there
  // are more.
  bool restore(int query, std::vector<peptide_match>& kept, bool matched);
  bool matched(int query) const { return lists_[query].matched; }

 private:
  struct query_list {
    std::vector<peptide_match> slots;  // count of them in use, best first
    // The place each slot had when the list was made; the slots change
    // places as matches are ranked.
    std::vector<std::uint8_t> home;
    int count = 0;
    bool matched = false;

    // Rotates the slots first ... last - 1 (and their home places) so that
    // middle comes first.
    void rotate(int first, int middle, int last);
    // Puts every slot back in its home place.
    void sendHome();
  };
  int positionFor(query_list& list, const peptide_match& candidate, bool errorTolerantTagQuery, bool* drop);
  void removeSlot(query_list& list, int index);

  std::vector<query_list> lists_;
  match_identity_rules rules_;
};

// Merges the lists of several contexts: per query at most 10 matches, the
// best not yet taken first, equal scores by the lower ordering key (for
// error-tolerant tag queries then by identity order), each with the
// proteins of every identical match of the other contexts. For an
// error-tolerant tag query a related peptide of equal score and a higher
// key is dropped, as one context's list drops it. The result does not
// depend on how the entries were shared among the contexts' threads.
// errorTolerantTagQueries[q] tells the query's kind.
std::vector<std::vector<peptide_match>> mergePeptideMatches(std::span<const peptide_match_lists* const> contexts,
                                                             const match_identity_rules& rules,
                                                             const std::vector<bool>& errorTolerantTagQueries);

}  // namespace vendrax
