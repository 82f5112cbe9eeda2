/*
 * Builds a one-time picture of the machine while a vx_processors object is constructed. probe()
 * takes the processor counts from the affinity masks, reads vendor and feature data through CPUID,
 * and may then run the calling thread on one processor after another to read each APIC id. Package
 * count and hyper-threading state are derived from those ids, and describe() turns the result into
 * text. The order matters, because the later steps read members that the earlier ones set.
 */
#include "quorlib/config/vx_processors.h"

#include <bit>
#include <cstring>
#include <set>

#include "platform/cpu_probe.h"

namespace vendrax {

namespace {

constexpr std::uint32_t kHyperThreadingBit = 1u << 28;  // leaf 1, EDX

int bitsFor(int count) {  // smallest s with 2^s >= count
  int s = 0;
  while ((1 << s) < count) ++s;
  return s;
}

}  // namespace

std::string coreCountText(int cores) {
  switch (cores) {
    case 1: return "single core";
    case 2: return "dual core";
    case 4: return "quad core";
    default: return std::to_string(cores) + " core";
  }
}

vx_processors::vx_processors(int value1, int value2)
    : vx_processors(value1, value2, platform::system_cpu_backend()) {}

vx_processors::vx_processors(int value1, int value2, platform::cpu_backend& backend)
    : value1_(value1), value2_(value2) {
  // Must come before probe(), which takes -1 to mean that a processor was not probed.
  physicalIds_.fill(-1);
  probe(backend);
}

int vx_processors::getPhysicalId(int i) const { return (i < 0 || i > 63) ? -1 : physicalIds_[i]; }

void vx_processors::countMasks(platform::cpu_backend& backend, std::uint64_t& systemMask) {
  std::uint64_t processMask = 0;
  systemMask = 0;
  // On failure all counts stay 0, and the zero system mask keeps probeEachProcessor() from
  // running.
  if (!backend.affinity_masks(processMask, systemMask)) {
    errors_.addError(CFG_PROCESSOR_COUNT_UNKNOWN);
    systemMask = 0;
    return;
  }
  processAffinityMask_ = processMask;
  availableProcessors_ = std::popcount(processMask);
  processors_ = std::popcount(systemMask);
  physicalProcessors_ = processors_;
}

bool vx_processors::probeEachProcessor(platform::cpu_backend& backend, std::uint64_t systemMask,
                                       bool& siblingsSeen) {
  siblingsSeen = false;
  // Runs only when the process may use every processor of the system; otherwise some ids could not
  // be read.
  if (processAffinityMask_ != systemMask || systemMask == 0) return false;
  // Splits the APIC id into package and position within it. With 2 logical processors per package
  // the shift is 1, so APIC id 5 gives position 1 (5 & 1) in package 2 (5 >> 1).
  const int shift = bitsFor(logicalPerPhysical_);
  const std::uint64_t original = processAffinityMask_;
  const int highest = 63 - std::countl_zero(original);
  for (int i = 0; i <= highest; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (!(original & bit) || !backend.set_affinity(bit)) continue;
    // CPUID answers for the processor it executes on, so the thread gives up its slice after the
    // affinity change and before the read.
    backend.yield();
    const std::uint32_t apicId = backend.cpuid(1, 0).ebx >> 24;
    const std::uint32_t logicalId = apicId & ((1u << shift) - 1);
    if (logicalId != 0) {
      logicalProcessorMask_ |= bit;
      siblingsSeen = true;
    }
    physicalIds_[i] = static_cast<std::int16_t>(apicId >> shift);
  }
  // Gives the thread back the full mask; without this it would stay bound to the last processor
  // probed.
  backend.set_affinity(original);
  return true;
}

void vx_processors::probe(platform::cpu_backend& backend) {
  std::uint64_t systemMask = 0;
  countMasks(backend, systemMask);

  platform::cpuid_result leaf0 = backend.cpuid(0, 0);
  char vendorId[13] = {};
  // CPUID returns the vendor text in the order EBX, EDX, ECX; the thirteenth byte stays zero and
  // ends the string.
  std::memcpy(vendorId, &leaf0.ebx, 4);
  std::memcpy(vendorId + 4, &leaf0.edx, 4);
  std::memcpy(vendorId + 8, &leaf0.ecx, 4);
  platform::cpuid_result leaf1 = backend.cpuid(1, 0);
  const bool htBit = (leaf1.edx & kHyperThreadingBit) != 0;
  logicalPerPhysical_ = htBit ? static_cast<int>((leaf1.ebx >> 16) & 0xFF) : 1;

  vendor v = vendor::none;
  bool capable = false;
  if (std::strcmp(vendorId, "GenuineIntel") == 0) {
    v = vendor::intel;
    if (leaf0.eax >= 4) coresPerPackage_ = static_cast<int>(backend.cpuid(4, 0).eax >> 26) + 1;
    capable = htBit;
  } else if (std::strcmp(vendorId, "AuthenticAMD") == 0) {
    v = vendor::amd;
    if (backend.cpuid(0x80000000u, 0).eax != 0)
      coresPerPackage_ = static_cast<int>(backend.cpuid(0x80000008u, 0).ecx & 0xF) + 1;
    capable = coresPerPackage_ > 1;
  }

  if (!capable) {
    hyperThreadingState_ = HT_NOT_CAPABLE;
  } else if (logicalPerPhysical_ == 1) {
    hyperThreadingState_ = HT_DISABLED_IN_CPU;
  } else {
    bool siblingsSeen = false;
    bool probeRan = probeEachProcessor_ && probeEachProcessor(backend, systemMask, siblingsSeen);
    if (siblingsSeen) {
      std::set<int> packages;
      for (int i = 0; i < 64; ++i) {
        // A processor whose affinity call failed still has -1 and is dropped from the mask.
        if (physicalIds_[i] == -1)
          processAffinityMask_ &= ~(std::uint64_t{1} << i);
        else
          packages.insert(physicalIds_[i]);
      }
      physicalProcessors_ = static_cast<int>(packages.size());
      logicalPerPhysical_ = processors_ / physicalProcessors_;
      // Siblings may be cores or threads, so the core count decides. Four processors in one
      // package give 4 / 1 = 4: with 2 cores hyper-threading is on, with 4 cores it is not.
      if (v == vendor::intel)
        hyperThreadingState_ = (coresPerPackage_ < logicalPerPhysical_ && probeRan) ? HT_ENABLED : HT_DISABLED_IN_BIOS;
      else
        hyperThreadingState_ = HT_NOT_CAPABLE;
    } else {
      logicalPerPhysical_ = 1;
      if (v == vendor::intel)
        hyperThreadingState_ = (probeRan || !probeEachProcessor_) ? HT_DISABLED_IN_BIOS : HT_CANNOT_DETECT;
    }
  }
  describe(v);
}

void vx_processors::describe(vendor v) {
  // Indexed by hyper_threading_state, so the texts must keep the order of that enum.
  static const char* const kStateTexts[] = {"No hyper-threading in cpu", "hyper-threading enabled",
                                            "hyper-threading disabled in cpu", "hyper-threading disabled in bios",
                                            "Cannot detect hyper-threading"};
  if (v == vendor::intel) {
    cpuName_ = "Intel";
    cpuDescription_ = std::string(kStateTexts[hyperThreadingState_]) + ", " + coreCountText(coresPerPackage_);
  } else if (v == vendor::amd) {
    cpuName_ = "AMD";
    cpuDescription_ = coreCountText(coresPerPackage_);
  }
}

}  // namespace vendrax
