// Processes that run as local services: started detached from the caller and
// recognised later by their process id and program.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// Starts program (an absolute path, no arguments) in a new session with its
// standard input from /dev/null, without waiting for it; a background thread
// of this process collects its exit status when it ends. When this process
// is the super-user, the program runs as the named account instead (through
// setpriv), never as the super-user. Returns 0 and the process id, or the
// errno value (EINVAL for a relative path, EPERM for a super-user account,
// ENOENT for an unknown account).
int spawn_service(const std::string& program, const std::string& account, pid_t& pid);

// The account a service created now runs under: the calling user, or when
// that is the super-user, the owner of the program file unless that is the
// super-user too, else "nobody".
std::string service_account(const std::string& program);

// True when the process is alive and runs the given program, itself or as
// the script its interpreter runs (so that a recorded id that the system gave
// to another process since is not taken for the service).
bool process_runs_program(pid_t pid, const std::string& program);

}  // namespace platform
