#include "nph_tolvex/engine/digest/frame_variant_scan.h"

#include <algorithm>

namespace vendrax {

void frame_variant_scanner::open(int start, int length, bool substitutionsOnly, int reach) {
  variants_.startWindow(source_.kind, source_.length, source_.frame, source_.bases, start, length, substitutionsOnly,
                        source_.codons);
  reach_ = std::max(reach, variants_.windowStart() + static_cast<int>(variants_.reference().size()) - 1);
  referenceGiven_ = false;
}

bool frame_variant_scanner::next() {
  if (!referenceGiven_) {
    referenceGiven_ = true;
    return true;
  }
  const std::string_view reference = variants_.reference();
  if (variants_.nextVariant()) {
    // A frameshift's form may end before the window: the reference stays
    // behind it.
    const std::string_view residues = variants_.residues();
    form_.assign(residues);
    if (residues.size() < reference.size()) form_.append(reference.substr(residues.size()));
    put(form_);
    changed_ = true;
    return true;
  }
  if (changed_) put(reference);
  changed_ = false;
  return false;
}

void frame_variant_scanner::put(std::string_view residues) {
  entry_.replace(writable_, variants_.windowStart(), residues, reach_);
}

int frame_variant_scanner::variantAt() const {
  const int p = variants_.variantPosition();
  return p < 0 ? -1 : variants_.windowStart() + p;
}

bool frame_variant_scanner::hand(int start, int end, int missedCleavages, bool fullySpecific) {
  return sink_.take(entry_.candidate(start, end, missedCleavages, fullySpecific));
}

bool frame_variant_scanner::endsOfEveryForm(int start, int firstEnd, int limit, int missedCleavages,
                                            int cleavedEnd) {
  bool matched = false;
  while (next()) {
    const int v = variantAt();
    const int first = std::max(firstEnd, v);
    const int last = std::min(limit, formEnd());
    const bool fallsShort = first > last || entry_.holdsStop(start, first);
    if (fallsShort || !hasMass(start)) {
      // Later variants of the phase lie further on: they fall short too,
      // and leave the start residue as it is.
      if (v >= 0 && (fallsShort || v > start)) variants_.skipPhase();
      continue;
    }
    for (int end = first; end <= last && !entry_.holdsStop(start, end); ++end)
      matched |= hand(start, end, missedCleavages, cleavedEnd < 0 || end == cleavedEnd);
  }
  return matched;
}

bool frame_variant_scanner::noEnzyme() {
  bool matched = false;
  const int n = entry_.length();
  for (int start = 0; start < n; ++start) {
    creditStep(progress_, start, n);
    open(start, n - start, false);
    matched |= endsOfEveryForm(start, start, std::min(n - 1, start + maxLength_ - 1), 0, -1);
  }
  return matched;
}

bool frame_variant_scanner::semiSpecificNterm(const std::vector<cleavage_segment>& sites, bool initiatorMethionine) {
  bool matched = false;
  forEachJoin(sites, progress_, [&](int i, int j) {
    const int start = sites[i].start;
    const cleavage_segment& joined = sites[i + j];
    if (joined.start > start + maxLength_ - 1) return false;
    const int limit = std::min(start + maxLength_ - 1, joined.end);
    open(start, limit - start + 1, true);
    matched |= endsOfEveryForm(start, joined.start, limit, missedCleavagesOf(i, j, initiatorMethionine), joined.end);
    return true;
  });
  return matched;
}

bool frame_variant_scanner::semiSpecificCterm(const std::vector<cleavage_segment>& sites) {
  constexpr int kShortestFragment = 3;
  bool matched = false;
  forEachJoin(sites, progress_, [&](int i, int j) {
    if (sites[i].end - sites[i].start + 1 < kShortestFragment) return false;
    const int end = sites[i + j].end;
    // No start inside fragment i is near enough any more.
    if (end - maxLength_ + 1 > sites[i].end) return false;
    const int low = std::max(sites[i].start + 1, end - maxLength_ + 1);
    if (low < end) {
      // The window holds the residues before the end.
      open(low, end - low, true, end);
      while (next()) {
        const int v = variantAt();
        for (int s = v >= 0 ? v : end; s >= low && !entry_.holdsStop(s, end); --s) matched |= hand(s, end, j, false);
      }
    } else if (!entry_.holdsStop(end, end)) {
      matched |= hand(end, end, j, false);
    }
    return true;
  });
  return matched;
}

bool frame_variant_scanner::withSubstitutions(const peptide_candidate& candidate) {
  bool matched = false;
  open(candidate.start, candidate.end - candidate.start + 1, true);
  while (next()) matched |= hand(candidate.start, candidate.end, candidate.missedCleavages, candidate.fullySpecific);
  return matched;
}

}  // namespace vendrax
