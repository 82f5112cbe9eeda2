// The generation loops of ion_ladder (templates, included by its header).
#pragma once

#include <algorithm>

namespace vendrax {

// Turns the running masses of a peptide into fragment-ion values and hands them to a visitor one
// at a time, with the ion code and a position. forEachIon picks the mass offset, the range of
// positions and the charge form from the code. Two shared loops then serve the terminal series,
// one growing from the N-terminus and one from the C-terminus, while side-chain, immonium and
// internal fragments have loops of their own. Nothing is collected here, so matching and counting
// are up to the visitor. The masses must be built, and the losses must belong to the same peptide,
// before a code is run.
template <class Visit>
void ion_ladder::nterminal(int code, std::int64_t offset, int from, int to, const ladder_losses& l,
                           const std::int64_t* extra, bool doubly, Visit& visit) const {
  for (int k = std::max(from, 1); k <= to; ++k) {
    const std::int64_t value = nterm_[k] - at(l.nterm, k) - at(extra, k) + offset;
    visit(code, doubly ? doubled(value) : value, k);
  }
}

// Position j counts the residues left out in front, so the fragment holds residues j + 1 to n_ and
// grows as j falls. With n_ = 10, j = 9 is the last residue alone and j = 0 the whole peptide.
// Clamping the start to n_ - 1 keeps out the empty fragment, and a start below the end value
// visits nothing.
template <class Visit>
void ion_ladder::cterminal(int code, std::int64_t offset, int from, int to, const ladder_losses& l,
                           const std::int64_t* extra, bool doubly, Visit& visit) const {
  for (int j = std::min(from, n_ - 1); j >= to; --j) {
    const std::int64_t value = cterm_[j] - at(l.cterm, j) - at(extra, j) + offset;
    visit(code, doubly ? doubled(value) : value, j);
  }
}

// A side-chain ion is the whole residues on one side of a residue plus a fixed remnant of that
// residue; a letter outside the tested ones yields no ion. A code other than the d pair, v and w
// is handled as kIonWPrime, so the caller must pass only these five.
template <class Visit>
void ion_ladder::sideChains(int code, const ladder_losses& l, Visit& visit) const {
  const fragment_constants& c = c_;
  auto contains = [](const char* set, char r) { return std::string_view(set).find(r) != std::string_view::npos; };
  if (code == kIonD || code == kIonDPrime) {
    for (int k = std::max(firstR, 1); k <= n_; ++k) {
      const char r = peptide_[k - 1];
      // The masses count residues from 1 and peptide_ from 0: k = 3 takes residues 1 and 2 whole
      // and adds the remnant of peptide_[2].
      const std::int64_t base = nterm_[k - 1] - at(l.nterm, k - 1) - c.co;
      if (code == kIonD) {
        if (contains("CDEKLMNPQRS", r)) visit(code, base + c.c3h5no, k);
        else if (contains("ITV", r)) visit(code, base + c.c4h7no, k);
      } else if (r == 'I') {
        visit(code, base + c.c5h9no, k);
      } else if (r == 'T') {
        visit(code, base + c.c3h5no2, k);
      }
    }
    return;
  }
  for (int j = std::min(lastR, n_ - 1); j >= 0; --j) {
    const char r = peptide_[j];
    // At j = 4 the partial residue is peptide_[4], the fifth, and cterm_[5] covers the sixth
    // onwards.
    const std::int64_t base = cterm_[j + 1] - at(l.cterm, j + 1) + 2 * c.h;
    if (code == kIonV) {
      if (contains("ACDEFHIKLMNPQRSTVWY", r)) visit(code, base + c.c2hno, j);
    } else if (code == kIonW) {
      if (contains("CDEKLMNPQRS", r)) visit(code, base + c.c3h2o, j);
      else if (contains("ITV", r)) visit(code, base + c.c4h4o, j);
    } else if (r == 'I') {
      visit(code, base + c.c5h6o, j);
    } else if (r == 'T') {
      visit(code, base + c.c3h2o2, j);
    }
  }
}

template <class Visit>
void ion_ladder::forEachIon(int code, const ladder_losses& l, Visit&& visit) const {
  const fragment_constants& c = c_;
  const int n = n_;
  const std::int64_t h2 = 2 * c.h;
  // Neutral-loss types: the other losses' sums, from the first site on
  // (N-terminal) or from before the last site down (C-terminal).
  const int k0 = std::max(l.firstSite, 1);
  // With n = 10 and lastSite = 7, j0 is 6: the fragment from residue 7 on is the shortest that
  // still holds the site. A lastSite of 0 gives -1, and the loops then visit nothing.
  const int j0 = std::min(l.lastSite, n) - 1;
  switch (code) {
    case kIonA: case kIonADouble: return nterminal(code, -c.co, 1, n, l, nullptr, code == kIonADouble, visit);
    case kIonB: case kIonBDouble: return nterminal(code, 0, 1, n, l, nullptr, code == kIonBDouble, visit);
    // Ends one residue short, unlike a and b, whose last value covers all n residues; x likewise
    // stops at 1 while y and z go down to 0.
    case kIonC: case kIonCDouble: return nterminal(code, c.nh3, 1, n - 1, l, nullptr, code == kIonCDouble, visit);
    case kIonAH2o: case kIonAH2oDouble:
      return nterminal(code, -c.co - c.h2o, firstSted, n, l, nullptr, code == kIonAH2oDouble, visit);
    case kIonANh3: case kIonANh3Double:
      return nterminal(code, -c.co - c.nh3, firstKnqr, n, l, nullptr, code == kIonANh3Double, visit);
    case kIonBH2o: case kIonBH2oDouble: return nterminal(code, -c.h2o, firstSted, n, l, nullptr, code == kIonBH2oDouble, visit);
    case kIonBNh3: case kIonBNh3Double: return nterminal(code, -c.nh3, firstKnqr, n, l, nullptr, code == kIonBNh3Double, visit);
    case kIonX: case kIonXDouble: return cterminal(code, c.co, n - 1, 1, l, nullptr, code == kIonXDouble, visit);
    case kIonY: case kIonYDouble: return cterminal(code, h2, n - 1, 0, l, nullptr, code == kIonYDouble, visit);
    case kIonZ: case kIonZDouble: return cterminal(code, h2 - c.nh3, n - 1, 0, l, nullptr, code == kIonZDouble, visit);
    case kIonZ1: case kIonZ1Double:
      return cterminal(code, 3 * c.h - c.nh3, n - 1, 0, l, nullptr, code == kIonZ1Double, visit);
    case kIonZ2: case kIonZ2Double:
      return cterminal(code, 4 * c.h - c.nh3, n - 1, 0, l, nullptr, code == kIonZ2Double, visit);
    case kIonYH2o: case kIonYH2oDouble:
      return cterminal(code, h2 - c.h2o, lastSted, 0, l, nullptr, code == kIonYH2oDouble, visit);
    case kIonYNh3: case kIonYNh3Double:
      return cterminal(code, h2 - c.nh3, lastKnqr, 0, l, nullptr, code == kIonYNh3Double, visit);
    case kIonALoss: case kIonADoubleLoss:
      return nterminal(code, -c.co, k0, n, l, l.otherNterm, code == kIonADoubleLoss, visit);
    case kIonBLoss: case kIonBDoubleLoss:
      return nterminal(code, 0, k0, n, l, l.otherNterm, code == kIonBDoubleLoss, visit);
    case kIonCLoss: case kIonCDoubleLoss:
      return nterminal(code, c.nh3, k0, n - 1, l, l.otherNterm, code == kIonCDoubleLoss, visit);
    case kIonXLoss: case kIonXDoubleLoss:
      return cterminal(code, c.co, j0, 1, l, l.otherCterm, code == kIonXDoubleLoss, visit);
    case kIonYLoss: case kIonYDoubleLoss:
      return cterminal(code, h2, j0, 0, l, l.otherCterm, code == kIonYDoubleLoss, visit);
    case kIonZLoss: case kIonZDoubleLoss:
      return cterminal(code, h2 - c.nh3, j0, 0, l, l.otherCterm, code == kIonZDoubleLoss, visit);
    case kIonZ1Loss: case kIonZ1DoubleLoss:
      return cterminal(code, 3 * c.h - c.nh3, j0, 0, l, l.otherCterm, code == kIonZ1DoubleLoss, visit);
    case kIonZ2Loss: case kIonZ2DoubleLoss:
      return cterminal(code, 4 * c.h - c.nh3, j0, 0, l, l.otherCterm, code == kIonZ2DoubleLoss, visit);
    case kIonImmonium:
      for (int k = 1; k <= n; ++k) visit(code, residue_[k] - at(l.residue, k) + c.h - c.co, k);
      return;
    // Internal fragments run from residue i to j and touch neither end: n = 5 gives 2-2, 2-3, 2-4,
    // 3-3, 3-4 and 4-4. Subtracting the mass before residue i also cancels what both sums share
    // from the N-terminus. The visitor is given the end j, not the start.
    case kIonYb: case kIonYa: {
      const std::int64_t offset = code == kIonYb ? c.h : c.h - c.co;
      for (int i = 2; i <= n - 1; ++i) {
        const std::int64_t before = nterm_[i - 1] - at(l.nterm, i - 1);
        for (int j = i; j <= n - 1; ++j) {
          const std::int64_t value = nterm_[j] - at(l.nterm, j) - before + offset;
          if (value < minInternal_) continue;
          // A value below the minimum may still grow into range with the next residue, whereas one
          // above the maximum ends this start. The shortcut relies on values rising with j.
          if (value > maxInternal_) break;
          visit(code, value, j);
        }
      }
      return;
    }
    case kIonD: case kIonDPrime: case kIonV: case kIonW: case kIonWPrime:
      return sideChains(code, l, visit);
    default:
      return;
  }
}

}  // namespace vendrax
