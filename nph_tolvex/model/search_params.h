// The settings of the running search that the matching and scoring code
// reads: search type, peptide and fragment tolerances with their units,
// mass type, the enzyme, and the search's instruments, each with its
// fragmentation rules (frag_rules) and ion series table.
//
// Order of use in one run: the request front end fills the plain settings
// and calls checkPeptideTolerance; the program's entry calls
// setupInstruments once the fragmentation rules file has been read; each
// search stage calls buildIonTables, each block of queries setupMassLimits,
// and once per search checkIonTolerance runs before the results file head
// is written. The object is part of the one search request of the run;
// while the search threads run it is only read.
//
// The instrument list holds the names of the search's instruments: every
// instrument a query names is collected into it while the queries are read
// (query::findInstrumentIndex); setupInstruments puts the search's own
// instrument first and builds one frag_rules and one ion series table per
// name, so a query's instrument index selects its rules.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/component_masses.h"
#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/ion_series_table.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

class mod_group;
struct engine_options;
class vx_fragmentation_rules_file;

// Display names of the search types and of the tolerance units, in code
// order.
struct search_text_tables {
  std::array<const char*, 3> searchTypes = {"PMF", "SQ", "MIS"};
  std::array<const char*, kToleranceUnitCount> toleranceUnits = {kToleranceUnitNames[0], kToleranceUnitNames[1],
                                                                 kToleranceUnitNames[2], kToleranceUnitNames[3],
                                                                 kToleranceUnitNames[4]};
};

// The program's tables.
const search_text_tables& searchTextTables();

// The instrument of a search that names none.
inline constexpr const char* kDefaultInstrumentName = "Default";

struct search_params {
  enum search_type : int { kPmf = 0, kSequenceQuery = 1, kMsms = 2 };
  using enum mass_type;

  search_params() = default;
  search_params(const search_params&) = delete;
  search_params& operator=(const search_params&) = delete;

  // Rebuilds the instrument list with the named instrument
  // (kDefaultInstrumentName when null or empty) first, then every other name of the list in order, and
  // makes each one's frag_rules from the file and an empty ion series
  // table. A name the file lacks (titles compared ignoring case) is message
  // 413 under job, which ends the search; false then.
  bool setupInstruments(const char* instrument, const vx_fragmentation_rules_file& rules, int job);
  // Message 277 when the peptide tolerance exceeds the limit of the search
  // type and unit (kDa converted to Da first).
  void checkPeptideTolerance(const search_text_tables& texts, int job) const;
  // The same for a query's own tolerance and unit; false after message 277.
  bool checkPeptideTolerance(double tolerance, int unit, const search_text_tables& texts, int job) const;
  // The largest fragment ion mass that no fragment can match: 0.1 Da
  // widened by the fragment tolerance. Ions up to it are left out.
  double smallestFragmentIon() const;
  // Stores the fragment tolerance width at 1000 Da; when asked to, message
  // 116 for each instrument whose ion series the width makes too many to
  // tell apart, under job.
  void checkIonTolerance(int job);
  // Whether some modification of the stage's mass components has two or
  // more neutral losses (fragmentNeutralLosses).
  void checkNeutralLosses(const mod_group& groups);
  // Per search stage: checkNeutralLosses, then the ion type order of every
  // instrument.
  void buildIonTables(const mod_group& groups);
  // Per block of queries holding sequence tags: every instrument's fragment
  // offsets from the first mass component's masses, the largest offset
  // counts and the fixed-point limits of variable modification deltas (the
  // options' MinVarModDelta and MaxVarModDelta).
  void setupMassLimits(const mod_group& groups, const engine_options& options);

  int countInstruments() const { return static_cast<int>(fragRules.size()); }
  // The search is error tolerant (in one stage or as a second stage).
  bool errorTolerant() const { return singlePassErrorTolerant || twoPassErrorTolerant; }

  int searchType = kSequenceQuery;
  std::unique_ptr<cleavage_rules> enzyme;  // null when the search names none
  std::vector<std::string> instrumentNames;
  std::vector<frag_rules> fragRules;        // one per instrument name
  std::vector<ion_series_table> ionTables;  // likewise
  int maxSinglyOffsets = 0;                 // largest offset totals of any instrument
  int maxDoublyOffsets = 0;
  double peptideTolerance = 0.1;
  int peptideToleranceUnit = kTolerancePercent;
  double fragmentTolerance = 0.1;
  int fragmentToleranceUnit = kTolerancePercent;
  double fragmentWidthAt1000 = 0;
  int massType = kMonoisotopic;
  // The search allows the ambiguous residue codes B, X and Z in sequences,
  // so the residue windows widen to their possible masses.
  bool ambiguousResidues = false;
  bool singlePassErrorTolerant = false;  // an error-tolerant search in one stage
  bool twoPassErrorTolerant = false;     // an error-tolerant second stage follows the first
  int isotopeErrors = 0;                 // PEP_ISOTOPE_ERROR: 13C peaks the precursor may be off by
  // The number of protein hits the search reports (REPORT; AUTO reports
  // kAutoReportSize): the rank limit of a fingerprint's protein hit lists
  // and the results file's max_hits. At most kMaxReportSize, since every
  // hit list keeps four times as many protein records, each with a record
  // per query.
  static constexpr int kAutoReportSize = 50;
  static constexpr int kMaxReportSize = 1000;
  int reportSize = kAutoReportSize;
  // The user's limits of variable modifications (from the permitted tasks):
  // for a standard search, and for a search with an error-tolerant stage.
  int maxVarMods = 0;
  int maxErrorTolerantVarMods = 0;
  // The searched database's configuration keeps amino-acid substitutions
  // out of the error-tolerant modifications.
  bool noSubstitutions = false;
  // The database entries the search is limited to (ACCESSION), if any.
  std::vector<std::string> accessions;
  // The modification names that only queries' IT_MODS qualifiers bring
  // (not the search form); the query records fill the list.
  std::vector<std::string> queryOnlyModNames;
  // Set by the modification groups when a quantitation method is in use.
  bool quantitation = false;
  bool checkFragmentTolerance = false;  // checkIonTolerance reports a too wide tolerance
  bool fragmentNeutralLosses = false;   // some modification has two or more neutral losses
  // Some modification of the stage's mass components carries peptide
  // neutral losses (required or not), and some carries required ones (set
  // when the modification groups are finished).
  bool peptideNeutralLosses = false;
  bool requiredPeptideNeutralLosses = false;
  bool blockHasTags = false;  // set for every block of queries
  bool blockHasErrorTolerantTags = false;
  std::int64_t minVarModDelta = 0;  // fixed point
  std::int64_t maxVarModDelta = 0;
  // Set while the queries are read: some query has fragment ions, and the
  // number of fragment ions dropped for a mass too small to be one.
  bool ionDataPresent = false;
  int smallIonsDropped = 0;
};

}  // namespace vendrax
