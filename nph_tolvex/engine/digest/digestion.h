// Digestion of one database entry into candidate peptides: the entry's
// prefix arrays (fixed-point masses, ambiguous-residue and stop counts), the
// cleavage-site list of an enzyme pass, and the scans that enumerate the
// candidates of an enzymatic, semi-specific or enzyme-free search and hand
// each to a candidate_sink.
//
// Masses are 64-bit fixed point (value x 65536); no floating point inside
// the scans. A translated (nucleic-acid) entry marks stops with '@'; no
// candidate ever holds one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "nph_tolvex/engine/pmf/pmf_entry_search.h"
#include "nph_tolvex/engine/context/scan_progress.h"

namespace vendrax {

class cleavage_rules;
class mass_component;

// A candidate peptide: residues start to end of the entry.
struct peptide_candidate {
  int start = 0;
  int end = 0;
  int missedCleavages = 0;
  bool fullySpecific = true;  // cleaved by the enzyme at both ends
  int xCount = 0;
  int bzCount = 0;
};

// Receives the candidates of a scan; returns whether the candidate matched
// some query.
class candidate_sink {
 public:
  virtual ~candidate_sink() = default;
  virtual bool take(const peptide_candidate& candidate) = 0;
};

// The residues of the current entry with its prefix arrays; element i of a
// prefix array covers residues 0 to i - 1. Buffers are kept from entry to
// entry.
class entry_residues {
 public:
  // Fills the arrays for length residues under the residue masses (by
  // character code, fixed point). The residues must outlive the use.
  void prepare(const unsigned char* residues, int length, const std::array<std::int64_t, 256>& masses);
  // The prefix tables of the lowest and highest masses each residue can
  // take (for the range scans).
  void prepareRanges(const std::array<std::int64_t, 256>& minimum, const std::array<std::int64_t, 256>& maximum);

  int length() const { return length_; }
  const unsigned char* residues() const { return residues_; }
  // The mass of a residue letter the prefix masses sum (0: none, a stop).
  std::int64_t residueMass(unsigned char residue) const { return masses_[residue]; }
  // The residue sum of [start, end], less one fixed-point unit.
  std::int64_t residueSum(int start, int end) const { return prefix_[end + 1] - prefix_[start] - 1; }
  std::int64_t minimumSum(int start, int end) const { return prefixMin_[end + 1] - prefixMin_[start]; }
  std::int64_t maximumSum(int start, int end) const { return prefixMax_[end + 1] - prefixMax_[start]; }
  int xCount(int start, int end) const { return xPrefix_[end + 1] - xPrefix_[start]; }
  int bzCount(int start, int end) const { return bzPrefix_[end + 1] - bzPrefix_[start]; }
  bool holdsStop(int start, int end) const { return stopPrefix_[end + 1] != stopPrefix_[start]; }
  // The candidate start ... end with its counts of ambiguous residues.
  peptide_candidate candidate(int start, int end, int missedCleavages, bool fullySpecific) const;
  // The prefix mass through residue i - 1 (0 for i = 0).
  std::int64_t prefixMass(int i) const { return prefix_[i]; }
  // The prefix masses (length + 1), for a reader that changes residues in
  // place and keeps the masses up to date.
  std::int64_t* mutablePrefix() { return prefix_.data(); }
  // Puts residues in place from residue from on, in the writable copy of
  // the entry's residues (which the arrays then read), and brings the
  // prefix masses and the "X", "B"/"Z" and stop counts up to date through
  // them and on through residue through; elements further on stay as they
  // were, so a changed stretch is read only up to there and is put back the
  // same way. The range tables are not kept.
  void replace(unsigned char* writable, int from, std::string_view residues, int through);

 private:
  // The prefix elements from + 1 to to from residues from to to - 1.
  void extend(int from, int to);

  std::array<std::int64_t, 256> masses_{};  // kept for replace()
  const unsigned char* residues_ = nullptr;
  int length_ = 0;
  std::vector<std::int64_t> prefix_;
  std::vector<std::int64_t> prefixMin_;
  std::vector<std::int64_t> prefixMax_;
  std::vector<std::int32_t> xPrefix_;
  std::vector<std::int32_t> bzPrefix_;
  std::vector<std::int32_t> stopPrefix_;
};

// The fragments of one enzyme pass (appendCleavageSegments) into segments,
// emptied first. Returns whether the first fragment is the initiator
// methionine alone.
bool buildCleavageSites(const entry_residues& entry, const cleavage_rules& enzyme, int pass, int missedCleavages,
                        std::vector<cleavage_segment>& segments);
// Whether the first segment is an initiator methionine alone.
bool isInitiatorFragment(const entry_residues& entry, const std::vector<cleavage_segment>& segments);

// The missed cleavages of a candidate spanning fragments i to i + j: the
// initiator methionine's own cut does not count.
inline int missedCleavagesOf(int i, int j, bool initiatorMethionine) {
  return i == 0 && initiatorMethionine && j > 0 ? j - 1 : j;
}

// The joins of the scans over the cleavage sites: for every fragment i (the
// progress, when given, credited per fragment), visit(i, j) for fragment i
// joined with the next j fragments, j up to fragment i's allowance and no
// further than the first fragment whose own allowance is 0, while visit
// returns true (false: no longer join from fragment i).
template <typename Visit>
void forEachJoin(const std::vector<cleavage_segment>& sites, scan_progress* progress, Visit visit) {
  const int count = static_cast<int>(sites.size());
  for (int i = 0; i < count; ++i) {
    creditStep(progress, i, count);
    for (int j = 0; j <= sites[i].allowance && i + j < count; ++j) {
      if (!visit(i, j) || sites[i + j].allowance == 0) break;
    }
  }
}

// What limits a scan's candidates.
struct scan_limits {
  int minLength = 1;
  int maxLength = 0;
  // Candidates may hold "X", "B" or "Z"; otherwise one that holds any ends
  // the extension.
  bool ambiguousAllowed = false;
};

// How a scan tests a candidate's mass before handing it on.
enum class mass_test {
  none,   // the sink applies the window
  exact,  // the residue sum against the component's residue-sum window
  range,  // the lowest and highest possible masses against the query masses
};

// The mass window of the exact and range tests, from a mass component
// prepared for the block.
struct mass_window {
  std::int64_t residueSumLow = 0;
  std::int64_t residueSumHigh = 0;
  std::int64_t widenLow = 0;   // how far ambiguous residues can move the sum down
  std::int64_t widenHigh = 0;  // and up
  std::int64_t lowestTerminal = 0;   // smallest terminal sum plus smallest substitution delta
  std::int64_t highestTerminal = 0;  // largest terminal sum plus largest substitution delta
  std::int64_t lowestQueryMass = 0;
  std::int64_t highestQueryMass = 0;

  static mass_window of(const mass_component& component);
};

// Where a candidate's mass lies: below the window, inside it, over its own
// window while a longer candidate with ambiguous residues may still fit, or
// above every window (the extension stops).
enum class window_place { below, inside, over, above };

class digest_scanner {
 public:
  // progress (when given) is credited as the fragments or start positions
  // are done.
  digest_scanner(const entry_residues& entry, const scan_limits& limits, const mass_window& window,
                 candidate_sink& sink, scan_progress* progress = nullptr)
      : entry_(entry), limits_(limits), window_(window), sink_(sink), progress_(progress) {}

  // Fragment i joined with the next j fragments, j up to fragment i's
  // allowance and no further than the first fragment whose allowance is 0;
  // joins within the length limits go to the sink untested.
  bool specificDigest(const std::vector<cleavage_segment>& sites, bool initiatorMethionine);
  // Candidates with one cleaved end: the start of a fragment with every end
  // inside a joined fragment, and the end of a joined fragment with every
  // later start inside the first fragment. test is exact or range.
  bool semiSpecific(const std::vector<cleavage_segment>& sites, bool initiatorMethionine, mass_test test);
  // Every subsequence within the length limits. test is exact or range.
  bool noEnzyme(mass_test test);

 private:
  window_place place(int start, int end, mass_test test) const;
  // Whether the candidate may be handed on at all: no stop, and no
  // ambiguous residue unless those are allowed.
  bool admissible(int start, int end) const;
  bool hand(int start, int end, int missedCleavages, bool fullySpecific);

  const entry_residues& entry_;
  const scan_limits& limits_;
  const mass_window& window_;
  candidate_sink& sink_;
  scan_progress* progress_;
};

}  // namespace vendrax
