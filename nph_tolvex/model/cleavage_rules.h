// The search's enzyme as the engine reads it: for every character code,
// whether a rule cuts next to that residue and whether a neighbour allows the
// cut, and the probability that a random residue position is a cleavage site.
// Filled once from the enzymes file's definition before the search threads
// start; the threads only read it.
//
// An N-terminal rule cuts before one of its residues, a C-terminal rule after
// one; the allowed-neighbour table of a rule is 1 for the letters A to Z that
// do not prevent the cut (the residue before the cut for an N-terminal rule,
// after it for a C-terminal one) and 0 everywhere else.
//
// Digestion walks an entry in passes: with independent rules one pass per
// rule (the N-terminal rules first, then the C-terminal ones), otherwise one
// pass with all rules. The cut test and the two end tests take the pass.
#pragma once

#include <array>
#include <cstdint>

namespace vendrax {

class vx_enzyme;

// Frequencies of the residues A to Z in proteins (0 for the ambiguous and
// rare codes B, J, O, U, X, Z).
extern const double aminoAcidFrequencies[26];

class cleavage_rules {
 public:
  static constexpr int kMaxRulesPerSide = 5;
  static constexpr int kTitleRoom = 50;
  using table = std::array<std::int32_t, 256>;

  cleavage_rules() = default;
  cleavage_rules(const cleavage_rules&) = default;
  cleavage_rules& operator=(const cleavage_rules&) = default;

  // Releases, then copies the title (at most 49 characters), both flags and
  // one table pair per rule in the enzyme's rule order.
  void fillFromEnzyme(const vx_enzyme& enzyme);
  // No rules, no flags, no title.
  void release();

  // The probability of a cleavage site, stored and returned.
  double cleavageProbability();
  double probability() const { return probability_; }
  // Probability of one rule: side 1 the N-terminal rules, side 0 the
  // C-terminal ones; 0 for a rule or side that does not exist.
  double ruleProbability(int rule, int side) const;
  // Without regard to restricting residues; null means aminoAcidFrequencies.
  double simpleCleavageProbability(const double* frequencies = nullptr) const;

  // The number of digestion passes (1 unless the rules are independent).
  int countPasses() const { return independent_ ? ntermCount_ + ctermCount_ : 1; }
  // Whether the enzyme cuts between residue a and the residue b after it in
  // the pass: the single C-terminal rule alone when there is only one, the
  // pass's rule with independent rules, else any rule.
  bool cutsBetween(int pass, unsigned char a, unsigned char b) const;
  // Whether the residue may stand right of (start a peptide at) or left of
  // (end a peptide at) a cleavage site in the pass.
  bool canStartPeptide(int pass, unsigned char residue) const;
  bool canEndPeptide(int pass, unsigned char residue) const;

  const char* title() const { return title_; }
  bool isSemiSpecific() const { return semiSpecific_; }
  bool isIndependent() const { return independent_; }
  bool isSingleRule() const { return singleRule_; }
  int countNtermRules() const { return ntermCount_; }
  int countCtermRules() const { return ctermCount_; }
  // The tables of rule i of a side (below its count).
  const table& ntermCleave(int i) const { return ntermCleave_[i]; }
  const table& ctermCleave(int i) const { return ctermCleave_[i]; }
  const table& ctermAllowed(int i) const { return ctermAllowed_[i]; }

 private:
  // One side's share of the probability: each cleaved letter weighted by
  // the chance that its neighbour does not block it.
  static double sideProbability(const table* cleave, const table* allowed, int count);
  // Whether rule i of a side cuts when left is the residue before the cut
  // and right the one after it.
  bool ntermCuts(int i, unsigned char left, unsigned char right) const;
  bool ctermCuts(int i, unsigned char left, unsigned char right) const;

  double probability_ = 0;
  char title_[kTitleRoom] = {};
  bool semiSpecific_ = false;
  bool independent_ = false;
  std::array<table, kMaxRulesPerSide> ntermCleave_{};
  std::array<table, kMaxRulesPerSide> ctermCleave_{};
  std::array<table, kMaxRulesPerSide> ntermAllowed_{};
  std::array<table, kMaxRulesPerSide> ctermAllowed_{};
  int ntermCount_ = 0;
  int ctermCount_ = 0;
  bool singleRule_ = false;
};

}  // namespace vendrax
