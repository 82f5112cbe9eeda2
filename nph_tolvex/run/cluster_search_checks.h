// What a cluster master settles once for a search and keeps for every block
// of both its stages (searchBlockOnNodes runs once a block): each node that
// answered is sent the definition files the master changed since it last
// sent them to that node, the digests of its database's pieces and of the
// definitions the search reads become the lines every node is sent, and
// the walk of each share it gives out is read from its index once.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/cluster/definition_files.h"
#include "common/cluster/node_division.h"

namespace vendrax {

struct database_slot;

// The counts of a walk of entries: sequences (each entry once for each
// frame searched of a translated database) and residues (-1: the master's
// index could not be read, and they are not compared).
struct part_walk {
  std::int64_t sequences = 0;
  std::int64_t residues = 0;
};

class cluster_search_checks {
 public:
  // Settles the checks on the first call; later calls only answer again.
  // nodes: the places in the cluster's list of the nodes that answered,
  // each of which is sent the definition files the search reads that the
  // master changed since it last sent them to that node. False when the
  // master's own database has no digests of its sequences and pieces, or
  // they cannot be read (reported, 521): the search cannot be shared.
  // reads: what the search reads beyond what every search reads; job: the
  // search's job number, for its messages.
  bool settle(const database_slot& half, const definition_reads& reads, int job, std::span<const int> nodes);

  // Whether the node (its place in the cluster's list) failed a transfer of
  // a definition file: it is sent nothing more in the search, and given no
  // share of it.
  bool failedTransfer(int node) const { return failedTransfers_.contains(node); }

  // A node that did not answer, refused its share or failed in a block is
  // given up for the rest of the search, both stages: it is not asked
  // again, nor named again, and the nodes left divide the database.
  void giveUp(int node) { givenUp_.insert(node); }
  bool givenUp(int node) const { return givenUp_.contains(node); }

  // "SEARCHSEQUENCES ...", "SEARCHPIECE ..." and "SEARCHDEFINITION ..."
  // lines, as settled.
  const std::vector<std::string>& digestLines() const { return digestLines_; }

  // What a walk of the entries gives, read from the master's index the
  // first time the stretch is asked for: each entry counts once for each
  // frame searched, with the residues of that frame's translation (a
  // protein database has one frame, all its residues); residues -1 when the
  // index cannot be read.
  part_walk walk(const database_slot* half, entry_part entries, int frameMask);

 private:
  enum class settled { not_yet, usable, unusable };
  settled settled_ = settled::not_yet;
  std::vector<std::string> digestLines_;
  std::set<int> failedTransfers_;
  std::set<int> givenUp_;
  std::map<std::pair<std::int64_t, std::int64_t>, part_walk> walks_;
};

// What sendChangedDefinitions did: the copies the nodes took, and the nodes
// whose transfer failed.
struct definitions_sent {
  int copies = 0;
  std::set<int> failedNodes;
};

// Sends each of the nodes (places in the cluster's list) every file behind
// the definitions (definitionFile) whose present bytes on the master are
// not those the master last sent that node (sent_definitions.h), and
// records each copy the node took. A node's copy is only ever the master's
// present file, dated as its bytes: the bytes the search read, where they
// differ, go to a node for the search's job alone. A node whose transfer fails is sent no further file: a node that
// stalls costs one time-out, not one for each file.
definitions_sent sendChangedDefinitions(std::span<const definition_digest> definitions, std::span<const int> nodes,
                                        int job);

}  // namespace vendrax
