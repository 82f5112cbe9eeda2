// Checked allocation and the out-of-memory handler.
//
// The search program never tests an allocation for null: every allocation
// entry either succeeds or throws std::bad_alloc (its what() reads "bad
// allocation"). The global operators new and new[] of the program are
// replaced by such wrappers over malloc (a request of 0 bytes takes 1 byte);
// delete and delete[] free. The places that catch std::bad_alloc (the search
// threads and the program's entry) call outOfMemoryHandler, which tells the
// user and the error log once and ends the run with exit code 255, through
// the same end steps as a report that ends the search.
#pragma once

#include <cstddef>
#include <new>

#include "platform/os_error.h"

namespace vendrax {

// std::bad_alloc whose what() is "bad allocation".
class out_of_memory : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

// Throws out_of_memory, once a block held from the program's start has been
// given back (throw_reserve.cpp), so that the exception itself can be had.
// Every throw of out_of_memory goes through it.
[[noreturn]] void throwOutOfMemory();
// Whether that block is held: false when memory was too short for it as the
// program started (or once it has been given back).
bool throwReserveHeld();
// Called first thing by the search program: when memory was too short for
// the block at the start, nothing can be thrown, formatted or logged, and
// the run ends at once with "FATAL_ERROR: M00432" and exit code 255 (it has
// made nothing yet that the end steps would remove).
void endUnlessMemoryAtStart();

// malloc; throws when the result is null and size is not 0.
void* checkedMalloc(std::size_t size);
// calloc; throws when the result is null and count * size is not 0 (also when
// count * size does not fit in a size_t).
void* checkedCalloc(std::size_t count, std::size_t size);
// realloc; throws when the result is null and size is not 0 (the old block
// is then still valid and owned by the caller).
void* checkedRealloc(void* pointer, std::size_t size);
// free; nothing for a null pointer.
void checkedFree(void* pointer);

// Throws out_of_memory when a system error number of a failed call tells
// that memory or address space ran out (platform::is_out_of_memory_error);
// returns otherwise. Every place that turns a failed open, mapping, read or
// thread start into a message asks this first, so that lack of memory ends
// the run on the out-of-memory path and is never told as a missing or
// damaged file. Inline, so that a program with allocation operators of its
// own can use it without this file's.
inline void throwIfOutOfMemory(int systemError) {
  if (platform::is_out_of_memory_error(systemError)) throwOutOfMemory();
}

// Prepares, while memory is still available, the error-log path (the one
// handed to the message reporter) and the out-of-memory message for the
// given job: the error-log entry of message 432. Called by the program's
// entry at its start and again once the job number is known.
void prepareOutOfMemoryMessage(int job);

// Called after catching std::bad_alloc. The first caller in the process
// prints "FATAL_ERROR: M00432", the prepared message and "<BR>" on standard
// output, appends the message to the error log under its 4-byte region lock
// and ends the run with exit code 255 (endFailedRun with 432 and the
// prepared job: the fatal-error hook and the closing step run first). A
// caller that finds the message already printed returns (the first caller
// is ending the process). Allocates nothing itself; the end steps are
// served first from a block held back by prepareOutOfMemoryMessage, and
// are passed over when they still run out.
void outOfMemoryHandler();

}  // namespace vendrax
