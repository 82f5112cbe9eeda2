/*
 * Checks what vx_processors reports about processors, packages, cores and hyper-threading, on a
 * model machine and on the one running the tests. A test sets up the model first and then builds
 * the object, since the probe runs in the constructor. The model notes the affinity calls, so the
 * tests can see that the old mask is restored or was not touched. The real machine is compared
 * with sysfs, where platform::parse_cpu_list() gives the mask of online processors.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <map>
#include <sched.h>
#include <set>
#include <string>

#include "platform/cpu_probe.h"
#include "tests/config/model_machine.h"
#include "quorlib/config/vx_processors.h"

using namespace vendrax;

using tolvex_test::model_machine;
using tolvex_test::twoPackages;

namespace {

TEST(Processors, ModelTwoPackagesWithHyperThreading) {
  model_machine m = twoPackages();
  vx_processors p(0, 0, m);
  EXPECT_TRUE(p.isOk());
  EXPECT_EQ(p.countProcessors(), 8);
  EXPECT_EQ(p.countAvailableProcessors(), 8);
  EXPECT_EQ(p.countPhysicalProcessors(), 2);
  // 4 logical processors on 2 cores make 2 threads per core, which is what tells hyper-threading
  // from plain cores here.
  EXPECT_EQ(p.getLogicalPerPhysical(), 4);
  EXPECT_EQ(p.countCores(), 2);
  EXPECT_EQ(p.getHyperThreadingState(), vx_processors::HT_ENABLED);
  EXPECT_EQ(p.getCpuName(), "Intel");
  EXPECT_EQ(p.getCpuDescription(), "hyper-threading enabled, dual core");
  // 0xEE has bits 0 and 4 clear, the first processors of packages 0 and 1.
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
  // With 4 of 8 processors allowed, the probe gives up before its first affinity call, and one
  // logical processor per package is reported.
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
  // Without the feature bit the Intel state is 0, although 4 logical processors exceed 3 cores.
  // With it, 1 logical processor gives 2, and 4 on 4 cores give 3. The AMD rows take their cores
  // from amdCores and stay at 0 even with the bit set.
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

// A file that cannot be opened gives an empty string, which parse_cpu_list() refuses.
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
  // set is filled again after the probe, so the first reading is kept apart.
  cpu_set_t before = set;

  vx_processors p;
  ASSERT_TRUE(p.isOk()) << p.lastErrorText();
  EXPECT_EQ(p.countProcessors(), std::popcount(online));
  // The masks have 64 bits, so a larger affinity set is counted as 64.
  EXPECT_EQ(p.countAvailableProcessors(), std::min(CPU_COUNT(&set), 64));
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_TRUE(CPU_EQUAL(&set, &before));  // the probe put the affinity back

  // Kept to fewer processors than are online (taskset), the probe cannot pin
  // itself to each one to read its package: there is nothing to compare.
  if (CPU_COUNT(&before) < std::popcount(online))
    GTEST_SKIP() << "the process may not run on every processor, so the probe cannot pin itself to each";
  // No package number for the lowest online processor means that nothing was probed.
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
  // Bits 0 to 3 give 0x00F, bit 8 gives 0x100 and bits 10 and 11 give 0xC00, together 0xD0F.
  EXPECT_EQ(m, 0xD0Fu);
  EXPECT_TRUE(platform::parse_cpu_list("63-70", m));
  // The part of a range past processor 63 is cut off without failure.
  EXPECT_EQ(m, 1ull << 63);
  for (const char* bad : {"", "a", "3-1", "1,", "1-2x"}) EXPECT_FALSE(platform::parse_cpu_list(bad, m)) << bad;
}

}  // namespace
