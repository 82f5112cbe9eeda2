/*
 * Keeps the run's identity both in one process_data object and in the record that
 * fatalHookContext() returns. The job number, job entry, results path and user id are stored here
 * first and then copied there. The task pointer has no member here, so uniqueTask() reads it from
 * the hooks' record.
 */
#include "nph_tolvex/model/process_data.h"

#include "common/jobs/fatal_hooks.h"
#include "common/jobs/vx_uniquetask.h"
#include "common/sys/mmapfile.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

process_data::process_data() : controlFile_(std::make_unique<mmapfile>()) {}

process_data::~process_data() = default;

void process_data::setJobNumber(int number) {
  jobNumber_.store(number, std::memory_order_relaxed);
  fatalHookContext().jobNumber = number;
}

vx_uniquetask* process_data::uniqueTask() const { return fatalHookContext().task; }

void process_data::setUniqueTask(vx_uniquetask* task) { fatalHookContext().task = task; }

void process_data::updateUniqueTask(int status, int value) {
  if (vx_uniquetask* task = uniqueTask()) task->update(status, value, resultsFile_, jobNumber(), userId());
}

void process_data::releaseUniqueTask() {
  delete fatalHookContext().task;
  // Cleared so that a later updateUniqueTask() does nothing and a second release deletes null.
  fatalHookContext().task = nullptr;
}

void process_data::setJobEntry(job_entry* entry) {
  // Pairs with the acquire load in jobEntry(): a thread that sees the pointer also sees what was
  // written to the entry before.
  jobEntry_.store(entry, std::memory_order_release);
  fatalHookContext().jobEntry = entry;
}

void process_data::setResultsFile(const std::string& path) {
  resultsFile_ = path;
  fatalHookContext().resultsFile = path;
}

void process_data::setSession(std::unique_ptr<vx_security_session> session) {
  session_ = std::move(session);
  // userId() reads session_, so the move must come first.
  fatalHookContext().userId = userId();
}

int process_data::userId() const { return session_ ? session_->getUserID() : 0; }

process_data& processData() {
  static process_data data;
  return data;
}

void releaseSearchContexts() {
  process_data& data = processData();
  data.threadContextCount.store(0);
  data.threadContexts.fill(nullptr);
}

}  // namespace vendrax
