// What the process may run on: how many processors there are and are
// available, how many physical packages and cores, whether hyper-threading
// is on, and a short text for the processor. Probed once, when built; the
// probe moves the calling thread over the processors one by one, so it is
// meant to run at start-up before other threads start.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "quorlib/config/vx_error_list.h"

namespace platform {
class cpu_backend;
}

namespace vendrax {

class vx_processors : public vx_errors {
 public:
  enum hyper_threading_state {
    HT_NOT_CAPABLE = 0,
    HT_ENABLED = 1,
    HT_DISABLED_IN_CPU = 2,
    HT_DISABLED_IN_BIOS = 3,
    HT_CANNOT_DETECT = 4,
  };

  // Probes the real machine. The two values are kept and not used.
  vx_processors(int value1 = 0, int value2 = 0);
  // Probes through the given backend (a model machine in tests).
  vx_processors(int value1, int value2, platform::cpu_backend& backend);
  ~vx_processors() override = default;
  vx_processors(const vx_processors&) = default;
  vx_processors& operator=(const vx_processors&) = default;

  int countProcessors() const { return processors_; }
  int countAvailableProcessors() const { return availableProcessors_; }
  int countPhysicalProcessors() const { return physicalProcessors_; }
  std::uint64_t getProcessAffinityMask() const { return processAffinityMask_; }
  int getHyperThreadingState() const { return hyperThreadingState_; }
  int getLogicalPerPhysical() const { return logicalPerPhysical_; }
  int countCores() const { return coresPerPackage_; }
  std::uint64_t getLogicalProcessorMask() const { return logicalProcessorMask_; }
  bool getProbeEachProcessor() const { return probeEachProcessor_; }
  // Physical package id of processor i, -1 when not probed or i outside 0-63.
  int getPhysicalId(int i) const;
  std::string getCpuName() const { return cpuName_; }
  std::string getCpuDescription() const { return cpuDescription_; }

 private:
  enum class vendor { none, intel, amd };

  void probe(platform::cpu_backend& backend);
  void countMasks(platform::cpu_backend& backend, std::uint64_t& systemMask);
  // Returns true when the probe could run; sets siblingsSeen.
  bool probeEachProcessor(platform::cpu_backend& backend, std::uint64_t systemMask, bool& siblingsSeen);
  void describe(vendor v);

  int processors_ = 0;
  int physicalProcessors_ = 0;
  int availableProcessors_ = 0;
  bool probeEachProcessor_ = true;
  // The second flag and the constructor's two values: kept, read by nothing.
  [[maybe_unused]] bool unusedFlag_ = false;
  std::uint64_t processAffinityMask_ = 0;
  int hyperThreadingState_ = HT_NOT_CAPABLE;
  int logicalPerPhysical_ = 1;
  std::array<std::int16_t, 64> physicalIds_;
  std::uint64_t logicalProcessorMask_ = 0;
  [[maybe_unused]] int value1_ = 0;
  [[maybe_unused]] int value2_ = 0;
  std::string cpuName_;
  std::string cpuDescription_;
  int coresPerPackage_ = 1;
};

// "single core", "dual core", "quad core" or "<n> core".
std::string coreCountText(int cores);

}  // namespace vendrax
