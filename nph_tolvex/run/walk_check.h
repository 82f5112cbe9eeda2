// The check that a search walked the whole of the entries it was given.
// Each iterator counts what it walks; where the counts are summed they are
// held to the range of entries the search was given: the threads of one
// computer, and on a cluster master the sum of the nodes' parts (each node
// names the entries every mass component of its threads walked, and the
// master holds that to the node's part). A walk that ended early (an entry
// that could not be read, a piece that could not be opened) is thus never
// reported as a search of the whole database. The check costs a few
// additions per block.
//
// The walk check counts entries, so that the same number of other entries
// would pass it: a search also holds the counts and files it reads to those
// tolvex-dbprep prepared (prepared_files.h) when it begins, and to the ones
// it began with after each block and stage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/jobs/control_file_layout.h"
#include "common/jobs/prepared_files.h"
#include "nph_tolvex/run/search_run.h"

namespace vendrax {

class search_thread_context;

// The reading frames a walk of a translated database visits: the mask's
// (none standing for all six; a mask of none of them, the first frame).
std::vector<int> searchedFrames(int frameMask);

// The entries a search was given: first to last, each walked once per
// frame (1 for an amino-acid database); none when the stage walks no entry.
struct walk_range {
  std::int64_t first = 0;
  std::int64_t last = -1;
  int frames = 1;
  bool walksNothing = false;
  // The entries a BLAST-format database's walks pass over as too long, as
  // tolvex-dbprep counted them, when the range is the whole database (-1:
  // not known; a part's are the walk's own).
  std::int64_t leftOut = -1;

  std::int64_t entries() const { return walksNothing || last < first ? 0 : last - first + 1; }
};

// The entries a search of the database walks on this computer: the whole
// database, first to last as tolvex-dbprep prepared it (on a node the node
// service was told a part of, that part). One computer searches them, and a
// cluster master divides them among its nodes and holds their walks to them.
entry_range databaseEntries(const database_slot& database);

// The range of first to last of a database (null: amino acids) under the
// search's frame mask.
walk_range walkRangeOf(const database_slot* database, std::int64_t first, std::int64_t last, int frameMask,
                       bool walksNothing);

// What a walk counted: the sequences (each entry once per frame) and, per
// mass component, the entries walked; summed over the threads. A master's
// sum of its nodes' parts has the sequences alone.
struct walk_counts {
  std::int64_t sequences = 0;
  std::vector<std::int64_t> componentEntries;
  // Entries of a BLAST-format database passed over as longer than
  // MaxSequenceLen: walked, and no sequences.
  std::int64_t leftOut = 0;
};

// The counts of the threads' contexts (thread t's context of component m at
// t * componentCount + m).
walk_counts countWalk(std::span<search_thread_context* const> contexts, int componentCount);

// Empty when the counts are those of a whole walk of the range; otherwise
// what differs.
std::string walkDifference(const walk_counts& counted, const walk_range& range);

// Reports message 525 (which ends the search) when the counts differ from
// the range's; true when the walk was whole.
bool checkWholeWalk(const walk_counts& counted, const walk_range& range, const database_slot* database, int job);

// One generation of a database, taken at one moment when the search
// begins: the search's own copy of the database's control-file half (the
// counts, the entries of its part and the file names every stage, block,
// node part and title read use; a preparation that writes the shared half
// meanwhile changes nothing of it) and tolvex-dbprep's record of the counts
// and files, found to agree with it and with the files as they are.
struct database_generation {
  database_slot half{};
  prepared_record record;
};

// Why a search cannot go on with a generation: the file concerned and what
// is wrong with it.
struct generation_problem {
  std::string file;
  std::string what;
};

// The generation of the shared half; none, with why in problem, when the
// record cannot be read (its own reason), is not the half's (other files or
// other counts: the database was prepared anew), the half changed while it
// was copied, its part is not within its entries, or a file differs.
std::unique_ptr<database_generation> takeGeneration(const database_slot& shared, generation_problem& problem);

// None when every file of the generation is still the file recorded.
std::optional<generation_problem> generationChange(const database_generation& generation);

// As takeGeneration, reporting message 524 (which ends the search) naming
// the database, the file and why. entry: the first of the search's part,
// as the message names it.
std::unique_ptr<database_generation> beginGeneration(const database_slot& shared, std::int64_t entry, int job);

// True when every file of the generation is still the file recorded;
// otherwise reports message 524 as above.
bool checkSameGeneration(const database_generation& generation, std::int64_t entry, int job);

}  // namespace vendrax
