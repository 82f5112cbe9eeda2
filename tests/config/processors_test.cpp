#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <map>
#include <sched.h>
#include <set>
#include <string>

#include "platform/cpu_probe.h"
#include "quorlib/config/vx_processors.h"

using namespace vendrax;

namespace {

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
model_machine twoPackages() {
  model_machine m;
  for (int i = 0; i < 8; ++i) m.apicIds[i] = static_cast<std::uint32_t>(i);
  return m;
}

TEST(Processors, ModelTwoPackagesWithHyperThreading) {
  model_machine m = twoPackages();
  vx_processors p(0, 0, m);
  EXPECT_TRUE(p.isOk());
  EXPECT_EQ(p.countProcessors(), 8);
  EXPECT_EQ(p.countAvailableProcessors(), 8);
  EXPECT_EQ(p.countPhysicalProcessors(), 2);
  EXPECT_EQ(p.getLogicalPerPhysical(), 4);
  EXPECT_EQ(p.countCores(), 2);
  EXPECT_EQ(p.getHyperThreadingState(), vx_processors::HT_ENABLED);
  EXPECT_EQ(p.getCpuName(), "Intel");
  EXPECT_EQ(p.getCpuDescription(), "hyper-threading enabled, dual core");
  EXPECT_EQ(p.getLogicalProcessorMask(), 0xEEu);  // every processor but the first of its package
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.getPhysicalId(i), i / 4) << i;
  EXPECT_EQ(p.getPhysicalId(8), -1);
  EXPECT_EQ(p.getPhysicalId(64), -1);
  EXPECT_EQ(p.getPhysicalId(-1), -1);
  EXPECT_EQ(m.current, 0xFFu);  // the original affinity is back
  vx_processors copy = p;
  EXPECT_EQ(copy.getCpuDescription(), p.getCpuDescription());
  EXPECT_EQ(copy.getPhysicalId(5), 1);
}

TEST(Processors, NarrowerProcessMaskCannotDetect) {
  model_machine m = twoPackages();
  m.processMask = 0x0F;
  vx_processors p(0, 0, m);
  EXPECT_EQ(p.countAvailableProcessors(), 4);
  EXPECT_EQ(p.countProcessors(), 8);
  EXPECT_EQ(p.getHyperThreadingState(), vx_processors::HT_CANNOT_DETECT);
  EXPECT_EQ(p.getLogicalPerPhysical(), 1);
  EXPECT_EQ(m.affinityCalls, 0);
  EXPECT_EQ(p.getCpuDescription(), "Cannot detect hyper-threading, dual core");
}

TEST(Processors, VendorsAndStates) {
  struct Case {
    const char* vendor;
    bool htBit;
    std::uint32_t logical, intelCores, amdCores;
    int state;
    const char* name;
    const char* description;
  };
  const Case cases[] = {
      {"GenuineIntel", false, 4, 3, 1, 0, "Intel", "No hyper-threading in cpu, 3 core"},
      {"GenuineIntel", true, 1, 4, 1, 2, "Intel", "hyper-threading disabled in cpu, quad core"},
      {"GenuineIntel", true, 4, 4, 1, 3, "Intel", "hyper-threading disabled in bios, quad core"},
      {"AuthenticAMD", true, 4, 1, 2, 0, "AMD", "dual core"},
      {"AuthenticAMD", false, 1, 1, 1, 0, "AMD", "single core"},
      {"SomeOtherCpu", true, 4, 1, 1, 0, "", ""},
  };
  for (const Case& c : cases) {
    model_machine m = twoPackages();
    m.vendor = c.vendor;
    m.htBit = c.htBit;
    m.logicalPerPackage = c.logical;
    m.coresPerPackage = c.intelCores;
    m.amdCores = c.amdCores;
    vx_processors p(0, 0, m);
    EXPECT_EQ(p.getHyperThreadingState(), c.state) << c.description;
    EXPECT_EQ(p.getCpuName(), c.name);
    EXPECT_EQ(p.getCpuDescription(), c.description);
  }
  EXPECT_EQ(coreCountText(16), "16 core");
}

TEST(Processors, AffinityBeyond32Processors) {
  model_machine m;
  m.processMask = m.systemMask = 0xFFFF'FFFF'FFFFull;  // 48 processors
  m.htBit = false;
  vx_processors p(0, 0, m);
  EXPECT_EQ(p.countProcessors(), 48);
  EXPECT_EQ(p.countAvailableProcessors(), 48);
  EXPECT_EQ(p.getProcessAffinityMask(), 0xFFFF'FFFF'FFFFull);
}

std::string readLine(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

TEST(Processors, RealMachineAgreesWithSysfs) {
  std::uint64_t online = 0;
  ASSERT_TRUE(platform::parse_cpu_list(readLine("/sys/devices/system/cpu/online"), online));
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  cpu_set_t before = set;

  vx_processors p;
  ASSERT_TRUE(p.isOk()) << p.lastErrorText();
  EXPECT_EQ(p.countProcessors(), std::popcount(online));
  EXPECT_EQ(p.countAvailableProcessors(), std::min(CPU_COUNT(&set), 64));
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_TRUE(CPU_EQUAL(&set, &before));  // the probe put the affinity back

  if (p.getPhysicalId(std::countr_zero(online)) == -1) GTEST_SKIP() << "probe did not run: " << p.getCpuDescription();
  // Processors share a probed package exactly when sysfs puts them in one package.
  std::set<std::string> packages;
  for (int i = 0; i < 64; ++i) {
    if (!(online & (std::uint64_t{1} << i))) continue;
    std::string pkg = readLine("/sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/physical_package_id");
    packages.insert(pkg);
    for (int j = 0; j < i; ++j) {
      if (!(online & (std::uint64_t{1} << j))) continue;
      std::string other = readLine("/sys/devices/system/cpu/cpu" + std::to_string(j) + "/topology/physical_package_id");
      EXPECT_EQ(p.getPhysicalId(i) == p.getPhysicalId(j), pkg == other) << i << " " << j;
    }
  }
  EXPECT_EQ(p.countPhysicalProcessors(), static_cast<int>(packages.size()));
}

TEST(Processors, ParseCpuList) {
  std::uint64_t m = 0;
  EXPECT_TRUE(platform::parse_cpu_list("0-3,8,10-11\n", m));
  EXPECT_EQ(m, 0xD0Fu);
  EXPECT_TRUE(platform::parse_cpu_list("63-70", m));
  EXPECT_EQ(m, 1ull << 63);
  for (const char* bad : {"", "a", "3-1", "1,", "1-2x"}) EXPECT_FALSE(platform::parse_cpu_list(bad, m)) << bad;
}

}  // namespace
