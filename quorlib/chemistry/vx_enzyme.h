// One enzyme definition of the enzymes file: its title, its cutting rules
// and two flags, with the definition's text lines kept (default delimiter
// ":") so that the file is written back as it was.
//
// A rule cuts next to its cleavage residues unless a restricting residue
// stands on the other side of the cut: an N-terminal rule cuts before a
// cleavage residue and is prevented by the residue before the cut; a
// C-terminal rule cuts after a cleavage residue and is prevented by the
// residue after the cut. Rule indexes run over the N-terminal rules first,
// then the C-terminal ones.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quorlib/config/vx_customproperty.h"
#include "quorlib/config/vx_error_list.h"

namespace vendrax {

class vx_enzyme : public vx_customproperty {
 public:
  static constexpr int kMaxCutters = 5;
  enum side : int { kNoSide = 0, kNterm = 1, kCterm = 2 };

  vx_enzyme();
  vx_enzyme(const vx_enzyme&) = default;
  vx_enzyme& operator=(const vx_enzyme&) = default;
  ~vx_enzyme() override = default;
  void copyFrom(const vx_enzyme& other) { *this = other; }

  // Empties the lines, the rules and the title and clears the independent
  // flag; the semi-specific flag stays.
  virtual void clear();

  const std::string& getTitle() const { return title_; }
  // Also sets the "Title" line (a new one goes first).
  void setTitle(const std::string& title);
  bool isSemiSpecific() const { return semiSpecific_; }
  // The setters also set the "SemiSpecific" or "Independent" line to 1 or 0.
  void setSemiSpecific(bool flag);
  bool isIndependent() const { return independent_; }
  void setIndependent(bool flag);

  int countCutters() const { return static_cast<int>(nterm_.size() + cterm_.size()); }
  // kNterm, kCterm, or kNoSide when the index is out of range.
  int getCutterSide(int index) const;
  // The characters of the rule's cleavage (restricting) residues in code
  // order; empty when the index is out of range.
  std::string getCleave(int index) const;
  std::string getRestrict(int index) const;
  // Whether rule index cuts between the two residues (upper-cased; anything
  // but A to Z gives false).
  bool isCleavageSite(int index, char before, char after) const;

  // Adds a rule (side kNterm, any other value a C-terminal rule) and its
  // indexed lines "Cleavage[n]", "Restrict[n]" and "Nterm[n]" or "Cterm[n]",
  // n being the number of rules before the call; unindexed rule lines are
  // first given the index 0. False, and nothing changes, when the enzyme
  // already has kMaxCutters rules.
  bool addCutter(int side, const std::string& cleave, const std::string& restricting);
  // Removes every rule and rule line and clears the independent flag.
  void removeAllCutters();

  // Checks the definition, reporting each finding as message 1282.
  bool validate(vx_error_list& errors) const;
  bool isValid() const;

 private:
  friend class vx_enzymes_file;  // the reader builds the rules from the lines it read

  using table = std::array<std::uint8_t, 256>;
  struct cutter {
    table cleave;    // 1 at each cleavage residue
    table allowed;   // 0 at each restricting residue
  };
  static cutter makeCutter(const std::string& cleave, const std::string& restricting);
  void addRule(int side, const std::string& cleave, const std::string& restricting);
  const cutter* rule(int index) const;

  std::string title_;
  bool semiSpecific_ = false;
  bool independent_ = false;
  std::vector<cutter> nterm_;
  std::vector<cutter> cterm_;
};

}  // namespace vendrax
