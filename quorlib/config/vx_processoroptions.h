// The Processors section of the main configuration file: the CPU numbers the
// search program may use ("ProcessorSet") and, per database, the CPUs its
// search threads are bound to (one line named after the database). The
// processor placement table reads both.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/config/vx_sectionproperty.h"

namespace vendrax {

class vx_databases;

// The CPUs of one database's search threads.
class vx_databaseprocessorset {
 public:
  std::string getDatabaseName() const { return name_; }
  void setDatabaseName(const std::string& name) { name_ = name; }
  int countProcessors() const { return static_cast<int>(processors_.size()); }
  // i below the count is the caller's duty.
  int getProcessor(int i) const { return processors_[i]; }
  void addProcessor(int n) { processors_.push_back(n); }
  const std::vector<int>& getProcessors() const { return processors_; }
  // The numbers joined by ",".
  std::string getProcessorsText() const;
  void clear();

 private:
  std::string name_;
  std::vector<int> processors_;
};

class vx_processoroptions : public vx_sectionproperty {
 public:
  vx_processoroptions() : vx_sectionproperty("=") { setDefaults(); }
  vx_processoroptions(const vx_processoroptions& other);
  vx_processoroptions& operator=(const vx_processoroptions& other);
  ~vx_processoroptions() override = default;

  // Also empties ProcessorSet and deletes every set.
  void setDefaults() override;

  int countProcessors() const { return static_cast<int>(processorSet_.size()); }
  int getProcessor(int i) const { return processorSet_[i]; }
  const std::vector<int>& getProcessorSet() const { return processorSet_; }
  int countDatabaseProcessorSets() const { return static_cast<int>(sets_.size()); }
  // i below the count is the caller's duty.
  const vx_databaseprocessorset* getDatabaseProcessorSet(int i) const { return sets_[i].get(); }

  // Appends n and rewrites the ProcessorSet line.
  void addProcessor(int n);
  // Appends a copy and sets the line named by its database to its numbers.
  void addDatabaseProcessorSet(const vx_databaseprocessorset& set);
  // Empties ProcessorSet and removes its lines.
  void clearProcessorSet();
  // Removes the lines of every set, then deletes the sets.
  void clearDatabaseProcessorSets();

  // Reads one stored line of the section that is neither comment nor blank
  // (trailing blanks removed): the ProcessorSet numbers, or the CPUs of the
  // database the line is named after (CFG_DATFILE_INVALID_LINE when the
  // databases have no such entry; CFG_PROCESSORS_TOO_MANY_THREADS ends the
  // list of an active database at its thread count). The stored lines are
  // not touched.
  void readLine(const std::string& line, const vx_databases& databases, vx_error_list& errors,
                const std::string& fileName);

 private:
  std::vector<int> processorSet_;
  std::vector<std::unique_ptr<vx_databaseprocessorset>> sets_;
};

// Numbers in "%d" joined by ",".
std::string joinNumbers(const std::vector<int>& numbers);

}  // namespace vendrax
