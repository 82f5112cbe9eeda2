/*
 * Builds the table that says which processor a search thread is to be bound to, and answers from
 * it. The init that takes a configuration file gathers names and sets and hands them to the other,
 * which settles chosenMask_ before it places processors, since each is checked against that mask.
 * applyAffinity passes the mask to the system; rowOf followed by getProcessor finds a thread's
 * processor. getCpuTable shares one table without a lock, so filling must end before other threads
 * read.
 */
#include "common/sys/cpu_table.h"

#include <algorithm>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/config/vx_processors.h"

namespace vendrax {

namespace {

// A column the per-database sets placed no processor in.
constexpr std::int16_t kNoProcessor = -1;

// The range test comes first because shifting a 64-bit value by a negative count, or by 64 or
// more, is undefined.
bool inMask(std::uint64_t mask, int processor) {
  return processor >= 0 && processor < 64 && (mask & (std::uint64_t{1} << processor));
}

}  // namespace

cpu_table::cpu_table() { resetRows(kMinRows); }

cpu_table& getCpuTable() {
  static cpu_table table;
  return table;
}

void cpu_table::resetRows(int count) {
  // Rows lie end to end in one vector: row 2, column 5 is element 2 * 1024 + 5 = 2053.
  rows_.assign(static_cast<std::size_t>(count) * kColumns, kNoProcessor);
  rowUsed_.assign(static_cast<std::size_t>(count), 0);
}

void cpu_table::init(const vx_processors& info, const std::vector<std::string>& databases,
                     const std::vector<int>& processorSet, const std::vector<database_set>& databaseSets) {
  if (info.getErrorHandler()->countErrors() > 0) {
    std::string text = info.lastErrorText();
    error_reporter::report(ERR_CPU_CONFIG_ERROR, -1, text.c_str());
  }
  logicalPerPhysical_ = info.getLogicalPerPhysical();
  chosenMask_ = info.getProcessAffinityMask();
  resetRows(std::max(static_cast<int>(databases.size()), kMinRows));
  databases_ = databases;

  std::uint64_t listed = 0;
  bool faulty = false;
  for (int processor : processorSet) {
    if (inMask(info.getProcessAffinityMask(), processor)) {
      listed |= std::uint64_t{1} << processor;
    } else {
      error_reporter::report(ERR_SPECIFY_UNAVAILABLE_PROCESSOR, -1, processor);
      faulty = true;
    }
  }
  // With a process mask of 0xF, the list {1, 2} gives 0x6, while {1, 9} is dropped whole and
  // leaves 0xF.
  if (!faulty && listed != 0) chosenMask_ = listed;

  for (const database_set& set : databaseSets) {
    const int found = rowOf(set.database);
    // A set for a database that is not in the list is passed over without a message.
    if (found < 0) continue;
    const auto row = static_cast<std::size_t>(found);
    const std::size_t count = std::min<std::size_t>(set.processors.size(), kColumns);
    for (std::size_t column = 0; column < count; ++column) {
      int processor = set.processors[column];
      // A refused processor leaves its column at -1 and does not move the later ones: of {2, 99,
      // 3}, 3 still belongs to thread 2.
      if (inMask(chosenMask_, processor)) {
        rows_[row * kColumns + column] = static_cast<std::int16_t>(processor);
        ++rowUsed_[row];
      } else {
        error_reporter::report(ERR_PROCESSOR_NOT_IN_SET, -1, processor, set.database.c_str());
      }
    }
  }
}

void cpu_table::init(int maxPhysical, vx_datfile& datfile, int reserved) {
  vx_processors info(maxPhysical, reserved);
  std::vector<std::string> databases;
  const vx_databases& list = *datfile.getDatabases();
  // The order here fixes the row numbers, since rowOf returns a name's position in this list.
  for (int i = 0; i < list.countDatabases(); ++i) databases.push_back(list.getDatabase(i)->getName());
  const vx_processoroptions& section = *datfile.getProcessorOptions();
  std::vector<database_set> sets;
  for (int i = 0; i < section.countDatabaseProcessorSets(); ++i) {
    const vx_databaseprocessorset& set = *section.getDatabaseProcessorSet(i);
    sets.push_back({set.getDatabaseName(), set.getProcessors()});
  }
  init(info, databases, section.getProcessorSet(), sets);
}

void cpu_table::applyAffinity() const {
  if (chosenMask_ == 0) return;
  int rc = platform::set_process_affinity(chosenMask_);
  if (rc != 0) {
    std::string text = platform::os_error_text(rc);
    error_reporter::report(ERR_FAIL_SET_PROCESS_AFFINITY, -1, text.c_str());
  }
}

int cpu_table::rowOf(const std::string& database) const {
  const auto found = std::find(databases_.begin(), databases_.end(), database);
  return found == databases_.end() ? -1 : static_cast<int>(found - databases_.begin());
}

int cpu_table::getProcessor(int row, int column) const {
  if (row < 0 || row >= getRowCount() || column < 0 || column >= kColumns) return -1;
  if (rowUsed_[static_cast<std::size_t>(row)] == 0) return -1;
  return rows_[static_cast<std::size_t>(row) * kColumns + static_cast<std::size_t>(column)];
}

}  // namespace vendrax
