// A search thread: walks the database entries its contexts claim and
// searches every entry under every mass component with the routine of the
// search mode (enzymatic digest, no enzyme, or the peptide mass fingerprint
// of the whole entry), on the real sequence and, in a decoy search, on the
// decoy sequence. A translated entry searched with a sequence query (or in
// the error-tolerant stage's digest) is also searched in the forms one
// sequencing error would give (frame_variant_scan.h).
//
// The driver builds one search_thread (the thread's context array) per
// thread, fills the block's search_thread_shared before starting any
// thread, and reads a thread's results only after joining it. A thread
// writes nothing but its own contexts; the entry claim is the one shared
// write (inside the iterators).
//
// No sequence prefilter rejects entries or positions before the scans: the
// prefilter is a pass-through, and every entry is scanned whole.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "nph_tolvex/engine/digest/digestion.h"
#include "nph_tolvex/engine/digest/frame_variant_scan.h"
#include "nph_tolvex/model/engine_names.h"

namespace vendrax {

struct block_plan;
struct database_slot;
struct parse_rule_config;
class mass_component;
class search_thread_context;
class vx_thread;

// The accessions of an ACCESSION list, looked up by their text: views of the
// list's own texts, which outlive the set.
using accession_set = std::unordered_set<std::string_view>;

// What every search thread of a block reads; filled by the driver before
// the threads start and not changed while they run (except the abort flag
// and the running counts).
struct search_thread_shared {
  const block_plan* plan = nullptr;  // the block's mode, enzyme, lengths and switches
  const std::set<std::int32_t>* errorTolerantEntries = nullptr;  // stage 1
  accession_set accessions;                                      // ACCESSION; empty: every entry
  // The job-control check made for every candidate mass and before every
  // placement of variable modifications, with the thread's index (a pause
  // waits there, a kill ends the thread); null: none.
  job_control_check jobControl = nullptr;
  // The run's count of running search threads, which every thread lowers
  // when it ends, however it ends; null: none.
  std::atomic<int>* runningSearchThreads = nullptr;

  // Set when the block is given up (a thread could not start): the threads
  // stop at their next entry.
  std::atomic<bool> abort{false};
  // Threads still running; each lowers it and notifies when it ends.
  std::atomic<int> running{0};
  std::mutex endMutex;
  std::condition_variable ended;
};

// The error-tolerant stage with no entry to search walks none: its threads
// count nothing, and nothing is expected of them.
bool stageWalksNoEntry(const block_plan& plan, const std::set<std::int32_t>* errorTolerantEntries);

// The search of the current entry of one context under its mass component:
// the entry's prefix arrays and cleavage sites are kept here from entry to
// entry.
class sequence_search {
 public:
  sequence_search(const search_thread_shared& shared, search_thread_context& context,
                  const mass_component& component);
  ~sequence_search();
  sequence_search(const sequence_search&) = delete;
  sequence_search& operator=(const sequence_search&) = delete;

  // Searches the context's current residues with the routine of the mode;
  // true when some candidate matched a query.
  bool searchSequence();

 private:
  bool searchDigest();
  bool searchNoEnzyme();
  bool searchPmf();
  // The specific digest over the given cleavage segments of the entry.
  bool scanSegments(const std::vector<cleavage_segment>& segments);
  // The specific digest's candidates, each also once per substitution of
  // its residues when the entry's codon variants are tried.
  bool specificDigest(const std::vector<cleavage_segment>& sites, bool initiatorMethionine, candidate_sink& sink,
                      const scan_limits& limits, scan_progress* progress);
  // Whether the component has terminal variants or variable modifications.
  bool hasVariants() const;
  // Readies the codon variants for the current entry: its frame's
  // nucleotides and codons, and the writable residues the variants are put
  // in (returned).
  const char* prepareCodonVariants();
  // The scans of the entry's codon variants into the sink.
  frame_variant_scanner variantScanner(candidate_sink& sink, scan_progress* progress = nullptr);

  const search_thread_shared& shared_;
  search_thread_context& context_;
  const mass_component& component_;
  entry_residues entry_;
  std::vector<cleavage_segment> sites_;
  scan_progress progress_;  // the entry's share of the context's progress count
  bool codonVariants_ = false;  // the current entry's scans try them
  unsigned char* writable_ = nullptr;
  frame_source source_;
  std::array<char, 64> codons_{};
  std::string nucleotides_;  // the entry's bases as letters, unless packed
};

// One thread's contexts (one per mass component) and their searches.
class search_thread {
 public:
  search_thread(search_thread_shared& shared, std::vector<search_thread_context*> contexts,
                std::vector<const mass_component*> components);
  ~search_thread();
  search_thread(const search_thread&) = delete;
  search_thread& operator=(const search_thread&) = delete;

  // The walk over the database: every entry the contexts reach.
  void run();
  search_thread_context& context(int component) { return *contexts_[static_cast<std::size_t>(component)]; }
  search_thread_shared& shared() { return shared_; }

 private:
  // Whether the current entry is searched in this stage.
  bool wanted();

  search_thread_shared& shared_;
  std::vector<search_thread_context*> contexts_;
  std::vector<std::unique_ptr<sequence_search>> searches_;
};

// The thread procedure: the thread object's argument is the search_thread.
// Sets the first context's status word: 1 at the end of the walk, 2 when
// job control ended the thread, 3 after any other failure (message 394).
void searchThreadProc(vx_thread* thread);

// Whether one of the accessions (withdrawn records left out) equals one of
// the listed ones exactly; an empty list matches nothing.
bool isAccessionListed(const std::vector<std::string>& accessions, const accession_set& listed);

// The accessions of an ACCESSION list that name no entry of the database
// half, looked up before the walk: each listed accession (once, in the
// list's order) that no accession record of its entries (withdrawn ones
// left out) equals exactly. The entries of a BLAST-format database are
// walked, each with the accession blastRule takes from its header. None
// when the database cannot be opened here, or a header cannot be read: the
// search itself then finds out.
std::optional<std::vector<std::string>> accessionsNamingNoEntry(database_slot& database,
                                                                const std::vector<std::string>& listed,
                                                                const parse_rule_config* blastRule, int subCluster,
                                                                int job);

}  // namespace vendrax
