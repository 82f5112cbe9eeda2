// The processor placement table: the processors this process may run on and,
// per database, the processor each search thread is bound to. Filled once at
// start-up before any search thread starts; only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vendrax {

class vx_datfile;
class vx_processors;

class cpu_table {
 public:
  static constexpr int kMinRows = 64;
  static constexpr int kColumns = 1024;

  // 64 rows without processors and zero counts.
  cpu_table();

  // One per-database processor set of the Processors section.
  struct database_set {
    std::string database;
    std::vector<int> processors;
  };

  // Builds the table from the processor information, the database names of
  // the Databases section in order, the ProcessorSet list and the
  // per-database sets. Reports 405 when the processor information holds an
  // error, 148 for each ProcessorSet entry outside the process affinity mask
  // (the list is then ignored), 151 for each per-database processor outside
  // the chosen mask, whose thread is then not bound (nor is a thread beyond
  // the set's processors).
  void init(const vx_processors& info, const std::vector<std::string>& databases,
            const std::vector<int>& processorSet, const std::vector<database_set>& databaseSets);

  // The same from the main configuration file: probes the processors and
  // takes the databases and the Processors section's lists from the file.
  // maxPhysical and reserved are handed to the probe, which keeps them.
  void init(int maxPhysical, vx_datfile& datfile, int reserved);

  // Restricts every thread of the process to the chosen processors (the
  // whole 64-bit mask); nothing happens for an empty mask. Reports 147 on
  // failure.
  void applyAffinity() const;

  // The processor for search thread `column` of the database at `row`, or -1
  // when that row has no per-database set or the set placed no processor in
  // that column (the thread is not bound).
  int getProcessor(int row, int column) const;
  // The row of the database: its position in the Databases section the
  // table was built from, -1 when it is not there.
  int rowOf(const std::string& database) const;

  int getLogicalPerPhysical() const { return logicalPerPhysical_; }
  std::uint64_t getChosenMask() const { return chosenMask_; }
  int getRowCount() const { return static_cast<int>(rowUsed_.size()); }

 private:
  void resetRows(int count);

  int logicalPerPhysical_ = 1;
  std::uint64_t chosenMask_ = 0;
  std::vector<std::string> databases_;  // the Databases section's names, in order
  std::vector<std::int16_t> rows_;     // rowCount x kColumns, -1 where no processor is placed
  std::vector<std::uint16_t> rowUsed_;
};

// The process-wide table, filled by the program's entry.
cpu_table& getCpuTable();

}  // namespace vendrax
