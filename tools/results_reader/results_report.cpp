/*
 * Turns a results file that results_reader has read into the rows and sentences of a report.
 * bestMatches joins the summary, peptides and query sections into one row per query, and the other
 * row functions work on what it returns: bestFirst and byTitle reorder their own copy,
 * matchProteins lists the accessions, and estimateFdr pools target and decoy rows for fdrVerdict
 * to put into words. proteinHits and proteinSignificanceThreshold supply the protein side, which
 * decoyHitsVerdict compares. No state is kept between calls, and a section or value that is absent
 * or does not read shortens or empties a result instead of raising an error.
 */
#include "tools/results_reader/results_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <tuple>
#include <unordered_set>

#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"

namespace vendrax {

namespace {

// Chance of a random match scoring at the identity threshold.
constexpr double kIdentityChance = 0.05;

// The section names of one kind of match. The pointers are to string literals, so they stay valid
// for the whole run and callers may keep them without copying.
struct kind_sections {
  const char* peptides;
  const char* summary;
  const char* mixture;
};

kind_sections sectionsOf(match_kind kind) {
  switch (kind) {
    case match_kind::decoy:
      return {"decoy_peptides", "decoy_summary", "decoy_mixture"};
    case match_kind::errorTolerant:
      return {"et_peptides", "et_summary", ""};
    case match_kind::target:
      break;
  }
  return {"peptides", "summary", "mixture"};
}

// The variable modification number of a modification string character:
// '1'-'9' are 1-9, 'A' onwards 10-100, except 'X', which marks the
// unsuspected modification; 0 for none.
int modificationNumber(char c) {
  const int u = static_cast<unsigned char>(c);
  if (u >= '1' && u <= '9') return u - '0';
  if (u >= 'A' && u <= 'A' + 90 && u != 'X') return u - 'A' + 10;
  return 0;
}

// The text after the n-th comma (n from 1); empty when there is none.
std::string afterComma(const std::string& text, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = text.find(',', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  // Only the first n commas are consumed, so later ones stay in the text: "a,b,c,d" with n = 2
  // gives "c,d". Names and titles that hold commas come through whole because they are the last
  // field of their line.
  return text.substr(at);
}

// The names of the ion types a tag match may give, by code.
constexpr const char* kIonNames[] = {"a",   "a*",   "a++",   "b",   "b*",    "b++",    "y",    "y*",   "y++",
                                     "c",   "c++",  "x",     "x++", "z",     "z++",    "a0",   "a0++", "b0",
                                     "b0++", "y0",  "y0++",  "a*++", "b*++", "y*++",   "immonium", "yb", "ya",
                                     "z+1", "z+1++"};

// The table covers codes 0 to 28 and its order is the code, so a name inserted in the middle would
// shift the ones after it. Codes 48 and 49 lie outside the table and are named apart; any other
// code is shown by number, such as "ion 30".
std::string ionName(int code) {
  if (code >= 0 && code < static_cast<int>(std::size(kIonNames))) return kIonNames[code];
  if (code == 48) return "z+2";
  if (code == 49) return "z+2++";
  return "ion " + std::to_string(code);
}

}  // namespace

// Tags are comma-separated items of four numbers: tag, first and last position, ion code.
// "1:2:5:3,2:4:7:6" becomes "tag 1 2-5 b; tag 2 4-7 y". A range such as "3,8" adds the shift after
// them. A malformed item is marked in its place and the others are still shown.
std::string tagMatchText(const std::string& tags, const std::string& shiftRange, double shift) {
  std::string out;
  const auto add = [&](const std::string& item) { out += (out.empty() ? "" : "; ") + item; };
  for (std::size_t at = 0; at < tags.size();) {
    const std::size_t comma = std::min(tags.find(',', at), tags.size());
    const std::string item = tags.substr(at, comma - at);
    int tag = 0, first = 0, last = 0, ion = 0, used = 0;
    // %n stores how many characters were consumed and is not counted in the result, so four
    // conversions are expected, not five. Comparing it with the item's size rejects trailing text
    // such as "1:2:5:3x", which the conversions alone would accept.
    if (std::sscanf(item.c_str(), "%d:%d:%d:%d%n", &tag, &first, &last, &ion, &used) == 4 &&
        used == static_cast<int>(item.size()))
      add("tag " + std::to_string(tag) + " " + std::to_string(first) + "-" + std::to_string(last) + " " +
          ionName(ion));
    else
      add("(malformed)");
    // Without a further comma, comma equals the size of tags, so this step goes past the end and
    // stops the loop.
    at = comma + 1;
  }
  int from = 0, to = 0, used = 0;
  if (!shiftRange.empty()) {
    if (std::sscanf(shiftRange.c_str(), "%d,%d%n", &from, &to, &used) == 2 &&
        used == static_cast<int>(shiftRange.size())) {
      char text[96];
      std::snprintf(text, sizeof text, "shift %+.2f Da in %d-%d", shift, from, to);
      add(text);
    } else
      add("(malformed)");
  }
  return out;
}

// The cleaning comes after the decoding so that it also sees the characters that the escapes stood
// for; the other way round they would reach the report untreated.
std::string decodeTitle(const std::string& encoded) { return printableText(urlDecode(encoded)); }

// The modification string has one character more than the peptide at each end: index 0 is the
// N-terminus, 1 to n are the residues, n + 1 is the C-terminus. Sites of the same name are joined
// in order of first appearance. Peptide "MKM" with "01010" and modification 1 named "Oxidation
// (M)" gives "Oxidation (M) M1,M3".
std::string modificationText(const std::string& peptide, const std::string& modString,
                             const std::map<int, std::string>& names, const std::string& unsuspected) {
  std::vector<std::pair<std::string, std::string>> groups;  // name, positions
  const std::size_t n = peptide.size();
  // The bound n + 2 keeps peptide[i - 1] below within the peptide when the string in the file is
  // longer than it should be; the surplus characters are ignored.
  for (std::size_t i = 0; i < modString.size() && i < n + 2; ++i) {
    const char c = modString[i];
    std::string name;
    if (c == 'X') {
      name = unsuspected.empty() ? "unsuspected modification" : unsuspected;
    } else if (const int number = modificationNumber(c)) {
      const auto at = names.find(number);
      name = at != names.end() ? at->second : "modification " + std::to_string(number);
    } else {
      continue;
    }
    const std::string site = i == 0 ? "N-term" : i == n + 1 ? "C-term" : peptide[i - 1] + std::to_string(i);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
    if (group == groups.end()) {
      groups.emplace_back(name, site);
    } else {
      group->second += "," + site;
    }
  }
  std::string out;
  for (const auto& [name, sites] : groups) out += (out.empty() ? "" : "; ") + name + " " + sites;
  return printableText(out);
}

// Maps the number in a "delta%d" key of the masses section to the name after the first comma of
// its value. These numbers are the ones modificationNumber yields, so modificationText can look
// them up directly.
std::map<int, std::string> variableModifications(const results_reader& file) {
  std::map<int, std::string> names;
  const results_section* masses = file.section("masses");
  if (!masses) return names;
  for (const auto& [key, value] : masses->values) {
    if (key.rfind("delta", 0) != 0) continue;
    const std::optional<int> number = wholeNumber(key.substr(5));
    // An empty optional compares less than any number, so this one test drops both keys whose rest
    // is not a number and numbers below 1; the dereference is reached only with a value.
    if (number > 0) names[*number] = afterComma(value, 1);
  }
  return names;
}

// Keys are unquoted and passed through printableText because matchProteins looks them up with
// accessions that bestMatches has treated the same way; leaving that out on one side could make
// lookups miss. The descriptions are stored as read, and matchProteins cleans them when it uses
// them.
std::map<std::string, std::string> proteinDescriptions(const results_reader& file) {
  std::map<std::string, std::string> descriptions;
  const results_section* proteins = file.section("proteins");
  if (!proteins) return descriptions;
  for (const auto& [key, value] : proteins->values)
    descriptions[printableText(leadingText(key))] = leadingText(afterComma(value, 1));
  return descriptions;
}

// Proteins appear in the order the rows first name them, so the order of the rows decides the
// order of the list. An accession shared by several matches is listed once, empty ones are
// skipped, and one without a description gets "-".
std::vector<std::pair<std::string, std::string>> matchProteins(const std::vector<match_row>& rows,
                                                               const std::map<std::string, std::string>& descriptions) {
  std::vector<std::pair<std::string, std::string>> proteins;
  std::unordered_set<std::string> seen;
  for (const match_row& r : rows)
    for (const std::string& accession : r.accessions) {
      if (accession.empty() || !seen.insert(accession).second) continue;
      const auto at = descriptions.find(accession);
      proteins.emplace_back(accession, at != descriptions.end() ? printableText(at->second) : "-");
    }
  return proteins;
}

namespace {

// How many queries each protein hit matched: the summary's "h%d_q%d" lines
// of the queries the file holds that name a match, counted by hit rank in
// one pass over the section.
std::map<int, int> matchedQueriesByHit(const results_section& summary, int queries) {
  std::map<int, int> matched;
  for (const auto& [key, value] : summary.values) {
    const std::size_t q = key.find("_q");
    // A value of "-1" stands for a query without a match to this hit, so it must not be counted.
    if (key.empty() || key[0] != 'h' || q == std::string::npos || value == "-1") continue;
    // For "h3_q12" the underscore is at index 2, which gives the rank "3" and the query "12".
    const std::string rankText = key.substr(1, q - 1), queryText = key.substr(q + 2);
    const std::optional<int> rank = wholeNumber(rankText), query = wholeNumber(queryText);
    // Numbers as the search writes them: no sign, no leading zero.
    if (!rank || !query || std::to_string(*rank) != rankText || std::to_string(*query) != queryText) continue;
    if (*query >= 1 && *query <= queries) ++matched[*rank];
  }
  return matched;
}

}  // namespace

// Ranks are read from 1 until one lacks a readable score, member count or match count, so a gap
// ends the list even if later ranks exist. Each row has as many members as its numprot says, a
// number proteinHits relies on.
std::vector<mixture_row> mixtures(const results_reader& file, match_kind kind) {
  std::vector<mixture_row> rows;
  const std::string section = sectionsOf(kind).mixture;
  for (int rank = 1;; ++rank) {
    const std::string key = "h" + std::to_string(rank) + "_";
    const std::optional<double> score = readNumber(file.value(section, key + "score"), number_form::scientific);
    const std::optional<int> members = wholeNumber(file.value(section, key + "numprot"));
    const std::optional<int> matched = wholeNumber(file.value(section, key + "nummatch"));
    if (!score || !members || *members < 0 || !matched) break;
    mixture_row row{rank, *score, *matched, {}};
    for (int m = 1; m <= *members; ++m)
      row.members.push_back(printableText(file.value(section, key + "m" + std::to_string(m))));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Lists the ordinary hits in rank order, stopping at the first rank that is absent or does not
// read; later ranks are then left out.
std::vector<protein_hit_row> proteinHits(const results_reader& file, match_kind kind) {
  std::vector<protein_hit_row> hits;
  const char* section = sectionsOf(kind).summary;
  const results_section* summary = file.section(section);
  if (!summary) return hits;
  // The members of the mixtures follow the ordinary hits as hits of their
  // own, counted in the summary's num_hits.
  std::size_t members = 0;
  for (const mixture_row& mixture : mixtures(file, kind)) members += mixture.members.size();
  const std::optional<int> count = wholeNumber(file.value(section, "num_hits"));
  // With num_hits at 12 and two mixtures of 2 and 1 members, ranks 1 to 9 are ordinary hits.
  // Without a readable num_hits there is no upper limit, and the first absent rank ends the loop.
  const int ordinary = count ? *count - static_cast<int>(members) : std::numeric_limits<int>::max();
  const std::map<int, int> matched = matchedQueriesByHit(*summary, file.queryCount());
  for (int rank = 1; rank <= ordinary; ++rank) {
    const std::string key = "h" + std::to_string(rank);
    const auto value = summary->values.find(key);
    if (value == summary->values.end()) break;
    const std::optional<protein_hit_line> line = readProteinHit(value->second);
    if (!line) break;
    protein_hit_row hit;
    hit.rank = rank;
    hit.accession = printableText(line->accession);
    hit.score = line->score;
    hit.fraction = line->fraction;
    hit.mass = line->mass;
    hit.description = printableText(file.value(section, key + "_text"));
    // A hit that no query line names has no entry in the map and keeps the field's initial value.
    if (const auto count = matched.find(rank); count != matched.end()) hit.matchedQueries = count->second;
    hits.push_back(std::move(hit));
  }
  return hits;
}

// The result equals -10 * log10(0.05 / entries), a chance of 1 in 20 shared out over the entries
// searched. For 500000 entries it is 10 * log10(10000000) = 70. A count below 1 gives none, since
// the logarithm would not be finite.
std::optional<double> proteinSignificanceThreshold(const results_reader& file) {
  const std::optional<std::int64_t> entries = wholeCount(file.value("header", "sequences_after_tax"));
  if (!entries || *entries < 1) return std::nullopt;
  return 10 * std::log10(20 * static_cast<double>(*entries));
}

// Warnings are numbered from "Warn0" without gaps; the first missing number ends the list. Each is
// cut to the reporter's text limit.
std::vector<std::string> searchWarnings(const results_reader& file) {
  std::vector<std::string> warnings;
  const results_section* header = file.section("header");
  if (!header) return warnings;
  for (int i = 0;; ++i) {
    const auto line = header->values.find("Warn" + std::to_string(i));
    if (line == header->values.end()) break;
    warnings.push_back(printableCut(line->second, error_reporter::kTextSizeLimit));
  }
  return warnings;
}

namespace {

// Whether a summary section holds the lines of some query: a one-pass
// error-tolerant search leaves its own summary without any.
bool holdsQueries(const results_section* summary) {
  if (!summary) return false;
  // The map is sorted, so if any key starts with "qexp" the first key not less than "qexp" does
  // too; looking at that one is enough.
  const auto first = summary->values.lower_bound("qexp");
  return first != summary->values.end() && first->first.rfind("qexp", 0) == 0;
}

}  // namespace

// Without an et_summary section there was no error-tolerant search. With one, query lines in it or
// an et_peptides section tell of a separate second pass; a summary with neither means a single
// pass.
error_tolerant_search errorTolerantSearch(const results_reader& file) {
  const results_section* summary = file.section("et_summary");
  if (!summary) return error_tolerant_search::none;
  return holdsQueries(summary) || file.section("et_peptides") ? error_tolerant_search::twoPass
                                                              : error_tolerant_search::onePass;
}

// A decoy summary alone does not prove that decoys were scored. One of three signs is needed: a
// first protein hit, a query with more than 0 candidates, or a query with a first decoy peptide
// match. Candidate counts that do not read are taken as 0.
bool decoysScored(const results_reader& file) {
  const results_section* summary = file.section("decoy_summary");
  if (!summary) return false;
  if (!file.value("decoy_summary", "h1").empty()) return true;
  for (auto at = summary->values.lower_bound("qmatch"); at != summary->values.end() && at->first.rfind("qmatch", 0) == 0;
       ++at)
    if (wholeCount(at->second).value_or(0) > 0) return true;
  for (int q = 1; q <= file.queryCount(); ++q)
    if (file.peptideLine("decoy_peptides", q, 1)) return true;
  return false;
}

// Returns a row for each query from 1 to queryCount, matched or not, so rows[q - 1] is query q
// until the rows are sorted or filtered. The result is empty when the summary holds no query
// lines.
std::vector<match_row> bestMatches(const results_reader& file, match_kind kind) {
  const kind_sections sections = sectionsOf(kind);
  std::vector<match_row> rows;
  if (!holdsQueries(file.section(sections.summary))) return rows;
  const std::map<int, std::string> names = variableModifications(file);
  const int queries = file.queryCount();
  for (int q = 1; q <= queries; ++q) {
    const std::string number = std::to_string(q);
    match_row row;
    row.query = q;
    row.title = decodeTitle(file.value("query" + number, "title"));
    // The observed value reads "m/z,charge".
    const std::string observed = file.value(sections.summary, "qexp" + number);
    row.mz = observedMz(observed).value_or(0);
    row.charge = printableText(afterComma(observed, 1));
    // A value that does not read is named by the file's check; it counts as 0.
    const std::int64_t compared = wholeCount(file.value(sections.summary, "qmatch" + number)).value_or(0);
    // At least 1 candidate is assumed, since 0 would make the logarithm below infinite and every
    // expectation 0.
    const double candidates = static_cast<double>(std::max<std::int64_t>(1, compared));
    // For 1000 candidates this is 10 * log10(1000 / 0.05) = 43.01.
    row.identityThreshold = 10 * std::log10(candidates / kIdentityChance);
    row.homologyThreshold = readNumber(file.value(sections.summary, "qplughole" + number), number_form::fixed).value_or(0);
    if (const std::optional<peptide_line> match = file.peptideLine(sections.peptides, q, 1)) {
      row.matched = true;
      row.score = match->score;
      // The number of random matches expected to score this high or higher. With 1000 candidates a
      // score of 50 gives 1000 * 10^-5 = 0.01, and a score equal to the identity threshold gives
      // 0.05, so the two figures agree and must change together.
      row.expectation = candidates * std::pow(10.0, -match->score / 10);
      row.peptide = printableText(match->sequence);
      // An unsuspected modification's line reads "delta,neutral loss,title".
      const std::string unsuspected =
          afterComma(file.value(sections.peptides, "q" + number + "_p1_et_mods"), 2);
      row.unsuspectedModification = match->modString.find('X') != std::string::npos;
      row.modifications = modificationText(match->sequence, match->modString, names, unsuspected);
      row.tagMatches = printableText(tagMatchText(file.value(sections.peptides, "q" + number + "_p1_tag"),
                                              file.value(sections.peptides, "q" + number + "_p1_drange"),
                                              match->delta));
      for (const std::string& accession : match->accessions) row.accessions.push_back(printableText(accession));
      // The file writes scores to hundredths: matches that read alike tie.
      const long hundredths = std::lround(match->score * 100);
      // The first match does not count as its own tie: scores of 40.10, 40.10 and 38.00 add 1. The
      // walk goes on to the first missing rank and does not stop at a lower score.
      for (int rank = 2;; ++rank) {
        const std::optional<peptide_line> other = file.peptideLine(sections.peptides, q, rank);
        if (!other) break;
        row.ties += std::lround(other->score * 100) == hundredths;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Counts matched rows with at least one empty accession, each row once. A match whose list of
// accessions is empty is not counted.
int countWithoutAccession(const std::vector<match_row>& rows) {
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const match_row& r) {
    return r.matched && std::any_of(r.accessions.begin(), r.accessions.end(),
                                    [](const std::string& accession) { return accession.empty(); });
  }));
}

std::vector<match_row> bestFirst(std::vector<match_row> rows) {
  std::erase_if(rows, [](const match_row& r) { return !r.matched; });
  std::stable_sort(rows.begin(), rows.end(), [](const match_row& a, const match_row& b) {
    // Swapping a and b for the score alone sorts it downwards while the query number sorts
    // upwards: query 3 with 50, query 1 with 50 and query 2 with 60 come out as 2, 1, 3.
    return std::tie(b.score, a.query) < std::tie(a.score, b.query);
  });
  return rows;
}

// Orders titles as a reader would, with runs of digits compared as numbers: "scan 9" comes before
// "scan 10". Runs are compared as text by length and then by digits, so a number of any length
// works without overflow. Titles that differ only in leading zeros, such as "a01" and "a1", are
// neither before the other.
bool titleBefore(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      // Leading zeros aside, the longer run is the greater number.
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      const std::string_view ra(a.data() + si, ei - si), rb(b.data() + sj, ej - sj);
      if (ra.size() != rb.size()) return ra.size() < rb.size();
      if (ra != rb) return ra < rb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One title is used up here and has 0 characters left, so a title that is the beginning of the
  // other comes first; two used up together give false, as a strict ordering needs.
  return a.size() - i < b.size() - j;
}

// titleBefore is asked both ways because a single false does not tell "equal" from "after". Equal
// titles fall back to the query number. Unlike bestFirst, this keeps the rows without a match.
std::vector<match_row> byTitle(std::vector<match_row> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const match_row& a, const match_row& b) {
    if (titleBefore(a.title, b.title)) return true;
    if (titleBefore(b.title, a.title)) return false;
    return a.query < b.query;
  });
  return rows;
}

// Pools both sets by expectation, best first, and finds the longest head ending in a target in
// which decoys are at most rate times targets. Later heads replace earlier ones, so a failure in
// between does not end the search: at 0.01, 80 targets, a decoy and 20 more targets fail from the
// 81st to the 99th target but pass at the 100th, giving 100 targets and 1 decoy.
fdr_estimate estimateFdr(const std::vector<match_row>& targets, const std::vector<match_row>& decoys, double rate) {
  struct pooled {
    double expectation;
    bool decoy;
  };
  std::vector<pooled> all;
  fdr_estimate estimate;
  for (const match_row& r : targets)
    if (r.matched) all.push_back({r.expectation, false});
  for (const match_row& r : decoys)
    if (r.matched) {
      all.push_back({r.expectation, true});
      ++estimate.decoyMatches;
    }
  std::stable_sort(all.begin(), all.end(), [](const pooled& a, const pooled& b) {
    // At equal expectation decoys go first, so a target never profits from being counted ahead of
    // a decoy that is just as good.
    return a.expectation != b.expectation ? a.expectation < b.expectation : a.decoy > b.decoy;
  });
  int t = 0, d = 0;
  for (const pooled& p : all) {
    (p.decoy ? d : t) += 1;
    if (!p.decoy && d <= rate * t && t > estimate.targets) {
      estimate.targets = t;
      estimate.decoys = d;
      estimate.expectation = p.expectation;
    }
  }
  estimate.targetMatches = t;
  // One decoy in a head of n targets is a rate of 1/n: below 1/rate targets
  // the decoys cannot tell the rate asked for from a higher one.
  estimate.supported = estimate.targets * rate >= 1 - 1e-9;
  return estimate;
}

// The sentences speak of 100 matches and 1%, so the estimate must have been made with a rate of
// 0.01; another rate needs other wording. The order of the tests matters, since an estimate
// without targets is also unsupported and would otherwise get the wrong sentence.
std::string fdrVerdict(const fdr_estimate& estimate) {
  if (estimate.targetMatches == 0) return "no target match.";
  if (estimate.targets == 0)
    return "none: a decoy match comes first, and no longer run of the best target matches holds 100 of them for "
           "each decoy.";
  // At 1% an unsupported head has fewer than 100 targets, which allows less than one decoy; that
  // is why the text can say it holds none.
  if (!estimate.supported)
    return "not supported: the best " + std::to_string(estimate.targets) +
           " target matches hold no decoy, but fewer than 100 target matches cannot show a rate of 1% (one decoy "
           "among them would exceed it).";
  char expectation[32];
  std::snprintf(expectation, sizeof expectation, "%.2g", estimate.expectation);
  return std::to_string(estimate.targets) + " target matches, expect at most " + expectation + ", " +
         std::to_string(estimate.decoys) + " decoys among them.";
}

std::string decoyHitsVerdict(const std::vector<protein_hit_row>& decoys, std::optional<double> threshold) {
  if (decoys.empty()) return "the results file holds no decoy protein hit.";
  // The maximum is taken over all the hits, so the result does not depend on their order.
  double best = decoys.front().score;
  for (const protein_hit_row& hit : decoys) best = std::max(best, hit.score);
  // Used for each part in turn and copied into out before it is written again. The longest
  // sentence takes about 125 characters with ordinary scores; snprintf cuts what does not fit, so
  // longer wording needs a larger buffer.
  char text[160];
  std::snprintf(text, sizeof text, "%zu decoy protein hit%s, the best scoring %.1f", decoys.size(),
                decoys.size() == 1 ? "" : "s", best);
  std::string out = text;
  if (!threshold) return out + ".";
  const auto above = std::count_if(decoys.begin(), decoys.end(),
                                   [&](const protein_hit_row& hit) { return hit.score > *threshold; });
  if (above == 0) {
    std::snprintf(text, sizeof text, ", none above the significance threshold %.1f.", *threshold);
    return out + text;
  }
  std::snprintf(text, sizeof text,
                "; %ld score above the significance threshold %.1f: a target hit that scores no more than %.1f is "
                "no better than a random one.",
                static_cast<long>(above), *threshold, best);
  return out + text;
}

}  // namespace vendrax
