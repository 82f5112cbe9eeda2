// The block given back just before out_of_memory is thrown.
//
// The C++ runtime takes the memory of an exception from the heap, and from a
// pool of its own when the heap has none; the pool is taken as the program
// starts, and when memory is short even then, a throw that finds the heap
// empty ends the program with an abort. A small block held from the start
// and given back before the throw leaves the runtime the memory of that one
// exception, so that the run still ends on the out-of-memory path. Apart
// from memory.cpp, so that a program with allocation operators of its own
// can throw through it without taking those of memory.cpp.
#include <atomic>
#include <cstdlib>

#include "common/sys/memory.h"

namespace vendrax {

namespace {

constexpr std::size_t kThrowReserveBytes = 4096;

// Null when it could not be had or was given back.
std::atomic<void*> throwReserve{std::malloc(kThrowReserveBytes)};

}  // namespace

bool throwReserveHeld() { return throwReserve.load() != nullptr; }

void throwOutOfMemory() {
  std::free(throwReserve.exchange(nullptr));
  throw out_of_memory();
}

}  // namespace vendrax
