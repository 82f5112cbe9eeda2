// Operating-system error texts in place of GetLastError/FormatMessage.
#pragma once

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

}  // namespace platform
