// tolvex-results [--top N] [--by-title] FILE
// Reads a search's results file and tells what it found: the search (with
// its quantitation method), its tolerances, the taxonomy it was restricted
// to with the entries that left to search, and the warnings it kept for the
// file, the best match of each
// query (highest score first, or with --by-title every query in title
// order), whether each passes the query's identity and homology thresholds,
// its modifications and proteins, the matches that tie with it, the
// proteins' descriptions, the decoy estimate at 1% false discoveries and the
// unsuspected modifications an error-tolerant search found (in its second
// pass, or among the matches of a search in one pass); for a fingerprint its
// protein hits, the score they must exceed to be significant and its decoy
// hits against that score. Matches and hits of proteins
// without an accession (the database's accession rule took none from their
// titles) are shown as such and counted in a warning. It also checks the
// file (every line of the form of its section, every section in the index
// at its boundary line, a section for every query searched, the closing
// boundary present and nothing after it but the list of the error-tolerant
// pass's proteins that a search may write there); the report of a file
// that fails says so first, in a short line, then names a few faults of
// each kind and counts the rest.
// Every number the report reads must read as the search writes it, and the
// file's line ends must be LF alone.
// Nothing it prints from the file reaches the terminal as a control
// character or an invisible one, and every text it prints from the file is
// cut at 100 bytes (a warning of the search at the longest text the search
// keeps for a message), so that no line of the report is long, whatever
// the file holds. Exit code 0 for a sound file, 1 for a file with problems
// (listed on standard error as well), 2 for a file that cannot be read,
// that holds more than the reader keeps or whose report needs more memory
// than the program may take, or wrong arguments.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tools/results_reader/results_reader.h"
#include "tools/results_reader/results_report.h"

namespace {

using vendrax::match_row;

constexpr const char* kUsage = "usage: tolvex-results [--top N] [--by-title] FILE\n";
constexpr const char* kLegend =
    "ok: I = score at or above the identity threshold 10*log10(qmatch/0.05), H = at or above the homology "
    "threshold (qplughole), - = below both (likely a random match); expect = qmatch*10^(-score/10)";
constexpr const char* kTiesLegend =
    "ties: how many further matches of the query have the same score as the one listed, which is then first "
    "among equals only";

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// The widest a text from the file is shown, in a cell or a line: a longer
// one (a title, a protein list) is cut and marked, so that one long value
// does not widen every row nor make a line of the report long.
constexpr std::size_t kCellWidth = 100;

// A text from the file as the report shows it: printable, and cut as a
// cell is.
std::string fromFile(const std::string& text) { return vendrax::printableCut(text, kCellWidth); }

// Prints rows of cells in columns two blanks apart, the last one unpadded;
// right-aligned where asked. Columns line up by the width each cell shows
// on a terminal, whatever its script.
void printTable(std::vector<std::vector<std::string>> rows, const std::vector<bool>& rightAligned) {
  for (auto& row : rows)
    for (std::string& cell : row) cell = vendrax::printableCut(cell, kCellWidth);
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], vendrax::shownWidth(row[c]));
    }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const bool last = c + 1 == row.size();
      const std::string pad(widths[c] - vendrax::shownWidth(row[c]), ' ');
      if (c) line += "  ";
      line += c < rightAligned.size() && rightAligned[c] ? pad + row[c] : row[c] + (last ? "" : pad);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::cout << line << "\n";
  }
}

std::string passes(const match_row& r) {
  if (!r.matched) return "";
  std::string out = std::string(r.passesIdentity() ? "I" : "") + (r.passesHomology() ? "H" : "");
  return out.empty() ? "-" : out;
}

std::string shown(const std::string& accession) { return accession.empty() ? vendrax::kNoAccession : accession; }

std::string join(const std::vector<std::string>& accessions) {
  std::string out;
  for (const std::string& accession : accessions) out += (out.empty() ? "" : ",") + shown(accession);
  return out;
}

// Says how many matches or hits name a protein without an accession
// ("N best matches name ...").
void warnWithoutAccession(int count, const char* what) {
  if (count == 0) return;
  std::cout << "Warning: " << count << " " << what << " a protein without an accession, shown as "
            << vendrax::kNoAccession
            << ": the database's accession rule took none from the protein's title. tolvex-dbprep names the rule "
               "when it prepares the database; correct the rule, start tolvex-dbprep again and repeat the search.\n";
}

void printMatches(const std::vector<match_row>& rows) {
  // The column of tag matches only for a search whose matches have any.
  const bool tags = std::any_of(rows.begin(), rows.end(), [](const match_row& r) { return !r.tagMatches.empty(); });
  // The column of ties only when some listed match has any.
  const bool ties = std::any_of(rows.begin(), rows.end(), [](const match_row& r) { return r.ties > 0; });
  if (ties) std::cout << kTiesLegend << "\n";
  std::vector<std::vector<std::string>> table{{"query", "title", "m/z", "z", "score", "ok", "identity", "homology",
                                               "expect", "peptide", "modifications", "proteins"}};
  if (ties) table.front().push_back("ties");
  if (tags) table.front().push_back("tags");
  for (const match_row& r : rows) {
    if (!r.matched) {
      table.push_back({std::to_string(r.query), r.title, format("%.4f", r.mz), r.charge, "", "",
                       format("%.1f", r.identityThreshold), "", "", "(no match)", "", ""});
    } else {
      table.push_back({std::to_string(r.query), r.title, format("%.4f", r.mz), r.charge, format("%.2f", r.score),
                       passes(r), format("%.1f", r.identityThreshold),
                       r.homologyThreshold > 0 ? format("%.1f", r.homologyThreshold) : "-",
                       format("%.2g", r.expectation), r.peptide, r.modifications.empty() ? "-" : r.modifications,
                       join(r.accessions)});
    }
    if (ties) table.back().push_back(r.ties > 0 ? std::to_string(r.ties) : "-");
    if (tags) table.back().push_back(r.tagMatches.empty() ? "-" : r.tagMatches);
  }
  printTable(table, {true, false, true, false, true, false, true, true, true});
}

// The quantitation method of a quantitation search, as its heading names
// it (" with quantitation SILAC K+8 R+10"); empty for any other search.
std::string quantitationHeading(const vendrax::results_reader& file) {
  const std::string method = fromFile(file.value("parameters", "QUANTITATION"));
  const bool none = method.empty() || strcasecmp(method.c_str(), "none") == 0;
  return none ? std::string() : " with quantitation " + method;
}

// A search restricted to a taxonomy says so: the choice and the entries it
// left to search of the database's.
void printTaxonomy(const vendrax::results_reader& file) {
  const std::string taxonomy = fromFile(file.value("parameters", "TAXONOMY"));
  if (taxonomy.empty()) return;
  std::cout << "Taxonomy: " << taxonomy << ", " << fromFile(file.value("header", "sequences_after_tax")) << " of "
            << fromFile(file.value("header", "sequences")) << " entries searched\n";
}

// The search in one line: kind, title, queries, database.
void printSearch(const vendrax::results_reader& file, const char* path) {
  static const std::map<std::string, std::string> kKinds = {
      {"MIS", "MS/MS ion search"}, {"PMF", "peptide mass fingerprint"}, {"SQ", "sequence query search"}};
  const auto shown = [&](const char* section, const char* key) { return fromFile(file.value(section, key)); };
  const std::string search = file.value("parameters", "SEARCH");
  const auto kind = kKinds.find(search);
  std::cout << path << ": " << (kind != kKinds.end() ? kind->second : "search " + fromFile(search))
            << quantitationHeading(file);
  const std::string title = shown("parameters", "COM");
  if (!title.empty()) std::cout << " \"" << title << "\"";
  std::cout << " of " << shown("header", "queries") << " queries against " << shown("parameters", "DB") << " ("
            << shown("header", "release") << ", " << shown("header", "sequences") << " sequences)\n";
  const std::string fixed = shown("parameters", "MODS"), variable = shown("parameters", "IT_MODS");
  std::cout << "Fixed modifications: " << (fixed.empty() ? "none" : fixed)
            << "; variable: " << (variable.empty() ? "none" : variable) << "\n";
  // The tolerances the search used, which differ from those typed when a
  // typed value could not be read.
  const auto tolerance = [&](const char* value, const char* unit) {
    return shown("parameters", value) + " " + shown("parameters", unit);
  };
  std::cout << "Tolerances: peptide " << tolerance("TOL", "TOLU");
  if (search != "PMF") std::cout << ", fragments " << tolerance("ITOL", "ITOLU");
  std::cout << "\n";
}

// The messages the search kept for the results file: settings it ignored
// or replaced, which a search from the command line shows nowhere else.
void printWarnings(const vendrax::results_reader& file) {
  const std::vector<std::string> warnings = vendrax::searchWarnings(file);
  if (warnings.empty()) return;
  std::cout << "Warnings of the search:\n";
  for (const std::string& warning : warnings) std::cout << "  " << warning << "\n";
}

void printCounts(const std::vector<match_row>& all, const char* what) {
  int matched = 0, identity = 0, homology = 0;
  for (const match_row& r : all) {
    matched += r.matched;
    identity += r.passesIdentity();
    homology += r.passesHomology();
  }
  std::cout << what << matched << " of " << all.size() << " queries have a match, " << identity
            << " at or above the identity threshold, " << homology << " at or above the homology threshold.\n";
}

// The proteins with an accession: those without one share a single
// description in the results file, which belongs to one of them only.
void printProteins(const std::vector<match_row>& rows, const std::map<std::string, std::string>& descriptions) {
  std::vector<std::vector<std::string>> table;
  for (auto& [accession, description] : vendrax::matchProteins(rows, descriptions))
    table.push_back({std::move(accession), std::move(description)});
  if (table.empty()) return;
  std::cout << "\nProteins of these matches:\n";
  printTable(table, {});
}

// What the columns of the protein hits count. With a protein mass (SEG)
// the search scores each protein on its best stretch of as many residues
// as the upper end of that mass window holds (at 111 Da a residue): the
// masses matched outside it are no longer assigned to the protein, nor
// counted by its score, while the file's fraction counts every mass some
// peptide of the whole protein explains.
std::string hitColumns(const vendrax::results_reader& file) {
  const std::string queries = fromFile(file.value("header", "queries"));
  const std::string segment = file.value("parameters", "SEG");
  if (vendrax::readNumber(segment, vendrax::number_form::fixed).value_or(0) <= 0)
    return "matched: masses the protein explains, which its score counts; fraction: those masses of all " + queries;
  return "protein mass " + fromFile(segment) +
         " kDa: each protein is scored on its best stretch of as many residues as the upper end of that mass "
         "window holds, 111 Da a residue; matched: masses of that stretch, which its score counts; fraction: "
         "the masses the whole protein explains, in that stretch or not, of all " +
         queries;
}

// A fingerprint's protein hits, best first, after the score that makes a
// hit significant.
void printProteinHits(const vendrax::results_reader& file, const std::vector<vendrax::protein_hit_row>& hits,
                      long top) {
  if (const std::optional<double> threshold = vendrax::proteinSignificanceThreshold(file)) {
    const auto above = std::count_if(hits.begin(), hits.end(),
                                     [&](const vendrax::protein_hit_row& hit) { return hit.score > *threshold; });
    std::cout << "\nProtein scores above " << format("%.1f", *threshold)
              << " are significant (p < 0.05; 10*log10(20*N), N = " << fromFile(file.value("header", "sequences_after_tax"))
              << " entries searched): " << above << " of " << hits.size() << " hits.\n";
  }
  std::vector<std::vector<std::string>> table{
      {"rank", "score", "matched", "fraction", "mass", "protein", "description"}};
  for (const vendrax::protein_hit_row& hit : hits) {
    if (top >= 0 && hit.rank > top) break;
    table.push_back({std::to_string(hit.rank), format("%.1f", hit.score), std::to_string(hit.matchedQueries),
                     format("%.2f", hit.fraction), format("%.2f", hit.mass), shown(hit.accession),
                     hit.description.empty() ? "-" : hit.description});
  }
  std::cout << "\nProtein hits, best first (" << hitColumns(file) << "):\n";
  printTable(table, {true, true, true, true, true});
}

long mixturesAbove(const std::vector<vendrax::mixture_row>& rows, std::optional<double> threshold) {
  return std::count_if(rows.begin(), rows.end(),
                       [&](const vendrax::mixture_row& mixture) { return threshold && mixture.score > *threshold; });
}

// A fingerprint's mixtures, best first, after how many score above the
// significance threshold.
void printMixtures(const vendrax::results_reader& file, long top) {
  const std::vector<vendrax::mixture_row> rows = vendrax::mixtures(file, vendrax::match_kind::target);
  if (rows.empty()) return;
  const std::optional<double> threshold = vendrax::proteinSignificanceThreshold(file);
  std::cout << "\nMixtures, best first (proteins whose masses together score higher than each alone; matched: the "
               "masses the mixture explains)";
  if (threshold)
    std::cout << ", " << mixturesAbove(rows, threshold) << " of " << rows.size() << " above "
              << format("%.1f", *threshold);
  std::cout << ":\n";
  std::vector<std::vector<std::string>> table{{"rank", "score", "matched", "proteins"}};
  for (const vendrax::mixture_row& mixture : rows) {
    if (top >= 0 && mixture.rank > top) break;
    std::string members;
    for (const std::string& member : mixture.members) members += (members.empty() ? "" : " + ") + shown(member);
    table.push_back(
        {std::to_string(mixture.rank), format("%.1f", mixture.score), std::to_string(mixture.matched), members});
  }
  printTable(table, {true, true, true});
}

// A fingerprint's decoy search: its hits and mixtures against the
// significance threshold.
void printDecoyHits(const vendrax::results_reader& file) {
  if (!file.section("decoy_summary")) return;
  const std::optional<double> threshold = vendrax::proteinSignificanceThreshold(file);
  std::cout << "\nDecoy search: "
            << vendrax::decoyHitsVerdict(vendrax::proteinHits(file, vendrax::match_kind::decoy), threshold) << "\n";
  const std::vector<vendrax::mixture_row> decoys = vendrax::mixtures(file, vendrax::match_kind::decoy);
  if (decoys.empty()) return;
  std::cout << "Decoy mixtures: " << decoys.size() << ", the best scoring " << format("%.1f", decoys.front().score);
  if (threshold) std::cout << ", " << mixturesAbove(decoys, threshold) << " above " << format("%.1f", *threshold);
  std::cout << ".\n";
}

// Says first, before any count, that the file is cut short or damaged, in
// a short first line, then what is wrong, a few of each kind: the lines it
// cannot read, the sections the index places wrongly, the queries that
// have no section in it and the section it ends in when it was cut short;
// the counts that follow are of what the file holds.
void printDamage(const vendrax::results_damage& damage, const char* path) {
  if (damage.sound()) return;
  std::cout << vendrax::damageHeadline(damage, path) << "\n";
  for (const std::string& detail : vendrax::damageDetails(damage)) std::cout << "  " << detail << "\n";
  std::cout << "Search it again for a whole results file.\n\n";
}

// The decoy search of a peptide search: how many queries have a decoy match
// and the estimate of false discoveries, which a decoy search that scored
// nothing cannot give.
void printDecoys(const vendrax::results_reader& file, const std::vector<match_row>& targets) {
  const std::vector<match_row> decoys = vendrax::bestMatches(file, vendrax::match_kind::decoy);
  if (decoys.empty()) return;
  if (!vendrax::decoysScored(file)) {
    std::cout << "\nDecoy search: it scored no candidate peptide of the decoy sequences (qmatch 0 for every query) "
                 "and holds no decoy match, so it gives no estimate of false discoveries.\n";
    return;
  }
  const vendrax::fdr_estimate fdr = vendrax::estimateFdr(targets, decoys);
  std::cout << "\nDecoy search: " << fdr.decoyMatches << " of " << decoys.size()
            << " queries have a decoy match.\nAt 1% false discoveries (best match of each query, targets and "
               "decoys ordered by expectation): "
            << vendrax::fdrVerdict(fdr) << "\n";
}

std::vector<match_row> firstRows(std::vector<match_row> rows, long top) {
  if (top >= 0 && static_cast<long>(rows.size()) > top) rows.resize(static_cast<std::size_t>(top));
  return rows;
}

// The report of the file the arguments name; the exit code.
int report(int argc, char** argv) {
  long top = -1;
  bool titleOrder = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    if (std::strcmp(argv[i], "--by-title") == 0) {
      titleOrder = true;
    } else if (std::strcmp(argv[i], "--top") == 0 && i + 1 < argc && (top = std::strtol(argv[i + 1], &end, 10)) >= 0 &&
               *end == '\0') {
      ++i;
    } else if (argv[i][0] != '-' && !path) {
      path = argv[i];
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (!path) {
    std::cerr << kUsage;
    return 2;
  }
  // Nothing from the file reaches the terminal as a control character or
  // an invisible one, whatever part of the report shows it.
  const vendrax::printable_stream_scope printableOut(std::cout), printableErrors(std::cerr);
  vendrax::results_reader file;
  std::string error;
  if (!file.read(path, &error)) {
    std::cerr << error << "\n";
    return 2;
  }
  const vendrax::results_damage damage = file.damage();
  for (const std::string& problem : vendrax::damageDetails(damage)) std::cerr << path << ": " << problem << "\n";

  printDamage(damage, path);
  printSearch(file, path);
  printTaxonomy(file);
  printWarnings(file);
  const std::vector<vendrax::protein_hit_row> hits = vendrax::proteinHits(file);
  // A fingerprint has no peptide matches to list: its protein hits, or the
  // want of any, its mixtures and its decoy search.
  if (!file.section("peptides") && (!hits.empty() || file.value("parameters", "SEARCH") == "PMF")) {
    warnWithoutAccession(static_cast<int>(std::count_if(hits.begin(), hits.end(),
                                                        [](const auto& hit) { return hit.accession.empty(); })),
                         "protein hits are");
    if (hits.empty())
      std::cout << "\nNo protein hits: the results file holds none. More masses or a wider peptide tolerance (TOL) "
                   "may give some.\n";
    else
      printProteinHits(file, hits, top);
    printMixtures(file, top);
    printDecoyHits(file);
    return damage.sound() ? 0 : 1;
  }
  const std::vector<match_row> targets = vendrax::bestMatches(file, vendrax::match_kind::target);
  printCounts(targets, "");
  if (!targets.empty() && std::none_of(targets.begin(), targets.end(), [](const match_row& r) { return r.matched; }))
    std::cout << "No query has a match: a wider peptide tolerance (TOL), the modifications the sample carries or "
                 "another database may give some.\n";
  warnWithoutAccession(vendrax::countWithoutAccession(targets), "best matches name");
  std::cout << "\n" << (titleOrder ? "Every query by title:" : "Best match of each query, best first:") << "\n"
            << kLegend << "\n";
  const std::vector<match_row> listed =
      firstRows(titleOrder ? vendrax::byTitle(targets) : vendrax::bestFirst(targets), top);
  printMatches(listed);
  std::vector<match_row> withProteins = listed;
  printDecoys(file, targets);

  const vendrax::error_tolerant_search errorTolerant = vendrax::errorTolerantSearch(file);
  // The pass's own matches, or the ordinary ones of a search in one pass.
  const std::vector<match_row> pass = errorTolerant == vendrax::error_tolerant_search::twoPass
                                          ? vendrax::bestMatches(file, vendrax::match_kind::errorTolerant)
                                          : targets;
  if (errorTolerant != vendrax::error_tolerant_search::none) {
    std::vector<match_row> findings = vendrax::bestFirst(pass);
    std::erase_if(findings, [](const match_row& r) { return !r.unsuspectedModification; });
    std::cout << "\n";
    if (errorTolerant == vendrax::error_tolerant_search::twoPass)
      printCounts(pass, "Error-tolerant pass: ");
    else
      std::cout << "Error-tolerant search in one pass over the proteins named: its matches are those above.\n";
    std::cout << findings.size() << " best matches carry an unsuspected modification"
              << (findings.empty() ? ".\n" : ", best first:\n");
    findings = firstRows(findings, top);
    if (!findings.empty()) printMatches(findings);
    withProteins.insert(withProteins.end(), findings.begin(), findings.end());
  }
  printProteins(withProteins, vendrax::proteinDescriptions(file));
  return damage.sound() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Memory refused (an address-space limit, a full machine) ends the report
  // with a refusal, never an abort.
  try {
    return report(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    std::cerr << "\ntolvex-results: the report needs more memory than this program may take; it is not complete\n";
    return 2;
  }
}
