// Counts the heap allocations made through operator new while counting is
// switched on. The program that links allocation_counter.cpp has its
// operator new and delete replaced by counting forms over malloc and free;
// one thread counts at a time.
#pragma once

#include <cstdint>

namespace test_support {

void countAllocations(bool on);
// The allocations counted since the program started.
std::int64_t allocationsCounted();

}  // namespace test_support
