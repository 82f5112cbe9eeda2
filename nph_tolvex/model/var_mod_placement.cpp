/*
 * Turns the choice among several neutral losses into mass shifts for fragments and peptide. setup
 * builds and owns the loss lists; startPeptide points inUse_ at those a peptide needs and records
 * a position and slot for each site. The fill methods sum the chosen entries over these sites. The
 * first combination is ready after startPeptide, so callers fill first and step with
 * nextCombination afterwards. Within each master combination, resetNeutralLosses must come before
 * the loop over the other losses.
 */
#include "nph_tolvex/model/var_mod_placement.h"

#include <algorithm>
#include <cstring>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"

namespace vendrax {

namespace {

using list_ptr = std::unique_ptr<neutral_loss_list>;

// A part with fewer than two losses offers no choice and gets null, which setup and startPeptide
// test for.
list_ptr listOf(std::int64_t mass, std::int64_t massLessLoss, const loss_list& losses) {
  if (losses.count() < 2) return nullptr;
  auto list = std::make_unique<neutral_loss_list>();
  list->build(mass, massLessLoss, losses);
  return list;
}

list_ptr ntermListOf(const modification& m) {
  return listOf(m.nterm.fixedMass, m.nterm.fixedMassLessLoss, m.nterm.losses);
}
list_ptr ctermListOf(const modification& m) {
  return listOf(m.cterm.fixedMass, m.cterm.fixedMassLessLoss, m.cterm.losses);
}
list_ptr residueListOf(const modification& m) {
  return listOf(m.fixedDelta, m.fixedDeltaLessLoss, m.residueLosses);
}

int largestLossCount(const modification& m) {
  return std::max({m.nterm.losses.count(), m.cterm.losses.count(), m.residueLosses.count()});
}

}  // namespace

void neutral_loss_list::build(std::int64_t partMass, std::int64_t partMassLessLoss, const loss_list& losses) {
  entries_.clear();
  masters_ = 0;
  const std::vector<std::int64_t>& values = losses.current();
  // Two passes put the masters in front, so masterChoice is a plain index below masters_. Master
  // flags 0, 1, 1 give the entries of losses 1, 2, 0 and masters_ = 2.
  for (bool wantMaster : {true, false}) {
    for (int i = 0; i < losses.count(); ++i) {
      if ((losses.master[i] != 0) != wantMaster) continue;
      // With a part mass of 100, or 2 without its default loss, the losses 98 and 0 give 98 + 2 -
      // 100 = 0 and 0 + 2 - 100 = -98.
      entries_.push_back(values[i] + partMassLessLoss - partMass);
      if (wantMaster) ++masters_;
    }
  }
  masterChoice = 0;
  secondaryChoice = 1;
}

// The array doesn't initialise itself, and a 0 would point a letter at the first exclusive list.
var_mod_placement::var_mod_placement() { exclusiveResidueIndex_.fill(-1); }

int var_mod_placement::setup(const modification_list& terminal, const modification_list& residueVariable,
                             const modification_list& fixed, const modification_list& errorTolerant, int job) {
  job_ = job;
  active_ = alternatives_ = false;
  ntermLists_.clear();
  ctermLists_.clear();
  residueLists_.clear();
  exclusiveNterm_.reset();
  exclusiveCterm_.reset();
  exclusiveResidueLists_.clear();
  exclusiveResidueIndex_.fill(-1);
  errorTolerantLists_.clear();

  int largest = 0;
  for (const auto& m : terminal) largest = std::max({largest, m->nterm.losses.count(), m->cterm.losses.count()});
  for (const auto& m : residueVariable) largest = std::max(largest, m->residueLosses.count());
  for (const auto& m : fixed) {
    if (m->kind == modification::kExclusive) largest = std::max(largest, m->residueLosses.count());
  }
  for (const auto& m : errorTolerant) largest = std::max(largest, largestLossCount(*m));
  if (largest < 2) return largest;

  alternatives_ = true;
  for (const auto& m : terminal) {
    // Null lists are stored too, so that a list's index stays equal to its record's index, which
    // startPeptide uses for lookup.
    ntermLists_.push_back(ntermListOf(*m));
    ctermLists_.push_back(ctermListOf(*m));
  }
  for (const auto& m : residueVariable) residueLists_.push_back(residueListOf(*m));
  for (const auto& m : fixed) {
    if (m->kind != modification::kExclusive) continue;
    if (m->residueModification) {
      list_ptr list = residueListOf(*m);
      // Null lists can be left out here because letters find their list through
      // exclusiveResidueIndex_. When two stored records flag the same letter, the later one wins.
      if (!list) continue;
      const int index = static_cast<int>(exclusiveResidueLists_.size());
      exclusiveResidueLists_.push_back(std::move(list));
      for (int code = 'A'; code <= 'Z'; ++code) {
        if (m->residueFlags[code]) exclusiveResidueIndex_[code] = index;
      }
    } else if (m->isNterminal()) {
      exclusiveNterm_ = ntermListOf(*m);
    } else if (m->isCterminal()) {
      exclusiveCterm_ = ctermListOf(*m);
    }
  }
  for (const auto& m : errorTolerant) {
    // The first part with two or more losses supplies the record's single list; a null still holds
    // the record's place.
    list_ptr list = residueListOf(*m);
    if (!list) list = ntermListOf(*m);
    if (!list) list = ctermListOf(*m);
    errorTolerantLists_.push_back(std::move(list));
  }

  // Every list takes at most one slot, every position at most one site.
  auto countBuilt = [](const std::vector<list_ptr>& lists) {
    return std::count_if(lists.begin(), lists.end(), [](const list_ptr& l) { return l != nullptr; });
  };
  const std::size_t lists = countBuilt(ntermLists_) + countBuilt(ctermLists_) + countBuilt(residueLists_) +
                            countBuilt(exclusiveResidueLists_) + countBuilt(errorTolerantLists_) + 2;
  inUse_.reserve(lists);
  sitePositions_.reserve(kMaxPeptideLength + 2);
  siteSlots_.reserve(kMaxPeptideLength + 2);
  return largest;
}

neutral_loss_list* var_mod_placement::errorTolerantList(int index) const {
  if (index < 0 || index >= static_cast<int>(errorTolerantLists_.size())) return nullptr;
  return errorTolerantLists_[static_cast<std::size_t>(index)].get();
}

// Sites with the same list share a slot and so one choice: a list at positions 3 and 7 adds one
// slot, stored twice. Calls must come in ascending position, because fillDeltas and the front and
// back lookups depend on that order.
void var_mod_placement::addSite(int position, neutral_loss_list* list, bool errorTolerant) {
  auto slot = std::find(inUse_.begin(), inUse_.end(), list);
  if (slot == inUse_.end()) {
    inUse_.push_back(list);
    slot = inUse_.end() - 1;
    if (errorTolerant) errorTolerantSlot_ = static_cast<int>(slot - inUse_.begin());
  }
  sitePositions_.push_back(position);
  siteSlots_.push_back(static_cast<int>(slot - inUse_.begin()));
}

void var_mod_placement::startPeptide(const char* sequence, int length, const std::int32_t* positionCodes,
                                     int errorTolerantIndex, bool errorTolerantAtNterm, bool errorTolerantAtCterm,
                                     int terminalIndex, char* lossText, int* errorTolerantChoice) {
  if (!alternatives_) return;
  active_ = false;
  inUse_.clear();
  sitePositions_.clear();
  siteSlots_.clear();
  errorTolerantSlot_ = -1;
  if (length < 0 || length > kMaxPeptideLength) {
    error_reporter::report(ERR_ARRAY_BOUND, job_, length);
    return;
  }
  length_ = length;
  lossText_ = lossText;
  errorTolerantChoice_ = errorTolerantChoice;
  neutral_loss_list* errorTolerant = errorTolerantList(errorTolerantIndex);
  // Index 0 selects no terminal record. At either end the order is error-tolerant, terminal
  // record, exclusive, and a null list passes the place to the next.
  const bool terminalRecord = terminalIndex >= 1 && terminalIndex < static_cast<int>(ntermLists_.size());

  // N-terminus.
  if (errorTolerantAtNterm && errorTolerant) {
    addSite(0, errorTolerant, true);
  } else if (terminalRecord && ntermLists_[terminalIndex]) {
    addSite(0, ntermLists_[terminalIndex].get(), false);
  } else if (exclusiveNterm_) {
    addSite(0, exclusiveNterm_.get(), false);
  }
  // Residues.
  for (int position = 1; position <= length; ++position) {
    // The exclusive list goes by residue letter and overrides the position's code. The cast keeps
    // a negative char from indexing before the array.
    const int exclusive = exclusiveResidueIndex_[static_cast<unsigned char>(sequence[position - 1])];
    const std::int32_t code = positionCodes[position];
    if (exclusive >= 0) {
      addSite(position, exclusiveResidueLists_[static_cast<std::size_t>(exclusive)].get(), false);
    } else if (code == -2 && errorTolerant) {
      addSite(position, errorTolerant, true);
    } else if (code >= 0 && code < static_cast<int>(residueLists_.size()) && residueLists_[code]) {
      addSite(position, residueLists_[code].get(), false);
    }
  }
  // C-terminus.
  if (errorTolerantAtCterm && errorTolerant) {
    addSite(length + 1, errorTolerant, true);
  } else if (terminalRecord && ctermLists_[terminalIndex]) {
    addSite(length + 1, ctermLists_[terminalIndex].get(), false);
  } else if (exclusiveCterm_) {
    addSite(length + 1, exclusiveCterm_.get(), false);
  }

  // The lists outlive the peptide and still hold the choices of the one before.
  for (neutral_loss_list* list : inUse_) list->resetMaster();
  if (errorTolerantChoice_) *errorTolerantChoice_ = 0;
  active_ = !sitePositions_.empty();
  if (lossText_) std::memset(lossText_, '0', static_cast<std::size_t>(length) + 2);
}

// The last slot turns fastest. Master counts of 2 and 3 give 0,0 then 0,1, 0,2, 1,0, 1,1 and 1,2
// before -1 is returned.
int var_mod_placement::nextCombination() {
  for (int slot = countLists() - 1; slot >= 0; --slot) {
    neutral_loss_list& list = *inUse_[static_cast<std::size_t>(slot)];
    if (++list.masterChoice < list.masterCount()) return slot;
    // Slot 0 is not set back, so its choice is no longer a master and no deltas may be filled
    // until the next startPeptide.
    if (slot == 0) return -1;
    list.masterChoice = 0;
  }
  return -1;
}

// b[p] sums the sites at or before p, y[p] those after p. With length 5 and entries 10 at position
// 2 and 20 at 4, b[2..3] is 10, b[4..6] is 30, y[2..3] is 20 and y[0..1] is 30. The remaining
// elements, b before the first site and y from the last on, are not written.
template <class Entry>
void var_mod_placement::fillDeltas(std::int64_t* b, std::int64_t* y, Entry entry) const {
  const int sites = countSites();
  const int end = length_ + 2;
  std::int64_t sum = 0;
  for (int s = 0; s < sites; ++s) {
    sum += entry(*inUse_[static_cast<std::size_t>(siteSlots_[s])]);
    const int next = s + 1 < sites ? sitePositions_[s + 1] : end;
    for (int p = sitePositions_[s]; p < next; ++p) b[p] = sum;
  }
  sum = 0;
  for (int s = sites - 1; s >= 0; --s) {
    sum += entry(*inUse_[static_cast<std::size_t>(siteSlots_[s])]);
    const int previous = s > 0 ? sitePositions_[s - 1] : 0;
    for (int p = previous; p < sitePositions_[s]; ++p) y[p] = sum;
  }
}

void var_mod_placement::fillMassDeltas(std::int64_t* b, std::int64_t* y, int& first, int& last) {
  first = last = 0;
  if (!active_) return;
  first = sitePositions_.front();
  last = sitePositions_.back();
  if (errorTolerantChoice_) {
    *errorTolerantChoice_ = errorTolerantSlot_ >= 0 ? inUse_[errorTolerantSlot_]->masterChoice + 1 : 0;
  }
  fillDeltas(b, y, [](const neutral_loss_list& list) { return list.masterEntry(); });
  if (!lossText_) return;
  std::memset(lossText_ + first, '0', static_cast<std::size_t>(last - first) + 1);
  for (int s = 0; s < countSites(); ++s) {
    // An error-tolerant site stays '0' in the text, as its choice goes out through
    // errorTolerantChoice_.
    if (siteSlots_[s] == errorTolerantSlot_) continue;
    lossText_[sitePositions_[s]] = static_cast<char>('1' + inUse_[siteSlots_[s]]->masterChoice);
  }
}

void var_mod_placement::fillIonDeltas(std::int64_t* b, std::int64_t* y) {
  int first = 0;
  int last = 0;
  fillMassDeltas(b, y, first, last);
  if (!active_) return;
  // fillDeltas skips these two stretches, which could otherwise keep values from an earlier
  // peptide.
  std::fill(b, b + first, 0);
  std::fill(y + last, y + length_ + 2, 0);
}

void var_mod_placement::terminalAndTotalDeltas(std::int64_t& nterm, std::int64_t& total, std::int64_t& cterm) const {
  nterm = total = cterm = 0;
  if (!active_) return;
  auto entryAt = [this](int s) { return inUse_[static_cast<std::size_t>(siteSlots_[s])]->masterEntry(); };
  if (sitePositions_.front() == 0) nterm = entryAt(0);
  if (sitePositions_.back() == length_ + 1) cterm = entryAt(countSites() - 1);
  for (int s = 0; s < countSites(); ++s) total += entryAt(s);
}

// The starting entry depends on masterChoice, so this has to run again after each nextCombination.
void var_mod_placement::resetNeutralLosses() {
  for (neutral_loss_list* list : inUse_) list->resetSecondary();
}

// Counts like nextCombination, but over the entries other than the chosen master. A list of 3 with
// master choice 1 starts at 0, steps to 2, then reaches 3 and carries to the slot before.
int var_mod_placement::nextNeutralLossCombination() {
  for (int slot = countLists() - 1; slot >= 0; --slot) {
    neutral_loss_list& list = *inUse_[static_cast<std::size_t>(slot)];
    list.stepSecondary();
    if (list.secondaryChoice < list.totalCount()) return slot;
    if (slot == 0) return -1;
    list.resetSecondary();
  }
  return -1;
}

void var_mod_placement::fillNeutralLossDeltas(std::int64_t* b, std::int64_t* y, int& first, int& last) const {
  first = last = 0;
  if (!active_) return;
  first = sitePositions_.front();
  last = sitePositions_.back();
  // The loss text and error-tolerant choice are left alone and keep describing the current master
  // combination.
  fillDeltas(b, y, [](const neutral_loss_list& list) { return list.secondaryEntry(); });
}

}  // namespace vendrax
