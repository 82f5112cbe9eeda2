/*
 * Gives access to the real machine's affinity, online processors and identification instruction
 * through cpu_backend. affinity_masks pairs the calling thread's mask with the kernel's online
 * list, which parse_cpu_list turns into bits.
 */
#include "platform/cpu_probe.h"

#include <fstream>
#include <sched.h>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/process.h"

namespace platform {

bool parse_cpu_list(const std::string& text, std::uint64_t& mask) {
  mask = 0;
  std::string list = text;
  while (!list.empty() && (list.back() == '\n' || list.back() == ' ')) list.pop_back();
  // getline yields no empty last field, so "0-3," would pass if it were not refused here.
  if (list.empty() || list.back() == ',') return false;
  std::stringstream in(list);
  std::string range;
  while (std::getline(in, range, ',')) {
    unsigned first = 0, last = 0;
    char dash = 0;
    std::stringstream r(range);
    if (!(r >> first)) return false;
    last = first;
    if (r >> dash) {
      if (dash != '-' || !(r >> last) || last < first) return false;
    }
    if (!r.eof() && r.peek() != EOF) return false;
    // "0-2,8" gives 0x107. The bound of 64 keeps the shift defined and ends the loop early for a
    // huge last.
    for (unsigned i = first; i <= last && i < 64; ++i) mask |= std::uint64_t{1} << i;
  }
  return true;
}

namespace {

class linux_cpu_backend final : public cpu_backend {
 public:
  bool affinity_masks(std::uint64_t& process, std::uint64_t& system) override {
    if (get_thread_affinity(process) != 0) return false;
    std::ifstream online("/sys/devices/system/cpu/online");
    std::string text;
    return std::getline(online, text) && parse_cpu_list(text, system);
  }

  bool set_affinity(std::uint64_t mask) override { return set_thread_affinity(mask) == 0; }

  void yield() override { ::sched_yield(); }

  cpuid_result cpuid(std::uint32_t leaf, std::uint32_t subleaf) override {
    cpuid_result r;
#if defined(__x86_64__) || defined(__i386__)
    // The top bit selects the basic or extended range, whose highest leaf is asked for first; a
    // leaf beyond it leaves r all zero.
    if (static_cast<std::uint32_t>(__get_cpuid_max(leaf & 0x80000000u, nullptr)) >= leaf)
      __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
  }
};

}  // namespace

cpu_backend& system_cpu_backend() {
  static linux_cpu_backend backend;
  return backend;
}

}  // namespace platform
