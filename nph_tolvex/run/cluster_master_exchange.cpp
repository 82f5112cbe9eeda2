// The master's exchange with one node, on the node's own thread: the
// upload of the job with the node's share, the polls of its progress, and
// the fetch of its results, each size and record held to what the share
// can give before it is read or merged.
#include "nph_tolvex/run/cluster_master.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "common/cluster/definition_files.h"
#include "common/cluster/m_socket.h"
#include "common/cluster/node_auth.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/memory.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/cluster_results.h"
#include "nph_tolvex/run/cluster_search_checks.h"
#include "nph_tolvex/run/node_record_checks.h"

namespace vendrax {

namespace {

std::atomic<int> pollMs{kNodePollMs};

constexpr std::int64_t kMaxEntries = INT32_MAX;
// Each entry counts once for each reading frame searched.
constexpr std::int64_t kMaxSequences = kMaxEntries * kReadingFrames;
constexpr std::int64_t kMaxResidues = std::int64_t{1} << 50;
constexpr double kMaxProgress = 1e15;
constexpr unsigned kMasterThreadStackSize = 0x20000;

// Reads a reply (readReply), or sends the line and reads its reply (ask):
// true when a whole reply came. A reply
// that came only in part (longer than the master reads, or the connection
// broke in it) is kept as far as it came, and cut says so; the exchange
// then ends.
bool readReply(m_socket& s, char (&reply)[kMasterLineSize], bool* cut = nullptr) {
  reply[0] = '\0';
  const int got = socketReadString(s, reply, sizeof reply, __LINE__, __FILE__);
  const bool whole = got > 0 && got < kMasterLineSize && reply[got - 1] == '\0';
  if (cut != nullptr) *cut = got > 0 && !whole;
  return whole;
}
bool ask(m_socket& s, const char* line, char (&reply)[kMasterLineSize], bool* cut = nullptr) {
  reply[0] = '\0';
  return socketWriteString(s, line, __LINE__, __FILE__) && readReply(s, reply, cut);
}

// A node's reason for refusing (the words of its reply after "Error"),
// made safe for a log, and marked when the master's read cut it.
std::string refusalReason(const char* reply, bool cut) {
  std::string_view words = reply;
  if (words.starts_with(kReplyError)) words.remove_prefix(std::strlen(kReplyError));
  while (words.starts_with(' ')) words.remove_prefix(1);
  if (words.empty()) return std::string();
  return peerText(std::string(words).c_str()) + (cut && !words.ends_with(kCutMark) ? kCutMark : "");
}

// The upload's lines, each answered with the greeting; a node that answers
// one with anything else refuses the search, and why is kept. The lines go
// one after another without waiting for their answers, which are read
// together (settle), so that a node slow to answer costs its delay once
// for them, not once a line.
struct upload_lines {
  explicit upload_lines(m_socket& socket) : s(socket) {}

  m_socket& s;
  std::string refusal;
  // The lines sent whose answers are still to be read, in order.
  std::vector<std::string> pending;
  // The digest lines whose definition the node asked the search's bytes
  // of (its copy differs), in the order asked.
  std::vector<std::string> definitionsAsked;

  bool send(const std::string& line) {
    if (line.size() >= static_cast<std::size_t>(kNodeLineSize) ||
        !socketWriteString(s, line.c_str(), __LINE__, __FILE__))
      return false;
    expect(line);
    return true;
  }
  // A further answer the node gives the line (after its block).
  void expect(const std::string& line) { pending.push_back(line); }

  // Reads the answer to every line sent: true when each was the greeting,
  // or a digest line's request for the search's bytes. Any other answer
  // refuses the search: why is kept whole, or marked where the master's
  // read cut it.
  bool settle() {
    std::vector<std::string> lines;
    lines.swap(pending);
    for (const std::string& line : lines) {
      char reply[kMasterLineSize];
      bool cut = false;
      if (!readReply(s, reply, &cut) && !cut) return false;
      if (!cut && isGreeting(reply)) continue;
      if (!cut && std::string_view(reply) == kReplySendDefinition && readDefinitionLine(line)) {
        definitionsAsked.push_back(line);
        continue;
      }
      refusal = refusalReason(reply, cut);
      if (refusal.empty()) refusal = "it refused " + line.substr(0, line.find(' '));
      return false;
    }
    return true;
  }
};

// An empty block is not sent (nor read).
bool block(m_socket& s, const void* data, std::size_t size) {
  std::string problem;
  return size == 0 || socketWriteLargeBlock(s, data, static_cast<int>(size), problem, __LINE__, __FILE__) ==
                         static_cast<int>(size);
}

// The line and then its block, once every line sent is answered: the node
// acknowledges each piece of a block, so a block waits for the lines
// before it, and a node that refuses the line is sent none of it.
bool sendBlock(upload_lines& u, const std::string& line, const void* data, std::size_t size) {
  return u.send(line) && u.settle() && block(u.s, data, size);
}

// The search's bytes of the file behind the definition of each digest line
// the node asked for (its own copy differs: the master's file changed since
// the search read it), as the master read them when the search began, in
// the order asked; their answers are read with the next lines'. When the
// master has none to send, the node's refusal says so: the node answered,
// the master could not.
bool sendDefinitionBytes(upload_lines& u) {
  std::vector<std::string> asked;
  asked.swap(u.definitionsAsked);
  for (const std::string& digestLine : asked) {
    const auto named = readDefinitionLine(digestLine);
    const std::optional<std::string> bytes = definitionFileBytes(definitionFile(named->second));
    if (!bytes) {
      u.refusal = "its " + named->second +
                  " differs from the master's, and the master had no bytes of it to send (it could not read the "
                  "file when the search began)";
      return false;
    }
    if (!sendBlock(u, std::string(kCommandDefinitionBytes) + " " + std::to_string(bytes->size()), bytes->data(),
                   bytes->size()))
      return false;
    u.expect(kCommandDefinitionBytes);
  }
  return true;
}

// The upload of the job: its answers read together where the master must
// hear them (once the node's worker has started, once the node has
// compared its files with the search's, before each block and at the end),
// so that a node slow to answer costs its delay a few times, not once a
// line.
bool sendUpload(upload_lines& u, const master_upload& up, const node_search& n) {
  // The node's service starts the worker, which takes the connection: the
  // lines for the worker wait for its greeting.
  if (!u.send(formatWorkerStart(up.start)) || !u.settle()) return false;
  if (!u.send(std::string(kCommandJobNumber) + " " + std::to_string(up.start.job))) return false;
  if (!u.send(kCommandEnvStart)) return false;
  for (const char* name : kPassedVariables) {
    const std::string line = environmentLine(name, up.start.job);
    if (!line.empty() && !u.send(line)) return false;
  }
  if (!u.send(kCommandEnvEnd)) return false;
  std::string start = std::string(kCommandUploadStart) + " " + std::to_string(up.start.job);
  for (bool on : up.switches) start += on ? " 1" : " 0";
  if (!u.send(start)) return false;
  for (const auto& [word, names] : {std::pair{kCommandItModQuery, &up.queryOnlyModNames},
                                    std::pair{kCommandInstrumentQuery, &up.instruments}}) {
    for (const std::string& name : *names) {
      if (!sendBlock(u, std::string(word) + " " + std::to_string(name.size()), name.data(), name.size()))
        return false;
    }
  }
  if (!u.send(std::string(kCommandDbStats) + " " + std::to_string(up.residueFrequencies.size()))) return false;
  for (const auto& [letter, value] : up.residueFrequencies) {
    char entry[64];
    std::snprintf(entry, sizeof entry, "%s %c %d", kCommandDbStatsLetter, letter, static_cast<int>(value));
    if (!u.send(entry)) return false;
  }
  if (up.errorTolerantPass) {
    const auto& entries = up.errorTolerantEntries;
    if (!sendBlock(u, std::string(kCommandEtProteinListSize) + " " + std::to_string(entries.size()), entries.data(),
                   entries.size() * sizeof(std::int32_t)))
      return false;
  }
  if (!u.send(up.databaseLine)) return false;
  // The tree files a taxonomy rule names are the search's rule's: their
  // lines go once the node holds that rule (the search's bytes of the main
  // configuration when its own rule differs), which it judges them by.
  std::vector<std::string> treeLines;
  for (const std::string& line : up.digestLines) {
    const auto named = readDefinitionLine(line);
    if (named && isTaxonomyTreeDefinition(named->second))
      treeLines.push_back(line);
    else if (!u.send(line))
      return false;
  }
  if (!u.settle() || !sendDefinitionBytes(u)) return false;
  if (!treeLines.empty()) {
    for (const std::string& line : treeLines)
      if (!u.send(line)) return false;
    if (!u.settle() || !sendDefinitionBytes(u)) return false;
  }
  for (const std::string& option : up.options)
    if (!u.send(std::string(kCommandSearchOption) + " " + option)) return false;
  if (!u.send(std::string(kCommandSearchEntries) + " " + std::to_string(n.firstEntry) + " " +
              std::to_string(n.lastEntry)))
    return false;
  if (!sendBlock(u, std::string(kCommandUploadForm) + " " + std::to_string(up.form.size()), up.form.data(),
                 up.form.size()))
    return false;
  char data[96];
  std::snprintf(data, sizeof data, "%s %d %d %zu", kCommandUploadData, up.blockIndex + 1, up.blockCount,
                up.queryFile.size() + 1);
  if (!sendBlock(u, data, up.queryFile.c_str(), up.queryFile.size() + 1)) return false;
  return u.send(kCommandUploadEnd) && u.settle();
}

// The lock of the merge into the shared protein lists: one for the
// process, constant-initialised, so it exists before any thread starts.
std::mutex mergeLock;

// Reads a block of the size the master expects; a short one reports 235.
bool readBlock(m_socket& s, std::int64_t size, std::vector<unsigned char>& block) {
  if (readAnnouncedBlock(s, size, block)) return true;
  error_reporter::report(ERR_IPC_READ_DATA_FAIL, s.job, static_cast<int>(block.size()), static_cast<int>(size));
  return false;
}

// Sends a size request and reads the numbers after the greeting.
std::optional<std::vector<std::int64_t>> askSizes(m_socket& s, const char* line, std::size_t count) {
  char reply[kMasterLineSize];
  if (!ask(s, line, reply) || !isGreeting(reply)) return std::nullopt;
  auto numbers = lineNumbers(std::string_view(reply).substr(kNodeGreetingLength), count, 0, kMaxResultsSize);
  if (!numbers) error_reporter::report(ERR_INVALID_IPC_RESPONSE, s.job, peerText(reply).c_str(), line);
  return numbers;
}

// A size the node announced that differs from the size its announced
// capacity gives on the master: reported (229), and why, for the node's
// refusal; empty when they agree.
std::string sizeDifference(m_socket& s, const char* what, std::int64_t node, std::int64_t own, int capacity) {
  if (node == own) return std::string();
  error_reporter::report(ERR_IPC_DIFF_RES_SIZE, s.job, static_cast<long long>(node), static_cast<long long>(own));
  return "it announced " + std::string(what) + " of " + std::to_string(node) +
         " bytes, where its room for peptides of " + std::to_string(capacity - 1) + " residues gives " +
         std::to_string(own);
}

// How a node's finish differs from its share: the entries it walked, and
// the counts a walk of them gives; empty when they agree. A stage that
// walks nothing on any node: its node names no entry (its first, and the
// one before as its last) and counts nothing.
std::string finishDifference(const std::vector<std::int64_t>& t, const node_search& n, const master_upload& up) {
  const auto number = [](std::int64_t value) { return std::to_string(value); };
  const std::int64_t lastEntry = up.walksNothing ? n.firstEntry - 1 : n.lastEntry;
  const part_walk expected = up.walksNothing ? part_walk{} : n.expected;
  if (t[3] != n.firstEntry || t[4] != lastEntry) return "it searched entries " + number(t[3]) + " to " + number(t[4]);
  if (t[0] != expected.sequences)
    return "it counted " + number(t[0]) + " sequences in its part, not " + number(expected.sequences);
  if (expected.residues >= 0 && t[1] != expected.residues)
    return "it counted " + number(t[1]) + " residues in its part, not " + number(expected.residues);
  if (t[2] > t[0]) return "it counted more sequences after the taxonomy filter than it searched";
  return std::string();
}

// Polls until the node has finished and its results are fetched; false when
// the node failed or refused its share.
bool poll(m_socket& s, node_search& n, const master_upload& up) {
  char reply[kMasterLineSize];
  for (;;) {
    waitForNodePoll();
    if (up.jobControl) up.jobControl();
    bool cut = false;
    const bool answered = ask(s, kCommandGetProgress, reply, &cut);
    const std::string_view text = reply;
    // A node that says why it refuses its part (its database's files
    // changed under its search, say) is named with it.
    if (text.starts_with(std::string(kReplyError) + ' ')) n.refusal = refusalReason(reply, cut);
    if (!answered) return false;
    if (text.starts_with(kReplyFinished)) {
      // The totals, then the entries the node's threads walked: a node that
      // does not name the part it was sent did not search it.
      auto totals = lineNumbers(text, 5, -1, kMaxResidues);
      if (!totals) {
        if (lineNumbers(text, 3, 0, kMaxResidues)) n.refusal = "it did not report the entries it searched";
        return false;
      }
      const std::vector<std::int64_t>& t = *totals;
      if (t[0] < 0 || t[1] < 0 || t[2] < 0 || t[0] > kMaxSequences || t[2] > kMaxSequences) return false;
      n.refusal = finishDifference(t, n, up);
      if (!n.refusal.empty()) return false;
      n.sequences = t[0];
      n.residues = t[1];
      n.sequencesAfterTaxonomy = t[2];
      return clusterFetchResults(n, s, up);
    }
    if (!text.starts_with(kReplyOk)) return false;
    char* end = nullptr;
    const double progress = std::strtod(reply + std::strlen(kReplyOk), &end);
    if (end == reply + std::strlen(kReplyOk) || *end != '\0' || !(progress >= 0 && progress <= kMaxProgress))
      return false;
    n.progress.store(std::llround(progress));
  }
}

}  // namespace

void setNodePollMs(int ms) { pollMs.store(std::max(1, ms)); }

void waitForNodePoll() { std::this_thread::sleep_for(std::chrono::milliseconds(pollMs.load())); }

bool isNodePartReply(const char* reply) {
  if (!isGreeting(reply)) return false;
  const std::string_view rest = std::string_view(reply).substr(kNodeGreetingLength);
  if (lineNumbers(rest, 1, 0, kMaxEntries)) return true;
  auto three = lineNumbers(rest, 3, -1, kMaxEntries);
  return three && (*three)[0] >= 0 && (*three)[1] >= 0 && (*three)[2] - (*three)[1] + 1 == (*three)[0];
}

std::string environmentLine(const char* name, int job) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::string();
  std::string shown = value;
  if (std::strlen(name) + shown.size() + 7 > static_cast<std::size_t>(kEnvironmentLineRoom)) {
    shown.resize(kSentValueLength);
    error_reporter::report(ERR_ENV_VAR_TOO_LONG, job, name, shown.c_str());
  }
  return std::string(kCommandEnv) + name + " " + shown;
}

bool clusterFetchResults(node_search& n, m_socket& s, const master_upload& up) {
  const block_plan& plan = *up.results.plan;
  // The second pass sends its own matches alone (a two-pass error-tolerant
  // search has no decoy search: the request refuses the two together).
  const int kinds = up.decoyHits != nullptr && !up.errorTolerantPass ? 2 : 1;
  const search_thread_context::result_kind kKinds[] = {
      up.errorTolerantPass ? search_thread_context::kErrorTolerant : search_thread_context::kTarget,
      search_thread_context::kDecoy};
  std::vector<search_thread_context*> contexts;
  std::vector<const mass_component*> components;
  for (const auto& context : n.contexts) {
    contexts.push_back(context.get());
    components.push_back(&context->component());
  }
  if (contexts.empty()) return false;
  // Results that do not read as those of the share (a record that does not
  // read, an entry outside the share): the node did not search it.
  const entry_bounds part{n.firstEntry, n.lastEntry};
  const auto notOfShare = [&n] {
    n.refusal = "its results are not those of entries " + std::to_string(n.firstEntry) + " to " +
                std::to_string(n.lastEntry);
    return false;
  };
  // A record that is not the master's database's refuses the share.
  const auto refuse = [&n](std::string why) { return n.refusal = std::move(why), false; };
  if (up.entries == nullptr || !up.matchRules.complete())
    return refuse("the master cannot read its own database to check its results");
  node_record_checks checks(*up.entries, part, up.matchRules);

  char reply[kMasterLineSize];
  if (!ask(s, kCommandGetSizeOfResults, reply) || !isGreeting(reply)) return false;
  const std::string_view numbers = std::string_view(reply).substr(kNodeGreetingLength);
  auto sizes = lineNumbers(numbers, 4, 0, kMaxResultsSize);
  if (!sizes && (sizes = lineNumbers(numbers, 3, 0, kMaxResultsSize))) sizes->push_back(hit_list::kLongestPeptide);
  hit_list lists[2];
  for (hit_list& list : lists)
    list.init(plan.levels, plan.keepProteins, plan.rankLimit, up.results.queryCount + 1);
  if (!sizes || (*sizes)[0] > lists[0].capacity() || (*sizes)[1] > (kinds > 1 ? lists[1].capacity() : 0) ||
      (*sizes)[3] < 1) {
    error_reporter::report(ERR_INVALID_IPC_RESPONSE, s.job, peerText(reply).c_str(), kCommandGetSizeOfResults);
    return false;
  }
  // The sizes of every block that follows grow with the capacity: the
  // master holds it to the longest peptide its own block can match.
  if (const int largest = largestPeptideCapacity(plan); (*sizes)[3] > largest)
    return refuse("it announced room for peptides of " + std::to_string((*sizes)[3] - 1) +
                  " residues, longer than the search can match (" + std::to_string(largest - 1) + ")");
  const int capacity = static_cast<int>((*sizes)[3]);
  const cluster_record_extras extras{plan.nucleicAcid, plan.tagRecords};
  const protein_hit_layout layout = clusterHitLayout(capacity, extras);
  const auto recordSize = static_cast<std::int64_t>(lists[0].flatHitSize(layout));
  std::vector<unsigned char> block;
  // The second pass keeps the protein records of the first: none are sent.
  if (!up.errorTolerantPass) {
    // Records of another size than the master reads cannot be read: a node
    // that announced any is refused (one that sends none is only reported).
    if (std::string why = sizeDifference(s, "protein records", (*sizes)[2], recordSize, capacity);
        !why.empty() && (*sizes)[0] + (*sizes)[1] > 0)
      return refuse(std::move(why));
    if (!socketWriteString(s, kCommandGetResults, __LINE__, __FILE__)) return false;
    for (int k = 0; k < kinds; ++k) {
      for (std::int64_t i = 0; i < (*sizes)[k]; ++i) {
        if (!readBlock(s, recordSize, block)) return false;
        protein_hit& hit = lists[k].spare();
        if (hit.unflatten(layout, block) == 0 || !part.holds(hit.entry)) return notOfShare();
        if (std::string why = checks.proteinHit(hit, k == 1, components); !why.empty()) return refuse(std::move(why));
        lists[k].insert();
      }
    }
    // A node counts at most one protein per entry, reading frame and mass
    // component in each query group.
    const std::int64_t counted = std::int64_t{n.sequences} * static_cast<std::int64_t>(contexts.size()) *
                                 (plan.nucleicAcid ? kReadingFrames : 1);
    for (int k = 0; k < kinds; ++k) {
      if (!readBlock(s, kHistogramAreaSize, block)) return false;
      if (!unflattenHistograms(block, counted, *contexts[0]->resultSet(kKinds[k]))) {
        error_reporter::report(ERR_INVALID_IPC_RESPONSE, s.job, "score histograms", kCommandGetResults);
        return false;
      }
    }
  }

  // One block for each kind, of the size the node gives: the smallest
  // block and a whole number of matches that the node's lists keep beyond
  // ten, no more than the lists of the block's queries keep. A size beyond
  // that is refused before a byte of the block is read; any other size is
  // a node whose records differ from the master's.
  const std::int64_t smallest = peptideResultsSize(static_cast<int>(contexts.size()), up.results.queryCount,
                                                   capacity, extras);
  const std::int64_t largest = largestPeptideResultsSize(contexts, up.results.queryCount, capacity, extras);
  const auto matchSize = static_cast<std::int64_t>(peptideMatchFlatSize(clusterMatchLayout(capacity, extras)));
  auto peptideSizes = askSizes(s, kCommandGetSizeOfPeptideResults, static_cast<std::size_t>(kinds));
  if (!peptideSizes) return false;
  for (std::int64_t size : *peptideSizes) {
    if (size < smallest || (size - smallest) % matchSize != 0)
      return refuse(sizeDifference(s, "a peptide results block", size, smallest, capacity) + " and whole matches of " +
                    std::to_string(matchSize));
    if (size > largest)
      return refuse("it announced a peptide results block of " + std::to_string(size) +
                    " bytes, more than the lists of its queries hold (" + std::to_string(largest) + ")");
  }
  if (!socketWriteString(s, kCommandGetPeptideResults, __LINE__, __FILE__)) return false;
  std::vector<std::int32_t> entryCounts[2];
  for (int k = 0; k < kinds; ++k) {
    if (!readBlock(s, (*peptideSizes)[static_cast<std::size_t>(k)], block)) return false;
    if (!unflattenPeptideResults(block, contexts, kKinds[k], capacity, extras, part, entryCounts[k]))
      return notOfShare();
  }

  auto entrySizes = askSizes(s, kCommandGetSizeOfProteins, 2);
  if (!entrySizes) return false;
  for (int k = 0; k < kinds; ++k)
    if (!proteinEntriesSizeFits((*entrySizes)[k], entryCounts[k])) {
      error_reporter::report(ERR_INVALID_IPC_RESPONSE, s.job, "protein entries size", kCommandGetSizeOfProteins);
      return false;
    }
  if (!socketWriteString(s, kCommandGetPeptideProteins, __LINE__, __FILE__)) return false;
  for (int k = 0; k < kinds; ++k) {
    if (!readBlock(s, (*entrySizes)[k], block)) return false;
    if (!unflattenProteinEntries(block, contexts, kKinds[k], entryCounts[k], part)) return notOfShare();
  }
  for (int k = 0; k < kinds; ++k)
    for (search_thread_context* context : contexts)
      if (std::string why = checks.peptideMatches(*context->resultSet(kKinds[k]), k == 1, context->component());
          !why.empty())
        return refuse(std::move(why));

  auto bounded = askSizes(s, kCommandGetBoundedQueries, 1);
  if (!bounded) return false;
  if ((*bounded)[0] > up.results.queryCount) {
    error_reporter::report(ERR_INVALID_IPC_RESPONSE, s.job, "bounded query count", kCommandGetBoundedQueries);
    return false;
  }
  n.boundedQueries.clear();
  if ((*bounded)[0] > 0) {
    if (!readBlock(s, (*bounded)[0] * 4, block)) return false;
    if (!unflattenBoundedQueries(block, up.results.queryCount, n.boundedQueries)) {
      error_reporter::report(ERR_INVALID_IPC_RESPONSE, s.job, "bounded queries", kCommandGetBoundedQueries);
      return false;
    }
  }

  if (!socketWriteString(s, kCommandGotResults, __LINE__, __FILE__)) return false;
  hit_list* shared[2] = {up.targetHits, up.decoyHits};
  const std::lock_guard<std::mutex> lock(mergeLock);
  for (int k = 0; k < kinds; ++k)
    if (shared[k] != nullptr && lists[k].count() > 0) shared[k]->mergeFrom(lists[k]);
  return true;
}

void clusterMasterThread(node_search& n, const master_upload& up) {
  m_socket s;
  socketInit(s, up.start.job, up.logLevel, 0, 0, 0);
  s.timeoutMs = up.timeoutMs;
  bool fetched = false;
  std::int32_t status = search_thread_context::kEnded;
  try {
    // A node that turns the connection away (a busy one) refuses its share
    // with its words; one that fails the handshake, with what it did.
    handshake_failure failure;
    if (socketConnect(s, true, n.node.address, n.node.hostName, static_cast<unsigned>(n.node.port)) &&
        authenticateNode(s, up.secret, &failure)) {
      upload_lines lines(s);
      if (sendUpload(lines, up, n)) {
        n.status.store(search_thread_context::kRunning);
        fetched = poll(s, n, up);
      } else {
        n.refusal = std::move(lines.refusal);
      }
    } else {
      n.refusal = std::move(failure.what);
    }
  } catch (const CFinishThreadException&) {
    status = search_thread_context::kFinishedEarly;
  } catch (const std::bad_alloc&) {
    // As in a search thread: the run ends on the out-of-memory path.
    outOfMemoryHandler();
    status = search_thread_context::kFailed;
  } catch (...) {
    status = search_thread_context::kFailed;
    error_reporter::report(ERR_UNKNOWN, up.start.job);
  }
  // A message of the node's that did not open is its failure, told as such;
  // a node that gave no reason closed the connection or fell silent.
  if (!fetched && socketChannelRejected(s)) n.refusal = "a message from it failed authentication";
  if (!fetched && n.refusal.empty() && s.connected) n.brokeOff = unansweredText(s);
  if (s.connected) socketClose(s, __LINE__, __FILE__);
  if (!fetched) n.failed.store(1);
  n.status.store(status);
}

std::unique_ptr<vx_thread> startClusterMasterThread(node_search& n, const master_upload& up) {
  n.upload = &up;
  auto routine = [](vx_thread* thread) {
    node_search& node = *static_cast<node_search*>(thread->getArgument());
    clusterMasterThread(node, *node.upload);
  };
  auto thread = std::make_unique<vx_thread>(routine, &n, -1, 0, kMasterThreadStackSize);
  if (!thread->started()) {
    n.failed.store(1);
    n.status.store(search_thread_context::kFailed);
  }
  return thread;
}

}  // namespace vendrax
