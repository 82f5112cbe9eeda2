/*
 * Keeps the values of a modification in step with the text lines that describe it. Deltas and
 * modified masses are derived from each other through masses_: setDelta goes from the delta to the
 * masses, while addResidue, setSecondaryDelta and setTertiaryDelta go from a mass to the delta.
 * type_ selects the masses and the line key in use, so the type and the listed residues should be
 * set before the delta. Masses of its own are held through ownMasses_; supplied ones are only
 * pointed at and must outlive the definition.
 */
#include "quorlib/chemistry/vx_modification.h"

#include <algorithm>
#include <cctype>

#include "platform/numbers.h"
#include "quorlib/chemistry/vx_masses_file.h"

namespace vendrax {

// Indexed by the type number, so the order must match the enum. The same keys are used to read a
// record and to write its lines.
const char* const vx_modification::kTypeKeys[kTypeCount] = {
    "Residues",      "Nterm",         "Cterm",         "ProteinNterm",         "ProteinCterm",
    "ResiduesNterm", "ResiduesCterm", "ResiduesProteinNterm", "ResiduesProteinCterm"};

namespace {

// "%.6f %.4f": a mono and an average mass as the lines give them.
std::string massPair(double mono, double average) {
  // Rounding affects only the text; the stored values keep their full precision. 147.0354 and
  // 147.1955 become "147.035400 147.1955".
  return platform::format_fixed(mono, 6) + " " + platform::format_fixed(average, 4);
}

bool isNtermType(int type) { return type == 1 || type == 3 || type == 5 || type == 7; }
bool isCtermType(int type) { return type == 2 || type == 4 || type == 6 || type == 8; }
bool hasResidueList(int type) { return type == 0 || type >= 5; }

}  // namespace

vx_modification::vx_modification(const vx_masses_file* masses) {
  // The defaults already install the built-in masses, so a null argument needs no further step.
  setDefaults();
  if (masses) setMassesFile(masses);
}

// The base starts empty here; assignFrom then copies its lines along with the values.
vx_modification::vx_modification(const vx_modification& other) : vx_customproperty() { assignFrom(other); }

vx_modification& vx_modification::operator=(const vx_modification& other) {
  if (this != &other) assignFrom(other);
  return *this;
}

vx_modification::~vx_modification() = default;

int vx_modification::residueIndex(char residue) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. 'm' and 'M' both give 12.
  int c = std::toupper(static_cast<unsigned char>(residue));
  return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

void vx_modification::setDefaults() {
  removeAllProperties();
  setDefaultDelimiter(":");
  title_.clear();
  type_ = kResidues;
  hidden_ = substitution_ = false;
  std::fill(std::begin(residues_), std::end(residues_), false);
  residueCount_ = 0;
  for (int t = 0; t < 2; ++t) {
    std::fill(std::begin(residueMass_[t]), std::end(residueMass_[t]), 0.0);
    delta_[t] = ntermGroup_[t] = ctermGroup_[t] = 0;
    neutralLoss_[t].clear();
    ignore_[t].clear();
    reqPepLoss_[t].clear();
    pepLoss_[t].clear();
  }
  master_.clear();
  setOwnMasses(vx_masses_file::builtIn());
}

void vx_modification::assignFrom(const vx_modification& other) {
  // setDefaults below would wipe the source if it were this same object.
  if (this == &other) return;
  setDefaults();
  vx_customproperty::assignFrom(other);
  title_ = other.title_;
  type_ = other.type_;
  hidden_ = other.hidden_;
  substitution_ = other.substitution_;
  std::copy(std::begin(other.residues_), std::end(other.residues_), residues_);
  residueCount_ = other.residueCount_;
  for (int t = 0; t < 2; ++t) {
    std::copy(std::begin(other.residueMass_[t]), std::end(other.residueMass_[t]), residueMass_[t]);
    delta_[t] = other.delta_[t];
    ntermGroup_[t] = other.ntermGroup_[t];
    ctermGroup_[t] = other.ctermGroup_[t];
    neutralLoss_[t] = other.neutralLoss_[t];
    ignore_[t] = other.ignore_[t];
    reqPepLoss_[t] = other.reqPepLoss_[t];
    pepLoss_[t] = other.pepLoss_[t];
  }
  master_ = other.master_;
  // The shared pointer and the bare one are copied together, so masses_ stays valid whether the
  // masses are owned or supplied.
  ownMasses_ = other.ownMasses_;
  masses_ = other.masses_;
}

void vx_modification::setOwnMasses(std::shared_ptr<const vx_masses_file> masses) {
  ownMasses_ = std::move(masses);
  // Taken from ownMasses_ because the parameter is empty after the move.
  masses_ = ownMasses_.get();
}

void vx_modification::setMassesFile(const vx_masses_file* masses) {
  if (!masses) return setOwnMasses(vx_masses_file::builtIn());
  // Dropping the owned masses marks the new ones as supplied. Delta and modified masses are not
  // recomputed by a change of masses; a later setDelta does that.
  ownMasses_.reset();
  masses_ = masses;
}

void vx_modification::setMassesFileCopy(const vx_masses_file& masses) {
  // The copy is complete before the former masses are released, so passing the definition's own
  // masses file works.
  setOwnMasses(std::make_shared<const vx_masses_file>(masses));
}

void vx_modification::setTitle(const std::string& title) {
  title_ = title;
  // An existing title line is changed where it stands, which keeps its position among the lines.
  int line = getIndexOfName("Title");
  if (line >= 0) setPropertyValueAt(line, title);
  else addProperty("Title", title, ":", true);
}

void vx_modification::removeTypeLines() {
  // Removal goes by prefix, so "Residues" also covers the keys of types 5 to 8.
  for (const char* key : kTypeKeys) removePropertiesWithPrefix(key);
}

void vx_modification::setModificationType(int type) {
  // Setting the current type again does nothing, so its lines survive. After a real change the
  // site has no line until a call such as setDelta writes one.
  if (type == type_ || type < 0 || type >= kTypeCount) return;
  type_ = type;
  removeTypeLines();
}

void vx_modification::setHidden(bool hidden) {
  hidden_ = hidden;
  // The line is added only when there is none, so repeated calls do not pile up duplicates.
  if (!hidden) removeProperty("Hidden");
  else if (getIndexOfName("Hidden") < 0) addProperty("Hidden", "", " ");
}

// "<key>:<letter> <mono> <average>" for residue i with the given masses.
void vx_modification::addResidueLine(const char* key, int residue, const double* masses) {
  addProperty(key, std::string(1, static_cast<char>('A' + residue)) + " " + massPair(masses[0], masses[1]), ":");
}

// The lines of the terminal types: one line, or one per listed residue.
void vx_modification::addTerminalLines(const double* group) {
  const char* key = kTypeKeys[type_];
  // Types 1 to 4 name no residue and need a single line. Types 5 to 8 repeat the same group mass
  // for each listed residue, and write nothing when none is listed.
  if (type_ < kResiduesNterm) {
    addProperty(key, massPair(group[0], group[1]), ":");
    return;
  }
  for (int i = 0; i < kResidueCount; ++i)
    if (residues_[i]) addResidueLine(key, i, group);
}

void vx_modification::setDelta(double mono, double average) {
  delta_[0] = mono;
  delta_[1] = average;
  // All type lines go first, since those for the new masses are written afresh below.
  removeTypeLines();
  if (type_ == kResidues) {
    // One delta serves every listed residue: 15.994915 on a plain mass of 131.040485 gives
    // 147.0354. Residues that are not listed keep their stored mass and get no line.
    for (int i = 0; i < kResidueCount; ++i) {
      if (!residues_[i]) continue;
      double masses[2];
      for (int t = 0; t < 2; ++t)
        masses[t] = residueMass_[t][i] = masses_->getResidueMass(t, static_cast<char>('A' + i)) + delta_[t];
      addResidueLine(kTypeKeys[kResidues], i, masses);
    }
  } else if (isNtermType(type_)) {
    for (int t = 0; t < 2; ++t) ntermGroup_[t] = masses_->getNtermMass(t) + delta_[t];
    addTerminalLines(ntermGroup_);
  } else {
    for (int t = 0; t < 2; ++t) ctermGroup_[t] = masses_->getCtermMass(t) + delta_[t];
    addTerminalLines(ctermGroup_);
  }
}

void vx_modification::setSecondaryDelta(double mono, double average) {
  // Ignored for types without an N-terminal group, whose delta is based on another mass.
  if (!isNtermType(type_)) return;
  ntermGroup_[0] = mono;
  ntermGroup_[1] = average;
  // The reverse of setDelta: the given value is the whole group mass, and the delta is what
  // exceeds the plain N-terminal mass.
  for (int t = 0; t < 2; ++t) delta_[t] = ntermGroup_[t] - masses_->getNtermMass(t);
  removeProperty(kTypeKeys[type_]);
  addTerminalLines(ntermGroup_);
}

void vx_modification::setTertiaryDelta(double mono, double average) {
  // The C-terminal counterpart, ignored for types other than 2, 4, 6 and 8.
  if (!isCtermType(type_)) return;
  ctermGroup_[0] = mono;
  ctermGroup_[1] = average;
  for (int t = 0; t < 2; ++t) delta_[t] = ctermGroup_[t] - masses_->getCtermMass(t);
  removeProperty(kTypeKeys[type_]);
  addTerminalLines(ctermGroup_);
}

char vx_modification::getModifiedResidue(int i) const {
  // seen advances only on listed residues, because && skips the right side otherwise. With S and T
  // listed, 0 gives 'S' and 1 gives 'T'; a negative index matches nothing.
  for (int r = 0, seen = 0; r < kResidueCount; ++r)
    if (residues_[r] && seen++ == i) return static_cast<char>('A' + r);
  return '\0';
}

bool vx_modification::isResidueModified(char residue) const {
  int i = residueIndex(residue);
  return i >= 0 && residues_[i];
}

double vx_modification::getResidueModDelta(int massType, char residue) const {
  int i = residueIndex(residue);
  // This is the full modified mass, not the difference from the plain one.
  return i < 0 ? 0 : residueMass_[index(massType)][i];
}

void vx_modification::addResidue(char residue, double mono, double average) {
  int i = residueIndex(residue);
  if (i < 0) return;
  if (!residues_[i]) ++residueCount_;
  residues_[i] = true;
  // For the terminal types the residue is only listed: the masses are ignored and no line is
  // written until a delta or group mass is set.
  if (type_ != kResidues) return;
  residueMass_[0][i] = mono;
  residueMass_[1][i] = average;
  // The delta follows the residue added last; masses stored earlier for other residues are not
  // adjusted to it.
  for (int t = 0; t < 2; ++t) delta_[t] = residueMass_[t][i] - masses_->getResidueMass(t, static_cast<char>('A' + i));
  const double masses[2] = {mono, average};
  addResidueLine(kTypeKeys[kResidues], i, masses);
}

void vx_modification::clearResidues() {
  std::fill(std::begin(residues_), std::end(residues_), false);
  residueCount_ = 0;
  for (int t = 0; t < 2; ++t) {
    std::fill(std::begin(residueMass_[t]), std::end(residueMass_[t]), 0.0);
    // For types 1 to 4 the group masses stay, since they do not depend on listed residues.
    if (type_ >= kResiduesNterm) ntermGroup_[t] = ctermGroup_[t] = 0;
  }
  for (int type = 0; type < kTypeCount; ++type)
    if (hasResidueList(type)) removeProperty(kTypeKeys[type]);
}

void vx_modification::setNeutralLoss(const std::vector<double>& mono, const std::vector<double>& average,
                                     const std::vector<bool>& master) {
  removeProperty("NeutralLoss");
  // Surplus entries of the longer list are dropped, so the two lists always pair up.
  std::size_t count = std::min(mono.size(), average.size());
  neutralLoss_[0].assign(mono.begin(), mono.begin() + count);
  neutralLoss_[1].assign(average.begin(), average.begin() + count);
  master_ = master;
  // Cuts extra flags and fills missing ones with true, giving one flag per loss.
  master_.resize(count, true);
  for (std::size_t i = 0; i < count; ++i) {
    std::string value = massPair(mono[i], average[i]);
    // The written flag is the inverse of the stored one, as the reader expects: master is 0,
    // otherwise 1. Two losses with the single flag false are written with 1 and 0.
    if (!master.empty()) value += master_[i] ? " 0" : " 1";
    addProperty("NeutralLoss", value, ":");
  }
}

// Stores a pair of lists and writes one line per pair under the key.
void vx_modification::replacePairLines(const char* key, const std::vector<double>* pair,
                                       std::vector<double>* target) {
  std::size_t count = std::min(pair[0].size(), pair[1].size());
  for (int t = 0; t < 2; ++t) target[t].assign(pair[t].begin(), pair[t].begin() + count);
  removeProperty(key);
  for (std::size_t i = 0; i < count; ++i) addProperty(key, massPair(target[0][i], target[1][i]), ":");
}

void vx_modification::setPepNeutralLoss(const std::vector<double>& mono, const std::vector<double>& average) {
  // Copying into a local pair means that replacePairLines never assigns a list from itself.
  const std::vector<double> pair[2] = {mono, average};
  replacePairLines("PepNeutralLoss", pair, pepLoss_);
}

void vx_modification::setReqPepNeutralLoss(const std::vector<double>& mono, const std::vector<double>& average) {
  const std::vector<double> pair[2] = {mono, average};
  replacePairLines("ReqPepNeutralLoss", pair, reqPepLoss_);
}

double vx_modification::getIgnoreMass(int massType, int i) const {
  const std::vector<double>& list = ignore_[index(massType)];
  // Both ends are checked, so a negative index gives 0 as well.
  return i >= 0 && i < static_cast<int>(list.size()) ? list[i] : 0;
}

void vx_modification::addIgnoreMass(double mono, double average) {
  ignore_[0].push_back(mono);
  ignore_[1].push_back(average);
  // The blank in this delimiter does no harm on reading, where the text after "Ignore:" is split
  // at blanks.
  addProperty("Ignore", massPair(mono, average), ": ");
}

void vx_modification::clearIgnoreMasses() {
  ignore_[0].clear();
  ignore_[1].clear();
  removeProperty("Ignore");
}

void vx_modification::syncProperties() {
  setTitle(title_);
  setHidden(hidden_);
  // Recomputes the masses too, not just the lines: every listed residue or the terminal group is
  // set to its plain mass plus delta_.
  setDelta(delta_[0], delta_[1]);
  // setNeutralLoss takes references and assigns to the member lists, so it has to be given copies.
  // As master_ has an entry for each loss, the lines written here carry a flag even if they had
  // none.
  std::vector<double> loss[2] = {neutralLoss_[0], neutralLoss_[1]};
  setNeutralLoss(loss[0], loss[1], master_);
  // The copy has to be made before clearIgnoreMasses empties the lists; the loop then adds the
  // pairs back in their old order.
  std::vector<double> ignore[2] = {ignore_[0], ignore_[1]};
  clearIgnoreMasses();
  for (std::size_t i = 0; i < ignore[0].size(); ++i) addIgnoreMass(ignore[0][i], ignore[1][i]);
  std::vector<double> req[2] = {reqPepLoss_[0], reqPepLoss_[1]};
  setReqPepNeutralLoss(req[0], req[1]);
  std::vector<double> pep[2] = {pepLoss_[0], pepLoss_[1]};
  setPepNeutralLoss(pep[0], pep[1]);
}

}  // namespace vendrax
