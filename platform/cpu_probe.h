// Processor probing: affinity masks, running on one processor, and the
// processor identification instruction. Everything the processor
// information needs from the machine goes through cpu_backend, so a test can
// put a model machine (for example 8 logical processors in 2 packages) in
// place of the real one.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct cpuid_result {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

class cpu_backend {
 public:
  virtual ~cpu_backend() = default;
  // The calling thread's affinity mask and the mask of every processor the
  // system has online, processors 0 to 63 as bits 0 to 63. False when either
  // cannot be found.
  virtual bool affinity_masks(std::uint64_t& process, std::uint64_t& system) = 0;
  // Restricts the calling thread to the processors of the mask; the thread
  // runs on one of them when the call returns true.
  virtual bool set_affinity(std::uint64_t mask) = 0;
  // Gives up the processor so that a new affinity takes effect.
  virtual void yield() = 0;
  // The identification instruction with the leaf in EAX and the sub-leaf in
  // ECX, executed on the processor the calling thread runs on. All zero where
  // the instruction does not exist.
  virtual cpuid_result cpuid(std::uint32_t leaf, std::uint32_t subleaf) = 0;
};

// The real machine: sched_getaffinity/sched_setaffinity of the calling
// thread, /sys/devices/system/cpu/online for the system mask, and the
// instruction itself on x86.
cpu_backend& system_cpu_backend();

// Parses a processor list such as "0-3,8,10-11" into a mask of processors
// 0 to 63 (others are ignored); false when the text is not such a list.
bool parse_cpu_list(const std::string& text, std::uint64_t& mask);

}  // namespace platform
