#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "platform/random.h"

TEST(RandomBytes, FillsEveryByteWithFreshValues) {
  // 1 MiB is more than one getrandom call hands out at once on some kernels;
  // every byte value must turn up in it.
  std::vector<unsigned char> big(1 << 20, 0);
  ASSERT_TRUE(platform::random_bytes(big.data(), big.size()));
  std::set<unsigned char> seen(big.begin(), big.end());
  EXPECT_EQ(seen.size(), 256u);

  std::set<std::array<unsigned char, 16>> draws;
  for (int i = 0; i < 100; ++i) {
    std::array<unsigned char, 16> id{};
    ASSERT_TRUE(platform::random_bytes(id.data(), id.size()));
    draws.insert(id);
  }
  EXPECT_EQ(draws.size(), 100u);
  EXPECT_TRUE(platform::random_bytes(nullptr, 0));
}
