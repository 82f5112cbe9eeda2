// A whole search run through the search driver without the request front
// end: a FASTA file prepared by the database preparation program, the
// search's settings as the front end would fill them, MS/MS queries made
// from the demo spectra, and the merged matches of the block read back.
// Shared by the search tests and the search benchmark.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/seqdb/taxonomy.h"
#include "engine_test_support.h"
#include "nph_tolvex/engine/context/search_merge.h"
#include "nph_tolvex/engine/records/block_results.h"
#include "nph_tolvex/run/search_driver.h"

namespace vendrax {
struct job_entry;
class prepare_process;
class query;
}  // namespace vendrax

namespace vendrax::test {

// One database prepared and kept mapped by the preparation program while
// the object lives; this process then searches it.
class prepared_database {
 public:
  // kind: "AA" or "NA". folder: where the database and the configuration go.
  // taxonomyRule: the lines of the database's taxonomy rule (section 1);
  // empty for a database without one. blastFormat: the database is read
  // from the BLAST-format files the caller wrote as FOLDER/db/search_1.p??
  // (the FASTA file is copied beside them). The search process reads the
  // same configuration.
  prepared_database(const std::string& folder, const std::string& fasta, const std::string& kind,
                    const std::string& taxonomyRule = "", bool blastFormat = false);
  ~prepared_database();
  prepared_database(const prepared_database&) = delete;
  prepared_database& operator=(const prepared_database&) = delete;
  bool ready() const { return ready_; }
  static constexpr const char* kName = "Search";

 private:
  std::unique_ptr<prepare_process> program_;
  bool ready_ = false;
};

// The settings of one search.
struct search_settings {
  std::string enzyme = "Trypsin";  // "Trypsin", "semiTrypsin" or "None"
  int missedCleavages = 2;
  double peptideTolerance = 3.0;   // Da
  double fragmentTolerance = 0.5;  // Da
  std::string fixedMods = "Carbamidomethyl (C)";
  std::string variableMods;  // comma-separated full names; none by default
  int threads = 1;
  bool decoy = false;
  std::optional<taxonomy_choice_entry> taxonomy;  // none: every species
  bool sequenceQuery = false;  // search type SQ with the same MS/MS queries
  // A peak list in the generic format, read and converted into query files
  // as the request front end converts an uploaded one (default charge 2+,
  // a block's own CHARGE line replacing it), then read back block by block
  // as a search reads them; the queries keep the order and numbers of a
  // results file. Empty: the queries that runOneSearch's make returns.
  std::string peakList;
};

// The best match of one query after the search.
struct query_result {
  double mass = 0;
  int charge = 0;
  int scan = 0;
  std::string peptide;  // empty without a match
  double score = 0;
  std::vector<std::int32_t> entries;  // the proteins it was found in
  peptide_match match;                // the best match itself
};

// Runs one search (stage 0, one block) of the queries that make returns,
// each query with its spectrum's scan number; the queries are put in mass
// order. With the settings' peak list, of the queries read from it instead
// (make is not called), each with the scan number of its SCANS line.
// results receives every query's best match, in mass order. False when the
// search did not run to its end (a message ended it).
// What a benchmark reports of a search.
struct search_figures {
  std::int64_t peptidesCompared = 0;  // candidates compared with the queries
  double searchSeconds = 0;           // the stage's start and the block's search
  thread_phase threads;               // the search threads, started to joined
};

// beforeRun, when given, sees the search's job entry once it exists.
bool runOneSearch(const search_settings& settings,
                  const std::function<std::vector<std::pair<std::unique_ptr<query>, int>>()>& make,
                  std::vector<query_result>& results, search_figures* figures = nullptr,
                  const std::function<void(job_entry&)>& beforeRun = {});

// The merged results of the last search runOneSearch ran.
const merged_block& lastMergedBlock();
// The entries and residues it searched.
const search_totals& lastSearchTotals();

// MS/MS queries of the demo spectra at charges 2 and 3 with their scan numbers.
std::vector<std::pair<std::unique_ptr<query>, int>> demoQueries();

}  // namespace vendrax::test
