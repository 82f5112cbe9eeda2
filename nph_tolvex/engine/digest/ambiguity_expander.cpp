/*
 * Substitutes concrete letters for ambiguity codes directly in the caller's residue buffer, one
 * combination at a time, and keeps the caller's prefix masses in step. A setup call comes first,
 * then findAmbiguous to record positions, then firstCombination and repeated nextCombination, and
 * finally restore. The recorded positions carry the whole enumeration state, so the buffer and
 * ladder must outlive it. Enzyme rules filter twice: each letter as it is placed, and each
 * finished reading by its cleavage count.
 */
#include "nph_tolvex/engine/digest/ambiguity_expander.h"

#include <algorithm>

#include "nph_tolvex/model/cleavage_rules.h"

namespace vendrax {

namespace {

struct ambiguity_code {
  char code;
  const char* alternatives;
  int count;
};

// Each count must equal the length of its string, since it bounds the index into it. Four recorded
// X alone give 20^4 = 160000 combinations.
constexpr ambiguity_code kCodes[] = {
    {'X', "ARNDCEQGHILKMFPSTWYV", 20},
    {'B', "ND", 2},
    {'Z', "EQ", 2},
};

const ambiguity_code* codeOf(char residue) {
  for (const ambiguity_code& c : kCodes)
    if (c.code == residue) return &c;
  return nullptr;
}

}  // namespace

const char* ambiguity_expander::readingsOf(char code) {
  const ambiguity_code* c = codeOf(code);
  return c == nullptr ? nullptr : c->alternatives;
}

void ambiguity_expander::setupCommon(char* sequence, int length, const prefix_ladder& ladder, int start, int end) {
  // Must precede the assignments below: it writes through the old buffer, start and ladder, and
  // the neighbours read afterwards are then codes, not substituted letters.
  restore();
  sequence_ = sequence;
  length_ = length;
  ladder_ = ladder;
  start_ = start;
  end_ = end;
  before_ = start > 0 ? sequence[start - 1] : 0;
  after_ = end + 1 < length ? sequence[end + 1] : 0;
  count_ = 0;
  cleavages_ = 0;
}

void ambiguity_expander::setupWithEnzyme(char* sequence, int length, const prefix_ladder& ladder, int start,
                                         bool checkStart, int end, bool checkEnd, int cleavageStart,
                                         bool skipFirstPair, int maxMissedCleavages, const cleavage_rules& rules,
                                         int pass) {
  setupCommon(sequence, length, ladder, start, end);
  checkStart_ = checkStart;
  checkEnd_ = checkEnd;
  cleavageStart_ = cleavageStart;
  skipFirstPair_ = skipFirstPair;
  maxMissedCleavages_ = maxMissedCleavages;
  rules_ = &rules;
  pass_ = pass;
  plain_ = false;
}

void ambiguity_expander::setupPlain(char* sequence, int length, const prefix_ladder& ladder, int start, int end) {
  setupCommon(sequence, length, ladder, start, end);
  checkStart_ = checkEnd_ = false;
  rules_ = nullptr;
  plain_ = true;
}

int ambiguity_expander::findAmbiguous(int maxX, int maxBZ) {
  int xFound = 0;
  int bzFound = 0;
  int at = start_;
  for (; at <= end_ && count_ < kMaxPositions; ++at) {
    const ambiguity_code* code = codeOf(sequence_[at]);
    if (!code) continue;
    int& found = code->code == 'X' ? xFound : bzFound;
    // The limit is tested before recording, so the scan ends on the first code over it: with maxX
    // 1, "AXCX" from position 0 records offset 1 and returns 3. B and Z share one limit.
    if (found == (code->code == 'X' ? maxX : maxBZ)) break;
    ++found;
    positions_[count_++] = {at - start_, code->code, code->alternatives, code->count, -1};
  }
  return at;
}

bool ambiguity_expander::firstCombination() {
  if (count_ == 0) return false;
  positions_[0].index = -1;
  // An exhausted index makes the first advance of these positions fail, so the odometer carries
  // down to position 0 and then fills every later position from its first alternative.
  for (int p = 1; p < count_; ++p) positions_[p].index = positions_[p].alternativeCount;
  active_ = true;
  return nextCombination();
}

bool ambiguity_expander::nextCombination() {
  if (!active_ || count_ == 0) return false;
  int p = count_ - 1;
  // Leftmost position touched in this call, kept across refused readings, because the ladder is
  // not updated for those.
  int lowest = p;
  for (;;) {
    lowest = std::min(lowest, p);
    if (!advance(p)) {
      ambiguous_position& pos = positions_[p];
      pos.index = -1;
      sequence_[start_ + pos.offset] = pos.code;
      if (p == 0) return false;
      --p;
      continue;
    }
    // After a carry, the positions to the right were reset to -1 and need a letter before the
    // reading is complete.
    if (p < count_ - 1) {
      ++p;
      continue;
    }
    if (!plain_) {
      cleavages_ = countCleavages();
      // Continuing with p at the last position simply tries its next alternative.
      if (cleavages_ > maxMissedCleavages_) continue;
    }
    updateLadder(positions_[lowest].offset);
    return true;
  }
}

bool ambiguity_expander::advance(int position) {
  ambiguous_position& pos = positions_[position];
  while (++pos.index < pos.alternativeCount) {
    const char letter = pos.alternatives[pos.index];
    if (plain_ || admissible(position, letter)) {
      sequence_[start_ + pos.offset] = letter;
      return true;
    }
  }
  return false;
}

bool ambiguity_expander::admissible(int position, char letter) const {
  const int at = start_ + positions_[position].offset;
  if (at == 0 || at == length_ - 1) return true;
  const auto c = static_cast<unsigned char>(letter);
  if (at == start_ && checkStart_ && before_ == 'X' &&
      !(rules_->canStartPeptide(pass_, c) && rules_->cutsBetween(pass_, 'X', c)))
    return false;
  if (at == end_ && checkEnd_ && after_ == 'X' &&
      !(rules_->canEndPeptide(pass_, c) && rules_->cutsBetween(pass_, c, 'X')))
    return false;
  return true;
}

int ambiguity_expander::countCleavages() const {
  int n = cleavageStart_;
  // Pairs are (i, i + 1) with both residues inside the peptide: start 5, end 9 with the first pair
  // skipped tests 6-7, 7-8 and 8-9.
  for (int i = start_ + (skipFirstPair_ ? 1 : 0); i < end_; ++i)
    if (rules_->cutsBetween(pass_, static_cast<unsigned char>(sequence_[i]), static_cast<unsigned char>(sequence_[i + 1])))
      ++n;
  return n;
}

// Relies on the element at the first changed residue still being right. Elements past end_ + 1 are
// not adjusted to the reading.
void ambiguity_expander::updateLadder(int fromOffset) {
  if (!ladder_.mass || !ladder_.residueMass) return;
  const auto& mass = *ladder_.residueMass;
  for (int i = start_ + fromOffset; i <= end_; ++i)
    ladder_.mass[i + 1] = ladder_.mass[i] + mass[static_cast<unsigned char>(sequence_[i])];
}

void ambiguity_expander::restore() {
  if (!active_) return;
  for (int p = 0; p < count_; ++p) {
    sequence_[start_ + positions_[p].offset] = positions_[p].code;
    positions_[p].index = -1;
  }
  updateLadder(positions_[0].offset);
  count_ = 0;
  active_ = false;
}

substitution_block ambiguity_expander::substitutions() const {
  substitution_block block;
  for (int p = 0; p < count_; ++p) {
    const ambiguous_position& pos = positions_[p];
    // A negative index means the code itself still stands there.
    if (pos.index < 0) continue;
    block.positions[block.count] = static_cast<std::int16_t>(pos.offset);
    block.replaced[block.count] = pos.code;
    block.putIn[block.count] = pos.alternatives[pos.index];
    ++block.count;
  }
  return block;
}

bool ambiguity_expander::substitutedX(int residue) const {
  for (int p = 0; p < count_; ++p)
    if (positions_[p].offset == residue && positions_[p].code == 'X' && positions_[p].index >= 0) return true;
  return false;
}

}  // namespace vendrax
