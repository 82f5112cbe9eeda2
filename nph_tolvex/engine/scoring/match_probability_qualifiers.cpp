// The chance that a random peptide satisfies a query's sequence patterns,
// composition and tags.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/engine/scoring/match_probability.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {

constexpr int kCompositionLengths = 128;
// Used for the message alone; the loop in applyComposition is bounded by the length limit.
constexpr double kCompositionMassLimit = kCompositionLengths * kAverageResidueMass;
// Below this, 1 - (1 - g)^u subtracts two nearly equal numbers, and g u is as good an estimate.
constexpr double kTinyPatternChance = 0.00001;
constexpr double kLastCompositionTerm = 0.01;

double frequencyOf(char letter) {
  const int c = std::toupper(static_cast<unsigned char>(letter));
  // Anything but a letter has frequency 0, so stray characters in a set add nothing to its sum.
  return c >= 'A' && c <= 'Z' ? aminoAcidFrequencies[c - 'A'] : 0;
}

double setFrequency(const std::string& letters) {
  double sum = 0;
  // Frequencies add because a position holds one residue; a letter written twice is counted twice.
  for (char c : letters) sum += frequencyOf(c);
  return sum;
}

// A pattern read as positions: a letter, or a bracketed set (kept with its
// brackets); other characters are skipped.
std::vector<std::string> patternPositions(const std::string& text) {
  std::vector<std::string> positions;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') {
      const std::size_t close = text.find(']', i);
      const std::size_t end = close == std::string::npos ? text.size() : close;
      // The brackets stay on so that positionChance can tell a set from a single letter: "[ST]-k"
      // becomes "[ST]" and "K".
      positions.push_back(text.substr(i, end - i + 1));
      i = end;
    } else if (std::isalpha(static_cast<unsigned char>(text[i]))) {
      positions.push_back(std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])))));
    }
  }
  return positions;
}

double positionChance(const std::string& position) {
  if (position.front() == '[') return setFrequency(position.substr(1, position.size() - 2));
  return frequencyOf(position.front());
}

// Reads the same from both ends, an "X" on either side matching anything.
bool isPalindrome(const std::vector<std::string>& positions) {
  const std::size_t n = positions.size();
  if (n == 1) return true;
  for (std::size_t i = 0; i < n / 2; ++i) {
    // Sets are compared as text, so "[ST]" and "[TS]" count as different.
    const std::string& a = positions[i];
    const std::string& b = positions[n - 1 - i];
    if (a != b && a != "X" && b != "X") return false;
  }
  return true;
}

// 1 - (1 - g)^u, or g u when g is tiny; 0 when the pattern does not fit.
double placementChance(double g, int u) {
  if (u < 1) return 0;
  if (g < kTinyPatternChance) return g * u;
  // Treats the u placements as independent trials: g = 0.05 and u = 6 give 1 - 0.95^6, about 0.26.
  return 1 - integerPower(1 - g, u);
}

void applySequencePattern(const std::string& qualifierText, std::vector<double>& p, int maxLength) {
  std::string text = qualifierText;
  char anchor = 0;
  // A character followed by a dash is an anchor prefix; it is removed so that it is not read as a
  // pattern position.
  if (text.size() >= 2 && text[1] == '-') {
    anchor = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    text.erase(0, 2);
  }
  const std::vector<std::string> positions = patternPositions(text);
  if (positions.empty()) return;
  double g = 1;
  for (const auto& position : positions) {
    const double chance = positionChance(position);
    // A position whose frequency is 0 leaves g as it is; multiplying it in would make the whole
    // pattern impossible.
    if (chance > 0) g *= chance;
  }
  const int length = static_cast<int>(positions.size());
  const bool palindrome = isPalindrome(positions);
  for (int n = 1; n < maxLength; ++n) {
    // Number of places where the pattern fits into n residues: 3 positions in 10 residues give 8.
    // It falls below 1 for peptides shorter than the pattern, and placementChance then returns 0.
    const int u = n - length + 1;
    if (anchor && anchor != 'B' && anchor != 'Y' && anchor != '*') {
      // With these anchors the pattern has one possible place, so the chance does not grow with n.
      p[n] *= g;
    } else if (anchor == '*' && !palindrome) {
      // A palindrome reads the same in both directions, so doubling its placements would count
      // each of them twice; it takes the branch below.
      p[n] *= placementChance(g, 2 * u);  // either orientation
    } else {
      p[n] *= placementChance(g, u);
    }
  }
}

void applyComposition(const query& q, std::vector<double>& p, int maxLength) {
  if (q.value / kAverageResidueMass > kCompositionLengths)
    error_reporter::report(ERR_COMPQUERY_MAXPEPLEN, q.job,
                           static_cast<int>(kCompositionMassLimit));
  std::vector<std::string> letters;
  std::vector<int> counts;
  int exactTotal = 0;
  std::vector<std::string> openLetters;
  for (const auto& term : q.composition) {
    // Terms without a fixed count are gathered apart and appended after the exact ones. The
    // odometer can then step through the tail of counts while the exact counts in front stay
    // fixed.
    if (term.count == composition_term::kAnyCount) {
      openLetters.push_back(term.residues);
    } else {
      letters.push_back(term.residues);
      counts.push_back(term.count);
      exactTotal += term.count;
    }
  }
  const int exactCount = static_cast<int>(letters.size());
  const int open = static_cast<int>(openLetters.size());
  letters.insert(letters.end(), openLetters.begin(), openLetters.end());
  counts.resize(letters.size(), 1);
  const int last = std::min(maxLength, kCompositionLengths);
  double factor = 1;
  for (int v = 1; v <= last; ++v) {
    if (open == 0) {
      factor = compositionProbability(exactCount, letters.data(), counts.data(), v);
      p[v] *= factor;
      continue;
    }
    // Residues left for the open terms, each of which needs at least one. With 2 exact residues,
    // one open term and v = 5, the open count runs through 1, 2 and 3.
    const int left = v - exactTotal;
    if (left < open) continue;
    double sum = 0;
    for (bool more = nextCompositionCounts(true, counts.data() + exactCount, left, open - 1); more;
         more = nextCompositionCounts(false, counts.data() + exactCount, left, open - 1)) {
      const double term = compositionProbability(static_cast<int>(letters.size()), letters.data(), counts.data(), v);
      sum += term;
      // The term that falls below the limit is still added, and the remaining assignments are
      // dropped to bound the work, so the sum is an approximation.
      if (term < kLastCompositionTerm) break;
    }
    if (sum > 0) {
      p[v] *= sum;
      factor = sum;
    }
  }
  // Longer peptides reuse the last factor computed. This also keeps the factorial arguments at 128
  // or less, well inside the range where the table holds true factorials.
  for (int v = last + 1; v <= maxLength; ++v) p[v] *= factor;
}

// The chance of one position of a tag pattern: a residue, a bracketed set
// or a parenthesised group of alternatives separated by "|".
double tagPositionChance(const std::string& text, std::size_t& i) {
  // The index i is passed by reference and moved past the position read, by at least one
  // character, which is what lets the loop in applyTag end. An unclosed bracket runs to the end of
  // the text.
  if (text[i] == '[') {
    const std::size_t close = text.find(']', i);
    const std::size_t end = close == std::string::npos ? text.size() : close;
    const double chance = setFrequency(text.substr(i + 1, end - i - 1));
    i = end + 1;
    return chance;
  }
  if (text[i] == '(') {
    const std::size_t close = text.find(')', i);
    const std::size_t end = close == std::string::npos ? text.size() : close;
    double sum = 0, product = 1;
    for (std::size_t k = i + 1; k < end; ++k) {
      if (text[k] == '|') {
        // Letters within an alternative multiply and alternatives add: "(AC|D)" gives f(A) f(C) +
        // f(D). The last alternative has no "|" after it and is added in the return.
        sum += product;
        product = 1;
      } else {
        product *= frequencyOf(text[k]);
      }
    }
    i = end + 1;
    return sum + product;
  }
  return frequencyOf(text[i++]);
}

void applyTag(tag_qualifier& tag) {
  const std::string& text = tag.pattern.text();
  std::vector<double> chances;
  for (std::size_t i = 0; i < text.size();) {
    if (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '[' || text[i] == '(')
      chances.push_back(tagPositionChance(text, i));
    else
      ++i;
  }
  tag.tagProbability = 1;
  for (double c : chances) tag.tagProbability *= c;
  // Both arrays get at least one slot more than the positions read, and at least positionCount +
  // 1. Unused slots stay 0 and lie at the end in both directions, so the reversed chances also
  // start at index 0.
  const std::size_t room = std::max(chances.size() + 1, static_cast<std::size_t>(tag.positionCount) + 1);
  tag.positionProbabilities.assign(room, 0.0);
  tag.reversePositionProbabilities.assign(room, 0.0);
  std::copy(chances.begin(), chances.end(), tag.positionProbabilities.begin());
  std::copy(chances.rbegin(), chances.rend(), tag.reversePositionProbabilities.begin());
}

}  // namespace

double compositionProbability(int count, const std::string* letters, const int* counts, int n) {
  int total = 0;
  double frequencies = 0;
  double result = 1;
  for (int i = 0; i < count; ++i) {
    const double p = setFrequency(letters[i]);
    total += counts[i];
    frequencies += p;
    result *= integerPower(p, counts[i]) / factorial(counts[i]);
  }
  // A peptide shorter than the residues it must hold cannot satisfy it.
  if (total > n) return 0;
  return result * factorial(n) / factorial(n - total) * integerPower(1 - frequencies, n - total);
}

bool nextCompositionCounts(bool restart, int* counts, int limit, int last) {
  if (restart) {
    std::fill(counts, counts + last + 1, 1);
    // False at once when even one residue per set exceeds the limit.
    return last + 1 <= limit;
  }
  int total = 0;
  for (int i = 0; i <= last; ++i) total += counts[i];
  for (int i = 0; i <= last; ++i) {
    if (total < limit) {
      ++counts[i];
      return true;
    }
    // This digit cannot grow, so it drops back to 1, its surplus leaves the total and the next
    // digit is tried. With limit 4 and two digits the order is (1,1), (2,1), (3,1), (1,2), (2,2),
    // (1,3), then false.
    total -= counts[i] - 1;
    counts[i] = 1;
  }
  return false;
}

void match_probability_tables::buildQualifierProbabilities(const match_probability_setup&, query_list& queries) {
  // One extra slot lets a query's index be used directly. Queries skipped below keep an empty
  // vector, which qualifierProbability reads as 1.
  qualifierProbabilities_.assign(static_cast<std::size_t>(queries.countQueries()) + 1, {});
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
    query* q = queries.queryAt(i);
    if (!q) continue;
    // Tags are handled before the flag test because a query may have tags and no other qualifier.
    // Their chances stay in the tag record and are not multiplied into p.
    for (auto& tag : q->tags)
      if (tag) applyTag(*tag);
    if (!(q->flags & (kQuerySequenceQualifiers | kQueryComposition))) continue;
    std::vector<double>& p = qualifierProbabilities_[i];
    // Starts at 1 for every length; each pattern and the composition then multiply in their own
    // chance, as if independent of each other.
    p.assign(static_cast<std::size_t>(maxPeptideLength_) + 1, 1.0);
    for (const auto& text : q->seqTexts) applySequencePattern(text, p, maxPeptideLength_);
    if (!q->composition.empty()) applyComposition(*q, p, maxPeptideLength_);
  }
}

}  // namespace vendrax
