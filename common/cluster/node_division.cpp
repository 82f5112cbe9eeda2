/*
 * Divides a database's entries into consecutive ranges for the cluster's nodes, and copies the
 * database's files to the nodes that lack them. For the ranges, one index reader for each database
 * format supplies entry offsets to a shared splitter, which weighs nodes by their usable CPUs; the
 * ranges then go out as one command to each node. The copy first asks the nodes for date and
 * length, then sends one kind of file at a time with a thread for each node. Senders and the
 * copying thread share the mapped file and a few atomic counters.
 */
#include "common/cluster/node_division.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "common/cluster/node_admin.h"
#include "common/cluster/node_fanout.h"
#include "common/jobs/control_file.h"
#include "common/jobs/control_file_layout.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/db_compress.h"
#include "common/seqdb/seq_db_files.h"
#include "common/sys/file_utils.h"
#include "common/sys/mmapfile.h"
#include "platform/paths.h"

namespace vendrax {

namespace {

constexpr unsigned kSenderStack = 131072;

// The copy progress is read by other processes while the copy runs.
void setCopyProgress(database_slot* half, std::int32_t percent) {
  std::atomic_ref<std::int32_t>(half->copyProgress).store(percent);
}

// One file on its way to one node. The pointers are borrowed: cluster, node and mapped data must
// outlive the thread. While it runs, the copying thread reads only the two atomics; failed and
// nodeError are plain fields, to be read once the thread has ended.
struct file_sender {
  const cluster_config* cluster = nullptr;
  const cluster_node* node = nullptr;
  int job = -1;
  const void* data = nullptr;
  std::int64_t length = 0;
  std::string remoteName;
  std::time_t date = 0;
  std::atomic<std::int64_t> sent{0};
  std::atomic<bool> done{false};
  bool failed = false;
  std::string nodeError;
};

void sendPiece(vx_thread* thread) {
  auto* sender = static_cast<file_sender*>(thread->getArgument());
  sender->failed = !sendFileToNodeReported(*sender->cluster, *sender->node, sender->job, sender->remoteName,
                                           sender->data, sender->length, sender->date, sender->nodeError,
                                           &sender->sent);
  // Set last, so that whoever sees done also finds the outcome above already written.
  sender->done = true;
}

}  // namespace

// Gives exactly one part for each weight, in the same order, so that callers can pair parts with
// nodes by index. Both ends of a part are inclusive. offsetOf must be able to answer for the
// entries of the range; endOffset is where the last entry's data ends.
std::vector<entry_part> divideEntries(entry_part entries, std::uint64_t endOffset, std::span<const int> weights,
                                      const std::function<std::uint64_t(std::int64_t)>& offsetOf) {
  std::vector<entry_part> parts;
  std::int64_t total = 0;
  for (int weight : weights) total += std::max(weight, 0);
  // When no weight is positive, each counts as 1: weights 0, 0, 0 give a total of 3. This also
  // keeps the total from being zero in the division below.
  const bool alike = total == 0;
  const auto weightOf = [alike](int weight) { return alike ? 1 : std::max(weight, 0); };
  if (alike) total = static_cast<std::int64_t>(weights.size());
  // An empty range has no first entry to look up, so offsetOf is not called for it.
  const std::uint64_t start = entries.last >= entries.first ? offsetOf(entries.first) : 0;
  const double span = endOffset > start ? static_cast<double>(endOffset - start) : 0;
  std::int64_t first = entries.first, sum = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    sum += weightOf(weights[i]);
    std::int64_t last = entries.last;
    if (i + 1 < weights.size()) {
      // The target comes from the running sum of weights, not from the previous part's end, so
      // rounding does not add up from part to part. With start 0, end 1000 and weights 1 and 3,
      // the first target is 1 * 1000 / 4 = 250. The last part has no target and takes what is
      // left.
      const auto target = start + static_cast<std::uint64_t>(static_cast<double>(sum) * span / static_cast<double>(total));
      for (std::int64_t e = first + 1; e <= entries.last; ++e)
        if (offsetOf(e) >= target) {
          last = e;
          break;
        }
    }
    // Once the entries are used up, the remaining parts are empty, written as last = first - 1.
    // After entries 0 to 1 are gone, the next part is {2, 1}, and first stays at 2 for those after
    // it.
    if (first > entries.last) last = first - 1;
    parts.push_back({first, last});
    first = last + 1;
  }
  return parts;
}

namespace {

// The entries' offsets in a BLAST-format database's sequence file, from the
// sequence table of its index file (mapped whole).
std::vector<entry_part> divideBlastDatabase(const database_slot* half, entry_part entries,
                                            std::span<const int> weights, const std::string& indexName, int job) {
  mmapfile index;
  int code = 0;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (index.open(indexName, true, &code, 0, 0, false)) {
    size = static_cast<std::size_t>(index.getFileSize());
    data = reinterpret_cast<const unsigned char*>(index.mapView(0, size));
  }
  blast_index_header header;
  if (data == nullptr || !parseBlastIndexHeader(data, size, header)) {
    error_reporter::report(ERR_FAILED_TO_CREATE_MMAP_1, job, indexName.c_str(), "the index is not mapped");
    return {};
  }
  // The smaller of the two counts, so that a slot and an index file that disagree do not lead to
  // reads past the offset table.
  const std::int64_t count = std::min<std::int64_t>(std::max<std::int32_t>(half->entryCount, 0), header.count);
  entries.last = std::min(entries.last, count - 1);
  // The sequence table follows the N + 1 header offsets.
  const unsigned char* sequences = data + header.tablesPosition + 4 * (header.count + 1);
  const auto offsetOf = [sequences](std::int64_t entry) -> std::uint64_t { return readBigEndian32(sequences + 4 * entry); };
  // The sequence table has one offset more than there are entries, so the entry after the last
  // still has one, and that is where the last one's data ends. With no entries last is -1, and the
  // lookup falls on offset 0.
  return divideEntries(entries, offsetOf(std::max<std::int64_t>(entries.last + 1, 0)), weights, offsetOf);
}

}  // namespace

// An empty result tells the caller that the index could not be used; the reason has been reported
// by then. Otherwise there is one part for each weight.
std::vector<entry_part> divideDatabase(const database_slot* half, entry_part entries, std::span<const int> weights,
                                       int job) {
  std::string indexName, sequenceName;
  getDatabaseFileName(kIndexFile, indexName, half);
  if (half->blastFormat) return divideBlastDatabase(half, entries, weights, indexName, job);
  getDatabaseFileName(kSequenceFile, sequenceName, half);
  mmapfile index;
  int code = 0;
  const std::int64_t count = std::max<std::int32_t>(half->entryCount, 0);
  std::byte* records = nullptr;
  if (index.open(indexName, true, &code, mmapfile::kCreate, 0, false) && count > 0)
    records = index.mapView(0, static_cast<std::size_t>(count) * kIndexRecordSize);
  // A database without entries is not mapped and so ends here too.
  if (!records) {
    error_reporter::report(ERR_FAILED_TO_CREATE_MMAP_1, job, indexName.c_str(), "the index is not mapped");
    return {};
  }
  entries.last = std::min(entries.last, count - 1);
  const auto offsetOf = [&](std::int64_t entry) {
    return index_record::fromBytes(records + entry * static_cast<std::int64_t>(kIndexRecordSize)).sequenceOffset;
  };
  // The last entry's data ends where the next entry begins, or at the end of the sequence file
  // when no entry follows.
  const auto end = entries.last + 1 < count ? offsetOf(entries.last + 1)
                                             : static_cast<std::uint64_t>(getFileSize64(sequenceName.c_str()));
  return divideEntries(entries, end, weights, offsetOf);
}

// Tells each listed node the database's figures and its own range of entries. Node numbers outside
// the cluster are skipped, and told and weights grow together so that one index serves both.
void setStatsInfo(const cluster_config& cluster, database_slot* half, int job, std::span<const int> nodes) {
  std::vector<int> told, weights;
  for (int node : nodes)
    if (node >= 0 && node < cluster.nodeCount) {
      told.push_back(node);
      weights.push_back(cluster.nodes[node].usableCpus);
    }
  const std::vector<entry_part> parts = divideDatabase(half, {0, half->entryCount - 1}, weights, kNodeAdminJob);
  // A failed division gives no parts, and then no node is told anything.
  if (parts.size() != told.size()) return;
  askEveryNodeAtOnce(static_cast<int>(told.size()), [&](int i) {
    const int node = told[static_cast<std::size_t>(i)];
    const entry_part& part = parts[static_cast<std::size_t>(i)];
    char command[600];
    // The range goes out with both ends inclusive; a node with no share gets a first above its
    // last, such as 5 and 4. The buffers are local to each call, so calls for different nodes do
    // not share them.
    std::snprintf(command, sizeof command, "SET_STATS_INFO %s %d %d %d %d %d %d %d %" PRId64 " %" PRId64,
                  half->name, half->compressedTime, half->fastaTime, half->entryCount, half->longestSequence,
                  half->skippedTooLong, half->accessionRoom, half->taxonomyCount, part.first, part.last);
    char reply[kNodeReplySize];
    return sendNodeCommand(cluster, cluster.nodes[node], job, command, reply);
  });
}

// Thread body: works on the task given as the thread's argument, which must live until done is
// set. Nodes that already hold matching files are sent nothing, so running it again after a
// failure sends only what is still needed.
void copyDatabaseToNodes(vx_thread* thread) {
  auto* task = static_cast<copy_database_task*>(thread->getArgument());
  const cluster_config& cluster = *task->cluster;
  database_slot* half = task->half;
  setCopyProgress(half, 0);
  std::string sequenceName;
  getDatabaseFileName(kSequenceFile, sequenceName, half);
  // A node keeps each database's pieces in a folder of the database's name
  // in its "sequence" folder, the only one where its service takes them.
  auto remoteName = [&](const cluster_node& node, int kind) {
    return pieceFileName(kind, node.homeDirectory + "/sequence/" + half->name, *half);
  };

  // Which node needs which file.
  std::string local[4];
  std::vector<bool> needs[4];
  bool anyNeeded = false;
  for (int kind = 0; kind < 4; ++kind) {
    getDatabaseFileName(kind, local[kind], half);
    // A file that does not exist here stays unneeded by every node and is passed over without
    // counting as a failure.
    needs[kind].assign(static_cast<std::size_t>(cluster.nodeCount), false);
    if (local[kind].empty() || !fileExists(local[kind].c_str())) continue;
    const std::time_t localDate = getFileModificationTime(local[kind].c_str());
    const std::int64_t localLength = getFileSize64(local[kind].c_str());
    for (int n = 0; n < cluster.nodeCount; ++n) {
      const cluster_node& node = cluster.nodes[n];
      const std::string remote = remoteName(node, kind);
      std::time_t date = 0;
      std::int64_t length = 0;
      bool known = getRemoteFileDate(cluster, node, task->job, remote, date) &&
                   getRemoteFileLength(cluster, node, task->job, remote, length);
      // A node that cannot tell both date and length is sent the file. Lengths must be equal,
      // while dates may differ by up to 5 seconds: 5 apart is kept, 6 is copied.
      bool need = !known || length != localLength || std::llabs(static_cast<long long>(date - localDate)) > 5;
      needs[kind][static_cast<std::size_t>(n)] = need;
      anyNeeded |= need;
    }
  }

  bool success = true;
  if (anyNeeded) {
    // A file counts once for each node that needs it: 100 bytes for three nodes add 300 to the
    // total.
    std::int64_t total = 0, finished = 0;
    for (int kind = 0; kind < 4; ++kind)
      for (int n = 0; n < cluster.nodeCount; ++n)
        if (needs[kind][static_cast<std::size_t>(n)]) total += getFileSize64(local[kind].c_str());
    for (int kind = 0; kind < 4 && success; ++kind) {
      if (std::none_of(needs[kind].begin(), needs[kind].end(), [](bool b) { return b; })) continue;
      // Declared before the threads and unmapped after they are waited for, since all senders of
      // this kind read from this one mapping.
      mmapfile file;
      int code = 0;
      const std::int64_t length = getFileSize64(local[kind].c_str());
      const std::byte* data = nullptr;
      if (length > 0 && file.open(local[kind], true, &code, mmapfile::kCreate, 0, true))
        data = file.mapView(0, static_cast<std::size_t>(length));
      if (!data) {
        success = false;
        break;
      }
      std::vector<std::unique_ptr<file_sender>> senders;
      std::vector<std::unique_ptr<vx_thread>> threads;
      for (int n = 0; n < cluster.nodeCount; ++n) {
        if (!needs[kind][static_cast<std::size_t>(n)]) continue;
        // Held by pointer so that its address stays the same while the vector grows; the running
        // thread keeps that address.
        auto sender = std::make_unique<file_sender>();
        sender->cluster = &cluster;
        sender->node = &cluster.nodes[n];
        sender->job = task->job;
        sender->data = data;
        sender->length = length;
        sender->date = getFileModificationTime(local[kind].c_str());
        sender->remoteName = remoteName(cluster.nodes[n], kind);
        threads.push_back(std::make_unique<vx_thread>(sendPiece, sender.get(), n, 1, kSenderStack));
        // Without a thread nothing would set done, and the loop below would wait forever.
        if (!threads.back()->started()) {
          sender->failed = true;
          sender->done = true;
        }
        senders.push_back(std::move(sender));
      }
      // Once a second: progress over all bytes to all nodes.
      for (;;) {
        bool all = true;
        std::int64_t sent = finished;
        for (const auto& sender : senders) {
          all = all && sender->done;
          sent += sender->sent;
        }
        // With 600 bytes finished in earlier kinds, 150 sent so far in this one and a total of
        // 1000, this stores 75. It runs before the check for the end, so the last pass stores the
        // final count as well.
        if (total > 0) setCopyProgress(half, static_cast<std::int32_t>(sent * 100 / total));
        if (all) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      // Waiting comes before the outcomes are read and before the senders and the mapping go out
      // of scope.
      for (auto& t : threads) {
        t->wait();
        t->close();
      }
      for (const auto& sender : senders) {
        // The full length counts even for a failed transfer, but then success is false and no
        // further kind is started. The other nodes' transfers of this kind have still run to their
        // end.
        finished += sender->length;
        if (!sender->failed) continue;
        success = false;
        const std::string name = nodeDisplayName(*sender->node);
        const std::string reason = sender->nodeError.empty() ? "the transfer failed" : sender->nodeError;
        error_reporter::report(ERR_CLUSTER_NODE_RETURNED, task->job, name.c_str(),
                               reason.c_str());
        appendToErrorFile(half, error_reporter::formatToString(ERR_CLUSTER_NODE_RETURNED, task->job, name.c_str(), reason.c_str()));
      }
    }
  }
  // The folder keeps its closing separator. Without one in the name, find_last_of gives npos, npos
  // + 1 wraps to 0, and the folder is empty.
  std::string folder = sequenceName.substr(0, sequenceName.find_last_of("/\\") + 1);
  std::string divided = folder + "divided.txt";
  // Removed whether the copy succeeded, failed or had nothing to send.
  if (fileExists(divided.c_str())) std::remove(divided.c_str());
  task->success = success;
  // Set after success, so that the result is in place when the task is marked done.
  task->done = true;
}

}  // namespace vendrax
