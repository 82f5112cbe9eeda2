// The masses every mass calculation starts from: the residue masses of the
// one-letter codes A to Z and the masses of hydrogen, carbon, nitrogen,
// oxygen and the electron, each (but the electron) monoisotopic and average.
// Read from and written to the masses file "../config/masses":
//
//   # comment
//   A: 71.037114, 71.0779
//   HYDROGEN: 1.007825, 1.00794
//   ELECTRON: 0.000549, 0.000549
//
// (numbers separated by blanks, tabs or commas, each from 0 to 300), or
// built from the unimod document, with or without a quantitation
// component's isotope substitutions. Fixed modifications applied to the
// masses are kept with their neutral-loss variants and terminal deltas.
//
// Mass type index everywhere: 0 monoisotopic, 1 average.
#pragma once

#include <memory>
#include <string>

#include "quorlib/chemistry/vx_definition_file.h"
#include "quorlib/config/vx_customproperty.h"

namespace vendrax {

class tqm_componentType;
class vx_modification_list;
class vx_unimod_file;

class vx_masses_file : public vx_definition_file {
 public:
  static constexpr const char* kDefaultFileName = "../config/masses";
  static constexpr int kResidueCount = 26;

  vx_masses_file();
  // Stores the name and the settings (null: the defaults) and reads the file.
  vx_masses_file(const std::string& fileName, const vx_connection_settings* settings);
  // Built from the unimod document, and with the component's isotopes.
  explicit vx_masses_file(const vx_unimod_file& unimod);
  vx_masses_file(const vx_unimod_file& unimod, const tqm_componentType& component);
  // Copies every value into the copy's own storage; not the errors.
  vx_masses_file(const vx_masses_file& other);
  vx_masses_file& operator=(const vx_masses_file& other);
  ~vx_masses_file() override = default;
  void copyFrom(const vx_masses_file& other) { *this = other; }

  // One masses file with the built-in masses, made once and never changed,
  // shared by every owner that has no masses file of its own.
  static const std::shared_ptr<const vx_masses_file>& builtIn();

  // Clears the errors and the lines, sets the default file name when there
  // is none, then the built-in masses with their lines.
  void setDefaults();
  // Every residue and element to its built-in mass (each with its line, in
  // the order A to Z, HYDROGEN, CARBON, NITROGEN, OXYGEN, ELECTRON), no
  // residue modified, no terminal deltas or losses.
  void setDefaultMasses();
  // Points the residue and element masses at the caller's storage (26
  // doubles for the residues, 2 per element, 1 for the electron; null keeps
  // the object's own) and sets the built-in masses into it. The storage must
  // outlive this object.
  void setMassStorage(double* mono, double* average, double* hydrogen, double* carbon, double* nitrogen,
                      double* oxygen, double* electron);

  // Reads the file (local or from the web server). A missing file leaves the
  // built-in masses and no lines. A read that stopped early or replaced a
  // value it could not read leaves the object unsaveable (until
  // setDefaults), so that a save never writes defaults over a file.
  bool readFile();
  // Writes the lines atomically.
  bool saveToFile();
  // The file's lines.
  const vx_customproperty& getLines() const { return lines_; }

  // Residue masses of a letter (upper-cased; 0 outside A to Z).
  double getResidueMass(int massType, char residue) const;
  double getResidueMassWithLoss(int massType, char residue) const;
  bool isResidueModified(char residue) const;
  double getHydrogenMass(int massType) const { return hydrogen_[index(massType)]; }
  double getCarbonMass(int massType) const { return carbon_[index(massType)]; }
  double getNitrogenMass(int massType) const { return nitrogen_[index(massType)]; }
  double getOxygenMass(int massType) const { return oxygen_[index(massType)]; }
  double getElectronMass() const { return *electron_; }
  double getNtermDelta(int massType) const { return ntermDelta_[index(massType)]; }
  double getCtermDelta(int massType) const { return ctermDelta_[index(massType)]; }
  double getNtermNeutralLoss(int massType) const { return ntermLoss_[index(massType)]; }
  // Hydrogen plus the N-terminal delta; oxygen and hydrogen plus the
  // C-terminal delta.
  double getNtermMass(int massType) const;
  double getCtermMass(int massType) const;

  // The setters change the value and its line; a letter outside A to Z is
  // ignored. The electron's line repeats its one value.
  void setResidueMass(char residue, double mono, double average);
  void setHydrogenMass(double mono, double average);
  void setCarbonMass(double mono, double average);
  void setNitrogenMass(double mono, double average);
  void setOxygenMass(double mono, double average);
  void setElectronMass(double value);
  // Terminal deltas from the modified group masses, and the losses.
  void setNterm(double monoMass, double averageMass, double monoLoss, double averageLoss);
  void setCterm(double monoMass, double averageMass, double monoLoss, double averageLoss);
  // Adds the deltas to every listed residue (A to Z after upper-casing),
  // whose mass after loss becomes the new mass less the loss; marks them.
  void addResidueModification(double monoDelta, double averageDelta, double monoLoss, double averageLoss,
                              const char* residues);
  // Applies the fixed modifications of the list in order (residue, N- and
  // C-terminal ones) and returns those applied. A missing or untitled entry
  // (or a residue modification of no residue) stops with message 2567; a
  // residue or terminus already modified is skipped with 2561; more than one
  // neutral loss or another type is skipped with 2563. Messages go into this
  // object's list and into errors (when given).
  vx_modification_list applyFixedModifications(const vx_modification_list& modifications,
                                                vx_error_list* errors);

  // The masses of the unimod document's amino acids and elements.
  void setFromUnimod(const vx_unimod_file& unimod);
  // Recomputes the residue and element masses with the component's isotopes
  // in place of the elements they replace (the lines stay).
  void applyIsotopeSubstitutions(const vx_unimod_file& unimod, const tqm_componentType& component);

 private:
  struct storage {
    double residueMono[kResidueCount];
    double residueAverage[kResidueCount];
    double lossMono[kResidueCount];
    double lossAverage[kResidueCount];
    double hydrogen[2];
    double carbon[2];
    double nitrogen[2];
    double oxygen[2];
    double electron;
  };
  class reader;

  static int index(int massType) { return massType == 1 ? 1 : 0; }
  void pointAtOwnStorage();
  void setElementLine(const char* key, double mono, double average);
  void setElement(double* pair, const char* key, double mono, double average);
  void setResidueValues(int residue, double mono, double average);  // line untouched
  void writeCanonicalLines();

  storage own_{};
  double* residueMono_;
  double* residueAverage_;
  double* lossMono_ = own_.lossMono;
  double* lossAverage_ = own_.lossAverage;
  double* hydrogen_;
  double* carbon_;
  double* nitrogen_;
  double* oxygen_;
  double* electron_;
  bool modified_[kResidueCount] = {};
  double ntermDelta_[2] = {};
  double ctermDelta_[2] = {};
  double ntermLoss_[2] = {};
  double ctermLoss_[2] = {};
  vx_customproperty lines_;
};

}  // namespace vendrax
