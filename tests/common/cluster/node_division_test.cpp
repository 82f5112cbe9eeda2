// The division of a database's entries among cluster nodes by their usable
// cpus and the entries' offsets in the sequence file: the parts follow one
// another, hold every entry once, and a node after the entries ran out gets
// none (a small database on more nodes).
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "common/cluster/node_division.h"

namespace vendrax {

void PrintTo(const entry_part& p, std::ostream* os) { *os << p.first << ".." << p.last; }

namespace {

struct division {
  const char* name;
  std::vector<std::uint64_t> lengths;  // each entry's bytes in the sequence file
  entry_part entries;
  std::vector<int> weights;
  std::vector<entry_part> parts;
};

TEST(DivideEntries, TheNodesPartsFollowOneAnotherAndHoldEveryEntryOnce) {
  const std::vector<std::uint64_t> even(9, 100);
  const division divisions[] = {
      // A part ends at the first entry whose offset reaches the node's share.
      {"three alike", even, {0, 8}, {1, 1, 1}, {{0, 3}, {4, 6}, {7, 8}}},
      {"one node", even, {0, 8}, {4}, {{0, 8}}},
      {"twice the cpus", even, {0, 8}, {2, 1}, {{0, 6}, {7, 8}}},
      {"no cpus at all: alike", even, {0, 8}, {0, 0, 0}, {{0, 3}, {4, 6}, {7, 8}}},
      {"one long entry first", {700, 100, 100}, {0, 2}, {1, 1}, {{0, 1}, {2, 2}}},
      // Three entries on three nodes: the last nodes get nothing.
      {"fewer entries than nodes", {100, 100, 100}, {0, 2}, {1, 1, 1}, {{0, 1}, {2, 2}, {3, 2}}},
      {"one entry", {100}, {0, 0}, {1, 1, 1}, {{0, 0}, {1, 0}, {1, 0}}},
      // A node's refused part divided among two others.
      {"a stretch inside", even, {3, 7}, {1, 1}, {{3, 6}, {7, 7}}},
  };
  for (const division& d : divisions) {
    SCOPED_TRACE(d.name);
    std::vector<std::uint64_t> offsets{0};
    for (std::uint64_t length : d.lengths) offsets.push_back(offsets.back() + length);
    const auto offsetOf = [&](std::int64_t entry) { return offsets[static_cast<std::size_t>(entry)]; };
    const std::vector<entry_part> parts =
        divideEntries(d.entries, offsets[static_cast<std::size_t>(d.entries.last) + 1], d.weights, offsetOf);
    EXPECT_EQ(parts, d.parts);
    std::int64_t next = d.entries.first;
    for (const entry_part& part : parts) {
      EXPECT_EQ(part.first, next);
      next = part.last + 1;
    }
    EXPECT_EQ(next, d.entries.last + 1);
  }
}

}  // namespace
}  // namespace vendrax
