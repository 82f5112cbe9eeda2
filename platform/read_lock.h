// Shared (read) byte-range locks, for readers that hold a file open for
// reading only. They exclude the exclusive locks of platform/locks.h (both are
// open-file-description locks) but not each other.
#pragma once

#include <cstdint>

namespace platform {

// Takes a shared lock on [offset, offset + length) of fd (open for reading),
// waiting no longer than timeout_ms while an exclusive lock is held. 0 on
// success, else the errno value (EAGAIN when the wait ran out). Released by
// unlocking the same bytes or closing the descriptor.
int lock_region_shared(int fd, std::int64_t offset, std::int64_t length, int timeout_ms);

}  // namespace platform
