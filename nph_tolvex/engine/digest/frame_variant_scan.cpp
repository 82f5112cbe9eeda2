#include "nph_tolvex/engine/digest/frame_variant_scan.h"

#include <algorithm>

namespace vendrax {

namespace {

constexpr char kStop = '@';
// Passes over the window of a form put in place, and over a peptide handed
// on, in units of scoring work.
constexpr std::int64_t kPlacingPasses = 2;
constexpr std::int64_t kHandingPasses = 1;
// A form of a semi-specific scan, made and its peptides weighed, costs
// about as much processor time as 16 units; a start walked back over costs
// half a unit. The enzyme-free scan places a form and hands on peptides so
// often that those passes carry the cost of its forms: a form counts one
// unit there.
constexpr std::int64_t kSemiSpecificFormUnits = 16;
constexpr std::int64_t kEnzymeFreeFormUnits = 1;
constexpr std::int64_t kStartsPerUnit = 2;

}  // namespace

void frame_variant_scanner::open(int start, int length, bool substitutionsOnly, int reach) {
  variants_.startWindow(source_.kind, source_.length, source_.frame, source_.bases, start, length, substitutionsOnly,
                        source_.codons);
  reach_ = std::max(reach, variants_.windowStart() + static_cast<int>(variants_.reference().size()) - 1);
  referenceGiven_ = false;
}

bool frame_variant_scanner::next() {
  if (!nextForm()) return false;
  place();
  return true;
}

bool frame_variant_scanner::nextForm() {
  placed_ = false;
  if (!referenceGiven_) {
    referenceGiven_ = true;
    return true;
  }
  if (variants_.nextVariant()) return true;
  if (changed_) put(variants_.reference());
  changed_ = false;
  return false;
}

void frame_variant_scanner::place() {
  // The reference is in place until the window's first variant is.
  if (placed_ || variants_.variantPosition() < 0) return;
  // A frameshift's form may end before the window: the reference stays
  // behind it.
  const std::string_view reference = variants_.reference();
  const std::string_view residues = variants_.residues();
  form_.assign(residues);
  if (residues.size() < reference.size()) form_.append(reference.substr(residues.size()));
  put(form_);
  changed_ = true;
  placed_ = true;
}

void frame_variant_scanner::abandonWindow() {
  while (variants_.phase() != codon_variant_iterator::kDone) variants_.skipPhase();
  if (changed_) put(variants_.reference());
  changed_ = false;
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

bool frame_variant_scanner::noEnzyme(variant_reach& reach) {
  bool matched = false;
  const int n = entry_.length();
  std::int64_t low = 0, high = 0;
  for (int start = 0; start < n && reach.open(low, high); ++start) {
    creditStep(progress_, start, n);
    open(start, n - start, false);
    matched |= formsInReach(start, start, std::min(n - 1, start + maxLength_ - 1), 0, -1, kEnzymeFreeFormUnits, reach);
  }
  return matched;
}

void frame_variant_scanner::weighReference(const variant_reach::residue_ranges& ranges) {
  const std::string_view reference = variants_.reference();
  const int n = static_cast<int>(reference.size());
  weigh(reference, ranges, referenceLightest_, referenceHeaviest_);
  stopFrom_.resize(static_cast<std::size_t>(n) + 1);
  stopFrom_[n] = n;
  for (int k = n - 1; k >= 0; --k) stopFrom_[k] = reference[k] == kStop ? k : stopFrom_[k + 1];
}

void frame_variant_scanner::weigh(std::string_view residues, const variant_reach::residue_ranges& ranges,
                                  std::vector<std::int64_t>& lightest, std::vector<std::int64_t>& heaviest) {
  const std::size_t n = residues.size();
  lightest.resize(n + 1);
  heaviest.resize(n + 1);
  lightest[0] = heaviest[0] = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto r = static_cast<unsigned char>(residues[k]);
    lightest[k + 1] = lightest[k] + (*ranges.lightest)[r];
    heaviest[k + 1] = heaviest[k] + (*ranges.heaviest)[r];
  }
}

bool frame_variant_scanner::formsInReach(int start, int firstEnd, int limit, int missedCleavages, int cleavedEnd,
                                         std::int64_t formUnits, variant_reach& reach) {
  const variant_reach::residue_ranges& ranges = reach.ranges();
  weighReference(ranges);
  // The work of weighing the window, then formUnits a form, a pass over the
  // window for each of the four prefix arrays of a form put in place, and
  // two over each peptide handed on (the matcher sums its residues and
  // counts its modification sites before it weighs anything).
  std::int64_t units = static_cast<std::int64_t>(stopFrom_.size());
  int tailPhase = codon_variant_iterator::kSubstitution;  // the phase the tail sums are of
  const std::vector<std::int64_t>* tailLightest = &referenceLightest_;
  const std::vector<std::int64_t>* tailHeaviest = &referenceHeaviest_;
  bool matched = false;
  std::int64_t low = 0, high = 0;
  while (nextForm()) {
    if (!reach.open(low, high)) {
      abandonWindow();
      break;
    }
    units += formUnits;
    const std::string_view form = variants_.residues();
    const int v = variantAt();
    // The residues before the variant are the reference's, and so are
    // those after it up to the first end unless it starts the window's
    // ends (a frameshift's); a variant's own residue is never a stop.
    const int at = v >= 0 ? v - start : 0;
    const int first = std::max(firstEnd, v);
    const int last = std::min(limit, formEnd());
    const bool fallsShort = first > last || stopFrom_[0] < at || form[at] == kStop ||
                            (first - start > at && stopFrom_[at + 1] <= first - start);
    if (fallsShort || entry_.residueMass(static_cast<unsigned char>(form[0])) == 0) {
      // Later variants of the phase lie further on: they fall short too,
      // and leave the start residue as it is.
      if (v >= 0 && (fallsShort || v > start)) variants_.skipPhase();
      continue;
    }
    // The residues after the first end: the reference's, or in a frameshift
    // the shifted translation, which holds no stop (a later form of the
    // phase may reach further, its variant lying past the translation).
    const int phase = variants_.phase();
    if (v >= 0 && (phase != tailPhase || tailLightest->size() <= form.size())) {
      weigh(form, ranges, shiftedLightest_, shiftedHeaviest_);
      tailPhase = phase;
      tailLightest = &shiftedLightest_;
      tailHeaviest = &shiftedHeaviest_;
    }
    const bool shifted = v >= 0 && phase != codon_variant_iterator::kSubstitution;
    const int lastEnd = std::min(last, start + (shifted ? static_cast<int>(form.size()) : stopFrom_[at + 1]) - 1);
    const auto r = static_cast<unsigned char>(form[at]);
    const std::int64_t lightFirst =
        ranges.lightestEnds + referenceLightest_[at] + (*ranges.lightest)[r] - (*tailLightest)[at + 1];
    const std::int64_t heavyFirst =
        ranges.heaviestEnds + referenceHeaviest_[at] + (*ranges.heaviest)[r] - (*tailHeaviest)[at + 1];
    const auto lightest = [&](int end) { return lightFirst + (*tailLightest)[end - start + 1]; };
    const auto heaviest = [&](int end) { return heavyFirst + (*tailHeaviest)[end - start + 1]; };
    int from = first, to = lastEnd;
    const bool weighed = v >= 0 || !ranges.referenceUnweighed;
    if (weighed) {
      if (v >= 0 && ranges.lightestEnds + referenceLightest_[at] > high) {
        // Every later variant of the phase keeps the reference residues up
        // to this one's position: its peptides are heavier still.
        variants_.skipPhase();
        continue;
      }
      // The masses grow with the end: the first end heavy enough, the last
      // one light enough.
      for (int below = to + 1; from < below;) {
        const int mid = from + (below - from) / 2;
        if (heaviest(mid) < low) from = mid + 1; else below = mid;
      }
      for (int above = from - 1; above < to;) {
        const int mid = to - (to - above) / 2;
        if (lightest(mid) > high) to = mid - 1; else above = mid;
      }
    }
    if (from <= to) units += kPlacingPasses * static_cast<std::int64_t>(form.size());
    for (int end = from; end <= to; ++end) {
      if (weighed && (heaviest(end) < low || lightest(end) > high)) continue;
      place();
      matched |= hand(start, end, missedCleavages, cleavedEnd < 0 || end == cleavedEnd);
      units += kHandingPasses * (end - start + 1);
      if (!reach.open(low, high)) break;
    }
  }
  reach.countScanWork(units);
  return matched;
}

bool frame_variant_scanner::semiSpecificNterm(const std::vector<cleavage_segment>& sites, bool initiatorMethionine,
                                              variant_reach& reach) {
  bool matched = false;
  std::int64_t low = 0, high = 0;
  forEachJoin(sites, progress_, [&](int i, int j) {
    if (!reach.open(low, high)) return false;
    const int start = sites[i].start;
    const cleavage_segment& joined = sites[i + j];
    if (joined.start > start + maxLength_ - 1) return false;
    const int limit = std::min(start + maxLength_ - 1, joined.end);
    open(start, limit - start + 1, true);
    matched |= formsInReach(start, joined.start, limit, missedCleavagesOf(i, j, initiatorMethionine), joined.end,
                            kSemiSpecificFormUnits, reach);
    return true;
  });
  return matched;
}

bool frame_variant_scanner::semiSpecificCterm(const std::vector<cleavage_segment>& sites, variant_reach& reach) {
  constexpr int kShortestFragment = 3;
  bool matched = false;
  std::int64_t low = 0, high = 0;
  forEachJoin(sites, progress_, [&](int i, int j) {
    if (!reach.open(low, high)) return false;
    if (sites[i].end - sites[i].start + 1 < kShortestFragment) return false;
    const int end = sites[i + j].end;
    // No start inside fragment i is near enough any more.
    if (end - maxLength_ + 1 > sites[i].end) return false;
    const int first = std::max(sites[i].start + 1, end - maxLength_ + 1);
    if (first < end) {
      matched |= startsInReach(first, sites[i].end, end, j, reach);
    } else if (!entry_.holdsStop(end, end)) {
      matched |= hand(end, end, j, false);
    }
    return true;
  });
  return matched;
}

bool frame_variant_scanner::startsInReach(int first, int lastStart, int end, int missedCleavages,
                                          variant_reach& reach) {
  // A stop at the end ends every peptide of every form.
  if (entry_.holdsStop(end, end)) return false;
  const variant_reach::residue_ranges& ranges = reach.ranges();
  // The window holds the residues before the end, which stays the
  // reference's.
  const int n = end - first;
  open(first, n, true, end);
  weighReference(ranges);
  // The work of weighing the window, then a semi-specific form's units a
  // form, half a unit a start walked, and the passes of placing and handing
  // on as in formsInReach.
  std::int64_t units = static_cast<std::int64_t>(stopFrom_.size());
  std::int64_t startsWalked = 0;
  const auto endResidue = static_cast<unsigned char>(writable_[end]);
  const std::int64_t endLightest = ranges.lightestEnds + (*ranges.lightest)[endResidue];
  const std::int64_t endHeaviest = ranges.heaviestEnds + (*ranges.heaviest)[endResidue];
  bool matched = false;
  std::int64_t low = 0, high = 0;
  while (nextForm()) {
    if (!reach.open(low, high)) {
      abandonWindow();
      break;
    }
    units += kSemiSpecificFormUnits;
    const std::string_view form = variants_.residues();
    const int v = variantAt();
    // The last start tried first: the variant, whose residues up to the
    // end are the reference's, or the end itself for the reference.
    const int top = v >= 0 ? v - first : n;
    if (top < n && stopFrom_[top + 1] < n) continue;
    const bool weighed = v >= 0 || !ranges.referenceUnweighed;
    // The masses grow as the start moves back: the starts lighter than
    // every open window are passed over, and the walk ends at the first
    // one heavier than all of them.
    const auto after = static_cast<std::size_t>(std::min(top + 1, n));
    std::int64_t lightest = endLightest + referenceLightest_[n] - referenceLightest_[after];
    std::int64_t heaviest = endHeaviest + referenceHeaviest_[n] - referenceHeaviest_[after];
    bool handed = false;
    for (int k = top; k >= 0; --k) {
      if (k < n) {
        const auto r = static_cast<unsigned char>(form[k]);
        if (r == kStop) break;
        lightest += (*ranges.lightest)[r];
        heaviest += (*ranges.heaviest)[r];
      }
      ++startsWalked;
      if (weighed && lightest > high) break;
      if (weighed && heaviest < low) continue;
      // A start past the first fragment crosses fewer sites: its own
      // fragment's join hands it on with its count.
      if (first + k > lastStart) continue;
      if (!handed) units += kPlacingPasses * n;
      handed = true;
      place();
      matched |= hand(first + k, end, missedCleavages, false);
      units += kHandingPasses * (n - k + 1);
      if (!reach.open(low, high)) break;
    }
  }
  reach.countScanWork(units + startsWalked / kStartsPerUnit);
  return matched;
}

bool frame_variant_scanner::withSubstitutions(const peptide_candidate& candidate) {
  bool matched = false;
  open(candidate.start, candidate.end - candidate.start + 1, true);
  while (next()) matched |= hand(candidate.start, candidate.end, candidate.missedCleavages, candidate.fullySpecific);
  return matched;
}

}  // namespace vendrax
