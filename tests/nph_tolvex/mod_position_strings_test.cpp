// Modification position strings: kept, copied, flattened and read back.
#include "nph_tolvex/model/mod_position_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vendrax {
namespace {

// Both texts hold n + 3 bytes, so index 2 exists even for a length of 0. The delta and the value
// have differing bytes, which shows a wrong byte order. One array counts up from 0 and the other
// down from 200, so swapped arrays would not compare equal. Without the extra arrays the last loop
// has nothing to fill.
mod_position_strings filled(int n, bool extra) {
  mod_position_strings s;
  s.init(n, extra);
  for (int i = 0; i < n + 3; ++i) {
    s.positions[i] = static_cast<unsigned char>(i % 3);
    s.lossChoices[i] = static_cast<char>('0' + i % 2);
  }
  s.positions[2] = mod_position_strings::kUnsuspectedSite;
  s.errorTolerantEntry = mod_position_strings::kUnsuspectedEntry;
  s.errorTolerantLoss = 2;
  s.extraDelta = -0x123456789ALL;
  s.extraValue = 0x01020304;
  for (std::size_t i = 0; i < s.firstExtra.size(); ++i) {
    s.firstExtra[i] = static_cast<unsigned char>(i);
    s.secondExtra[i] = static_cast<unsigned char>(200 - i);
  }
  return s;
}

void expectSame(const mod_position_strings& a, const mod_position_strings& b) {
  EXPECT_EQ(a.length(), b.length());
  EXPECT_EQ(a.positions, b.positions);
  EXPECT_EQ(a.lossChoices, b.lossChoices);
  EXPECT_EQ(a.errorTolerantEntry, b.errorTolerantEntry);
  EXPECT_EQ(a.errorTolerantLoss, b.errorTolerantLoss);
  EXPECT_EQ(a.extraDelta, b.extraDelta);
  EXPECT_EQ(a.extraValue, b.extraValue);
  EXPECT_EQ(a.firstExtra, b.firstExtra);
  EXPECT_EQ(a.secondExtra, b.secondExtra);
}

TEST(ModPositionStrings, InitGivesUnsetValues) {
  mod_position_strings s;
  s.init(7, false);
  // Three more than the length of 7, and the digit '0' rather than a zero byte.
  EXPECT_EQ(std::string(s.lossChoices.begin(), s.lossChoices.end()), "0000000000");
  EXPECT_EQ(s.positions.size(), 10u);
  EXPECT_EQ(s.errorTolerantEntry, -2);
  EXPECT_EQ(s.errorTolerantLoss, 0);
  EXPECT_FALSE(s.hasExtraArrays());
  // The same object is set up a second time, now with the arrays.
  s.init(7, true);
  EXPECT_EQ(s.firstExtra.size(), 23u);
  EXPECT_EQ(s.secondExtra.size(), 23u);
}

TEST(ModPositionStrings, FlatSizes) {
  mod_position_strings plain;
  plain.init(7, false);
  // 40 is two texts of 10 bytes, then 4 for the entry, 4 for the loss, 8 for the delta and 4 for
  // the value.
  EXPECT_EQ(plain.flatSize(7), 40u);
  mod_position_strings extra;
  extra.init(7, true);
  // The two arrays of 23 bytes come on top: 40 + 46 = 86.
  EXPECT_EQ(extra.flatSize(7), 86u);
  EXPECT_EQ(extra.flatSize(-1), 0u);
}

TEST(ModPositionStrings, FlatFormLayout) {
  const mod_position_strings s = filled(2, false);
  std::vector<unsigned char> buffer(s.flatSize(2), 0xEE);
  ASSERT_EQ(s.flatten(buffer, 2), 30u);
  // Numbers are stored low byte first. The delta -0x123456789A is 0xFFFFFFEDCBA98766 in two's
  // complement, so its bytes begin with 0x66 and end in 0xFF.
  const std::vector<unsigned char> expected = {
      0, 1, 127, 0, 1,                  // position codes
      '0', '1', '0', '1', '0',          // loss choices
      0xFF, 0xFF, 0xFF, 0xFF,           // error-tolerant entry -1
      2, 0, 0, 0,                       // error-tolerant loss
      0x66, 0x87, 0xA9, 0xCB,           // delta low 32 bits
      0xED, 0xFF, 0xFF, 0xFF,           // delta high 32 bits
      4, 3, 2, 1};                      // the value kept with the delta
  EXPECT_EQ(buffer, expected);
}

TEST(ModPositionStrings, ReadBackGivesTheSameRecord) {
  for (bool extra : {false, true}) {
    SCOPED_TRACE(extra);
    const mod_position_strings s = filled(7, extra);
    std::vector<unsigned char> buffer(s.flatSize(7));
    ASSERT_EQ(s.flatten(buffer, 7), buffer.size());
    mod_position_strings back;
    back.init(7, extra);
    ASSERT_EQ(back.unflatten(buffer, 7), buffer.size());
    expectSame(back, s);
    mod_position_strings copy(s);
    expectSame(copy, s);
    // Equal contents are not enough: the copy must own its storage, or a change to one record
    // would show in the other.
    EXPECT_NE(copy.positions.data(), s.positions.data());
  }
}

// The length passed to flatten sets the layout, not the record's own length. For 7 the areas start
// at 0, 10, 20, 40 and 63, and the result counts the whole block of 86 bytes, gaps included.
TEST(ModPositionStrings, AShorterRecordLeavesTheRestOfEachArea) {
  const mod_position_strings s = filled(5, true);
  std::vector<unsigned char> buffer(s.flatSize(7), 0xEE);
  ASSERT_EQ(s.flatten(buffer, 7), 86u);
  // Each text wrote 8 bytes of its 10, each array 17 of its 23.
  for (std::size_t at : {8u, 9u, 18u, 19u}) EXPECT_EQ(buffer[at], 0xEE) << at;
  EXPECT_EQ(buffer[7], s.positions[7]);
  EXPECT_EQ(buffer[10 + 7], s.lossChoices[7]);
  for (std::size_t at = 40 + 17; at < 40 + 23; ++at) EXPECT_EQ(buffer[at], 0xEE) << at;
  for (std::size_t at = 63 + 17; at < 86; ++at) EXPECT_EQ(buffer[at], 0xEE) << at;

  // Read into a longer record: what the block holds, the rest untouched.
  mod_position_strings longer;
  longer.init(9, true);
  ASSERT_EQ(longer.unflatten(buffer, 7), 86u);
  EXPECT_EQ(longer.positions[2], 127);
  // Length 9 gives 12 bytes, but the block supplies just 10, so index 11 still has its value from
  // init.
  EXPECT_EQ(longer.positions[11], 0);
  EXPECT_EQ(longer.lossChoices[11], '0');
  EXPECT_EQ(longer.extraDelta, s.extraDelta);
}

TEST(ModPositionStrings, ShortBuffersAreRefusedWhole) {
  const mod_position_strings s = filled(7, true);
  // One byte too few is enough for a refusal.
  std::vector<unsigned char> buffer(s.flatSize(7) - 1, 0xEE);
  EXPECT_EQ(s.flatten(buffer, 7), 0u);
  EXPECT_EQ(buffer, std::vector<unsigned char>(buffer.size(), 0xEE));
  mod_position_strings back;
  back.init(7, true);
  EXPECT_EQ(back.unflatten(buffer, 7), 0u);
  // Still the value from init: had the 0xEE bytes been read, the entry would have changed.
  EXPECT_EQ(back.errorTolerantEntry, -2);
  EXPECT_EQ(back.unflatten(buffer, -3), 0u);
}

TEST(ModPositionStrings, AssignCopiesWhatFits) {
  const mod_position_strings longer = filled(9, true);
  mod_position_strings shorter;
  shorter.init(4, true);
  // The target keeps its own sizes, 7 bytes of text and 14 in each array, and takes that many from
  // the front of the longer record.
  shorter.assignFrom(longer);
  EXPECT_EQ(shorter.positions.size(), 7u);
  EXPECT_EQ(shorter.positions[2], 127);
  // Index 5 holds '1' in the source and '0' after init, so equality proves the copy.
  EXPECT_EQ(shorter.lossChoices[5], longer.lossChoices[5]);
  EXPECT_EQ(shorter.firstExtra.size(), 14u);
  EXPECT_EQ(shorter.firstExtra[13], longer.firstExtra[13]);
  EXPECT_EQ(shorter.extraValue, longer.extraValue);

  mod_position_strings plain;
  plain.init(9, false);
  plain.assignFrom(longer);  // no arrays to copy into
  EXPECT_FALSE(plain.hasExtraArrays());
  EXPECT_EQ(plain.errorTolerantEntry, -1);

  plain.release();
  EXPECT_EQ(plain.length(), 0);
  EXPECT_TRUE(plain.positions.empty());
}

}  // namespace
}  // namespace vendrax
