// One modification definition: its title, the kind of site it sits on, the
// masses the modified residues or terminal groups take, its neutral losses
// and the fragment peaks to ignore. Built from a record of a modifications
// file or from a unimod modification. The record's text lines are kept
// (default delimiter ":") so that a modifications file is written back with
// its comments; every setter changes the value and its lines.
//
// Masses are computed against a masses file: one its owner supplies, or one
// of its own (shared by its copies).
//
// Mass type index everywhere: 0 monoisotopic, 1 average.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorlib/config/vx_customproperty.h"

namespace vendrax {

class vx_masses_file;
class vx_unimod_file;
class umod_mod_t;
struct umod_specificity_group;

class vx_modification : public vx_customproperty {
 public:
  // The kinds of site; each is also the key of its lines in the text form.
  enum type : int {
    kResidues = 0,              // the listed residues anywhere
    kNterm = 1,                 // any peptide N-terminus
    kCterm = 2,                 // any peptide C-terminus
    kProteinNterm = 3,          // the protein N-terminus
    kProteinCterm = 4,          // the protein C-terminus
    kResiduesNterm = 5,         // the listed residues at a peptide N-terminus
    kResiduesCterm = 6,         // the listed residues at a peptide C-terminus
    kResiduesProteinNterm = 7,  // the listed residues at the protein N-terminus
    kResiduesProteinCterm = 8,  // the listed residues at the protein C-terminus
  };
  static constexpr int kTypeCount = 9;
  static constexpr int kResidueCount = 26;
  // The key of each type, in type order.
  static const char* const kTypeKeys[kTypeCount];

  // With a masses file supplied by the owner (not owned), or null for one of
  // its own with the built-in masses.
  explicit vx_modification(const vx_masses_file* masses = nullptr);
  vx_modification(const vx_modification& other);
  vx_modification& operator=(const vx_modification& other);
  ~vx_modification() override;

  // Empties the lines and every value; a masses file of its own with the
  // built-in masses.
  virtual void setDefaults();
  // setDefaults, then a copy of everything. The copy refers to the same
  // masses file as the source.
  void assignFrom(const vx_modification& other);

  // A masses file supplied by the owner (not owned; null: the built-in
  // masses), or a copy of one.
  void setMassesFile(const vx_masses_file* masses);
  void setMassesFileCopy(const vx_masses_file& masses);
  const vx_masses_file* getMassesFile() const { return masses_; }

  std::string getTitle() const { return title_; }
  // Also the "Title" line, the first line when it is new.
  void setTitle(const std::string& title);
  int getModificationType() const { return type_; }
  // A new type removes every residue and terminal line (values stay); a
  // value outside 0 to 8 is ignored.
  void setModificationType(int type);
  bool isHidden() const { return hidden_; }
  // Adds the line "Hidden " or removes every line named Hidden.
  void setHidden(bool hidden);
  bool isSubstitution() const { return substitution_; }

  double getDelta(int massType) const { return delta_[index(massType)]; }
  // Stores the delta and computes every residue or terminal group mass from
  // the masses file, with its lines.
  void setDelta(double mono, double average);
  // The modified N-terminal group mass (types 1, 3, 5, 7; else 0); setting it
  // computes the delta from it. The C-terminal one likewise (2, 4, 6, 8).
  double getSecondaryDelta(int massType) const { return ntermGroup_[index(massType)]; }
  void setSecondaryDelta(double mono, double average);
  double getTertiaryDelta(int massType) const { return ctermGroup_[index(massType)]; }
  void setTertiaryDelta(double mono, double average);

  int countModifiedResidues() const { return residueCount_; }
  // The i-th listed residue in alphabetical order; 0 when i is not below
  // the count.
  char getModifiedResidue(int i) const;
  bool isResidueModified(char residue) const;
  // The modified residue mass (type 0); 0 outside A to Z.
  double getResidueModDelta(int massType, char residue) const;
  // Lists the residue (upper-cased; others ignored); for type 0 the given
  // masses become its modified masses and set the delta, with a line.
  void addResidue(char residue, double mono, double average);
  // Unlists every residue (types 5 to 8 also clear the terminal group
  // masses) and removes their lines; the delta stays.
  void clearResidues();

  std::vector<double> getNeutralLoss(int massType) const { return neutralLoss_[index(massType)]; }
  std::vector<bool> getNeutralLossRequired() const { return master_; }
  // Losses with their master flags (missing flags count as master; no flags
  // at all: every loss is a master loss, and the lines carry no flag).
  void setNeutralLoss(const std::vector<double>& mono, const std::vector<double>& average,
                      const std::vector<bool>& master);
  std::vector<double> getPepNeutralLoss(int massType) const { return pepLoss_[index(massType)]; }
  void setPepNeutralLoss(const std::vector<double>& mono, const std::vector<double>& average);
  std::vector<double> getReqPepNeutralLoss(int massType) const { return reqPepLoss_[index(massType)]; }
  void setReqPepNeutralLoss(const std::vector<double>& mono, const std::vector<double>& average);

  int countIgnoreMasses() const { return static_cast<int>(ignore_[0].size()); }
  // 0 for an index out of range.
  double getIgnoreMass(int massType, int i) const;
  void addIgnoreMass(double mono, double average);
  void clearIgnoreMasses();

  // Writes every value line again from the values.
  void syncProperties();

  // The one definition of the unimod document with this full title (such
  // as "Phospho (ST)", sites in ascending order); false, with the defaults,
  // when there is none. Its masses are those of the same document.
  bool setFromUnimodByName(const std::string& fullTitle, const vx_unimod_file& unimod);

 private:
  friend class vx_mod_file;  // the reader sets the values a record gives
  friend class vx_modification_list;  // builds definitions from unimod

  static int index(int massType) { return massType == 1 ? 1 : 0; }
  static int residueIndex(char residue);
  void setOwnMasses(std::shared_ptr<const vx_masses_file> masses);
  void removeTypeLines();
  void addResidueLine(const char* key, int residue, const double* masses);
  void addTerminalLines(const double* group);
  void replacePairLines(const char* key, const std::vector<double>* pair, std::vector<double>* target);
  // Fills the definition from one specificity group of a unimod
  // modification, with masses built from the same document.
  void setFromUnimodGroup(const umod_mod_t& mod, const umod_specificity_group& group,
                          std::shared_ptr<const vx_masses_file> masses);

  std::string title_;
  int type_ = kResidues;
  bool hidden_ = false;
  bool substitution_ = false;
  double delta_[2] = {};
  std::vector<double> neutralLoss_[2];
  std::vector<bool> master_;
  bool residues_[kResidueCount] = {};
  int residueCount_ = 0;
  double residueMass_[2][kResidueCount] = {};
  double ntermGroup_[2] = {};
  double ctermGroup_[2] = {};
  std::vector<double> ignore_[2];  // mono, average
  std::vector<double> reqPepLoss_[2];
  std::vector<double> pepLoss_[2];
  const vx_masses_file* masses_ = nullptr;
  std::shared_ptr<const vx_masses_file> ownMasses_;  // null when the owner supplies the masses
};

}  // namespace vendrax
