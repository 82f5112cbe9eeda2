// Which residue of a tag's match each element of its pattern took, and the
// probability of a group of overlapping tag matches from the elements'
// probabilities.
//
// A tag pattern (tag_qualifier::pattern's text) is a row of elements: a
// residue letter, a set "[...]" of letters standing for one residue, or a
// group "(...|...)" of alternatives of one or more residues each. The
// probability of an element is the tag's positionProbabilities entry of
// that element (in pattern order).
#pragma once

#include <span>
#include <string_view>

namespace vendrax {

class tag_qualifier;

// Matches count residues of text against the pattern, element by element
// from the pattern's start: a letter must equal the residue, a set accepts
// any letter it lists, a group tries its alternatives in order (each
// followed by the rest of the pattern). On the first full match (every
// residue and every element used) elements[i] is the index of the element
// that residue i took, and the result is true.
bool matchTagPattern(std::string_view pattern, const char* text, int count, std::span<int> elements);

// Whether the residue range of one match (first and last residue in either
// order: a, b) overlaps the other's (c, d).
bool rangesOverlap(int a, int b, int c, int d);

// The per-residue probabilities of a group of tag matches over a peptide of
// up to kMaxResidues residues: each residue that a match covers holds the
// probability of the element it took (the first residue of a multi-residue
// alternative holds the element's, the others 1).
class tag_positions {
 public:
  static constexpr int kMaxResidues = 1001;

  // The match of the tag over residues first ... last of the peptide
  // (0-based; first > last for a match read from the C-terminus, whose
  // pattern then runs from last down to first). False, with nothing
  // loaded, when the pattern does not match there.
  bool load(const tag_qualifier& tag, std::string_view peptide, int first, int last);
  // Adds another group's positions: over the residues both cover, the one
  // whose product there is smaller is kept.
  void merge(const tag_positions& other);
  // The product over every covered residue.
  double probability() const;
  int low() const { return low_; }
  int high() const { return high_; }

 private:
  double product(int from, int to) const;
  double values_[kMaxResidues] = {};
  char text_[kMaxResidues] = {};     // the match's residues in reading order
  int elements_[kMaxResidues] = {};  // the element each of them took
  int low_ = 0;
  int high_ = -1;  // empty: high < low
};

}  // namespace vendrax
