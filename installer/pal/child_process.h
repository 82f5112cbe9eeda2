// Child programs of the installer code: started from an argument vector (no
// shell sees the arguments), in a process group of their own so that a child
// that outlives its time can be stopped with everything it started.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace PAL {

// Starts argv[0] (looked up on PATH when it holds no '/') with standard
// input on /dev/null and standard output and standard error both on
// outputFd, in the folder directory (empty: this process's folder). Returns
// the child's process id, or -1 with errno set when it could not be started.
pid_t StartChild(const std::vector<std::string>& argv, int outputFd, const std::string& directory);

enum class ChildWait { kEnded, kTimedOut, kFailed };

// Waits at most timeoutMs for the child. kEnded sets exitCode (the exit
// status, or 128 + the signal that ended it); kFailed leaves errno set.
ChildWait WaitChild(pid_t child, unsigned timeoutMs, unsigned& exitCode);

// Stops the child's process group (SIGTERM, then SIGKILL after a grace of
// two seconds) and collects the child.
void StopChild(pid_t child);

}  // namespace PAL
