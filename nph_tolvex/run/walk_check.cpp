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

void reportOtherGeneration(const database_slot& database, std::int64_t entry, const std::string& file,
                           const std::string& what, int job) {
  error_reporter::report(ERR_DATABASE_ENTRY_UNREADABLE, job, static_cast<int>(entry) + 1, database.name, file.c_str(),
                         (what + "; the database was prepared anew or its files replaced: the search is ended "
                                 "rather than read from files of two preparations")
                             .c_str());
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

std::optional<prepared_files> beginGeneration(const database_slot& database, std::int64_t entry, int job) {
  std::optional<prepared_files> recorded = readPreparedFiles(database);
  if (!recorded || !namesFilesOf(*recorded, database)) {
    std::string recordPath;
    getPreparedFilesFileName(&database, recordPath);
    reportOtherGeneration(database, entry, recordPath,
                          recorded ? "tolvex-dbprep's record names other files than the database's"
                                   : "tolvex-dbprep's record of the prepared files cannot be read",
                          job);
    return std::nullopt;
  }
  if (!checkSameGeneration(*recorded, database, entry, job)) return std::nullopt;
  return recorded;
}

bool checkSameGeneration(const prepared_files& generation, const database_slot& database, std::int64_t entry,
                         int job) {
  const std::optional<file_change> change = changeSince(generation);
  if (!change) return true;
  reportOtherGeneration(database, entry, change->path, change->what, job);
  return false;
}

}  // namespace vendrax
