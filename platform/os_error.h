// Operating-system error texts in place of GetLastError/FormatMessage.
#pragma once

#include <string>

namespace platform {

// The calling thread's last error code (errno).
int last_os_error();

// The system's text for an error code, with every CR and LF replaced by a
// blank; empty when the system has no text for the code.
std::string os_error_text(int code);

}  // namespace platform
