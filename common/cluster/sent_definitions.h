// What a cluster master last sent each of its nodes of each definition
// file: the digest of the master's copy when its tolvex-dbprep (or a
// search) brought that node's copy up to date, kept in a file beside the
// control file. A search compares the master's copies with what each node
// that answered was sent and sends that node again a file the master
// changed since, so that a node is never refused for a change of the
// master's own, even one made while the node was away.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vendrax {

struct cluster_node;

// File name to digest (definition_files.h: lower-case hex, or
// kNoDefinition for a file that could not be read).
using node_definitions = std::map<std::string, std::string>;
// Node (sentDefinitionsNode) to what it was sent.
using sent_definitions = std::map<std::string, node_definitions>;

// The record's file: the control file's name with ".definitions".
std::string sentDefinitionsFile();

// How the record names a node: its address, port and host name.
std::string sentDefinitionsNode(const cluster_node& node);

// The record; empty when it cannot be read or holds a line that is not a
// digest, a node and a name (then every file counts as not sent: sending a
// file again is harmless, trusting a record that cannot be read is not).
sent_definitions readSentDefinitions(const std::string& path);

// Writes the record anew, atomically; false when it cannot be written.
bool writeSentDefinitions(const std::string& path, const sent_definitions& sent);

// What one writer (a search, or tolvex-dbprep) learned of the nodes'
// copies since it read the record.
struct sent_definitions_change {
  sent_definitions before;  // the record as this writer read it
  sent_definitions taken;   // node to each file and the digest it holds
  std::vector<std::string> away;  // nodes whose every entry is dropped
};

// Changes the record in what the writer learned alone: under the lock of
// the record (its name with ".lock") the record is read again, each node
// of away loses its entries and each file of taken takes its digest,
// unless another writer changed that entry after this writer's read (then
// which copy the node kept last is not known: the entry is dropped, and
// the next search sends the file again). Every other entry stays as the
// other writers left it. False when the lock (message 267) or the file
// cannot be had.
bool recordSentDefinitions(const std::string& path, const sent_definitions_change& change);

}  // namespace vendrax
