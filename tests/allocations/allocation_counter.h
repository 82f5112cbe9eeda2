// Counts the heap allocations made through operator new while counting is
// switched on, and keeps the bytes held through operator new at all times.
// The program that links allocation_counter.cpp has its operator new and
// delete replaced by counting forms over malloc and free; one thread counts
// at a time.
#pragma once

#include <cstdint>

namespace test_support {

void countAllocations(bool on);
// The allocations counted since the program started.
std::int64_t allocationsCounted();
// The bytes allocated through operator new and not yet deleted (as the
// allocator's usable sizes).
std::int64_t bytesHeld();

}  // namespace test_support
