#include "nph_tolvex/run/cluster_search_checks.h"

#include <iterator>
#include <optional>
#include <set>

#include "common/bridge/common_config.h"
#include "common/cluster/node_admin.h"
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

namespace {

// The digest of the bytes of each file behind the definitions: a file's
// own digest where the definition is the whole file.
std::map<std::string, std::string> fileDigests(std::span<const definition_digest> definitions) {
  std::map<std::string, std::string> files;
  for (const definition_digest& d : definitions) {
    const std::string file = definitionFile(d.name);
    if (file == d.name) files[file] = d.digest;
  }
  for (const definition_digest& d : definitions) {
    const std::string file = definitionFile(d.name);
    if (!files.contains(file)) files[file] = fileDigestText(file);
  }
  return files;
}

}  // namespace

definitions_sent sendChangedDefinitions(std::span<const definition_digest> definitions, std::span<const int> nodes,
                                        int job) {
  const std::string recordFile = sentDefinitionsFile();
  sent_definitions sent = readSentDefinitions(recordFile);
  const cluster_config& cluster = getCommonClusterConfig();
  const std::map<std::string, std::string> files = fileDigests(definitions);
  // Each file is read once, when a node first needs it.
  std::map<std::string, std::optional<std::string>> contents;
  definitions_sent outcome;
  for (const int node : nodes) {
    node_definitions& held = sent[sentDefinitionsNode(cluster.nodes[node])];
    for (const auto& [file, digest] : files) {
      // A file the master cannot read is not sent: the nodes compare its
      // digest of none with theirs.
      const auto last = held.find(file);
      if (digest == kNoDefinition || (last != held.end() && last->second == digest)) continue;
      auto content = contents.find(file);
      if (content == contents.end()) content = contents.emplace(file, definitionFileBytes(file)).first;
      if (!content->second) continue;
      std::string nodeError;
      // An absent file read as empty goes dated 0.
      const std::time_t date = fileExists(file.c_str()) ? getFileModificationTime(file.c_str()) : 0;
      // The record names what went: the bytes sent, whatever the file
      // holds by now.
      if (!sendFileToNode(cluster, cluster.nodes[node], job, file, content->second->data(),
                          static_cast<std::int64_t>(content->second->size()), date, nodeError)) {
        outcome.failedNodes.insert(node);
        break;
      }
      held[file] = hexText(textDigest(*content->second));
      ++outcome.copies;
    }
  }
  if (outcome.copies > 0) writeSentDefinitions(recordFile, sent);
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
  std::vector<definition_digest> definitions = definitionDigests(half, reads);
  definitions_sent sent = sendChangedDefinitions(definitions, nodes, job);
  failedTransfers_ = std::move(sent.failedNodes);
  // What was sent is digested again: the lines speak of the nodes' copies.
  if (sent.copies > 0) definitions = definitionDigests(half, reads);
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
