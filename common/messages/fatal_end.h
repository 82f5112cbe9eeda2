// The end of a run that cannot go on: after a report whose class ends the
// search (the reporter's fatal path) and when memory has run out (the
// out-of-memory handler).
#pragma once

namespace vendrax {

// Calls the fatal-error hook with the number and the closing step with the
// job (error_reporter::setFatalErrorCallback, setFatalClosingStep), then
// ends the process with the exit code. The first thread to come here runs
// them; any other waits for the end. Called again from the hook or the
// closing step, it ends the process at once. Neither step keeps the process
// from ending, not even when it throws.
[[noreturn]] void endFailedRun(int number, int job, int exitCode);

}  // namespace vendrax
