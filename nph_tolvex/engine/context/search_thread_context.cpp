/*
 * Keeps one thread's position in the database together with the residues being searched and the
 * result set that matches go to. Opening or advancing the iterator leads to loadEntry, which
 * points residues_ at the iterator's protein sequence or at a translation held here;
 * writableResidues can then redirect it to a private copy. The methods that move to other residues
 * or another set first call expander_.restore(), so the expander's changes are undone while the
 * buffer they were made in is still current. The block's stage decides which set is the default.
 */
#include "nph_tolvex/engine/context/search_thread_context.h"

#include <algorithm>

#include <cstdio>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/genetic_code.h"
#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/records/flanking_residues.h"
#include "nph_tolvex/model/mass_component.h"

namespace vendrax {

namespace {

constexpr int kCombinationLimit = 16;
constexpr int kPlacementLimit = 256;
constexpr unsigned char kEmptyPlacement = 0xFF;

}  // namespace

// The target set exists from construction, so current_ is never null, even before setup; its flags
// cover no queries until initSet attaches them again.
search_thread_context::search_thread_context() {
  sets_[kTarget] = std::make_unique<result_set>();
  current_ = sets_[kTarget].get();
  flags_[kTarget].attach(current_, 0);
}

search_thread_context::~search_thread_context() { expander_.restore(); }

// A set made for an earlier block is initialised again rather than replaced, so pointers to it
// stay valid. The flags are attached afresh because the query count can differ between blocks.
void search_thread_context::initSet(result_kind kind, const result_set_settings& settings) {
  if (!sets_[kind]) sets_[kind] = std::make_unique<result_set>();
  sets_[kind]->init(settings);
  flags_[kind].attach(sets_[kind].get(), settings.queryCount);
}

bool search_thread_context::setup(const context_setup& settings) {
  block_ = settings.block;
  component_ = settings.massComponent;
  componentIndex_ = settings.component;
  thread_ = settings.thread;
  reference_ = settings.reference ? settings.reference : this;
  status = settings.initialStatus;
  nodeFailed = 0;
  progress = 0;

  // The stage's result sets: in the error-tolerant stage that set alone.
  if (block_ && block_->plan->stage == 1) {
    initSet(kErrorTolerant, settings.results);
  } else {
    initSet(kTarget, settings.results);
    if (block_ && block_->plan->decoy) initSet(kDecoy, settings.results);
  }
  // Relies on block_ and the sets above being in place, since the default kind comes from the
  // block's stage.
  restoreResultSet();

  if (!settings.clusterMaster) {
    placements_.init(kCombinationLimit, kPlacementLimit, 0, kEmptyPlacement);
    errorTolerantPlacements_.init(kCombinationLimit, kPlacementLimit, kWildcardCode, kEmptyPlacement);
  }
  const bool tags = !settings.clusterMaster && block_ && block_->kinds && block_->queries &&
                    (block_->kinds->tags || block_->kinds->errorTolerantTags);
  if (tags) {
    if (!tagScorer_) tagScorer_ = std::make_unique<peptide_tag_scorer>();
    tagOccurrences_.reserve(*block_->queries);
  } else {
    tagScorer_.reset();
  }
  // A result below 2 leaves the placement inactive, so neutralLosses() returns null; without a
  // component its setup is not run at all.
  neutralLossesActive_ =
      component_ && neutralLosses_.setup(component_->terminalRecords, component_->residueVariableRecords,
                                         component_->fixedRecords, component_->errorTolerantRecords,
                                         component_->jobNumber()) >= 2;

  nucleicAcid_ = block_ != nullptr && block_->plan->nucleicAcid;
  job_ = settings.iterator.jobNumber;
  geneticCodes_ = settings.geneticCodes;
  codeMap_ = settings.iterator.taxonomyTable;
  codeMapSize_ = settings.iterator.taxonomySize;
  if (settings.openIterator) {
    expander_.restore();
    iterator_.close();
    atEnd_ = !iterator_.open(settings.iterator);
    walks_ = true;
    decoyInUse_ = false;
    // The iterator already stands on its first entry once opened, so that entry must be searched
    // before nextEntry is called. Loading it needs the nucleic-acid switch and genetic code fields
    // set above.
    if (!atEnd_) loadEntry();
  }
  return !atEnd_;
}

const char* search_thread_context::entryCodons() const {
  if (!geneticCodes_) return genetic_code_table::kStandardCode;
  const std::vector<std::int32_t>& ids = iterator_.getTaxonomyIds();
  int code = 1;
  if (codeMap_ && !ids.empty() && ids.front() >= 0 && ids.front() <= codeMapSize_) {
    code = codeMap_[ids.front()].geneticCode;
  }
  return geneticCodes_->codonsForEntry(code, job_);
}

// Protein residues are not copied: residues_ points into the iterator's own buffer. For nucleic
// acid the length is that of the translation, and a null sequence gives length 0 in both cases.
void search_thread_context::loadEntry() {
  accessionRead_ = false;
  copied_ = false;
  const unsigned char* sequence = iterator_.getSequence();
  if (!nucleicAcid_) {
    residues_ = reinterpret_cast<const char*>(sequence);
    length_ = sequence ? static_cast<int>(iterator_.getFrameLength()) : 0;
    return;
  }
  codonVariants_.setEntry({});
  translation_.clear();
  if (sequence)
    translateWholeFrame(sequence, iterator_.getFrame(), iterator_.getSequenceKind(),
                        static_cast<int>(iterator_.getTotalLength()), entryCodons(), translation_);
  length_ = static_cast<int>(translation_.size());
  residues_ = translation_.data();
}

// Once redirected, residues_ shows later changes to the matcher and to peptideText. The added zero
// lies beyond length_. Further calls for the same entry return the same buffer with its changes,
// until loadEntry clears copied_.
char* search_thread_context::writableResidues() {
  if (!copied_) {
    copy_.assign(residues_, residues_ + length_);
    copy_.push_back(0);
    residues_ = copy_.data();
    copied_ = true;
  }
  return copy_.data();
}

void search_thread_context::prepareEntry() {
  expander_.restore();
  if (block_ && block_->plan->stage == 1) {
    flags_[kErrorTolerant].reset();
  } else {
    flags_[kTarget].reset();
    if (sets_[kDecoy]) flags_[kDecoy].reset();
  }
  restoreResultSet();
}

void search_thread_context::selectDecoySequence(bool copy) {
  expander_.restore();
  selectResultSet(kDecoy);
  iterator_.useDecoySequence();
  decoyInUse_ = true;
  if (copy) loadEntry();
}

void search_thread_context::selectRealSequence(bool copy) {
  expander_.restore();
  restoreResultSet();
  iterator_.useRealSequence();
  decoyInUse_ = false;
  if (copy) loadEntry();
}

// Goes back to the real sequence before advancing, but leaves the result set alone; prepareEntry
// selects that. Once the end is reached, the iterator is not asked again until setup reopens it.
bool search_thread_context::nextEntry() {
  expander_.restore();
  if (decoyInUse_) {
    iterator_.useRealSequence();
    decoyInUse_ = false;
  }
  if (atEnd_ || !iterator_.next()) {
    atEnd_ = true;
    return false;
  }
  loadEntry();
  return true;
}

void search_thread_context::finish() {
  expander_.restore();
  restoreResultSet();
}

// A kind whose set was never created changes nothing. Kind and pointer move together because
// flags() is indexed by currentKind_.
void search_thread_context::selectResultSet(result_kind kind) {
  if (!sets_[kind]) return;
  currentKind_ = kind;
  current_ = sets_[kind].get();
}

void search_thread_context::restoreResultSet() { selectResultSet(defaultKind()); }

void search_thread_context::freeEntryData() {
  expander_.restore();
  // residues_ pointed into the copy about to be freed. Swapping with an empty vector releases the
  // memory, which clear() would keep.
  if (copied_) residues_ = nullptr, length_ = 0;
  copied_ = false;
  std::vector<char>().swap(copy_);
  if (nucleicAcid_) residues_ = nullptr, length_ = 0;
  std::string().swap(translation_);
}

// The flag, not an empty string, marks the read as done, so an entry without accessions is not
// read again.
const std::string& search_thread_context::accession() {
  if (accessionRead_) return accession_;
  accessionRead_ = true;
  accession_.clear();
  iterator_.getAccessions(accessions_);
  if (!accessions_.empty()) accession_ = accessions_.front();
  return accession_;
}

int search_thread_context::longestPeptide() const {
  int longest = 0;
  char text[200];
  for (const auto& set : sets_) {
    if (!set) continue;
    const peptide_match_lists& lists = set->peptides();
    for (int q = kFirstQueryIndex; q < lists.queryCount(); ++q) {
      const auto kept = lists.matches(q);
      for (std::size_t n = 0; n < kept.size(); ++n) {
        const peptide_match& m = kept[n];
        int length = static_cast<int>(m.sequence.size());
        if (m.proteins.empty()) {
          std::snprintf(text, sizeof text, "Pointer is %p, th=%d, q=%d, n=%d, numPepRes = %d, score=%f, numProts=%d",
                        static_cast<const void*>(&m), thread_, q, static_cast<int>(n), length, m.score, 0);
          error_reporter::report(ERR_DEBUG_STRING, job_, text);
          continue;
        }
        if (length > hit_list::kLongestPeptide) {
          std::snprintf(text, sizeof text, "Excessive pep len. q=%d, n=%d, len=%d", q, static_cast<int>(n), length);
          error_reporter::report(ERR_DEBUG_STRING, job_, text);
          length = hit_list::kLongestPeptide;
        }
        longest = std::max(longest, length);
      }
    }
  }
  return longest;
}

// Both ends are inclusive: start 4 and end 9 give six residues.
void search_thread_context::peptideText(int start, int end, std::string& text, char& before, char& after) const {
  text.assign(residues_ + start, residues_ + end + 1);
  flankingResidues(start, end, before, after);
}

void search_thread_context::flankingResidues(int start, int end, char& before, char& after) const {
  // The qualified name reaches the free function, which the member of the same name would
  // otherwise hide.
  vendrax::flankingResidues(std::string_view(residues_, static_cast<std::size_t>(length_)), start, end, before, after);
}

}  // namespace vendrax
