#include "nph_tolvex/run/cluster_search_checks.h"

#include <iterator>
#include <optional>
#include <set>

#include "common/bridge/common_config.h"
#include "common/cluster/node_admin.h"
#include "common/cluster/node_fanout.h"
#include "common/cluster/sent_definitions.h"
#include "common/jobs/control_file.h"
#include "common/jobs/control_file_layout.h"
#include "common/jobs/sequence_digest.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/blast_statistics.h"
#include "common/seqdb/seq_db_files.h"
#include "common/sys/content_digest.h"
#include "common/sys/file_utils.h"
#include "common/sys/mmapfile.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/cluster_results.h"
#include "nph_tolvex/run/walk_check.h"

namespace vendrax {

definitions_sent sendChangedDefinitions(std::span<const definition_digest> definitions, std::span<const int> nodes,
                                        int job) {
  const std::string recordFile = sentDefinitionsFile();
  sent_definitions_change record;
  record.before = readSentDefinitions(recordFile);
  const cluster_config& cluster = getCommonClusterConfig();
  // What a node keeps is the master's present file, never the bytes this
  // search read: those reach a node for this search only (a node whose copy
  // differs asks for them), so that a search that began before an edit
  // never puts the nodes back to the older file. A file the master cannot
  // read is not sent: the nodes compare the search's digest with theirs.
  std::map<std::string, std::pair<dated_bytes, std::string>> present;
  for (const definition_digest& d : definitions) {
    const std::string file = definitionFile(d.name);
    if (present.contains(file)) continue;
    if (std::optional<dated_bytes> bytes = presentDefinitionFile(file)) {
      std::string digest = hexText(textDigest(bytes->bytes));
      present.emplace(file, std::pair{std::move(*bytes), std::move(digest)});
    }
  }
  std::vector<std::vector<node_file_copy>> copies(nodes.size());
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const auto held = record.before.find(sentDefinitionsNode(cluster.nodes[nodes[k]]));
    for (const auto& [file, bytes] : present) {
      const bool sent = held != record.before.end() && held->second.contains(file) &&
                        held->second.at(file) == bytes.second;
      if (!sent) copies[k].push_back({file, &bytes.first});
    }
  }
  // Every node at once, over one connection each: a node that stalls costs
  // its time once, beside the others.
  // A file edited while it went is sent again (the node keeps what it took
  // last, which the record names).
  std::vector<std::vector<std::string>> taken(nodes.size());
  askEveryNodeAtOnce(static_cast<int>(nodes.size()), [&](int k) {
    const auto place = static_cast<std::size_t>(k);
    taken[place] = sendFilesToNode(cluster, cluster.nodes[nodes[place]], job, copies[place], presentDefinitionFile);
    return taken[place].size() == copies[place].size();
  });
  definitions_sent outcome;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    node_definitions& held = record.taken[sentDefinitionsNode(cluster.nodes[nodes[k]])];
    for (std::size_t c = 0; c < taken[k].size(); ++c) held[copies[k][c].remoteName] = taken[k][c];
    outcome.copies += static_cast<int>(taken[k].size());
    if (taken[k].size() < copies[k].size()) outcome.failedNodes.insert(nodes[k]);
  }
  // Only what this search sent: another search or tolvex-dbprep may have
  // sent the nodes newer files since the record was read.
  if (outcome.copies > 0) recordSentDefinitions(recordFile, record);
  return outcome;
}

bool cluster_search_checks::settle(const database_slot& half, const definition_reads& reads, int job,
                                   std::span<const int> nodes) {
  if (settled_ != settled::not_yet) return settled_ == settled::usable;
  settled_ = settled::unusable;
  const std::string sequences = sequenceDigestText(half);
  const auto pieces = pieceDigests(half);
  if (sequences.empty() || !pieces) {
    std::string digestsFile;
    getPieceDigestsFileName(&half, digestsFile);
    const std::string why = sequences.empty() ? "it has no digest of its sequences"
                                              : "it cannot read the digests of its pieces in " + digestsFile;
    error_reporter::report(ERR_CLUSTER_MASTER_CANNOT_SHARE, job, half.name, why.c_str());
    return false;
  }
  const std::vector<definition_digest> definitions = definitionDigests(half, reads);
  failedTransfers_ = sendChangedDefinitions(definitions, nodes, job).failedNodes;
  digestLines_ = vendrax::digestLines(sequences, *pieces, definitions);
  settled_ = settled::usable;
  return true;
}

part_walk cluster_search_checks::walk(const database_slot* half, entry_part entries, int frameMask) {
  const auto known = walks_.find({entries.first, entries.last});
  if (known != walks_.end()) return known->second;
  const bool translated = half->sequenceType == kNucleicAcid;
  const std::vector<int> frames = translated ? searchedFrames(frameMask) : std::vector<int>{1};
  part_walk walk;
  // A BLAST-format database's walks pass over the entries the preparation
  // left out as too long; where an entry cannot be read no count is right.
  const std::int64_t leftOut = half->blastFormat != 0 ? blastEntriesLeftOut(half, entries.first, entries.last) : 0;
  walk.sequences =
      leftOut < 0 ? -1 : (entries.last - entries.first + 1 - leftOut) * static_cast<std::int64_t>(frames.size());
  std::string indexName;
  getDatabaseFileName(kIndexFile, indexName, half);
  mmapfile index;
  int code = 0;
  const std::byte* records = nullptr;
  if (half->entryCount > entries.last && index.open(indexName, true, &code, mmapfile::kCreate, 0, false))
    records = index.mapView(0, static_cast<std::size_t>(half->entryCount) * kIndexRecordSize);
  if (records == nullptr) {
    walk.residues = -1;
  } else {
    for (std::int64_t entry = entries.first; entry <= entries.last; ++entry) {
      const std::int64_t length =
          index_record::fromBytes(records + entry * static_cast<std::int64_t>(kIndexRecordSize)).length;
      for (int frame : frames) {
        const int offset = (frame - 1) % 3;
        walk.residues += !translated ? length : length > offset ? (length - offset) / 3 : 0;
      }
    }
  }
  walks_.emplace(std::pair{entries.first, entries.last}, walk);
  return walk;
}

}  // namespace vendrax
