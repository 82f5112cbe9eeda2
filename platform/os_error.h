// Operating-system error texts in place of GetLastError/FormatMessage.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The calling thread's last error code (errno).
int last_os_error();

// The system's text for an error code, with every CR and LF replaced by a
// blank; empty when the system has no text for the code.
std::string os_error_text(int code);

// Whether an error code of a call that takes memory or address space (a
// mapping, a thread start) tells that they ran out: ENOMEM, or EAGAIN,
// which a thread start gives when its stack cannot be had and a mapping
// when the locked-memory limit is reached.
bool is_out_of_memory_error(int code);

// Whether a thread start refused with code was refused for a limit on
// threads rather than for memory: EAGAIN while a stack of stackSize bytes
// can still be mapped. The system gives EAGAIN both when the thread's stack
// cannot be had and when a limit on threads is reached: the account's
// processes and threads (RLIMIT_NPROC, ulimit -u), the system's threads
// (threads-max) or a control group's tasks.
bool is_thread_limit_error(int code, std::size_t stackSize);

}  // namespace platform
