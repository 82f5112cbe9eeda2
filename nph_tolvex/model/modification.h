// The search engine's working record of one modification, or of several
// merged into one: the terminal group masses, the absolute masses of the
// residues it modifies, its neutral losses (master losses first) and the same
// values in fixed point for the search's mass type, with the bookkeeping the
// mass component uses to combine, split and compare records.
//
// Every record belongs to one mass component and reads that component's
// hydrogen and hydroxyl masses (its component_masses). Records are made, merged and freed only while
// the modification groups are built and finished; during the search they are
// read-only.
//
// Mass type index: 0 monoisotopic, 1 average. Residue mass arrays are indexed
// by letter minus 'A', residue flags by character code.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vendrax {

class component_masses;
class vx_modification;
struct request_context;

// The neutral losses of one part of a modification in fixed point, master
// losses first (in definition order), then the others (in definition order).
struct loss_list {
  std::vector<std::int64_t> fixedPoint[2];  // mono, average
  std::vector<std::uint8_t> master;        // 1 for a master loss
  int massType = 0;                        // the column current() reads

  int count() const { return static_cast<int>(master.size()); }
  const std::vector<std::int64_t>& current() const { return fixedPoint[massType]; }
  void clear();
};

// The N-terminal or C-terminal group of a record. Without a part of its own
// the group holds the component's hydrogen (N-terminus) or hydroxyl
// (C-terminus).
struct terminal_part {
  bool present = false;
  double mass[2] = {};
  double defaultLoss[2] = {};  // its first master loss, 0 without one
  std::int64_t fixedMass = 0;  // fixed point, for the search's mass type
  std::int64_t fixedMassLessLoss = 0;
  // The group mass, with or without its loss, differs in fixed point from
  // the component's unmodified group.
  bool differs = false;
  loss_list losses;
};

// The bits of modification::typeMask: bit (1 << t) for each definition type
// t (vx_modification::type) merged into the record.
enum mod_site_type : int {
  kSiteResidue = 1 << 0,              // the listed residues anywhere
  kSitePeptideNterm = 1 << 1,         // any peptide N-terminus
  kSitePeptideCterm = 1 << 2,         // any peptide C-terminus
  kSiteProteinNterm = 1 << 3,         // the protein N-terminus
  kSiteProteinCterm = 1 << 4,         // the protein C-terminus
  kSiteNtermResidue = 1 << 5,         // the listed residues at a peptide N-terminus
  kSiteCtermResidue = 1 << 6,         // the listed residues at a peptide C-terminus
  kSiteProteinNtermResidue = 1 << 7,  // the listed residues at the protein N-terminus
  kSiteProteinCtermResidue = 1 << 8,  // the listed residues at the protein C-terminus
};
// The site types at an N-terminus, at a C-terminus, and those whose residue
// list names the residue at the terminus.
constexpr int kNtermSiteTypes = kSitePeptideNterm | kSiteProteinNterm | kSiteNtermResidue | kSiteProteinNtermResidue;
constexpr int kCtermSiteTypes = kSitePeptideCterm | kSiteProteinCterm | kSiteCtermResidue | kSiteProteinCtermResidue;
constexpr int kTerminalResidueSiteTypes =
    kSiteNtermResidue | kSiteCtermResidue | kSiteProteinNtermResidue | kSiteProteinCtermResidue;

class modification {
 public:
  enum kind_code : int { kVariable = 0, kFixed = 1, kExclusive = 2, kErrorTolerant = 3 };
  static constexpr int kResidueCount = 26;
  static constexpr int kMaxMasterLosses = 9;

  // A reset record of the owner.
  explicit modification(component_masses& owner);
  modification(const modification&) = delete;
  modification& operator=(const modification&) = delete;
  ~modification() = default;

  // Indexes -1, empty title, serial 0, flags cleared, the terminal groups at
  // the owner's hydrogen and hydroxyl, no residues, no losses, kind 0.
  void reset();
  // Fills the record from a definition (message 435 for a definition of B,
  // X or Z, which leaves the record as it was; 433 for more than nine master
  // losses, 434 for losses without a master) and takes the owner's next
  // serial number. False when the definition was refused.
  bool fillFromDefinition(const vx_modification& definition, int kind, const request_context& context);
  // The fixed-point values for the mass type, the differs flags against the
  // owner's groups of that type, and the loss lists' current column.
  void updateFixedPoint(int massType);
  // Copies another record of the same owner: the title only when asked, the
  // residue values only when asked, everything else always.
  void copyFrom(const modification& source, bool withResidues, bool withTitle);
  // A full copy (residues and title) of the same owner.
  std::unique_ptr<modification> copy() const;

  // The first code that applies: nterm when both have N-terminal parts,
  // cterm when both have C-terminal parts, residue when both have more than
  // one terminal loss or when they modify a common residue; else 0.
  int conflictsWith(const modification& other, int nterm, int cterm, int residue) const;
  // Whether some residue carries a mass (mono or average) in both records.
  bool sharesResidue(const modification& other) const;
  // Whether the terminal parts or any residue mass differ.
  bool differsFrom(const modification& other) const;
  // Adds another record to this one: its terminal parts replace this
  // record's, its residue-terminal sites are added, and with residues its
  // residue masses and losses; its peptide losses are appended.
  void mergeFrom(const modification& source, bool withResidues);
  // Makes a variable record relative to a fixed one on the same sites.
  void subtractFixed(const modification& fixed);
  // Neither terminal part differs and the fixed-point delta, with and
  // without its loss, is 0.
  bool hasNoEffect() const;
  // The character code of the n-th flagged residue (from 0, in code order);
  // 256 when there is none.
  int nthResidue(int n) const;
  // Keeps only the residues that keep answers true for (flags, masses and
  // losses of the others cleared) and recounts them.
  template <class Keep>
  void keepResidues(Keep keep);
  bool hasRequiredPeptideLosses() const { return !requiredPeptideLosses[0].empty(); }
  bool hasPeptideLosses() const { return !peptideLosses[0].empty(); }
  bool isNterminal() const { return nterm.present; }
  bool isCterminal() const { return cterm.present; }

  std::string title;
  int serial = 0;  // from the owner's counter, counting from 1; 0 in a merged record
  int index = -1;  // position in the component's variable list, from 1
  int ntermIndex = -1;  // the variable modification that supplies the N-terminal part
  int ctermIndex = -1;  // likewise the C-terminal part
  bool merged = false;
  bool residueModification = false;
  int typeMask = 0;  // bit (1 << type) of every definition merged in
  // Bit (serial - 1) of every record merged in; serials beyond the mask's
  // 64 bits have no bit (nothing matches records by it).
  std::uint64_t serialMask = 0;
  terminal_part nterm;
  terminal_part cterm;
  double residueMass[2][kResidueCount] = {};  // absolute, 0 for a residue not modified
  double residueLoss[2][kResidueCount] = {};  // the default loss on each modified residue
  std::array<std::uint8_t, 256> residueFlags{};
  int residueCount = 0;
  bool duplicate = false;    // another variable record modifies the same residue first
  int equivalentIndex = -1;  // the residue variable record it stands for
  double residueDelta[2] = {};
  double defaultResidueLoss[2] = {};
  std::int64_t fixedDelta = 0;  // fixed point, for the search's mass type
  std::int64_t fixedDeltaLessLoss = 0;
  bool split = false;  // divided into one record per residue
  bool hasLosses = false;
  bool substitution = false;   // an amino-acid substitution of the error-tolerant list
  std::uint64_t variableMask = 0;  // bits of the variable modifications the record stands for
  std::vector<double> ignoreMasses[2];
  std::vector<double> requiredPeptideLosses[2];
  std::vector<double> peptideLosses[2];
  loss_list residueLosses;
  bool hidden = false;
  int kind = kVariable;
  double globalFrequency = 0;  // written by the modification site statistics

 private:
  void clearTerminalParts();
  component_masses* owner_;
};

using modification_list = std::vector<std::unique_ptr<modification>>;

// When the variable record at the position shares residues with the fixed
// record, the residues the fixed record does not modify move into a new
// record (a copy appended to the list).
void splitAgainstFixed(modification_list& variable, std::size_t position, const modification& fixed);
// Brings each variable record to fixed point and makes it relative to the
// first fixed record it conflicts with (splitting it first when they share
// residues); a record that then has no effect is removed.
void reduceAgainstFixed(int massType, modification_list& variable, const modification_list& fixed);

template <class Keep>
void modification::keepResidues(Keep keep) {
  residueCount = 0;
  for (int letter = 0; letter < kResidueCount; ++letter) {
    const int code = 'A' + letter;
    if (!residueFlags[code]) continue;
    if (keep(code)) {
      ++residueCount;
      continue;
    }
    residueFlags[code] = 0;
    for (int t = 0; t < 2; ++t) residueMass[t][letter] = residueLoss[t][letter] = 0;
  }
}

}  // namespace vendrax
