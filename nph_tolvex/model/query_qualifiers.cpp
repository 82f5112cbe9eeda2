// The qualifier operations of a query: reading SEQ, COMP, IONS, INTENSITY,
// TAG, ETAG, IT_MODS and INSTRUMENT into the query, and testing peptides
// against its sequence patterns and tags.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/form_fields.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "platform/numbers.h"
#include "quorlib/config/line_values.h"

namespace vendrax {

namespace {

// Reports under the job number given. The number is taken as a message_site,
// so that arguments such as a line number and a text are never read as the
// reporting call's line and file.
template <class... Args>
void report(int job, message_site number, Args... args) {
  error_reporter::report(number, job, args...);
}

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLetter(char c) { return isUpper(c) || (c >= 'a' && c <= 'z'); }
char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A residue letter that occurs in proteins (B, J, O, U, X and Z do not).
bool isStandardResidue(char upper) { return isUpper(upper) && aminoAcidFrequencies[upper - 'A'] != 0; }

// The text between the first "(" and the first ")" after it.
struct parenthesised {
  const char* open = nullptr;   // the "(", null when missing
  const char* close = nullptr;  // the ")", null when missing
  // Needs close to be set. As findParentheses looks for close only after finding open, a test of
  // close alone covers both.
  std::string_view inside() const { return {open + 1, static_cast<std::size_t>(close - open - 1)}; }
};

parenthesised findParentheses(const char* text) {
  parenthesised p;
  p.open = std::strchr(text, '(');
  // Searching from the "(" means that a ")" standing before it is passed over: ")(A" leaves close
  // null.
  if (p.open) p.close = std::strchr(p.open, ')');
  return p;
}

// A mass of a qualifier that the fixed-point matching code can hold.
bool isUsableMass(double mass) { return std::isfinite(mass) && mass <= kMaxPeptideMass; }

// ---- SEQ

enum class seq_kind { forward, nterm, cterm, reversed, either };

// One character of a SEQ sequence other than a blank or a bracket, added
// to the pattern: letters and "." and "^" kept, X any residue, B and Z their
// two residues. False for a character the pattern does not allow.
bool addSequenceCharacter(char c, bool inBracket, std::string& out) {
  switch (c) {
    case '.':
    case '^': out += c; return true;
    case 'X': out += '.'; return true;
    // Inside a bracket the two letters join the set already open, so "[AB]" becomes "[AND]", while
    // a B on its own becomes "[ND]".
    case 'B': out += inBracket ? "ND" : "[ND]"; return true;
    case 'Z': out += inBracket ? "EQ" : "[EQ]"; return true;
    default:
      // Lower-case letters are refused here, whereas TAG and COMP residues are raised to upper
      // case.
      if (!isUpper(c)) return false;
      out += c;
      return true;
  }
}

// The residue text of a SEQ qualifier as a pattern, read forward; blanks
// are passed over. False at a character the pattern does not allow.
bool forwardPattern(std::string_view sequence, std::string& out) {
  bool inBracket = false;
  for (char c : sequence) {
    if (c == ' ' || c == '\t') continue;
    if (c == '[' || c == ']') {
      inBracket = c == '[';
      out += c;
    } else if (!addSequenceCharacter(c, inBracket, out)) {
      return false;
    }
  }
  return true;
}

// The same read from the last character to the first, "[" and "]"
// exchanged; characters it does not allow are passed over.
std::string reversedPattern(std::string_view sequence) {
  std::string out;
  bool inBracket = false;
  for (auto it = sequence.rbegin(); it != sequence.rend(); ++it) {
    if (*it == '[' || *it == ']') {
      // Read backwards, the "]" comes first and has to open the set: "A[BC]D" becomes "D[CND]A".
      inBracket = *it == ']';
      out += inBracket ? '[' : ']';
    } else {
      // A refused character, blanks included, adds nothing to out, so ignoring the result is what
      // drops it.
      addSequenceCharacter(*it, inBracket, out);
    }
  }
  return out;
}

// Message 60 for a pattern that does not fit the work buffer.
bool patternFits(const std::string& pattern, int job) {
  // A pattern of exactly kPatternRoom characters is already too long.
  if (pattern.size() < static_cast<std::size_t>(query::kPatternRoom)) return true;
  report(job, ERR_LINE_TOO_LONG, query::kPatternRoom);
  return false;
}

// ---- IONS

// The number of precursor isotope peaks checked against fragment ions.
int isotopePeakCount(double value) {
  // One more peak for each full thousand: 999 gives 3, 1000 gives 4, 2500 gives 5, 6999 gives 9,
  // and from 7000 on it stays at 10.
  if (value < 1000) return 3;
  if (value >= 7000) return 10;
  return static_cast<int>(value / 1000) + 3;
}

// Whether a fragment ion lies strictly inside the fragment-tolerance window
// of the precursor or one of its isotope peaks.
bool isPrecursorPeak(double mass, double precursorMz, double value, int absCharge, const search_params& params) {
  const unsigned unit = static_cast<unsigned>(params.fragmentToleranceUnit);
  for (int i = 0, n = isotopePeakCount(value); i < n; ++i) {
    // Isotope peaks lie 1/charge apart: for precursorMz 500 and charge 2 the centres are 500,
    // 500.5, 501 and so on. absCharge must not be 0; parseIons sees to that.
    double centre = precursorMz + static_cast<double>(i) / absCharge;
    double low = toleranceLow(centre, params.fragmentTolerance, unit);
    // The centres rise with i, so a window that starts at or above the mass ends the search.
    if (low >= mass) break;
    if (mass < toleranceHigh(centre, params.fragmentTolerance, unit)) return mass > low;
  }
  return false;
}

// ---- TAG, ETAG

// The residue part of a tag as a pattern: letters as residues, a bracket as
// a set of residues, a bracket with "|" as a group of alternatives.
struct tag_pattern {
  std::string text;
  int positions = 0;  // a bracket counts as one
  int minimum = 0;    // a group counts as its shortest alternative
};

enum class tag_fault { none, format, residue };

struct tag_result {
  tag_fault fault = tag_fault::none;
  char residue = 0;  // the refused residue
};

tag_result addResidues(std::string_view residues, std::string& out) {
  for (char c : residues) {
    char upper = toUpper(c);
    // Tested before the residue check, so that a stray "]" or a "[" within a set is a fault of
    // format and not a refused residue.
    if (c == '[' || c == ']' || c == '|') return {tag_fault::format};
    if (!isStandardResidue(upper)) return {tag_fault::residue, upper};
    out += upper;
  }
  return {};
}

// Turns the residue part into pattern text and counts its positions and shortest length on the
// way. "a[ST]G" gives "A[ST]G" with 3 positions and minimum 3; "[AG|W]K" gives "(AG|W)K" with 2
// positions and minimum 2, as W is the shorter alternative. On a fault the pattern is left half
// built and must not be used.
tag_result buildTagPattern(std::string_view residues, tag_pattern& pattern) {
  std::size_t i = 0;
  while (i < residues.size()) {
    char c = residues[i];
    if (c != '[') {
      tag_result r = addResidues(residues.substr(i, 1), pattern.text);
      if (r.fault != tag_fault::none) return r;
      ++pattern.positions;
      ++pattern.minimum;
      ++i;
      continue;
    }
    std::size_t close = residues.find(']', i);
    // The second test refuses the empty set "[]".
    if (close == std::string_view::npos || close == i + 1) return {tag_fault::format};
    std::string_view set = residues.substr(i + 1, close - i - 1);
    if (set.find('|') == std::string_view::npos) {
      pattern.text += '[';
      tag_result r = addResidues(set, pattern.text);
      if (r.fault != tag_fault::none) return r;
      pattern.text += ']';
      ++pattern.minimum;
    } else {
      pattern.text += '(';
      // A starting value no alternative can exceed, since the set also holds the bars.
      std::size_t shortest = set.size();
      for (std::size_t from = 0;;) {
        std::size_t bar = set.find('|', from);
        std::string_view alternative = set.substr(from, bar == std::string_view::npos ? bar : bar - from);
        // "[|A]", "[A||G]" and "[A|]" all end here. In the last, from equals set.size(), which
        // substr accepts and answers with an empty rest.
        if (alternative.empty()) return {tag_fault::format};
        tag_result r = addResidues(alternative, pattern.text);
        if (r.fault != tag_fault::none) return r;
        shortest = std::min(shortest, alternative.size());
        if (bar == std::string_view::npos) break;
        pattern.text += '|';
        from = bar + 1;
      }
      pattern.text += ')';
      pattern.minimum += static_cast<int>(shortest);
    }
    ++pattern.positions;
    i = close + 1;
  }
  return {};
}

// The result is a view into the caller's text and lives no longer than it; a text of blanks alone
// gives an empty view.
std::string_view trimBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A tag mass: a number as a whole that the fixed-point matching can hold, 0
// allowed.
std::optional<double> tagMass(std::string_view text) {
  std::optional<double> mass = platform::parse_decimal(text);
  // isUsableMass has no lower bound, so negative masses need their own test.
  if (!mass || !isUsableMass(*mass) || *mass < 0) return std::nullopt;
  return mass;
}

// INTENSITY(x) of a query or a query line: the leading number after "(".
bool readIntensity(const char* text, int line, double& intensity, int job) {
  parenthesised p = findParentheses(text);
  if (!p.close) {
    report(job, ERR_MISSING_BRACKET_IN_INTENSITY, line, text);
    return false;
  }
  // When no number can be read after the "(", the intensity becomes 0 without a message.
  intensity = line_values::leadingReal(p.open + 1).value_or(0);
  return true;
}

// The URL-decoded text between the parentheses, or nothing without them.
std::optional<std::string> decodedInside(const char* text) {
  parenthesised p = findParentheses(text);
  if (!p.close) return std::nullopt;
  // The parentheses are located before decoding, so an encoded ")" (%29) in the text does not end
  // it early.
  return urlDecode(std::string(p.inside()));
}

}  // namespace

// Reads the direction prefix, turns the residues into one or two patterns and compiles them into
// the slot for that direction. The flags set here tell peptideMatchesQualifiers which slots to
// test, so a new kind of pattern needs a flag, a slot and a test there.
bool query::addSeqQualifier(const char* text, int line) {
  if (countSeqQualifiers() >= kMaxSeqQualifiers) {
    report(job, ERR_TOO_MANY_SEQ, countSeqQualifiers() + 1, kMaxSeqQualifiers);
    return false;
  }
  // A text with no ")" at all gets the missing-brace message even if "(" is missing too. The test
  // of p.close further down is still needed for a ")" that stands only before the "(".
  if (!std::strchr(text, ')')) {
    report(job, ERR_MISSING_BRACE_IN_SEQ, line, text);
    return false;
  }
  parenthesised p = findParentheses(text);
  if (!p.open) {
    report(job, ERR_NO_SEQUENCE_INFO);
    return false;
  }
  if (!p.close) {
    report(job, ERR_MISSING_BRACE_IN_SEQ, line, text);
    return false;
  }
  std::string_view inside = p.inside();
  seqTexts.emplace_back(inside);

  seq_kind kind = seq_kind::forward;
  std::string_view sequence = inside;
  // A prefix is one character and a minus: "N-ACD" ties the sequence to the start of the peptide
  // and "C-ACD" to its end, "Y-" reads it backwards, "*-" accepts both directions, and "B-" means
  // the same as no prefix.
  if (inside.size() >= 2 && inside[1] == '-') {
    switch (inside[0]) {
      case '*': kind = seq_kind::either; break;
      case 'C': kind = seq_kind::cterm; break;
      case 'N': kind = seq_kind::nterm; break;
      case 'Y': kind = seq_kind::reversed; break;
      case 'B': kind = seq_kind::forward; break;
      default: report(job, ERR_CHAR_BEFORE_MINUS_IN_SEQ, line, text); return false;
    }
    sequence = inside.substr(2);
  }

  std::string forward;
  // For "*-" this forward reading also vets the characters for the backward one, which reports
  // nothing itself.
  if (kind != seq_kind::reversed && !forwardPattern(sequence, forward)) {
    report(job, ERR_INVALID_SEQ_CMND_CHAR, std::string(sequence).c_str());
    return false;
  }
  std::string backward = kind == seq_kind::reversed || kind == seq_kind::either ? reversedPattern(sequence) : "";
  if (!patternFits(forward, job) || !patternFits(backward, job)) return false;

  if (!patterns) patterns = std::make_unique<sequence_patterns>();
  sequence_patterns& s = *patterns;
  flags |= kQuerySequenceQualifiers;
  // "N-AC" is compiled twice, as "AC" here and as "^AC" below; "N-A" gets the anchored form alone.
  // The unanchored patterns are not tested by peptideMatchesQualifiers.
  if ((kind == seq_kind::nterm || kind == seq_kind::cterm) && forward.size() > 1) {
    if (!s.unanchored[static_cast<std::size_t>(s.unanchoredCount++)].compile(forward, job)) return false;
  }
  switch (kind) {
    case seq_kind::nterm: flags |= kQueryNtermPattern; return s.nterm.compile("^" + forward, job);
    case seq_kind::cterm: flags |= kQueryCtermPattern; return s.cterm.compile(forward + "$", job);
    case seq_kind::forward:
    case seq_kind::reversed:
      flags |= kQueryAllPatterns;
      return s.all[static_cast<std::size_t>(s.allCount++)].compile(kind == seq_kind::forward ? forward : backward, job);
    case seq_kind::either: {
      flags |= kQueryEitherDirection;
      // One index serves both arrays, because the matching code takes forward[j] and reversed[j]
      // as two readings of the same qualifier.
      std::size_t pair = static_cast<std::size_t>(s.pairCount++);
      bool compiled = s.forward[pair].compile(forward, job);
      // The reversed pattern is compiled first in this expression, so a failure of the forward one
      // does not skip it.
      return s.reversed[pair].compile(backward, job) && compiled;
    }
  }
  return false;
}

// All qualifiers must hold together, while a "*-" pair is satisfied by either of its directions. A
// query without patterns accepts every peptide, and a search that fails with an error counts
// against the peptide.
bool query::peptideMatchesQualifiers(const char* begin, const char* end) const {
  if (!patterns) return true;
  const sequence_patterns& s = *patterns;
  // 1 found, 0 not found, -1 the search failed (message 6).
  auto occurs = [&](const compiled_pattern& p) {
    int code = p.search(begin, end);
    if (code == 0) return 1;
    if (code == REG_NOMATCH) return 0;
    report(job, ERR_SCAN_PATT, p.describe(code).c_str());
    return -1;
  };
  if ((flags & kQueryNtermPattern) && occurs(s.nterm) != 1) return false;
  if ((flags & kQueryCtermPattern) && occurs(s.cterm) != 1) return false;
  if (flags & kQueryAllPatterns) {
    for (int i = 0; i < s.allCount; ++i) {
      if (occurs(s.all[static_cast<std::size_t>(i)]) != 1) return false;
    }
  }
  if (flags & kQueryEitherDirection) {
    for (int j = 0; j < s.pairCount; ++j) {
      int forward = occurs(s.forward[static_cast<std::size_t>(j)]);
      // An error in the forward search rejects at once; the reversed pattern is tried after a
      // plain "not found".
      if (forward < 0) return false;
      if (forward == 0 && occurs(s.reversed[static_cast<std::size_t>(j)]) != 1) return false;
    }
  }
  return true;
}

// Reads terms made of a count, or "*", and a bracketed set of residues: "3[ST]*[P]" appends the
// term 3 with "ST" and the term kAnyCount with "P" to composition. The scan works on the raw text
// and stops at the first ")" or at the terminating null.
bool query::addCompQualifier(const char* text, int line, bool userGiven) {
  if (countCompQualifiers() >= kMaxCompQualifiers) {
    report(job, ERR_TOO_MANY_SEQ, countCompQualifiers() + 1, kMaxCompQualifiers);
    return false;
  }
  parenthesised p = findParentheses(text);
  const char* textEnd = text + std::strlen(text);
  // Without a "(" the scan starts on the terminating null, so the loop is skipped and the
  // missing-brace message follows.
  const char* from = p.open ? p.open + 1 : textEnd;
  compTexts.emplace_back(from, p.close ? p.close : textEnd);
  compUserGiven.push_back(userGiven);
  flags |= kQueryComposition;

  // Filled from the terms of earlier COMP qualifiers too, so that a residue belongs to at most one
  // term of the whole query.
  bool used[256] = {};
  for (const composition_term& term : composition) {
    for (char c : term.residues) used[static_cast<unsigned char>(c)] = true;
  }
  auto fault = [&](message_site number, char c) {
    report(job, number, std::string(1, c).c_str(), line, text);
    return false;
  };
  const char* c = from;
  while (*c != '\0' && *c != ')') {
    composition_term term;
    if (*c == '*') {
      term.count = composition_term::kAnyCount;
      ++c;
    } else {
      const char* digitsEnd = nullptr;
      // The digit test comes first, so a sign or a blank before the count is refused.
      std::optional<std::int64_t> count =
          *c >= '0' && *c <= '9' ? line_values::leadingInteger(c, 10, &digitsEnd) : std::nullopt;
      // Compared while still 64 bits wide; 2147483648 is refused here instead of overflowing the
      // int below.
      if (!count || *count > INT_MAX) return fault(ERR_INVALID_COMP_STATEMENT, *c);
      term.count = static_cast<int>(*count);
      c = digitsEnd;
    }
    if (*c != '[') {
      report(job, ERR_MISSING_LB_IN_COMP, line, text);
      return false;
    }
    for (++c;; ++c) {
      if (*c == '\0') {
        report(job, ERR_MISSING_RB_IN_COMP, line, text);
        return false;
      }
      // In an empty "[]" the bracket does not end the term but falls through to the letter test
      // and is reported there.
      if (*c == ']' && !term.residues.empty()) break;
      if (!isLetter(*c)) return fault(ERR_RESIDUE_IN_COMP, *c);
      // B stands for D and N, Z for Q and E.
      const char upper = toUpper(*c);
      // Both residues of B or Z are marked as used: after "1[B]" a later "2[D]" is refused. The
      // message names the letter as typed, not the residue it stands for.
      std::string_view letters = upper == 'B' ? "DN" : upper == 'Z' ? "QE" : std::string_view(&upper, 1);
      for (char r : letters) {
        unsigned char code = static_cast<unsigned char>(r);
        if (used[code]) return fault(ERR_RESIDUE_ALREADY_USED, *c);
        if (!isStandardResidue(r)) return fault(ERR_RESIDUE_NOT_ALLOWED_IN_COMP, *c);
        used[code] = true;
        term.residues += r;
      }
    }
    ++c;
    composition.push_back(std::move(term));
  }
  if (*c != ')') {
    report(job, ERR_MISSING_BRACE_IN_COMP, line, text);
    return false;
  }
  // The ")" must end the text or be followed by a blank, so "COMP(2[A])x" is refused.
  if (c[1] != '\0' && c[1] != ' ') {
    report(job, ERR_MISSING_SPACE_AFTER_BRACE, line, text);
    return false;
  }
  return true;
}

// Reads a comma-separated list of fragment masses, dropping those that match the precursor or are
// too small. IONS and tags exclude each other: this method refuses a query that has tags, and
// addTagQualifier refuses one that has ions. Several lists may be given; their ions add up in
// ionCount.
bool query::parseIons(const char* text, double precursorMz, int line, search_params& params,
                      const engine_options& options) {
  if (flags & kQueryTagFlags) {
    report(job, ERR_TAGS_IONS_INCOMPATIBLE, line);
    return false;
  }
  parenthesised p = findParentheses(text);
  if (!p.close) {
    report(job, ERR_MISSING_BRACE_IN_IONS, line, text);
    return false;
  }
  const char* list = p.open + 1;
  // Without a "B-" or "Y-" prefix, each ion of the list carries the whole of kQuerySeriesFlags.
  std::uint32_t series = kQuerySeriesFlags;
  if (list + 1 < p.close && list[1] == '-') {
    if (list[0] == 'B') {
      series = kQueryBSeries;
    } else if (list[0] == 'Y') {
      series = kQueryYSeries;
    } else {
      report(job, ERR_INVALID_IONS_FLAG, std::string(1, list[0]).c_str());
      return false;
    }
    list += 2;
  }
  flags |= series | kQueryIons;
  if (!validationOnly) {
    // Commas plus one is the number of items, an upper bound because some may be dropped.
    ions.reserve(ions.size() + static_cast<std::size_t>(std::count(list, p.close, ',')) + 1);
  }

  int charge = std::abs(chargeFromMask(chargeMask, 1));
  // A charge of 0 would divide by zero in the windows below.
  const int absCharge = charge == 0 ? 1 : charge;
  // The cut-out window is off while both options are -1, and the isotope test is used in its
  // place; changing either option switches to the window.
  const bool cutOut =
      std::fabs(options.PrecursorCutOutLower + 1) >= 0.00001 || std::fabs(options.PrecursorCutOutUpper + 1) >= 0.00001;
  // With options -1 and 4, charge 2 and precursorMz 500, masses strictly between 499.5 and 502 are
  // dropped.
  const double cutLow = precursorMz + options.PrecursorCutOutLower / absCharge;
  const double cutHigh = precursorMz + options.PrecursorCutOutUpper / absCharge;
  const double smallest = params.smallestFragmentIon();

  bool limitReported = false;
  for (const char* item = list;;) {
    const char* itemEnd = item;
    while (itemEnd < p.close && *itemEnd != ',') ++itemEnd;
    // mass[:intensity], each a number as a whole.
    const std::string_view itemText(item, static_cast<std::size_t>(itemEnd - item));
    const std::size_t colon = itemText.find(':');
    // Without a colon the position is npos, and substr then takes the whole item.
    std::optional<double> mass = platform::parse_decimal(itemText.substr(0, colon));
    if (!mass || !isUsableMass(*mass)) {
      report(job, ERR_NOT_AN_ION_MASS, line, std::string(itemText).c_str());
      return false;
    }
    // -1 marks an ion given without an intensity. It cannot be mistaken for a read value, since
    // negative intensities are refused.
    double ionIntensity = -1;
    if (colon != std::string_view::npos) {
      const std::string_view value = itemText.substr(colon + 1);
      std::optional<double> read = platform::parse_decimal(value);
      if (!read || *read < 0) {
        report(job, ERR_NOT_AN_ION_INTENSITY, line, std::string(value).c_str());
        return false;
      }
      ionIntensity = *read;
    }

    bool precursorPeak =
        cutOut ? *mass > cutLow && *mass < cutHigh : isPrecursorPeak(*mass, precursorMz, value, absCharge, params);
    // Comes before the test for small masses, so a dropped precursor peak is neither reported nor
    // counted in smallIonsDropped.
    if (precursorPeak) {
      // The precursor or one of its isotope peaks: no fragment.
    } else if (*mass <= smallest) {
      // The counter belongs to params, so the message appears once for all queries that share them
      // while the count goes on.
      if (params.smallIonsDropped++ == 0) report(job, ERR_SOME_NEGATIVE_IONS);
    } else if (ionCount < kMaxIons) {
      if (!validationOnly) ions.push_back({*mass, ionIntensity, series});
      // Counted even when only validating, so that the kMaxIons limit and the test for an empty
      // list work without stored ions.
      ++ionCount;
      params.ionDataPresent = true;
    } else if (!limitReported) {
      report(job, ERR_TOO_MANY_IONS, kMaxIons, line);
      // The loop carries on after the limit, so a malformed item further along still makes the
      // call fail.
      limitReported = true;
    }
    if (itemEnd == p.close) break;
    item = itemEnd + 1;
  }
  // If every ion was dropped and no earlier list left any, the query counts as having no IONS, and
  // a tag may still be added to it.
  if (ionCount == 0) flags &= ~(kQueryIons | kQuerySeriesFlags);
  return true;
}

bool query::setIntensity(const char* text, int line) { return readIntensity(text, line, intensity, job); }

bool query_info::setIntensity(const char* text, int line, int job) {
  return readIntensity(text, line, intensity, job);
}

bool query::addTagQualifier(const char* text, int line, bool errorTolerant, const search_params& params) {
  if (flags & kQueryIons) {
    report(job, ERR_TAGS_IONS_INCOMPATIBLE, line);
    return false;
  }
  if (errorTolerant) {
    // A search without an enzyme is refused like a semi-specific one; the null test must come
    // first.
    if (!params.enzyme || params.enzyme->isSemiSpecific()) {
      report(job, ERR_ETAG_LOOSE_ENZYME);
      return false;
    }
    if (params.errorTolerant()) {
      report(job, ERR_ET_SEARCH_WITH_ETAG);
      return false;
    }
  }
  if (countTags() >= kMaxTags) {
    report(job, ERR_MAX_TAGS, kMaxTags);
    return false;
  }
  auto malformed = [&] {
    report(job, ERR_WRONG_FORMAT_IN_TAG, line, text);
    return false;
  };
  parenthesised p = findParentheses(text);
  if (!p.close) return malformed();
  std::string_view inside = p.inside();
  std::size_t first = inside.find(',');
  std::size_t second = first == std::string_view::npos ? first : inside.find(',', first + 1);
  if (second == std::string_view::npos) return malformed();
  // Blanks around the residues are dropped, but one between them makes the tag malformed.
  std::string_view residues = trimBlanks(inside.substr(first + 1, second - first - 1));
  if (residues.empty() || residues.find_first_of(" \t") != std::string_view::npos) return malformed();
  std::optional<double> lowMass = tagMass(inside.substr(0, first));
  // A third comma would stay in this text, which then is not a number as a whole.
  std::optional<double> highMass = tagMass(inside.substr(second + 1));
  if (!lowMass || !highMass) return malformed();

  tag_pattern pattern;
  tag_result built = buildTagPattern(residues, pattern);
  if (built.fault == tag_fault::format) return malformed();
  if (built.fault == tag_fault::residue) {
    report(job, ERR_TAG_RESIDUE_NOT_ALLOWED, static_cast<int>(built.residue), line);
    return false;
  }
  if (!patternFits(pattern.text, job)) return false;

  auto tag = std::make_unique<tag_qualifier>();
  tag->kind = errorTolerant ? tag_qualifier::kErrorTolerantTag : tag_qualifier::kTag;
  tag->setText(inside.data(), static_cast<int>(inside.size()));
  tag->lowMass = *lowMass;
  tag->highMass = *highMass;
  // One ETAG marks the whole query: TAG then ETAG, and ETAG then TAG, both end with
  // kQueryErrorTolerantTag set and kQueryTag clear. The kind stored above still tells the single
  // tags apart.
  if (errorTolerant || (flags & kQueryErrorTolerantTag)) {
    flags = (flags | kQueryErrorTolerantTag) & ~kQueryTag;
  } else {
    flags |= kQueryTag;
  }
  if (!tag->parse(pattern.text, pattern.positions, job)) return false;
  tag->minimumLength = pattern.minimum;
  tags.push_back(std::move(tag));
  return true;
}

// Finds one tag in the peptide from position from onwards, in the forward direction only. A tag
// index out of range, a position beyond the end, a pattern not found and a failed search all
// return false with both results at -1. Starting at the very end is allowed and searches an empty
// rest.
bool query::matchTag(const char* peptide, int tag, int from, int* start, int* end) const {
  *start = *end = -1;
  const std::size_t length = std::strlen(peptide);
  if (tag < 0 || tag >= countTags() || from < 0 || static_cast<std::size_t>(from) > length) return false;
  int matchStart = 0;
  int matchEnd = 0;
  // The search counts from the pointer it is given, so from is added back below: a match at 2 to 5
  // with from 3 is reported as 5 to 8.
  if (tags[static_cast<std::size_t>(tag)]->pattern.search(peptide + from, peptide + length, &matchStart, &matchEnd) !=
      0) {
    return false;
  }
  *start = from + matchStart;
  *end = from + matchEnd;
  return true;
}

int query::countMatchingTags(const char* begin, const char* end) const {
  int n = 0;
  for (const std::unique_ptr<tag_qualifier>& tag : tags) {
    // A tag counts once even if both directions match, and a failed search counts as no match.
    if (tag->pattern.search(begin, end) == 0 || tag->reversePattern.search(begin, end) == 0) ++n;
  }
  return n;
}

int query::countMatchingTags(const char* peptide) const {
  return countMatchingTags(peptide, peptide + std::strlen(peptide));
}

bool query::setItMods(const char* text, int line) {
  parenthesised p = findParentheses(text);
  bool stored = false;
  if (p.close) {
    // Splitting comes before decoding, so an encoded separator inside a name does not cut it in
    // two. The names are added to those of earlier calls.
    for (const std::string& name : splitListedNames(p.inside())) {
      itModNames.push_back(urlDecode(name));
      stored = true;
    }
  }
  // Covers missing parentheses as well as a list without names.
  if (!stored) {
    report(job, ERR_INVALID_FORMAT_IN_ITMODS, line, text);
    return false;
  }
  return true;
}

bool query::setInstrument(const char* text, int line) {
  std::optional<std::string> name = decodedInside(text);
  if (!name) {
    report(job, ERR_INVALID_FORMAT_IN_QINSTRUMENT, line, text);
    return false;
  }
  instrumentName = std::move(*name);
  // An index found for an earlier name no longer applies; findInstrumentIndex sets the new one.
  instrumentIndex = -1;
  return true;
}

void query::checkItMods(const mod_group& groups) {
  static_assert(mod_group::kMaxComponents <= kMaxComponents, "a query keeps the masks of every component");
  // Set first, so that the early return in the loop leaves the query rejected; getting through
  // every component clears it. When only validating, the components are not consulted and the
  // query is never rejected here.
  rejected = true;
  if (!validationOnly) {
    for (int i = 0; i < groups.countComponents() && i < kMaxComponents; ++i) {
      const std::size_t c = static_cast<std::size_t>(i);
      if (!groups.component(i).permitItMods(itModNames, permittedResidues[c], permittedTerminals[c])) return;
    }
  }
  rejected = false;
}

// Gives queries with the same instrument name the same index and lets names grow by each new one.
// With names "A" and "B", a query for "B" gets 1, and one for "C" appends it and gets 2. The
// comparison is exact, case included. An empty name takes index 0 without a look at the list.
void query::findInstrumentIndex(std::vector<std::string>& names) {
  if (instrumentName.empty()) {
    instrumentIndex = 0;
    return;
  }
  auto found = std::find(names.begin(), names.end(), instrumentName);
  // Inserting may move the vector's storage, so the iterator it returns replaces the old one
  // before the index is computed.
  if (found == names.end()) found = names.insert(names.end(), instrumentName);
  instrumentIndex = static_cast<int>(found - names.begin());
}

}  // namespace vendrax
