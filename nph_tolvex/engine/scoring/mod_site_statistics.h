// How often the residues that the search's variable modifications can sit
// on occur, and how many arrangements of those modifications a peptide of a
// given length allows.
//
// Per search thread, from the sequences searched: cumulative counts of the
// modifiable letters per length bucket (the buckets and the peptide-count
// rows are those of the thread's cleavage statistics), turned into
// per-modification frequencies over a length range and the arrangement
// factor. Process-wide, from the amino-acid frequency table: each variable
// modification's global frequency and a table of arrangement factors for
// lengths 0 to 999.
//
// modSiteStatisticsOff switches the per-thread counting off: the counting
// operations then report success without counting.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "nph_tolvex/engine/scoring/cleavage_statistics.h"

namespace vendrax {

class mass_component;

inline std::atomic<bool> modSiteStatisticsOff{false};

class mod_site_statistics {
 public:
  static constexpr int kMaxModifications = 1024;
  static constexpr int kLetters = 26;
  static constexpr int kCombinationLengths = 1000;

  // Bucketing, shift, the largest bucket, and the enzyme's semi-specific flag.
  void configure(bool bucketed, int shift, int bucketLimit, bool semiSpecific);
  // For a component: masks of the letters each variable modification can
  // modify (residue-specific ones and those of position type 64), counts
  // cleared.
  void init(const mass_component& component);

  bool countResidue(int position, char letter);
  bool countSequence(const char* sequence, int length);
  void finishSequence(int length, const mass_component& component);

  cleavage_statistics& peptides() { return peptides_; }
  const cleavage_statistics& peptides() const { return peptides_; }

  // Frequencies of the lengths from..to (and the peptide ratios of the
  // rows), unless the range is the one computed last.
  void computeFrequencies(int from, int to, const mass_component& component);
  double modFrequency(int modification) const { return frequencies_[modification]; }
  // The arrangement factor of a length under the computed frequencies: per
  // variable modification, L f + 1 when residue-specific, then x 2 for a
  // peptide-terminal one (position type 2 or 4) or x (f + 1) for a residue
  // at a peptide terminus (32 or 64).
  double combinationFactor(int length, const mass_component& component) const;
  int residueCount(int bucket, char letter) const;

 private:
  void extendResidueRows(int bucket);

  cleavage_statistics peptides_;
  std::vector<std::array<int, kLetters>> residues_;  // cumulative, row 0 zero
  int residueFilled_ = 0;
  bool frozen_ = false;
  std::vector<std::uint32_t> masks_;
  std::uint32_t allMasks_ = 0;
  int cachedFirst_ = -1;
  int cachedEnd_ = -1;
  std::vector<double> frequencies_ = std::vector<double>(kMaxModifications, 0.0);
};

// Each variable modification's global frequency: the amino-acid frequencies
// of its letters (residue-specific ones and those of position type 64).
void computeGlobalModFrequencies(mass_component& component);
// The arrangement factors of lengths 0 to 999 from the global frequencies.
std::vector<double> buildCombinationFactors(const mass_component& component);

}  // namespace vendrax
