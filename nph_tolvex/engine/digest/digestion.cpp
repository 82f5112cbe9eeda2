/*
 * Turns one entry into running totals of mass, ambiguous residues and stops, so that any stretch
 * is weighed or checked by one subtraction, then walks the stretches an enzyme or an enzyme-free
 * search permits. The totals must be prepared before a scan starts, and the range totals as well
 * before a range test. Each scan checks admissibility, places the mass against the window and
 * hands what fits to the sink, reporting whether anything matched. The early stops rely on sums
 * that never fall as a candidate grows, so residue masses must not be negative.
 */
#include "nph_tolvex/engine/digest/digestion.h"

#include <algorithm>

#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/mass_component.h"

namespace vendrax {

namespace {

constexpr unsigned char kStop = '@';

bool isBOrZ(unsigned char residue) { return residue == 'B' || residue == 'Z'; }

}  // namespace

// The masses are copied because replace() sums again later, while the residues are only pointed
// to. An empty entry still gets element 0, the zero each running total starts from.
void entry_residues::prepare(const unsigned char* residues, int length, const std::array<std::int64_t, 256>& masses) {
  masses_ = masses;
  residues_ = residues;
  length_ = length;
  const std::size_t n = static_cast<std::size_t>(length) + 1;
  prefix_.resize(n);
  xPrefix_.resize(n);
  bzPrefix_.resize(n);
  stopPrefix_.resize(n);
  prefix_[0] = 0;
  xPrefix_[0] = bzPrefix_[0] = stopPrefix_[0] = 0;
  extend(0, length);
}

void entry_residues::extend(int from, int to) {
  for (int i = from; i < to; ++i) {
    const unsigned char r = residues_[i];
    prefix_[i + 1] = prefix_[i] + masses_[r];
    xPrefix_[i + 1] = xPrefix_[i] + (r == 'X');
    bzPrefix_[i + 1] = bzPrefix_[i] + isBOrZ(r);
    stopPrefix_[i + 1] = stopPrefix_[i] + (r == kStop);
  }
}

// Residues that would run past the entry's end are cut off, and a start outside the entry changes
// nothing. The writable copy must hold the whole entry, since every later read goes through it.
void entry_residues::replace(unsigned char* writable, int from, std::string_view residues, int through) {
  const int to = std::min(length_, from + static_cast<int>(residues.size()));
  if (from < 0 || from >= to) return;
  std::copy_n(residues.begin(), to - from, writable + from);
  residues_ = writable;
  // Runs after the copy, as it sums the new residues. With length 10, two residues put at 3 and
  // through 6, elements 4 to 7 are rewritten; 8 to 10 keep their old totals, so a stretch crossing
  // that border would be weighed wrongly.
  extend(from, std::min(length_, std::max(to, through + 1)));
}

// Reads the residues and length that prepare() stored, so it must come after it, and again after
// any change of residues.
void entry_residues::prepareRanges(const std::array<std::int64_t, 256>& minimum,
                                   const std::array<std::int64_t, 256>& maximum) {
  const std::size_t n = static_cast<std::size_t>(length_) + 1;
  prefixMin_.resize(n);
  prefixMax_.resize(n);
  prefixMin_[0] = prefixMax_[0] = 0;
  for (int i = 0; i < length_; ++i) {
    prefixMin_[i + 1] = prefixMin_[i] + minimum[residues_[i]];
    prefixMax_[i + 1] = prefixMax_[i] + maximum[residues_[i]];
  }
}

bool buildCleavageSites(const entry_residues& entry, const cleavage_rules& enzyme, int pass, int missedCleavages,
                        std::vector<cleavage_segment>& segments) {
  segments.clear();
  const char* residues = reinterpret_cast<const char*>(entry.residues());
  appendCleavageSegments(residues, entry.length(), enzyme, pass, missedCleavages, segments);
  return isInitiatorFragment(entry, segments);
}

// The first fragment must end at residue 0; an entry that is a single M does not count, as nothing
// follows the cut.
bool isInitiatorFragment(const entry_residues& entry, const std::vector<cleavage_segment>& segments) {
  return entry.length() > 1 && entry.residues()[0] == 'M' && !segments.empty() && segments[0].end == 0;
}

mass_window mass_window::of(const mass_component& component) {
  mass_window w;
  w.residueSumLow = component.residueSumLow;
  w.residueSumHigh = component.residueSumHigh;
  // X lies between G and W, B between N and D (Z between Q and E, the same
  // spread), three B or Z at most.
  const std::array<std::int64_t, 4>& a = component.ambiguityWidening;
  w.widenLow = a[0] + a[2];
  w.widenHigh = a[1] + a[3];
  w.lowestTerminal = component.smallestTerminalSum + component.smallestSubstitutionDelta;
  w.highestTerminal = component.largestTerminalSum + component.largestSubstitutionDelta;
  w.lowestQueryMass = component.lowestQueryMass;
  w.highestQueryMass = component.highestQueryMass;
  return w;
}

window_place digest_scanner::place(int start, int end, mass_test test) const {
  if (test == mass_test::range) {
    // Even the lightest form is too heavy here, and a longer candidate can only be heavier.
    if (window_.lowestTerminal + entry_.minimumSum(start, end) > window_.highestQueryMass) return window_place::above;
    if (window_.highestTerminal + entry_.maximumSum(start, end) < window_.lowestQueryMass) return window_place::below;
    return window_place::inside;
  }
  if (test == mass_test::none) return window_place::inside;
  const std::int64_t sum = entry_.residueSum(start, end);
  const bool ambiguous = limits_.ambiguousAllowed && (entry_.xCount(start, end) > 0 || entry_.bzCount(start, end) > 0);
  // The lower limit widens only for a candidate that itself holds an ambiguous residue. With a low
  // of 900 and a widening of 40, a sum of 870 is inside with an X and below without one.
  const std::int64_t low = window_.residueSumLow - (ambiguous ? window_.widenLow : 0);
  // A later, longer candidate may pick up an ambiguous residue: the scan
  // stops only above the widest window.
  const std::int64_t widest = window_.residueSumHigh + (limits_.ambiguousAllowed ? window_.widenHigh : 0);
  if (sum > widest) return window_place::above;
  if (sum < low) return window_place::below;
  // With a high of 1000 and a widening of 50, a sum of 1030 is over when the candidate has no
  // ambiguous residue and inside when it has one; 1060 was already above.
  if (sum > window_.residueSumHigh + (ambiguous ? window_.widenHigh : 0)) return window_place::over;
  return window_place::inside;
}

bool digest_scanner::admissible(int start, int end) const {
  if (entry_.holdsStop(start, end)) return false;
  return limits_.ambiguousAllowed || (entry_.xCount(start, end) == 0 && entry_.bzCount(start, end) == 0);
}

peptide_candidate entry_residues::candidate(int start, int end, int missedCleavages, bool fullySpecific) const {
  peptide_candidate c;
  c.start = start;
  c.end = end;
  c.missedCleavages = missedCleavages;
  c.fullySpecific = fullySpecific;
  c.xCount = xCount(start, end);
  c.bzCount = bzCount(start, end);
  return c;
}

bool digest_scanner::hand(int start, int end, int missedCleavages, bool fullySpecific) {
  return sink_.take(entry_.candidate(start, end, missedCleavages, fullySpecific));
}

bool digest_scanner::specificDigest(const std::vector<cleavage_segment>& sites, bool initiatorMethionine) {
  bool matched = false;
  forEachJoin(sites, progress_, [&](int i, int j) {
    const int start = sites[i].start;
    const int end = sites[i + j].end;
    const int length = end - start + 1;
    // Every longer join from this fragment contains the same residues, so it would fail too. A
    // join that is too short goes on instead, since the next fragment may make it long enough.
    if (length > limits_.maxLength || !admissible(start, end)) return false;
    // The non-short-circuit "or" keeps handing candidates to the sink after the first match.
    if (length >= limits_.minLength) matched |= hand(start, end, missedCleavagesOf(i, j, initiatorMethionine), true);
    return true;
  });
  return matched;
}

bool digest_scanner::semiSpecific(const std::vector<cleavage_segment>& sites, bool initiatorMethionine,
                                  mass_test test) {
  bool matched = false;
  const int minLength = limits_.minLength;
  const int maxLength = limits_.maxLength;
  forEachJoin(sites, progress_, [&](int i, int j) {
    const int start = sites[i].start;
    const cleavage_segment& joined = sites[i + j];
    // (a) the start is cleaved: every end inside the joined fragment.
    bool startDone = joined.start > start + maxLength - 1;
    const int lastEnd = std::min(joined.end, start + maxLength - 1);
    // Ends before joined.start were tried by the shorter joins with their own counts, so each end
    // comes up once per start. With fragments 0-4 and 5-9, join 1 tries only ends 5 to 9.
    for (int end = std::max(joined.start, start + minLength - 1); end <= lastEnd; ++end) {
      // A stop or a barred residue stays in every longer candidate, so it ends the walk just as
      // too much mass does.
      const window_place p = admissible(start, end) ? place(start, end, test) : window_place::above;
      if (p == window_place::above) {
        startDone = true;
        break;
      }
      if (p == window_place::inside) {
        matched |= hand(start, end, missedCleavagesOf(i, j, initiatorMethionine), end == joined.end);
      }
    }
    // (b) the end is cleaved: every later start inside fragment i, the
    // lightest first.
    const int end = joined.end;
    // Begins one past the cleaved start, whose candidate with this end belongs to (a).
    const int lowestStart = std::max(start + 1, end - maxLength + 1);
    bool endDone = lowestStart > sites[i].end;
    for (int s = std::min(end - minLength + 1, sites[i].end); s >= lowestStart; --s) {
      const window_place p = admissible(s, end) ? place(s, end, test) : window_place::above;
      if (p == window_place::above) {
        // Only failure at the start nearest the end rules out longer joins; failure further back
        // leaves nearer starts that may still fit with a later end.
        endDone = endDone || s == sites[i].end;
        break;
      }
      // The count j needs no initiator correction: that fragment is one residue long and has no
      // later start.
      if (p == window_place::inside) matched |= hand(s, end, j, false);
    }
    // Longer joins only make both directions' candidates longer.
    return !(startDone && endDone);
  });
  return matched;
}

bool digest_scanner::noEnzyme(mass_test test) {
  bool matched = false;
  const int n = entry_.length();
  // The first end that entered the window for the previous start: a later
  // start's shorter candidates are lighter still.
  int carry = 0;
  for (int start = 0; start < n; ++start) {
    creditStep(progress_, start, n);
    int firstInside = -1;
    const int lastEnd = std::min(n - 1, start + limits_.maxLength - 1);
    // Ends before carry were too light for the previous start. If start 0 first reaches the window
    // at end 8, start 1 need not try any end before 8.
    for (int end = std::max(start + limits_.minLength - 1, carry); end <= lastEnd; ++end) {
      if (!admissible(start, end)) break;
      const window_place p = place(start, end, test);
      if (p == window_place::above) break;
      if (p == window_place::below) continue;
      // An end that is merely over counts as well, because the ends before it were still below.
      if (firstInside < 0) firstInside = end;
      if (p == window_place::inside) matched |= hand(start, end, 0, true);
    }
    // When no end reached the window, nothing is known for the next start, which begins again at
    // its minimum length.
    carry = firstInside >= 0 ? firstInside : 0;
  }
  return matched;
}

}  // namespace vendrax
