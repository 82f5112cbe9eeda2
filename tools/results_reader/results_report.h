// What tolvex-results tells of a search, built from a results file read by
// results_reader: the warnings the search kept for the file; the best match
// of every query with the query's two score thresholds, its expectation, its
// modifications by name and the matches that tie with it; the proteins'
// descriptions; the decoy estimate of false discoveries; the unsuspected
// modifications of an error-tolerant search, in its second pass or among
// the matches of a search in one pass; a fingerprint's protein hits and
// mixtures, its protein significance threshold and its decoy hits.
//
// Thresholds and expectation of a match with score s for a query against
// which qmatch candidate peptides were scored (its summary's "qmatch"):
//   identity threshold  10*log10(qmatch/0.05), where a random match has a
//                       chance of 1 in 20 to score as high;
//   homology threshold  the query's "qplughole" (0: the query has none);
//   expectation         qmatch*10^(-s/10), the number of random matches
//                       expected to score s or better (0.05 at the
//                       identity threshold).
// A qmatch below 1 counts as 1.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/results_reader/printable_text.h"
#include "tools/results_reader/results_reader.h"

namespace vendrax {

// The searches whose matches a results file holds: each has a peptides
// section and a summary section of its own.
enum class match_kind { target, decoy, errorTolerant };

// The best match of one query (or the query alone when it has none).
struct match_row {
  int query = 0;
  std::string title;  // decoded and printable
  double mz = 0;
  std::string charge;
  bool matched = false;
  double score = 0;
  double identityThreshold = 0;
  double homologyThreshold = 0;  // 0: none
  double expectation = 0;
  std::string peptide;
  std::string modifications;  // by name and position, empty when none
  bool unsuspectedModification = false;  // an error-tolerant modification
  std::string tagMatches;  // the sequence tags it matched (tagMatchText), empty without
  std::vector<std::string> accessions;
  int ties = 0;  // further matches of the query with the same score (as the file writes it)

  bool passesIdentity() const { return matched && score >= identityThreshold; }
  bool passesHomology() const { return matched && homologyThreshold > 0 && score >= homologyThreshold; }
};

// How a protein without an accession is shown: the database's accession
// rule took none from its title, and the results file names it by an empty
// accession.
inline constexpr const char* kNoAccession = "(no accession)";

// The rows with a match that names a protein without an accession.
int countWithoutAccession(const std::vector<match_row>& rows);

// Every query of the file in query order with the best match that the
// kind's search found for it. Empty when the file lacks the kind's
// sections or its summary holds no query.
std::vector<match_row> bestMatches(const results_reader& file, match_kind kind);

// How an error-tolerant search keeps its matches: not such a search (no
// error-tolerant summary); in one pass over the proteins named, whose
// matches are the ordinary ones and whose error-tolerant summary holds no
// query; or in a second pass with sections of its own.
enum class error_tolerant_search { none, onePass, twoPass };
error_tolerant_search errorTolerantSearch(const results_reader& file);

// Whether the decoy search scored anything the file records: a candidate
// peptide against some query (a decoy summary's "qmatch" above 0), a decoy
// match or a decoy protein hit. One that scored nothing measures no random
// matches: it gives no estimate of false discoveries.
bool decoysScored(const results_reader& file);

// The matched rows, highest score first (ties by query number).
std::vector<match_row> bestFirst(std::vector<match_row> rows);

// The rows ordered by title (runs of digits compared as numbers, so that
// titles numbered by scan come in scan order), then by query number.
std::vector<match_row> byTitle(std::vector<match_row> rows);
bool titleBefore(const std::string& a, const std::string& b);

// Target-decoy estimate over the best match of each query: targets and
// decoys pooled and ordered by expectation (a decoy before a target of the
// same expectation), the longest head whose decoys are at most rate times
// its targets. A head of fewer than 1/rate targets cannot show the rate:
// it holds no decoy, and a single one would already exceed the rate, so the
// estimate is then not supported by the decoys.
struct fdr_estimate {
  int targetMatches = 0;  // queries with a target match
  int decoyMatches = 0;  // queries with a decoy match
  int targets = 0;       // target matches in the head
  int decoys = 0;        // decoy matches in the head
  double expectation = 0;  // the head's largest target expectation
  bool supported = false;  // the head holds at least 1/rate targets
};
fdr_estimate estimateFdr(const std::vector<match_row>& targets, const std::vector<match_row>& decoys,
                         double rate = 0.01);

// What the estimate at 1% says, after "At 1% false discoveries (...): ".
std::string fdrVerdict(const fdr_estimate& estimate);

// The proteins section: accession, in printable form as the rows show it
// (a tab or a byte that is not UTF-8 written out), -> description.
std::map<std::string, std::string> proteinDescriptions(const results_reader& file);

// The distinct proteins with an accession that the rows' matches name, in
// the order they first appear, each with its description (printable; "-"
// when the proteins section has none). Those without an accession share a
// single description in the results file, which belongs to one of them
// only: they are left out.
std::vector<std::pair<std::string, std::string>> matchProteins(const std::vector<match_row>& rows,
                                                               const std::map<std::string, std::string>& descriptions);

// One protein hit of a fingerprint search (the summary section's "h%d"
// lines): rank, accession, score, the fraction of all queries that some
// peptide of the whole protein matched (as the file gives it), protein
// mass, description and how many queries are assigned to it (its "h%d_q%d"
// lines that name a match: with a protein mass, those of the best stretch
// it is scored on, which may be fewer).
struct protein_hit_row {
  int rank = 0;
  std::string accession;
  double score = 0;
  double fraction = 0;
  double mass = 0;
  std::string description;
  int matchedQueries = 0;
};

// One mixture of a fingerprint (its mixture section's "h%d_" lines): rank,
// score, the masses it explains ("nummatch") and its member proteins.
struct mixture_row {
  int rank = 0;
  double score = 0;
  int matched = 0;
  std::vector<std::string> members;  // printable
};

// The mixtures of the kind's search (target or decoy) in rank order, up to
// the first that does not read; empty when it has none.
std::vector<mixture_row> mixtures(const results_reader& file, match_kind kind);

// The protein hits of the kind's summary section (a fingerprint's target
// or decoy search) in rank order, up to the first that does not read
// (readProteinHit; the file's check names it); empty when it has none. The
// members of its mixtures, which the summary holds again as hits behind
// these (counted in its num_hits), are not among them.
std::vector<protein_hit_row> proteinHits(const results_reader& file, match_kind kind = match_kind::target);

// What a fingerprint's decoy hits say against the significance threshold
// (none when the file does not give it): how many there are, the best
// decoy score and how many decoys score above the threshold.
std::string decoyHitsVerdict(const std::vector<protein_hit_row>& decoys, std::optional<double> threshold);

// A fingerprint's protein significance threshold: a protein score above
// 10*log10(20*N), N the database entries searched after the taxonomy filter
// (the header's "sequences_after_tax"), has a chance below 5% of being a
// random hit; the search judges its mixtures by the same threshold. None
// when the header does not say how many entries were searched.
std::optional<double> proteinSignificanceThreshold(const results_reader& file);

// The messages the search kept for the results file (the header's "Warn%d"
// lines, from Warn0 on), made printable and cut at the longest text the
// search keeps for a message.
std::vector<std::string> searchWarnings(const results_reader& file);

// The variable modifications of the masses section by number ("delta%d").
std::map<int, std::string> variableModifications(const results_reader& file);

// A query title as the file stores it (URL-encoded), decoded and made
// printable: C0 controls, which could steer a terminal, become '?', the
// other characters that could steer one or hide text are escaped.
std::string decodeTitle(const std::string& encoded);

// The modifications of a match from its modification string (one character
// for the N-terminus, one per residue, one for the C-terminus; "1".."9" and
// "A".. are variable modifications 1.. of names; "X" is the unsuspected
// modification named unsuspected), grouped by name in order of first
// appearance: "Oxidation (M) M1,M5; Acetyl (N-term) N-term". Empty when the
// match has none.
std::string modificationText(const std::string& peptide, const std::string& modString,
                             const std::map<int, std::string>& names, const std::string& unsuspected);

// The tag matches of a match from its "_tag" line ("tag:first:last:ion
// type code", comma-separated) and, for an error-tolerant tag query, its
// "_drange" line ("first,last") with the shift, the query's mass minus the
// peptide's calculated mass: "tag 1 5-7 y; tag 2 9-10 b; shift +114.04 Da
// in 1-4". An item that does not read as four numbers, or a range that does
// not read as two, shows as "(malformed)".
std::string tagMatchText(const std::string& tags, const std::string& shiftRange, double shift);

}  // namespace vendrax
