// Dividing a database among cluster nodes: the stretch of entries each
// node searches, by the nodes' weights and the entries' offsets in the
// sequence file; telling every node its part; and copying the database's
// prepared pieces to the nodes that lack them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/bridge/engine_config.h"
#include "common/sys/vx_thread.h"

namespace vendrax {

struct database_slot;

// A stretch of a database's entries, first to last; empty when last is
// below first.
struct entry_part {
  std::int64_t first = 0;
  std::int64_t last = -1;
  bool operator==(const entry_part&) const = default;
};

// Divides the entries of the stretch among nodes of the given weights (their
// usable cpus), in order, by the entries' offsets in the sequence file
// (offsetOf; endOffset: the offset just past the stretch): consecutive parts
// that together hold every entry, each node's ending at the first entry after
// its first whose offset reaches the node's running share of the stretch's
// bytes, the last node's at the stretch's end. A node that comes after the
// entries ran out gets an empty part. Without any weight above 0 the nodes
// weigh alike.
std::vector<entry_part> divideEntries(entry_part entries, std::uint64_t endOffset, std::span<const int> weights,
                                      const std::function<std::uint64_t(std::int64_t)>& offsetOf);
// The same for entries of the half, with the offsets of its index (the
// stretch cut at its last entry); no part when the index cannot be mapped
// (reported under job, 49).
std::vector<entry_part> divideDatabase(const database_slot* half, entry_part entries, std::span<const int> weights,
                                       int job);

// Tells the nodes (places in the cluster's list: those that answered), all
// at once, their parts of a database (divideDatabase by the usable cpus of
// those nodes alone: a node that is away takes no entries from them), which
// they keep in memory; a master searching the database divides it the same
// way among the nodes that answer it.
void setStatsInfo(const cluster_config& cluster, database_slot* half, int job, std::span<const int> nodes);

// Argument of copyDatabaseToNodes.
struct copy_database_task {
  const cluster_config* cluster = nullptr;
  int job = -1;
  database_slot* half = nullptr;
  bool done = false;
  bool success = false;
};
// Thread routine (argument: copy_database_task): sends the database pieces
// to the nodes that lack them ("<home>/sequence/<database>/" on each), with
// progress in the half.
void copyDatabaseToNodes(vx_thread* thread);

}  // namespace vendrax
