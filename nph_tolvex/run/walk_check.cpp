// The check that a search walked the whole of its entries.
#include "nph_tolvex/run/walk_check.h"

#include <algorithm>

#include "common/jobs/control_file.h"
#include "common/jobs/control_file_layout.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/seq_db_files.h"
#include "nph_tolvex/engine/context/search_thread_context.h"

namespace vendrax {

namespace {
constexpr int kFrames = 6;

// A search of files other than those the search began with would mix
// generations: it is ended, saying what differs.
constexpr const char* kPreparedAnew =
    "; the database was prepared anew or its files replaced: the search is ended rather than read from files of "
    "two preparations";

void reportGenerationProblem(const database_slot& database, std::int64_t entry, const generation_problem& problem,
                             int job) {
  error_reporter::report(ERR_DATABASE_ENTRY_UNREADABLE, job, static_cast<int>(entry) + 1, database.name,
                         problem.file.c_str(), problem.what.c_str());
}

// Why the copy of the half is not one generation with the record and with
// the half as it is now; empty when it is.
std::string generationDifference(const database_slot& copy, const prepared_record& record,
                                 const database_slot& shared) {
  // Another database on the same FASTA file names the same files: they are
  // this one's only when prepared for it, under its settings.
  if (const prepared_owner owner = ownerOf(copy); record.owner != owner)
    return "tolvex-dbprep prepared these files for " + describe(record.owner) + ", not for " + describe(owner);
  if (!namesFilesOf(record.files, copy)) return "tolvex-dbprep's record names other files than the database's";
  const prepared_counts counts = countsOf(copy);
  if (record.counts != counts)
    return "tolvex-dbprep's record gives " + describe(record.counts) + ", the control file " + describe(counts);
  if (countsOf(shared) != counts || shared.firstEntry != copy.firstEntry || shared.lastEntry != copy.lastEntry)
    return "the control file's entries of the database changed as the search began";
  // A node's part is empty when the nodes before it in the list took every
  // entry (first the entry after the database's last); the entries a node
  // searches are the master's share of them, so that part is no obstacle.
  // Only a part of no entries from the first one on marks the database as
  // being prepared.
  const bool partEmpty = copy.firstEntry > 0 && copy.firstEntry <= counts.entries &&
                         copy.lastEntry == copy.firstEntry - 1;
  const bool partWithin = counts.entries == 0 || partEmpty ||
                          (copy.firstEntry >= 0 && copy.firstEntry <= copy.lastEntry &&
                           copy.lastEntry < counts.entries);
  if (!partWithin)
    return "the control file gives entries " + std::to_string(copy.firstEntry) + " to " +
           std::to_string(copy.lastEntry) + " of " + std::to_string(counts.entries) +
           (copy.firstEntry == 0 && copy.lastEntry == -1 ? " (the database is being prepared)" : "");
  return std::string();
}
}  // namespace

std::vector<int> searchedFrames(int frameMask) {
  std::vector<int> frames;
  for (int f = 1; f <= kFrames; ++f)
    if (((frameMask == 0 ? 0x3F : frameMask) >> (f - 1)) & 1) frames.push_back(f);
  if (frames.empty()) frames.push_back(1);
  return frames;
}

entry_range databaseEntries(const database_slot& database) { return {database.firstEntry, database.lastEntry}; }

walk_range walkRangeOf(const database_slot* database, std::int64_t first, std::int64_t last, int frameMask,
                       bool walksNothing) {
  const bool translated = database != nullptr && database->sequenceType == kNucleicAcid;
  walk_range range{first, last, translated ? static_cast<int>(searchedFrames(frameMask).size()) : 1, walksNothing};
  if (database != nullptr && database->blastFormat != 0 && !walksNothing && first == 0 &&
      last == database->entryCount - 1)
    range.leftOut = database->skippedTooLong;
  return range;
}

walk_counts countWalk(std::span<search_thread_context* const> contexts, int componentCount) {
  walk_counts counts;
  const std::size_t components = static_cast<std::size_t>(std::max(1, componentCount));
  counts.componentEntries.assign(components, 0);
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (i % components == 0) {
      counts.sequences += contexts[i]->sequencesSeen();
      counts.leftOut += contexts[i]->entriesLeftOut();
    }
    counts.componentEntries[i % components] += contexts[i]->entriesWalked();
  }
  return counts;
}

std::string walkDifference(const walk_counts& counted, const walk_range& range) {
  const std::int64_t entries = range.entries();
  for (std::size_t m = 0; m < counted.componentEntries.size(); ++m) {
    if (counted.componentEntries[m] != entries)
      return "the search with mass component " + std::to_string(m + 1) + " walked " +
             std::to_string(counted.componentEntries[m]) + " entries, not " + std::to_string(entries);
  }
  // Entries too long that the preparation did not count: files changed
  // since, whose entries the search would pass over unsaid.
  if (range.leftOut >= 0 && counted.leftOut != range.leftOut)
    return "it passed over " + std::to_string(counted.leftOut) + " entries as too long, not the " +
           std::to_string(range.leftOut) + " tolvex-dbprep counted";
  const std::int64_t sequences = (entries - counted.leftOut) * range.frames;
  if (counted.sequences != sequences)
    return "it counted " + std::to_string(counted.sequences) + " sequences, not " + std::to_string(sequences) +
           (range.frames > 1 ? " (" + std::to_string(entries) + " entries in " + std::to_string(range.frames) +
                                   " frames each)"
                             : std::string());
  return std::string();
}

bool checkWholeWalk(const walk_counts& counted, const walk_range& range, const database_slot* database, int job) {
  const std::string difference = walkDifference(counted, range);
  if (difference.empty()) return true;
  error_reporter::report(ERR_SEARCH_WALK_INCOMPLETE, job, database != nullptr ? database->name : "",
                         static_cast<int>(range.first), static_cast<int>(range.last), difference.c_str());
  return false;
}

std::unique_ptr<database_generation> takeGeneration(const database_slot& shared, generation_problem& problem) {
  auto generation = std::make_unique<database_generation>();
  generation->half = shared;
  const database_slot& copy = generation->half;
  record_reading reading = readPreparedRecord(copy);
  getPreparedFilesFileName(&copy, problem.file);
  if (!reading.record) {
    problem.what = "tolvex-dbprep's record of the prepared files: " + reading.why;
    return nullptr;
  }
  generation->record = std::move(*reading.record);
  if (const std::string difference = generationDifference(copy, generation->record, shared); !difference.empty()) {
    problem.what = difference + kPreparedAnew;
    return nullptr;
  }
  if (std::optional<generation_problem> change = generationChange(*generation)) {
    problem = std::move(*change);
    return nullptr;
  }
  return generation;
}

std::optional<generation_problem> generationChange(const database_generation& generation) {
  const std::optional<file_change> change = changeSince(generation.record.files);
  if (!change) return std::nullopt;
  return generation_problem{change->path, change->replaced ? change->what + kPreparedAnew : change->what};
}

std::unique_ptr<database_generation> beginGeneration(const database_slot& shared, std::int64_t entry, int job) {
  generation_problem problem;
  std::unique_ptr<database_generation> generation = takeGeneration(shared, problem);
  if (!generation) reportGenerationProblem(shared, entry, problem, job);
  return generation;
}

bool checkSameGeneration(const database_generation& generation, std::int64_t entry, int job) {
  const std::optional<generation_problem> change = generationChange(generation);
  if (change) reportGenerationProblem(generation.half, entry, *change, job);
  return !change;
}

}  // namespace vendrax
