// A model processor machine for the processor probe.
#pragma once

#include <bit>
#include <cstring>
#include <map>
#include <string>

#include "platform/cpu_probe.h"

namespace tolvex_test {

// A model machine: processors with given initial APIC ids, one vendor, the
// hyper-threading bit and the counts of leaves 1 and 4.
class model_machine : public platform::cpu_backend {
 public:
  std::string vendor = "GenuineIntel";
  std::uint64_t processMask = 0xFF, systemMask = 0xFF;
  std::map<int, std::uint32_t> apicIds;  // processor -> initial APIC id
  bool htBit = true;
  std::uint32_t logicalPerPackage = 4;
  std::uint32_t coresPerPackage = 2;
  std::uint32_t amdCores = 1;
  std::uint64_t current = 0xFF;
  int affinityCalls = 0;

  bool affinity_masks(std::uint64_t& process, std::uint64_t& system) override {
    process = processMask;
    system = systemMask;
    return true;
  }
  bool set_affinity(std::uint64_t mask) override {
    ++affinityCalls;
    current = mask;
    return true;
  }
  void yield() override {}
  platform::cpuid_result cpuid(std::uint32_t leaf, std::uint32_t) override {
    platform::cpuid_result r;
    if (leaf == 0) {
      r.eax = 4;
      std::memcpy(&r.ebx, vendor.data(), 4);
      std::memcpy(&r.edx, vendor.data() + 4, 4);
      std::memcpy(&r.ecx, vendor.data() + 8, 4);
    } else if (leaf == 1) {
      int cpu = std::countr_zero(current);
      r.ebx = (apicIds[cpu] << 24) | (logicalPerPackage << 16);
      r.edx = htBit ? (1u << 28) : 0;
    } else if (leaf == 4) {
      r.eax = (coresPerPackage - 1) << 26;
    } else if (leaf == 0x80000000u) {
      r.eax = 0x80000008u;
    } else if (leaf == 0x80000008u) {
      r.ecx = amdCores - 1;
    }
    return r;
  }
};

// 8 logical processors in 2 packages of 2 cores with 2 threads each.
inline model_machine twoPackages() {
  model_machine m;
  for (int i = 0; i < 8; ++i) m.apicIds[i] = static_cast<std::uint32_t>(i);
  return m;
}

}  // namespace tolvex_test
