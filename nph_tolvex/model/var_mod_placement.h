// The neutral-loss alternatives of a peptide whose variable, exclusive and
// error-tolerant modifications have been placed: site by site the loss
// lists of the placed modifications, an odometer over the master-loss
// choices that gives, for each combination, the mass shifts the choices add
// to the b-type (prefix) and y-type (suffix) fragments and to the whole
// peptide; and a second odometer over the other losses (each list skipping
// its chosen master) for the extra neutral-loss peaks.
//
// Each search thread owns one placement: setup runs when the thread starts,
// the rest for every scored peptide without allocating. Values are 64-bit
// fixed point for the search's mass type (the records' current columns).
//
// Positions: 0 the N-terminus, 1 to length the residues, length + 1 the
// C-terminus. Delta arrays hold length + 2 entries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "nph_tolvex/model/modification.h"

namespace vendrax {

// The losses of one modification part with two or more losses: each entry
// is the loss less the part's default loss (the first master's entry is 0),
// masters first.
class neutral_loss_list {
 public:
  // From the part's fixed-point mass, its mass less the default loss and
  // the part's loss list (its current column).
  void build(std::int64_t partMass, std::int64_t partMassLessLoss, const loss_list& losses);

  int totalCount() const { return static_cast<int>(entries_.size()); }
  int masterCount() const { return masters_; }
  std::int64_t entry(int i) const { return entries_[static_cast<std::size_t>(i)]; }

  void resetMaster() { masterChoice = 0; }
  std::int64_t masterEntry() const { return entry(masterChoice); }
  // 1 when the master choice is 0, else 0.
  void resetSecondary() { secondaryChoice = masterChoice == 0 ? 1 : 0; }
  // Steps by one, by two when the next would be the master choice.
  void stepSecondary() { secondaryChoice += secondaryChoice + 1 == masterChoice ? 2 : 1; }
  std::int64_t secondaryEntry() const { return entry(secondaryChoice); }

  int masterChoice = 0;     // 0 to master count - 1
  int secondaryChoice = 1;  // 0 to total count - 1, never the master choice

 private:
  std::vector<std::int64_t> entries_;
  int masters_ = 0;
};

class var_mod_placement {
 public:
  static constexpr int kMaxPeptideLength = 1000;

  var_mod_placement();

  // Builds the lists of every part with two or more losses: the terminal
  // records' N- and C-terminal parts, the residue variable records, the
  // exclusive records of the fixed list and the error-tolerant records.
  // Returns the largest loss count found; below 2 nothing is built. job is
  // the job that startPeptide reports under.
  int setup(const modification_list& terminal, const modification_list& residueVariable,
            const modification_list& fixed, const modification_list& errorTolerant, int job);

  // Gathers the lists that apply to the peptide's sites. positionCodes[i]
  // for the residue at position i (1 to length): -1 none, -2 the
  // error-tolerant site, k >= 0 residue variable record k.
  // errorTolerantIndex is the error-tolerant record placed (-1 none), the
  // two flags tell whether it sits on a terminus, terminalIndex is the
  // terminal record in use. lossText receives length + 2 characters '0'
  // and, per combination, '1' plus the master choice at each site;
  // errorTolerantChoice the error-tolerant list's choice plus one. A peptide
  // longer than 1000 residues has no alternatives (message 2). Nothing
  // happens when setup found none.
  void startPeptide(const char* sequence, int length, const std::int32_t* positionCodes, int errorTolerantIndex,
                    bool errorTolerantAtNterm, bool errorTolerantAtCterm, int terminalIndex, char* lossText,
                    int* errorTolerantChoice);

  // Steps the master-choice odometer: the slot that advanced, -1 when the
  // combinations are exhausted.
  int nextCombination();
  // b and y deltas of the current master choices, the neutral-loss text and
  // the error-tolerant choice; first and last are the first and last site
  // positions.
  void fillMassDeltas(std::int64_t* b, std::int64_t* y, int& first, int& last);
  // fillMassDeltas with the b deltas before the first site and the y deltas
  // from the last site on set to 0.
  void fillIonDeltas(std::int64_t* b, std::int64_t* y);
  void terminalAndTotalDeltas(std::int64_t& nterm, std::int64_t& total, std::int64_t& cterm) const;

  void resetNeutralLosses();
  // Steps the odometer over the other losses: the slot that advanced, -1
  // when exhausted.
  int nextNeutralLossCombination();
  void fillNeutralLossDeltas(std::int64_t* b, std::int64_t* y, int& first, int& last) const;

  bool isActive() const { return active_; }
  bool hasAlternatives() const { return alternatives_; }
  int countSites() const { return static_cast<int>(sitePositions_.size()); }
  int countLists() const { return static_cast<int>(inUse_.size()); }

 private:
  using list_ptr = std::unique_ptr<neutral_loss_list>;
  // A site's list joins the lists in use, or shares the slot it already has.
  void addSite(int position, neutral_loss_list* list, bool errorTolerant);
  neutral_loss_list* errorTolerantList(int index) const;
  template <class Entry>
  void fillDeltas(std::int64_t* b, std::int64_t* y, Entry entry) const;

  int job_ = 0;
  bool active_ = false;
  bool alternatives_ = false;
  std::vector<list_ptr> ntermLists_;  // per terminal record
  std::vector<list_ptr> ctermLists_;
  std::vector<list_ptr> residueLists_;  // per residue variable record
  list_ptr exclusiveNterm_;
  list_ptr exclusiveCterm_;
  std::vector<list_ptr> exclusiveResidueLists_;
  std::array<int, 256> exclusiveResidueIndex_;  // per character, -1 none
  std::vector<list_ptr> errorTolerantLists_;    // per error-tolerant record

  // The current peptide (capacity reserved by setup).
  int length_ = 0;
  std::vector<int> sitePositions_;
  std::vector<int> siteSlots_;
  std::vector<neutral_loss_list*> inUse_;  // one slot per list, shared by its sites
  int errorTolerantSlot_ = -1;
  char* lossText_ = nullptr;
  int* errorTolerantChoice_ = nullptr;
};

}  // namespace vendrax
