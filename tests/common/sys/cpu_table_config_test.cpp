// The processor table built straight from a main configuration file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/messages/error_reporter.h"
#include "common/sys/cpu_table.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/config/vx_processors.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

// The test asks the process for its own affinity mask and names a processor from it, so the
// configuration stays valid where processor 0 is not open to the process.
TEST(CpuTableFromConfig, TakesTheProcessorsSection) {
  std::vector<int> numbers;
  error_reporter::setTestSink([&](int number, int, const std::string&) { numbers.push_back(number); });
  vx_processors real;
  // The lowest set bit wins: a mask of 0xC gives 2. With no bit set it stays -1, and the assertion
  // stops the test before first is used as a shift count.
  int first = -1;
  for (int i = 0; i < 64 && first < 0; ++i)
    if (real.getProcessAffinityMask() & (1ull << i)) first = i;
  ASSERT_GE(first, 0);

  test_support::temp_folder folder("tolvex_cputable");
  const std::string path = folder.file("tolvex.dat");
  const std::string cpu = std::to_string(first);
  // The order of the Databases lines gives the indexes used below: contaminants is 0, SwissProt is
  // 1. Only SwissProt has its own line under Processors.
  std::ofstream(path) << "Databases\n"
                         "contaminants\t../sequence/c/c_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t1\t1\t0\t0\n"
                         "SwissProt\t../sequence/s/s_*.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t1\t1\t0\t0\n"
                         "end\nPARSE\nRULE_1\t\"\\(.*\\)\"\nend\n"
                         "Processors\nProcessorSet=" << cpu << "\nSwissProt=" << cpu << "\nend\n";
  vx_datfile file(path, 0, nullptr);
  ASSERT_TRUE(file.isOk()) << file.lastErrorText();

  cpu_table table;
  table.init(0, file, 0);
  // With processor 2 the mask is 1 << 2 = 4.
  EXPECT_EQ(table.getChosenMask(), 1ull << first);
  EXPECT_EQ(table.getProcessor(0, 0), -1);     // contaminants: no set
  EXPECT_EQ(table.getProcessor(1, 0), first);  // SwissProt is the second database
  EXPECT_TRUE(numbers.empty());
  error_reporter::setTestSink(nullptr);
}

}  // namespace
}  // namespace vendrax
