// The concrete readings of a candidate peptide that holds the ambiguity
// codes X (any of "ARNDCEQGHILKMFPSTWYV"), B ("ND") and Z ("EQ").
//
// The expander records up to four ambiguous positions of one peptide and
// writes each combination of their alternatives into the entry's residues
// in place, an odometer in which the last recorded position varies fastest.
// For every combination it brings the entry's prefix mass ladder up to
// date from the first changed position to the peptide's end, so a mass
// test reads the reading's mass as for any peptide. With enzyme checks a reading whose
// cleavages inside the peptide exceed the allowed missed cleavages is
// skipped, and a residue next to an X outside the peptide must be able to
// stand at that cleavage site. restore writes the codes back; every setup
// restores a reading left in place first, so the residues are never left
// changed.
//
// The prefix ladder is 64-bit: element i + 1 = element i + the mass of
// residue i, element 0 = 0. It never wraps, so no carry is counted beside
// it. The matcher counts a peptide's modification sites over its residues
// as they stand, so no site ladder needs to follow a reading.
#pragma once

#include <array>
#include <cstdint>

#include "nph_tolvex/engine/records/peptide_match.h"

namespace vendrax {

class cleavage_rules;

// The entry's prefix masses that follow the residues (length + 1 elements;
// null: none kept), and the fixed-point residue masses by character code
// they sum (X holds the component's mass for X).
struct prefix_ladder {
  std::int64_t* mass = nullptr;
  const std::array<std::int64_t, 256>* residueMass = nullptr;
};

class ambiguity_expander {
 public:
  static constexpr int kMaxPositions = 4;

  // The residues an ambiguity code is read as ("ND" for B); null for a
  // letter the expander does not expand.
  static const char* readingsOf(char code);

  // The peptide start ... end (inclusive) of sequence (length residues),
  // with enzyme checks: checkStart (checkEnd) tests a candidate at the
  // peptide's first (last) residue when the residue before (after) it is an
  // X; cleavageStart is added to the cleavages counted inside the peptide,
  // which leave out the first pair when skipFirstPair is set; a reading
  // with more than maxMissedCleavages is skipped. pass is the digestion
  // pass of the rules.
  void setupWithEnzyme(char* sequence, int length, const prefix_ladder& ladder, int start, bool checkStart, int end,
                       bool checkEnd, int cleavageStart, bool skipFirstPair, int maxMissedCleavages,
                       const cleavage_rules& rules, int pass);
  // The same without enzyme checks: every alternative is admitted.
  void setupPlain(char* sequence, int length, const prefix_ladder& ladder, int start, int end);

  // Records the peptide's ambiguous positions from its first residue,
  // stopping after the maxX-th X or the maxBZ-th B or Z recorded (and at
  // four). Returns the entry position where the scan stopped (end + 1 when
  // it reached the end).
  int findAmbiguous(int maxX, int maxBZ);
  // Puts the first admissible reading in place; false when there is none
  // (nothing recorded, or every reading refused).
  bool firstCombination();
  // The next admissible reading; false when all are done (the codes are
  // back in the residues then; restore brings the ladder back too).
  bool nextCombination();
  // Writes the codes back, recomputes the ladder over the peptide and
  // forgets the recorded positions. Nothing when no reading is in place.
  void restore();

  int count() const { return count_; }
  bool active() const { return active_; }
  // The current reading's substitutions (entry positions less the peptide
  // start, the codes replaced and the letters put in).
  substitution_block substitutions() const;
  // Whether the peptide residue (from 0) is a substituted X.
  bool substitutedX(int residue) const;
  int cleavages() const { return cleavages_; }

 private:
  struct ambiguous_position {
    int offset = 0;  // in the peptide
    char code = 0;
    const char* alternatives = nullptr;
    int alternativeCount = 0;
    int index = -1;
  };

  void setupCommon(char* sequence, int length, const prefix_ladder& ladder, int start, int end);
  // Takes the position's next admissible alternative; false when none is left.
  bool advance(int position);
  bool admissible(int position, char letter) const;
  int countCleavages() const;
  void updateLadder(int fromOffset);

  char* sequence_ = nullptr;
  int length_ = 0;
  prefix_ladder ladder_;
  int start_ = 0;
  int end_ = 0;
  char before_ = 0;  // 0 at the sequence start
  char after_ = 0;   // 0 at the sequence end
  bool checkStart_ = false;
  bool checkEnd_ = false;
  int cleavageStart_ = 0;
  bool skipFirstPair_ = false;
  int maxMissedCleavages_ = 0;
  int cleavages_ = 0;
  const cleavage_rules* rules_ = nullptr;
  int pass_ = 0;
  bool plain_ = true;
  bool active_ = false;
  int count_ = 0;
  std::array<ambiguous_position, kMaxPositions> positions_{};
};

}  // namespace vendrax
