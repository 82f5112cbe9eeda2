// The names that the search model, the search engine and the request front
// end share: the records they hand each other, the qualifier flags of a
// query, how the query list counts its queries, and the form of the
// job-control check the engine is handed. Every part of the search program
// includes this header for them.
//
// - query_list stores its queries and query lines from index 1 up to an
//   explicit count: a new record takes the index count + 1, and the count is
//   raised before the record is stored. Code that needs the number of
//   records reads the count; there is no "last index, -1 when none". The
//   reader of a query file takes only the block whose queries it reads.
// - query_matcher is the plausibility check of a query's sequence tags
//   against the search's residues, modifications and ion types. The
//   matching of candidate peptides against the queries' mass windows and
//   qualifiers is a different thing with a different name (matchPeptide and
//   the per-protein loops of the search threads).
// - query::addTagQualifier returns true when it stored the tag; a caller
//   that wants an "ignore this qualifier" flag negates it.
// - search_text_tables (the display names of the search types and the
//   tolerance units) lives with the search parameters.
#pragma once

#include <cstdint>

namespace vendrax {

class query;
class query_info;
class query_list;
class tag_qualifier;
struct search_params;
struct search_text_tables;
struct frag_rules;
class ion_series_table;
class query_matcher;

// The qualifier flags of a query (query::flags). kQueryTag and
// kQueryErrorTolerantTag never stand together: once a query holds an ETAG,
// its flags say ETAG only.
enum query_flag : std::uint32_t {
  kQueryHasValue = 0x1,
  // Some sequence pattern (SEQ) must be checked; set when a SEQ qualifier is
  // read, and again by the block preparation.
  kQuerySequenceQualifiers = 0x2,
  kQueryNtermPattern = 0x4,
  kQueryCtermPattern = 0x8,
  kQueryAllPatterns = 0x10,  // patterns that must all occur
  kQueryComposition = 0x20,
  kQueryEitherDirection = 0x40,  // pairs of a forward and a reversed pattern
  kQueryIons = 0x80,
  kQueryTag = 0x100,
  kQueryErrorTolerantTag = 0x200,
  kQueryYSeries = 0x40000000,  // the fragment ions are y ions
  kQueryBSeries = 0x80000000,  // the fragment ions are b ions
};

// The flags of the pattern kinds of SEQ.
inline constexpr std::uint32_t kQueryPatternFlags =
    kQueryNtermPattern | kQueryCtermPattern | kQueryAllPatterns | kQueryEitherDirection;
inline constexpr std::uint32_t kQueryTagFlags = kQueryTag | kQueryErrorTolerantTag;
// A query is a plain mass when none of these is set.
inline constexpr std::uint32_t kQueryIonsOrTags = kQueryIons | kQueryTagFlags;
inline constexpr std::uint32_t kQuerySeriesFlags = kQueryBSeries | kQueryYSeries;

// The first index of query_list's records.
inline constexpr int kFirstQueryIndex = 1;

// The job-control check the search driver hands to the engine: called from
// a search thread with the thread's index (0 and up) as caller, it applies
// the job's pause and kill requests (a pause waits in it) and returns the
// action it found; a kill throws CFinishThreadException.
using job_control_check = int (*)(int caller);

// Thrown by the job-control check inside a search thread when the search is
// killed; the thread procedure catches it and ends the thread.
class CFinishThreadException {};

}  // namespace vendrax
