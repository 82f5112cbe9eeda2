/*
 * Marks this search's entry in the mapped control file as crashed when a fatal error ends the
 * process.
 */
#include "common/jobs/fatal_hooks.h"

#include <atomic>
#include <ctime>

#include "common/bridge/common_config.h"
#include "common/jobs/control_file_layout.h"
#include "quorlib/config/vx_clusterparams.h"

namespace vendrax {

fatal_hook_context& fatalHookContext() {
  static fatal_hook_context context;
  return context;
}

void fatalErrorHook(int) {
  const fatal_hook_context& context = fatalHookContext();
  job_entry* entry = context.jobEntry;
  if (!getCommonClusterParams().isEnabled() || context.clusterRole < 0 || !entry) return;
  std::atomic_ref<std::int32_t> endTime(entry->endTime);
  if (endTime.load() != 0) return;
  // Status is stored before the end time, so a reader that sees a nonzero end time also finds the
  // status.
  std::atomic_ref<std::int32_t>(entry->status).store(kJobCrashed);
  endTime.store(static_cast<std::int32_t>(std::time(nullptr)));
}

}  // namespace vendrax
