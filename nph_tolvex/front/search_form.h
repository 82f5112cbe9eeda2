// The search form: the validation of the request's form items into the
// settings of the search.
//
// validateSearchForm reads the request's form items (the upload reader's,
// or those readCommandLineRequest makes from name/value arguments), keeps
// one value per field (form_fields.h), checks and normalises the values,
// and fills the search parameters (search_params), the engine options it
// overrides (the precursor cut-out) and the request's own settings below,
// all in the one search request record (search_request.h). Findings
// are numbered messages; most of them end the search. Single-threaded: the
// program's entry calls it once, right after the upload.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bridge/engine_config.h"
#include "common/seqdb/taxonomy.h"
#include "nph_tolvex/model/form_fields.h"

namespace vendrax {

class form_items;
struct search_request;
class vx_databases;
class vx_enzymes_file;
class vx_fragmentation_rules_file;

// The tolerance TOL and ITOL give when left out or unreadable.
inline constexpr double kDefaultTolerance = 0.1;
// PEP_ISOTOPE_ERROR takes 0 to this many 13C peaks; a larger count widens
// every precursor window past use and makes the candidate matching endless.
inline constexpr int kMaxIsotopeErrors = 2;

// The peak-list formats in index order (the units are kToleranceUnitNames,
// the search types search_text_tables).
inline constexpr int kPeakListFormatCount = 10;
extern const std::array<const char*, kPeakListFormatCount> kPeakListFormats;
// Their names, separated by ", ", for the messages that list them.
std::string peakListFormatList();

// What the validation needs besides the form items.
struct search_form_inputs {
  // The program's mode (1 web search, 2 and 3 the monitor's test searches,
  // 4 first peak-list format, 5 bare output), with the 0x1000 bit.
  int mode = 1;
  bool clusterNode = false;  // this computer is a node of a cluster
  int stage = 0;             // the stage index (0 first) of the search on a node
  // The request was typed as NAME VALUE arguments: its names and repeats are
  // checked (see validateSearchForm).
  bool commandLine = false;
  const vx_enzymes_file* enzymes = nullptr;  // the enzymes file read by the entry
  // The fragmentation rules file read by the entry, whose instruments
  // INSTRUMENT names.
  const vx_fragmentation_rules_file* fragmentationRules = nullptr;
  const vx_databases* databases = nullptr;   // the configuration's databases
  const char* taxonomyFile = kTaxonomyChoiceFile;
};

// The request's settings that the search parameters do not hold.
struct search_form_settings {
  enum enzyme_kind : int { kNoEnzyme = 1, kSemiSpecific = 2, kSpecific = 3 };
  enum error_tolerant_mode : int { kNotErrorTolerant = 0, kAccessionList = 1, kSecondStage = 2 };

  double proteinMass = 0;  // SEG in Da; 0 when none
  double proteinMassTolerance = 0;
  int proteinMassToleranceUnit = 0;
  // With SEG: the residues of the longest protein stretch the mass allows.
  int proteinSegmentLimit = INT_MAX;
  std::unique_ptr<database_config> database;  // DB; its parse rules and taxonomy rules
  int databaseIndex = -1;
  bool icatFromOptions = false;  // ICAT on: take the option ICATQuantitationMethod
  int enzymeKind = kSpecific;
  int enzymeRuleCount = 0;
  int missedCleavages = 1;                // PFA
  std::int32_t defaultChargeMask = 0x100;  // TWO, CHARGE
  bool chargeGiven = false;               // TWO or CHARGE named the charges ("from file" names none)
  int peakListFormat = 0;                 // FORMAT, index of kPeakListFormats
  int frames = 0x3F;                      // FRAMES, bit n-1 for frame n
  std::optional<taxonomy_choice_entry> taxonomy;  // TAXONOMY, none for every species
  bool decoy = false;
  bool centroid = false;  // CENTROID: merge close MS/MS peaks (within the option CentroidWidth)
  int errorTolerantMode = kNotErrorTolerant;
  int stageCount = 1;                // 2 for an error-tolerant second stage
  std::optional<int> subCluster;     // SUBCLUSTER, when given
};

// Validates the request's items into its fields, settings (with the
// sub-cluster of SUBCLUSTER and the stage count, 2 for an error-tolerant
// second stage) and search parameters; also sets the query line reader's
// default charge mask and the options' precursor cut-out.
// The fields end up holding the values the search uses, which the results
// file's parameters section records: numbers as read (an unreadable one as
// the value that replaced it), units by their names, and TOL, TOLU, ITOL,
// ITOLU and INSTRUMENT also when left out.
// With inputs.commandLine, an item typed in the request (not one embedded
// in the peak list) that is ignored for its name (not in the table, and not
// one of the "_" names the results file keeps) or because its field was
// given before (all but MODS, IT_MODS, ACCESSION and QUE, which gather their
// items) is reported as message 59, "... Ignoring NAME=value".
// que receives the text of the QUE items, joined by line feeds. False when
// the validation stopped early (no usable enzyme, message 23); every other
// finding is reported and validation goes on (a message whose class ends
// the search ends it in the reporter).
bool validateSearchForm(search_request& request, const search_form_inputs& inputs, std::string* que);

// Builds form items from a request given as name/value pairs on the command
// line (args[0] is the first name). The value of QUE is every following
// argument followed by a blank, up to the argument "CLE" or the next "QUE",
// which begins another QUE item, a query line of its own (at most 50,000
// characters each, else message 60 and false); every other value is the next
// argument. Each value is read as commandLineValue (common/sys/
// command_line_value.h) reads it: backslashes dropped, '_' a blank. A
// trailing name without a value is left out. The message carries job.
bool readCommandLineRequest(int count, const char* const* args, form_items& items, int job);

}  // namespace vendrax
