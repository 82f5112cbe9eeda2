/*
 * Turns an enzyme definition into lookup tables indexed by character code and answers from them
 * where a protein is cut and how likely a cut is. fillFromEnzyme has to come first, and
 * cleavageProbability after it, since probability() only returns what that call stored. The cut
 * and end tests are const table reads that take any unsigned character code. They choose their
 * rules by pass when the rules are independent, and otherwise combine all rules.
 */
#include "nph_tolvex/model/cleavage_rules.h"

#include <cctype>
#include <string>

#include "common/sys/file_utils.h"
#include "quorlib/chemistry/vx_enzyme.h"

namespace vendrax {

// Indexed by letter less 'A'. The twenty nonzero entries add up to 1, so 1 less the sum of some
// letters is the chance of meeting one of the others.
const double aminoAcidFrequencies[26] = {
    0.076855,  // A
    0,         // B
    0.018055,  // C
    0.052655,  // D
    0.062655,  // E
    0.039855,  // F
    0.070855,  // G
    0.022655,  // H
    0.055155,  // I
    0,         // J
    0.058155,  // K
    0.091755,  // L
    0.023555,  // M
    0.044355,  // N
    0,         // O
    0.050555,  // P
    0.040355,  // Q
    0.052655,  // R
    0.070755,  // S
    0.058455,  // T
    0,         // U
    0.065255,  // V
    0.013155,  // W
    0,         // X
    0.032255,  // Y
    0,         // Z
};

namespace {

// The cast comes before toupper because a negative char is not a valid argument for it; the
// unsigned result also stays within the 256 entries of a table.
unsigned char upper(char c) {
  return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
}

void fillCleave(cleavage_rules::table& cleave, const std::string& residues) {
  cleave.fill(0);
  for (char c : residues) cleave[upper(c)] = 1;
}

// Characters outside A to Z stay 0, so a rule never cuts where its neighbour is not a capital
// letter.
void fillAllowed(cleavage_rules::table& allowed, const std::string& restricting) {
  allowed.fill(0);
  for (int c = 'A'; c <= 'Z'; ++c) allowed[c] = 1;
  for (char c : restricting) allowed[upper(c)] = 0;
}

}  // namespace

// The tables keep their old contents: with both counts at 0 no rule loop reaches them, and the
// fill functions clear a table before it is used again.
void cleavage_rules::release() {
  ntermCount_ = ctermCount_ = 0;
  semiSpecific_ = independent_ = singleRule_ = false;
  title_[0] = '\0';
}

void cleavage_rules::fillFromEnzyme(const vx_enzyme& enzyme) {
  release();
  copyLimited(enzyme.getTitle().c_str(), title_, sizeof title_);
  semiSpecific_ = enzyme.isSemiSpecific();
  independent_ = enzyme.isIndependent();
  for (int i = 0; i < enzyme.countCutters(); ++i) {
    bool nterm = enzyme.getCutterSide(i) == vx_enzyme::kNterm;
    int& count = nterm ? ntermCount_ : ctermCount_;
    if (count == kMaxRulesPerSide) continue;  // an enzyme holds at most five rules in all
    fillCleave((nterm ? ntermCleave_ : ctermCleave_)[count], enzyme.getCleave(i));
    fillAllowed((nterm ? ntermAllowed_ : ctermAllowed_)[count], enzyme.getRestrict(i));
    ++count;
  }
  // Lets cutsBetween go straight to C-terminal rule 0. A lone N-terminal rule does not qualify,
  // and independent rules have to keep their check of the pass.
  singleRule_ = ntermCount_ == 0 && ctermCount_ == 1 && !independent_;
}

// For one rule that cleaves K and R and is restricted by P, the letters give 0.058155 + 0.052655 =
// 0.11081, and the factor 1 - 0.050555 brings the sum to about 0.1052.
double cleavage_rules::sideProbability(const table* cleave, const table* allowed, int count) {
  double sum = 0;
  for (int i = 'A'; i <= 'Z'; ++i) {
    bool cleaved = false;
    // A letter cleaved by several rules is weighted once, not once per rule.
    for (int r = 0; r < count; ++r) cleaved = cleaved || cleave[r][i] != 0;
    if (!cleaved) continue;
    // j blocks i when every rule that cleaves i refuses j as neighbour.
    double blocked = 0;
    for (int j = 'A'; j <= 'Z'; ++j) {
      bool blocks = true;
      // Rules that do not cleave i have no say here. One rule that cleaves i and allows j is
      // enough to lift the block.
      for (int r = 0; r < count && blocks; ++r)
        if (cleave[r][i] && allowed[r][j]) blocks = false;
      if (blocks) blocked += aminoAcidFrequencies[j - 'A'];
    }
    sum += aminoAcidFrequencies[i - 'A'] * (1 - blocked);
  }
  return sum;
}

double cleavage_rules::cleavageProbability() {
  double n = sideProbability(ntermCleave_.data(), ntermAllowed_.data(), ntermCount_);
  double c = sideProbability(ctermCleave_.data(), ctermAllowed_.data(), ctermCount_);
  // The product takes out the positions that both sides would count, treating the sides as
  // independent: 0.05 and 0.10 give 0.145, not 0.15.
  probability_ = n + c - n * c;
  return probability_;
}

double cleavage_rules::ruleProbability(int rule, int side) const {
  if (side != 0 && side != 1) return 0;
  bool nterm = side == 1;
  if (rule < 0 || rule >= (nterm ? ntermCount_ : ctermCount_)) return 0;
  const table& cleave = (nterm ? ntermCleave_ : ctermCleave_)[rule];
  const table& allowed = (nterm ? ntermAllowed_ : ctermAllowed_)[rule];
  double cleaved = 0, restricting = 0;
  for (int i = 'A'; i <= 'Z'; ++i) {
    if (cleave[i]) cleaved += aminoAcidFrequencies[i - 'A'];
    if (!allowed[i]) restricting += aminoAcidFrequencies[i - 'A'];
  }
  // This looks at the rule alone, so a letter that another rule cleaves as well counts in both
  // results; adding up the rules need not give cleavageProbability.
  return cleaved * (1 - restricting);
}

double cleavage_rules::simpleCleavageProbability(const double* frequencies) const {
  if (!frequencies) frequencies = aminoAcidFrequencies;
  auto sideSum = [&](const std::array<table, kMaxRulesPerSide>& cleave, int count) {
    double sum = 0;
    for (int i = 'A'; i <= 'Z'; ++i) {
      for (int r = 0; r < count; ++r) {
        if (!cleave[r][i]) continue;
        sum += frequencies[i - 'A'];
        // The first rule that cleaves the letter settles it, so overlapping rules do not count it
        // twice.
        break;
      }
    }
    return sum;
  };
  double n = sideSum(ntermCleave_, ntermCount_);
  double c = sideSum(ctermCleave_, ctermCount_);
  return n + c - n * c;
}

// The cleaved residue of an N-terminal rule is the one right of the cut and its neighbour the one
// on the left; ctermCuts swaps the two roles.
bool cleavage_rules::ntermCuts(int i, unsigned char left, unsigned char right) const {
  return ntermCleave_[i][right] && ntermAllowed_[i][left];
}

bool cleavage_rules::ctermCuts(int i, unsigned char left, unsigned char right) const {
  return ctermCleave_[i][left] && ctermAllowed_[i][right];
}

bool cleavage_rules::cutsBetween(int pass, unsigned char a, unsigned char b) const {
  if (singleRule_) return ctermCuts(0, a, b);
  if (independent_) {
    if (pass < 0 || pass >= ntermCount_ + ctermCount_) return false;
    // With two N-terminal rules and one C-terminal rule, passes 0 and 1 are the N-terminal rules
    // and pass 2 is C-terminal rule 0.
    return pass < ntermCount_ ? ntermCuts(pass, a, b) : ctermCuts(pass - ntermCount_, a, b);
  }
  for (int i = 0; i < ctermCount_; ++i)
    if (ctermCuts(i, a, b)) return true;
  for (int i = 0; i < ntermCount_; ++i)
    if (ntermCuts(i, a, b)) return true;
  return false;
}

// Tests one side of the cut only, so true does not yet mean a cut; cutsBetween needs both
// residues. For a C-terminal rule on K and R restricted by P, every capital letter but P passes.
bool cleavage_rules::canStartPeptide(int pass, unsigned char residue) const {
  if (independent_) {
    if (pass < 0 || pass >= ntermCount_ + ctermCount_) return false;
    return pass < ntermCount_ ? ntermCleave_[pass][residue] != 0 : ctermAllowed_[pass - ntermCount_][residue] != 0;
  }
  for (int i = 0; i < ctermCount_; ++i)
    if (ctermAllowed_[i][residue]) return true;
  for (int i = 0; i < ntermCount_; ++i)
    if (ntermCleave_[i][residue]) return true;
  return false;
}

// The mirror of canStartPeptide: the residue is now left of the cut, so C-terminal rules look in
// their cleave table and N-terminal ones in their allowed table. With the K and R rule above only
// those two letters pass.
bool cleavage_rules::canEndPeptide(int pass, unsigned char residue) const {
  if (independent_) {
    if (pass < 0 || pass >= ntermCount_ + ctermCount_) return false;
    return pass < ntermCount_ ? ntermAllowed_[pass][residue] != 0 : ctermCleave_[pass - ntermCount_][residue] != 0;
  }
  for (int i = 0; i < ctermCount_; ++i)
    if (ctermCleave_[i][residue]) return true;
  for (int i = 0; i < ntermCount_; ++i)
    if (ntermAllowed_[i][residue]) return true;
  return false;
}

}  // namespace vendrax
