/*
 * Walks the database in one thread and searches the wanted entries against the block's queries.
 * searchThreadProc calls search_thread::run, which moves its contexts in step and gives each entry
 * to one sequence_search per context, first as the real sequence and then, if planned, as the
 * decoy. searchSequence prepares the residue sums and then takes the no-enzyme, digest or
 * fingerprint path, whose candidates reach matchPeptide through matcher_sink. At the end the
 * thread stores its status before it lowers the shared running count, so that whoever waits for
 * the count finds the status final.
 */
#include "nph_tolvex/engine/context/search_thread.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <unordered_set>

#include "common/jobs/control_file_layout.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/genetic_code.h"
#include "common/seqdb/seq_iter.h"
#include "common/sys/memory.h"
#include "common/sys/vx_thread.h"
#include "nph_tolvex/engine/digest/ambiguity_expander.h"
#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"
#include "nph_tolvex/engine/digest/query_window_reach.h"
#include "nph_tolvex/engine/pmf/pmf_entry_search.h"
#include "nph_tolvex/engine/pmf/pmf_sequence_search.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {

constexpr int kHalfDaltonShift = 15;          // fixed point to 1/2 Da bins
// The most ambiguous residues a candidate may hold to be expanded.
constexpr int kMaxExpandedX = 1;
constexpr int kMaxExpandedBZ = 3;

// Hands each candidate to the matcher; a protein candidate with a few
// ambiguous residues is matched once per reading of them.
class matcher_sink : public candidate_sink {
 public:
  matcher_sink(search_thread_context& context, const mass_component& component, entry_residues& entry,
               const search_thread_shared& shared)
      : context_(context), component_(component), entry_(entry), shared_(shared) {}

  // With enzyme checks for the readings of a specific digest pass.
  void useEnzyme(int pass, bool initiatorMethionine) {
    // Until this is called the pass stays at -1 and readings are formed without enzyme checks, as
    // in the no-enzyme and semi-specific scans.
    enzymePass_ = pass;
    initiator_ = initiatorMethionine;
  }

  bool take(const peptide_candidate& c) override {
    // Expanded are one X with up to three B or Z, or no X with one to three of them. Two X, or
    // four B or Z, go to the matcher once as they stand, as does any candidate of a nucleic-acid
    // search.
    const bool expand = !shared_.plan->nucleicAcid &&
                        ((c.xCount == 1 && c.bzCount <= kMaxExpandedBZ) || (c.xCount == 0 && c.bzCount >= 1 &&
                                                                             c.bzCount <= kMaxExpandedBZ));
    if (!expand) {
      return matchPeptide(context_, component_, c.start, c.end, c.missedCleavages, c.fullySpecific, c.xCount,
                          shared_.jobControl);
    }
    return takeReadings(c);
  }

 private:
  // Works on the context's own residue buffer and on the entry's prefix sums, which the expander
  // changes together through the ladder, so that residueSum gives the mass of the current reading.
  // Returns true when at least one reading matched.
  bool takeReadings(const peptide_candidate& c) {
    char* residues = context_.writableResidues();
    const prefix_ladder ladder{entry_.mutablePrefix(), &component_.fixedResidue[massTableIndex(shared_.plan->massType)]};
    ambiguity_expander& expander = context_.expander();
    if (enzymePass_ >= 0 && c.fullySpecific && shared_.plan->enzyme != nullptr) {
      const int n = context_.length();
      // The two flags tell whether an X stands just outside the peptide. The index tests come
      // first so that neither end of the sequence is overrun; c.end is the last residue, not one
      // past it.
      expander.setupWithEnzyme(residues, n, ladder, c.start, c.start > 0 && residues[c.start - 1] == 'X', c.end,
                               c.end + 1 < n && residues[c.end + 1] == 'X', 0, initiator_ && c.start == 0,
                               shared_.plan->missedCleavages, *shared_.plan->enzyme, enzymePass_);
    } else {
      expander.setupPlain(residues, context_.length(), ladder, c.start, c.end);
    }
    expander.findAmbiguous(kMaxExpandedX, kMaxExpandedBZ);
    bool matched = false;
    for (bool more = expander.firstCombination(); more; more = expander.nextCombination()) {
      // Each reading has its own mass, so it is tested against the queries before matchPeptide is
      // run for it.
      if (!readingFindsQuery(c.start, c.end)) continue;
      matched |= matchPeptide(context_, component_, c.start, c.end, c.missedCleavages, c.fullySpecific, c.xCount,
                              shared_.jobControl);
    }
    // Must run before the next candidate, which reads the same residues and sums.
    expander.restore();
    return matched;
  }

  // The reading's residue sum lies in the component's window and its mass
  // falls in a 1/2 Da bin that holds a query.
  bool readingFindsQuery(int start, int end) const {
    const std::int64_t sum = entry_.residueSum(start, end);
    if (sum < component_.residueSumLow || sum > component_.residueSumHigh) return false;
    // The smallest terminal sum serves when the component has no terminal records; otherwise the
    // fixed masses of the first record are used.
    std::int64_t terminals = component_.smallestTerminalSum;
    if (!component_.terminalRecords.empty()) {
      terminals = component_.terminalRecords[0]->nterm.fixedMass + component_.terminalRecords[0]->cterm.fixedMass;
    }
    // The shift floors to half daltons: 1000.7 Da falls in bin 2001, and with a lowerBin of 1600
    // that is index 401. A mass under the first bin gives a negative index, refused below; an
    // entry of -1 marks a bin without a query.
    const std::int64_t bin = ((sum + terminals) >> kHalfDaltonShift) - component_.lowerBin;
    return bin >= 0 && bin < static_cast<std::int64_t>(component_.firstQuery.size()) &&
           component_.firstQuery[static_cast<std::size_t>(bin)] != -1;
  }

  search_thread_context& context_;
  const mass_component& component_;
  entry_residues& entry_;
  const search_thread_shared& shared_;
  int enzymePass_ = -1;
  bool initiator_ = false;
};

}  // namespace

// A null set counts as an empty one. run asks this before its loop, which keeps wanted from
// reading through a null set in stage 1.
bool stageWalksNoEntry(const block_plan& plan, const std::set<std::int32_t>* errorTolerantEntries) {
  return plan.stage == 1 && (errorTolerantEntries == nullptr || errorTolerantEntries->empty());
}

// One listed accession is enough; an entry without accessions is not listed.
bool isAccessionListed(const std::vector<std::string>& accessions, const accession_set& listed) {
  return std::any_of(accessions.begin(), accessions.end(),
                     [&](const std::string& a) { return listed.count(a) != 0; });
}

// Starts with every listed accession as unnamed, strikes out those the database holds and stops
// early once none is left. An empty result means that all were found, while nullopt means that the
// database could not be opened or a header could not be read, so the two must be told apart.
std::optional<std::vector<std::string>> accessionsNamingNoEntry(database_slot& database,
                                                                const std::vector<std::string>& listed,
                                                                const parse_rule_config* blastRule, int subCluster,
                                                                int job) {
  accession_set unnamed(listed.begin(), listed.end());
  std::int32_t counter = database.firstEntry - 1;
  seq_iter::open_args args;
  args.half = &database;
  args.options = kIterReadAccessions | kIterSingleThread;
  args.useCounter = true;
  args.counter = &counter;
  args.startOffset = database.blastFormat != 0 ? database.firstEntry : 0;
  args.accessionRule = blastRule;
  args.frameMask = 0x01;  // one step an entry
  args.jobNumber = job;
  args.subCluster = subCluster;
  seq_iter iterator;
  if (!iterator.open(args)) return std::nullopt;
  if (database.blastFormat != 0) {
    std::vector<std::string> accessions;
    do {
      // A header that cannot be read (reported) is not one without a listed
      // accession.
      if (!iterator.getAccessions(accessions)) return std::nullopt;
      for (const std::string& accession : accessions) unnamed.erase(accession);
    } while (!unnamed.empty() && iterator.next());
  } else {
    // The callback returns false once nothing is left to look for.
    iterator.forEachAccession([&](const char* text, std::uint32_t) {
      unnamed.erase(text);
      return !unnamed.empty();
    });
  }
  std::vector<std::string> named;
  for (const std::string& accession : listed) {
    // Erasing while collecting keeps the caller's order and drops repeats: A, B, A with neither
    // found gives A, B.
    if (unnamed.erase(accession) != 0) named.push_back(accession);
  }
  return named;
}

sequence_search::sequence_search(const search_thread_shared& shared, search_thread_context& context,
                                 const mass_component& component)
    : shared_(shared), context_(context), component_(component) {}

sequence_search::~sequence_search() = default;

// With terminal combinations or variable modifications one span can have several masses, so the
// scans then use the range test instead of the exact one.
bool sequence_search::hasVariants() const {
  return component_.countTerminalCombinations() > 0 || component_.countVariable() > 0;
}

// Sets up the entry's bases, codons and residues for forming variants, and returns the writable
// residue buffer, over which entry_ must then be prepared. source_ points into codons_ and
// nucleotides_, so both must stay unchanged while a scanner uses it.
const char* sequence_search::prepareCodonVariants() {
  const seq_iter& iterator = context_.iterator();
  const unsigned char* bases = iterator.getSequence();
  const int kind = iterator.getSequenceKind();
  const int total = bases ? static_cast<int>(iterator.getTotalLength()) : 0;
  codons_ = codon_variant_iterator::twoBitOrder(context_.entryCodons());
  source_ = frame_source{};
  source_.frame = context_.frame();
  source_.codons = codons_.data();
  // Bases packed in 4 bits are read where they lie; other kinds are unpacked to text first.
  if (kind == kSequencePacked4Bit) {
    source_.kind = codon_variant_iterator::kPacked;
    source_.bases = bases;
    source_.length = total;
  } else {
    // Sized before its address goes into source_, since a resize may move the buffer. Null bases
    // give a length of 0.
    nucleotides_.resize(static_cast<std::size_t>(total) + 1);
    source_.kind = codon_variant_iterator::kText;
    source_.length = bases ? unpackSequence(bases, nucleotides_.data(), kind, total) : 0;
    source_.bases = reinterpret_cast<const unsigned char*>(nucleotides_.data());
  }
  char* residues = context_.writableResidues();
  writable_ = reinterpret_cast<unsigned char*>(residues);
  codon_variant_iterator& variants = context_.codonVariants();
  variants.setEntry(std::string_view(residues, static_cast<std::size_t>(context_.length())));
  variants.setMaxLength(shared_.plan->maxLength);
  return residues;
}

// Usable only after searchSequence has prepared entry_, writable_ and source_ for the current
// sequence.
frame_variant_scanner sequence_search::variantScanner(candidate_sink& sink, scan_progress* progress) {
  return frame_variant_scanner(entry_, writable_, context_.codonVariants(), source_, shared_.plan->maxLength, sink,
                               progress);
}

bool sequence_search::searchSequence() {
  codonVariants_ = formsCodonVariants(*shared_.plan);
  const char* residues = codonVariants_ ? prepareCodonVariants() : context_.residues();
  // The sums are built over the same buffer that variants and ambiguity readings rewrite, so the
  // choice of residues must come first.
  entry_.prepare(reinterpret_cast<const unsigned char*>(residues), context_.length(),
                 component_.fixedResidue[massTableIndex(shared_.plan->massType)]);
  if (shared_.plan->mode == query_list::kPmfMixture) return searchPmf();
  // The fingerprint path has returned by now and credits nothing here. Each other call credits a
  // full 100, so an entry searched with its decoy adds 200 to this context's progress.
  progress_.startEntry(context_.progress);
  const bool matched = shared_.plan->mode == query_list::kNoEnzyme ? searchNoEnzyme() : searchDigest();
  // completeProtein itself counts an ordinary-stage entry that turns out to have no matched query;
  // the count below is for scans that matched nothing.
  if (matched) {
    completeProtein(context_, component_);
  } else {
    context_.current().countUnmatchedEntry();
  }
  progress_.finishEntry();
  return matched;
}

bool sequence_search::searchNoEnzyme() {
  matcher_sink sink(context_, component_, entry_, shared_);
  if (codonVariants_) {
    query_window_reach reach(context_, component_);
    return variantScanner(sink, &progress_).noEnzyme(reach);
  }
  const mass_window window = mass_window::of(component_);
  // The exact test needs one fixed mass per span. Codon readings, sequence queries and
  // modifications break that, and the range test they get instead works on the minimum and maximum
  // sums, which prepareRanges must build first.
  const bool exact = !shared_.plan->nucleicAcid && !shared_.plan->sequenceQuery && !hasVariants();
  scan_limits limits{shared_.plan->minLength, shared_.plan->maxLength, shared_.plan->ambiguousAllowed};
  if (!exact) {
    if (shared_.plan->sequenceQuery) limits.minLength = 1;
    entry_.prepareRanges(component_.residueMinimum, component_.residueMaximum);
  }
  return digest_scanner(entry_, limits, window, sink, &progress_)
      .noEnzyme(exact ? mass_test::exact : mass_test::range);
}

bool sequence_search::searchDigest() {
  const cleavage_rules& enzyme = *shared_.plan->enzyme;
  matcher_sink sink(context_, component_, entry_, shared_);
  const mass_window window = mass_window::of(component_);
  scan_limits limits{shared_.plan->minLength, shared_.plan->maxLength, shared_.plan->ambiguousAllowed};
  // Unlike the no-enzyme scan, the exact test here also needs the ordinary stage.
  const bool exactSemi = !shared_.plan->nucleicAcid && !hasVariants() && !shared_.plan->sequenceQuery && shared_.plan->stage == 0;
  if (shared_.plan->semiSpecific && !exactSemi) {
    // Sequence queries and the error-tolerant stage take peptides down to one residue in
    // semi-specific scans; a fully specific digest keeps the plan's minimum.
    if (shared_.plan->sequenceQuery || shared_.plan->stage == 1) limits.minLength = 1;
    entry_.prepareRanges(component_.residueMinimum, component_.residueMaximum);
  }
  bool matched = false;
  const int passes = enzyme.countPasses();
  for (int pass = 0; pass < passes; ++pass) {
    // sites_ is filled anew for each pass, so the scans of a pass must finish before the next one
    // starts.
    const bool initiator = buildCleavageSites(entry_, enzyme, pass, shared_.plan->missedCleavages, sites_);
    if (!shared_.plan->semiSpecific) {
      progress_.scope(pass, passes);
      sink.useEnzyme(pass, initiator);
      // The compound assignment runs the digest even when an earlier pass has matched; a
      // short-circuit would lose the later passes' peptides.
      matched |= specificDigest(sites_, initiator, sink, limits, &progress_);
    } else if (codonVariants_) {
      frame_variant_scanner scanner = variantScanner(sink, &progress_);
      query_window_reach reach(context_, component_);
      // Two scans share each pass, so there are twice as many parts. With two passes, the second
      // pass moves the progress from 50 to 75 in its N-terminal scan and from 75 to 100 in its
      // C-terminal one.
      progress_.scope(2 * pass, 2 * passes);
      matched |= scanner.semiSpecificNterm(sites_, initiator, reach);
      progress_.scope(2 * pass + 1, 2 * passes);
      matched |= scanner.semiSpecificCterm(sites_, reach);
    } else {
      progress_.scope(pass, passes);
      matched |= digest_scanner(entry_, limits, window, sink, &progress_)
                     .semiSpecific(sites_, initiator, exactSemi ? mass_test::exact : mass_test::range);
    }
  }
  return matched;
}

// Reached from searchPmf through digest_scan. No progress is passed, because the fingerprint path
// never started one for the entry.
bool sequence_search::scanSegments(const std::vector<cleavage_segment>& segments) {
  matcher_sink sink(context_, component_, entry_, shared_);
  const scan_limits limits{shared_.plan->minLength, shared_.plan->maxLength, shared_.plan->ambiguousAllowed};
  const bool initiator = isInitiatorFragment(entry_, segments);
  sink.useEnzyme(0, initiator);
  return specificDigest(segments, initiator, sink, limits, nullptr);
}

bool sequence_search::specificDigest(const std::vector<cleavage_segment>& sites, bool initiatorMethionine,
                                     candidate_sink& sink, const scan_limits& limits, scan_progress* progress) {
  const mass_window window = mass_window::of(component_);
  if (!codonVariants_) {
    return digest_scanner(entry_, limits, window, sink, progress).specificDigest(sites, initiatorMethionine);
  }
  // With codon variants the digest's spans go to substitution_sink, then to the variant scanner,
  // and from there to the given sink. The progress goes to the digest scanner alone, so steps are
  // not credited twice.
  frame_variant_scanner scanner = variantScanner(sink);
  substitution_sink variants(scanner);
  return digest_scanner(entry_, limits, window, variants, progress).specificDigest(sites, initiatorMethionine);
}

bool sequence_search::searchPmf() {
  // The entry's full match: the specific digest over the fingerprint
  // search's cleavage segments, every peptide matched against the queries
  // into the entry's protein record.
  class digest_scan : public pmf_peptide_scan {
   public:
    explicit digest_scan(sequence_search& search) : search_(search) {}
    bool scanEntry(const pmf_entry&, const std::vector<cleavage_segment>& segments, protein_hit&) override {
      return search_.scanSegments(segments);
    }

   private:
    sequence_search& search_;
  } scan(*this);
  // The match is read off the unmatched count, bin 0 of level 0: if it goes from 500 to 501 during
  // the search, the entry matched nothing. This holds as long as the fingerprint search counts its
  // unmatched entries there.
  const std::int64_t unmatchedBefore = context_.current().distribution(0)[0];
  search_pmf_sequence(context_, scan);
  return context_.current().distribution(0)[0] == unmatchedBefore;
}

search_thread::search_thread(search_thread_shared& shared, std::vector<search_thread_context*> contexts,
                             std::vector<const mass_component*> components)
    : shared_(shared), contexts_(std::move(contexts)) {
  // components runs parallel to contexts and needs one entry for each. The size is taken from the
  // member, as the parameter has been moved from.
  for (std::size_t m = 0; m < contexts_.size(); ++m) {
    searches_.push_back(std::make_unique<sequence_search>(shared, *contexts_[m], *components[m]));
  }
}

search_thread::~search_thread() = default;

// The first context decides for all of them, since they stand on the same entry. In stage 1 the
// collected entries alone decide and the accession list is not consulted; in other stages an entry
// whose accessions cannot be read is passed over when a list is given.
bool search_thread::wanted() {
  search_thread_context& first = *contexts_[0];
  if (!first.passesTaxonomy()) return false;
  if (shared_.plan->stage == 1) return shared_.errorTolerantEntries->count(first.entryIndex()) != 0;
  if (shared_.accessions.empty()) return true;
  std::vector<std::string> accessions;
  return first.iterator().getAccessions(accessions, true) && isAccessionListed(accessions, shared_.accessions);
}

void search_thread::run() {
  bool more = !contexts_[0]->atEnd();
  // The error-tolerant stage with no entry to search walks nothing, and
  // its counts say so: a node's master expects no entry of such a stage.
  if (stageWalksNoEntry(*shared_.plan, shared_.errorTolerantEntries)) {
    for (search_thread_context* context : contexts_) context->walkNothing();
    more = false;
  }
  // The abort flag is tested once per entry, so an entry already begun is finished. Relaxed order
  // is enough, as the flag hands over no other data.
  while (more && !shared_.abort.load(std::memory_order_relaxed)) {
    if (wanted()) {
      for (std::size_t m = 0; m < contexts_.size(); ++m) {
        search_thread_context& context = *contexts_[m];
        context.prepareEntry();
        searches_[m]->searchSequence();
        if (shared_.plan->decoy) {
          context.selectDecoySequence(true);
          searches_[m]->searchSequence();
          // The real sequence must be back in place before the walk moves on.
          context.selectRealSequence(true);
        }
      }
    }
    // Each context steps once per entry, searched or not, which keeps them on the same one.
    for (std::size_t m = 0; m < contexts_.size(); ++m) {
      if (!contexts_[m]->nextEntry()) {
        more = false;
        // The contexts after it, walking in step, take their last step
        // too, counting the entries passed over there.
        for (std::size_t k = m + 1; k < contexts_.size(); ++k) contexts_[k]->iterator().endWalk();
        break;
      }
    }
  }
  // Reached after a normal end and after an abort, but not when an exception leaves run.
  for (search_thread_context* context : contexts_) {
    context->finish();
    context->freeEntryData();
  }
}

void searchThreadProc(vx_thread* thread) {
  search_thread& work = *static_cast<search_thread*>(thread->getArgument());
  search_thread_context& first = work.context(0);
  std::int32_t status = search_thread_context::kEnded;
  // No exception may leave a thread's entry function, so each kind is turned into a status here.
  try {
    work.run();
  } catch (const std::bad_alloc&) {
    outOfMemoryHandler();
    status = search_thread_context::kFailed;
  } catch (const CFinishThreadException&) {
    status = search_thread_context::kFinishedEarly;
  } catch (...) {
    status = search_thread_context::kFailed;
    error_reporter::report(ERR_UNKNOWN, first.job());
  }
  // However the walk ended, the driver reads the thread's times.
  thread->recordCpuTimes();
  // The release order lets a reader that acquires the status see the thread's earlier writes.
  first.status.store(status, std::memory_order_release);
  // The shared record outlives every thread of the block.
  search_thread_shared& shared = work.shared();
  if (shared.runningSearchThreads) shared.runningSearchThreads->fetch_sub(1);
  {
    // The count falls under the mutex so that a waiter holding it cannot test the old count, go to
    // sleep and miss the notification.
    std::lock_guard<std::mutex> lock(shared.endMutex);
    shared.running.fetch_sub(1, std::memory_order_release);
  }
  shared.ended.notify_all();
}

}  // namespace vendrax
