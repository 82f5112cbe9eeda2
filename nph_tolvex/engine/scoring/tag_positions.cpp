/*
 * Matches a tag's pattern against residues by recursive backtracking and turns the match into one
 * probability per residue. load lays the residues out in reading order, has matchTagPattern number
 * the element each one took, and stores the elements' probabilities at their peptide positions.
 * merge joins such results into one covered range, and probability multiplies over it. An object
 * whose high_ is below low_ is empty.
 */
#include "nph_tolvex/engine/scoring/tag_positions.h"

#include <algorithm>
#include <cstddef>

#include "nph_tolvex/model/tag_qualifier.h"

namespace vendrax {

namespace {

// One element of the pattern from at: its end (one past it).
std::size_t elementEnd(std::string_view pattern, std::size_t at) {
  // A bracket that is never closed runs to the pattern's end. In "A[ST]G" the set at 1 ends at 5.
  if (pattern[at] == '[' || pattern[at] == '(') {
    const std::size_t close = pattern.find(pattern[at] == '[' ? ']' : ')', at);
    return close == std::string_view::npos ? pattern.size() : close + 1;
  }
  return at + 1;
}

bool matchFrom(std::string_view pattern, std::size_t at, int element, const char* text, int count, int done,
               std::span<int> elements) {
  // Residues and elements must run out together; the next test also keeps text[done] within count.
  if (at >= pattern.size()) return done == count;
  if (done >= count) return false;
  const std::size_t end = elementEnd(pattern, at);
  const std::string_view body = pattern.substr(at, end - at);
  if (body.front() == '(') {
    const std::string_view inside = body.substr(1, body.size() - 2);
    for (std::size_t from = 0;;) {
      const std::size_t bar = std::min(inside.find('|', from), inside.size());
      const std::string_view alternative = inside.substr(from, bar - from);
      const int n = static_cast<int>(alternative.size());
      if (done + n <= count && std::equal(alternative.begin(), alternative.end(), text + done)) {
        // Written before the rest is tried and overwritten by a later alternative, so the elements
        // mean something only after a true result.
        for (int i = 0; i < n; ++i) elements[done + i] = element;
        if (matchFrom(pattern, end, element + 1, text, count, done + n, elements)) return true;
      }
      if (bar == inside.size()) return false;
      from = bar + 1;
    }
  }
  // The closing bracket is not part of the set: in "[ST]" hits at 1 and 2 pass, while 3 and npos
  // fail.
  const bool fits = body.front() == '[' ? body.find(text[done], 1) < body.size() - 1 : body.front() == text[done];
  if (!fits) return false;
  elements[done] = element;
  return matchFrom(pattern, end, element + 1, text, count, done + 1, elements);
}

}  // namespace

bool matchTagPattern(std::string_view pattern, const char* text, int count, std::span<int> elements) {
  if (count < 0 || static_cast<std::size_t>(count) > elements.size()) return false;
  return matchFrom(pattern, 0, 0, text, count, 0, elements);
}

bool rangesOverlap(int a, int b, int c, int d) {
  // 9, 5 against 7, 12 gives 7 <= 9, an overlap; one shared residue is enough.
  return std::max(std::min(a, b), std::min(c, d)) <= std::min(std::max(a, b), std::max(c, d));
}

bool tag_positions::load(const tag_qualifier& tag, std::string_view peptide, int first, int last) {
  low_ = 0;
  high_ = -1;
  const int low = std::min(first, last), high = std::max(first, last);
  if (low < 0 || high >= static_cast<int>(peptide.size()) || high >= kMaxResidues) return false;
  const int count = high - low + 1;
  // The residues in the order the pattern reads them.
  for (int i = 0; i < count; ++i) text_[i] = peptide[static_cast<std::size_t>(first <= last ? low + i : high - i)];
  const std::span<int> elements(elements_, static_cast<std::size_t>(count));
  if (!matchTagPattern(tag.pattern.text(), text_, count, elements)) return false;
  const std::vector<double>& chances = tag.positionProbabilities;
  for (int i = 0; i < count; ++i) {
    const int residue = first <= last ? low + i : high - i;
    // An element's probability enters the product once: "GG" taken by a group of 0.9 stores 0.9
    // and 1.0. Elements beyond the list count as 1.0.
    const bool firstOfElement = i == 0 || elements[i] != elements[i - 1];
    const auto e = static_cast<std::size_t>(elements[i]);
    values_[residue] = firstOfElement && e < chances.size() ? chances[e] : 1.0;
  }
  low_ = low;
  high_ = high;
  return true;
}

double tag_positions::product(int from, int to) const {
  double p = 1;
  for (int i = from; i <= to; ++i) p *= values_[i];
  return p;
}

void tag_positions::merge(const tag_positions& other) {
  if (other.high_ < other.low_) return;
  if (high_ < low_) {
    *this = other;
    return;
  }
  const int from = std::max(low_, other.low_), to = std::min(high_, other.high_);
  // With 0.5 * 0.8 = 0.4 here and 0.9 * 0.3 = 0.27 there, the other's values win; a tie keeps
  // these.
  if (from <= to && other.product(from, to) < product(from, to))
    std::copy(other.values_ + from, other.values_ + to + 1, values_ + from);
  // Must run before the range widens, because it tests against the old bounds.
  for (int i = other.low_; i <= other.high_; ++i)
    if (i < low_ || i > high_) values_[i] = other.values_[i];
  low_ = std::min(low_, other.low_);
  high_ = std::max(high_, other.high_);
}

double tag_positions::probability() const { return high_ < low_ ? 1.0 : product(low_, high_); }

}  // namespace vendrax
