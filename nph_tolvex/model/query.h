// One query of a search and the record of the input line it came from.
//
// A query holds everything the search needs to know about one query: its
// value (the relative mass of a peptide at one charge state), its charge
// states, the fragment ions of an MS/MS query, and the qualifiers that
// restrict which peptides may match it: sequence patterns (SEQ),
// composition (COMP), sequence tags (TAG, ETAG), error-tolerant
// modification names (IT_MODS) and the instrument (INSTRUMENT). One input
// line gives one query_info and one query per charge state; query_list owns
// both kinds of record.
//
// The request front end reads a line, makes its records and calls the
// qualifier operations in the order the qualifiers stand on the line (their
// text upper-cased except for TITLE, IT_MODS and INSTRUMENT), then
// checkItMods and findInstrumentIndex. Each operation checks the qualifier,
// reports a numbered message on a fault (most of them end the search) and
// fills the query; it returns false after a fault. The block preparation
// fills the windows, lengths, peak windows and ion lists before the search
// threads start; while they run a query is only read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nph_tolvex/model/compiled_pattern.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/tag_qualifier.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

class mod_group;
struct engine_options;
class modification;

// One fragment ion of an MS/MS query.
struct fragment_ion {
  double mass = 0;
  double intensity = -1;     // -1 when the line gave none
  std::uint32_t series = 0;  // kQueryBSeries and/or kQueryYSeries
  std::int16_t pick = -1;    // set by the block preparation
  std::int32_t level = 10;   // set by the block preparation
};

// The fragment-tolerance window of one prepared peak (block preparation);
// the list ends with a record whose level is 10 and everything else 0.
struct peak_window {
  std::int64_t lower = 0;  // fixed point
  std::int64_t upper = 0;
  double intensity = 0;
  std::uint32_t series = 0;
  std::int16_t level = 10;
  std::int16_t pick = 0;
};

// One term of a composition qualifier: the residues of a bracket and how
// many of them the peptide holds (kAnyCount for "*").
struct composition_term {
  static constexpr int kAnyCount = -99;
  std::string residues;
  int count = 0;
};

// The sequence patterns of the SEQ qualifiers, made on the first one.
struct sequence_patterns {
  static constexpr int kGroupRoom = 20;
  compiled_pattern nterm;                               // "^..." (kQueryNtermPattern); a later one replaces it
  compiled_pattern cterm;                               // "...$" (kQueryCtermPattern)
  std::array<compiled_pattern, kGroupRoom> all;         // must all occur (kQueryAllPatterns)
  std::array<compiled_pattern, kGroupRoom> forward;     // pair j: forward[j] or reversed[j]
  std::array<compiled_pattern, kGroupRoom> reversed;    //   must occur (kQueryEitherDirection)
  std::array<compiled_pattern, kGroupRoom> unanchored;  // the N- and C-terminal patterns unanchored
  int allCount = 0;
  int pairCount = 0;
  int unanchoredCount = 0;
};

// The peaks of a query that explain a peptide neutral loss of one
// modification: indexes into the query's peak windows, ascending.
class ion_list {
 public:
  // Collects the windows that hold the precursor m/z less each peptide
  // neutral loss of the modification (divided by the query's charge; a
  // charge of 0 counts as 1), walking down from window highestWindow. rank
  // is the largest, over the required losses, of the smallest level among
  // the windows of that loss (10 when none; 0 without required losses).
  void fillFromQuery(const modification& record, const class query& q, double precursorMz, bool averageMasses,
                     int highestWindow);
  int count() const { return static_cast<int>(entries.size()); }

  std::vector<int> entries;
  int rank = 0;
};

class query {
 public:
  static constexpr int kMaxSeqQualifiers = 20;
  static constexpr int kMaxCompQualifiers = 20;
  static constexpr int kMaxTags = 100;
  static constexpr int kMaxIons = 10000;
  // The longest pattern a SEQ qualifier or a tag's residues may give.
  static constexpr int kPatternRoom = 300000;
  // Mass components whose permitted modifications a query keeps.
  static constexpr int kMaxComponents = 16;
  // The three per-component ion lists of the block preparation, each of
  // kIonListRoom lists.
  static constexpr int kIonListKinds = 3;
  static constexpr int kIonListRoom = 320;

  // validationOnly 1: a scratch record that only checks a line; it stores
  // no fragment ions and skips the IT_MODS check.
  explicit query(int validationOnly = 0);
  query(const query&) = delete;
  query& operator=(const query&) = delete;
  ~query();

  // Releases everything the query owns and puts every field back to its
  // starting value: charge mask 0x100, no intensity, no ions, no patterns,
  // instrument index 0, every permitted mask all ones.
  void reset(int validationOnly);

  // ---- qualifiers (text: the whole qualifier, keyword included; line: the
  // query's line in the query file, printed into messages)
  // "SEQ(...)": one sequence pattern, N-, C-, Y-, B- or *- prefixed or plain.
  // At most 20 per query (message 7 beyond).
  bool addSeqQualifier(const char* text, int line);
  // "COMP(n[res]...)": composition terms; userGiven is false when the front
  // end added the qualifier. At most 20 per query (message 7 beyond).
  bool addCompQualifier(const char* text, int line, bool userGiven);
  // "IONS([B-|Y-]mass[:intensity],...)": fragment ions of the precursor m/z.
  // The search's fragment tolerance and the options' precursor cut-out
  // decide which masses are dropped; params records that ion data was read
  // and how many small ions were dropped.
  bool parseIons(const char* text, double precursorMz, int line, search_params& params,
                 const engine_options& options);
  // "INTENSITY(x)".
  bool setIntensity(const char* text, int line);
  // "TAG(mass,residues,mass)" or, errorTolerant, "ETAG(...)". True when the
  // tag was stored; at most 100 per query (message 408 beyond). An ETAG
  // needs a specific enzyme and no error-tolerant search in params.
  bool addTagQualifier(const char* text, int line, bool errorTolerant, const search_params& params);
  // "IT_MODS(name,...)", names URL-encoded. True when a name was stored.
  bool setItMods(const char* text, int line);
  // "INSTRUMENT(name)", URL-encoded.
  bool setInstrument(const char* text, int line);
  // Whether every mass component of the stage permits the IT_MODS names:
  // fills each component's permitted masks and sets rejected at the first
  // component that refuses a name. A scratch record checks nothing and is
  // not rejected.
  void checkItMods(const mod_group& groups);
  // The index of the instrument name in the search's instrument list names
  // (0 without a name); a new name is appended to names.
  void findInstrumentIndex(std::vector<std::string>& names);

  // ---- matching (read-only, from the search threads)
  // Whether the peptide [begin, end) satisfies every sequence pattern.
  bool peptideMatchesQualifiers(const char* begin, const char* end) const;
  // Searches tag's pattern in peptide from offset from: true and the match
  // as offsets into peptide (end one past its last residue), else false
  // and -1 for both.
  bool matchTag(const char* peptide, int tag, int from, int* start, int* end) const;
  // The number of tags whose pattern or reverse pattern occurs.
  int countMatchingTags(const char* begin, const char* end) const;
  int countMatchingTags(const char* peptide) const;

  int countSeqQualifiers() const { return static_cast<int>(seqTexts.size()); }
  int countCompQualifiers() const { return static_cast<int>(compTexts.size()); }
  int countTags() const { return static_cast<int>(tags.size()); }
  int countIons() const { return ionCount; }

  // The ion list index (below kIonListRoom) of a kind (0 to 2), the kind's
  // lists made on first use; null for an index or kind outside the lists.
  ion_list* ionList(int kind, int index);
  // The same for reading; an empty list when the kind was never filled or
  // the index lies outside.
  const ion_list& ionList(int kind, int index) const;

  int validationOnly = 0;
  // The job whose messages the qualifier reading and matching report under;
  // set by whoever fills the query (reset keeps it).
  int job = 0;
  std::int64_t lowerWindow = 0;  // fixed point, from the block preparation
  std::int64_t upperWindow = 0;
  std::int64_t fixedValue = 0;  // toFixedPoint(value)
  double value = 0;             // relative mass at the query's charge state
  int number = 0;               // index of the line's query_info
  double intensity = 0;         // INTENSITY, 0 when absent
  std::unique_ptr<sequence_patterns> patterns;
  std::vector<std::string> seqTexts;   // between the parentheses of each SEQ
  std::vector<std::string> compTexts;  // likewise of each COMP
  std::vector<bool> compUserGiven;     // per COMP: the user gave it
  std::uint32_t flags = 0;             // query_flag bits
  int minPeptideLength = 0;            // block preparation
  int maxPeptideLength = 0;
  std::vector<composition_term> composition;  // the terms of every COMP, in order
  std::vector<std::unique_ptr<tag_qualifier>> tags;
  std::vector<peak_window> peakWindows;  // block preparation
  std::vector<fragment_ion> ions;        // not stored by a scratch record
  int ionCount = 0;                      // counted by a scratch record too
  int blockIndex = 0;                    // position in its block
  std::int32_t chargeMask = 0x100;       // FROM
  std::vector<std::int16_t> peakBins;    // 2 Da bins to peak windows (block preparation)
  std::vector<std::uint64_t> peakHits;   // 1/8 Da bins some window reaches, a bit each (likewise)
  bool ownTolerance = false;             // PEPTOL
  double tolerance = 0;
  int toleranceUnit = kTolerancePercent;
  double pmfWidthFactor = 0;  // block preparation
  int expectedResidues = 0;
  double toleranceRatio = 0;
  std::array<std::vector<ion_list>, kIonListKinds> ionLists;
  std::vector<ion_list> extraIonLists;  // one per error-tolerant loss table
  std::vector<std::string> itModNames;  // IT_MODS, decoded
  bool rejected = false;                // an IT_MODS name is not permitted
  // Per mass component, from the IT_MODS names: the residue variable
  // records (bit j) and terminal records (bit k) the query may use.
  std::array<std::uint64_t, kMaxComponents> permittedResidues{};
  std::array<std::uint64_t, kMaxComponents> permittedTerminals{};
  std::string instrumentName;  // INSTRUMENT, decoded; empty when none
  int instrumentIndex = 0;     // -1 from INSTRUMENT until findInstrumentIndex

 private:
  void release();
};

// The record of one input line.
class query_info {
 public:
  explicit query_info(int validationOnly = 0);
  void reset(int validationOnly);
  // "INTENSITY(x)" of the line; a faulty value is reported under job.
  bool setIntensity(const char* text, int line, int job);

  int validationOnly = 0;
  std::string title;          // TITLE
  std::string scans;          // SCANS
  std::string retentionTime;  // RTINSECONDS
  double relativeMass = 0;    // at the first charge
  double observedMz = 0;
  double intensity = 0;
  std::int32_t chargeMask = 0x100;
  int number = 0;
  std::uint32_t firstQueryFlags = 0;
  query* firstQuery = nullptr;  // not owned
};

}  // namespace vendrax
