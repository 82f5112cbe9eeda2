#include "common/jobs/vx_uniquetask.h"
#include "common/jobs/fatal_hooks.h"

namespace vendrax {

// Kept apart from fatalErrorHook so that programs without unique tasks do not
// pull in the task code.
void taskFatalErrorHook(int number) {
  fatal_hook_context& context = fatalHookContext();
  if (context.task) {
    context.task->update(vx_uniquetask::kFailed, number, context.resultsFile, context.jobNumber, context.userId);
    delete context.task;
    context.task = nullptr;
  }
  fatalErrorHook(number);
}

}  // namespace vendrax
