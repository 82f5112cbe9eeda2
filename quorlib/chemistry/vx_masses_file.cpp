/*
 * Keeps residue, element and electron masses in two forms side by side: numbers reached through
 * pointers, and text lines that are written back on saving. The built-in tables come first, then a
 * masses file or the unimod document overrides them. Reading stores the numbers line by line and
 * rewrites the lines in one pass at the end. Residue modifications, terminal deltas and isotope
 * substitutions change only the numbers, so the lines keep the earlier masses. The pointers must
 * be aimed at storage before a mass is set, and isotope substitutions must precede modifications,
 * because they recompute residues from their composition.
 */
#include "quorlib/chemistry/vx_masses_file.h"

#include <cctype>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "platform/numbers.h"
#include "quorlib/chemistry/record_file.h"
#include "quorlib/config/config_message_numbers.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_filesource.h"
#include "quorlib/xml/tqm_types.h"
#include "quorlib/xml/vx_unimod_file.h"

namespace vendrax {

namespace {

constexpr int kLineRoom = 299;
// Longest word nextNumber accepts. A canonical mass within the range has at most 13 characters, as
// in "299.123456789", so a written file reads back.
constexpr std::size_t kNumberRoom = 20;
// Both bounds are allowed, and they are checked only while a file is read, not in the setters.
// Zero has to pass because J and O have built-in masses of 0.0 and are written out as such.
constexpr double kMinMass = 0;
constexpr double kMaxMass = 300;
constexpr const char* kSeparators = " \t,";

// A monoisotopic and average pair, used for elements and substituted masses as well as for
// residues.
struct residue_default {
  double mono;
  double average;
};

// Built-in residue masses A to Z.
constexpr residue_default kResidueDefaults[vx_masses_file::kResidueCount] = {
    {71.037114, 71.0779},   {114.53494, 114.595},   {103.009185, 103.1429}, {115.026943, 115.0874},
    {129.042593, 129.114},  {147.068414, 147.1739}, {57.021464, 57.0513},   {137.058912, 137.1393},
    {113.084064, 113.1576}, {0.0, 0.0},             {128.094963, 128.1723}, {113.084064, 113.1576},
    {131.040485, 131.1961}, {114.042927, 114.1026}, {0.0, 0.0},             {97.052764, 97.1152},
    {128.058578, 128.1292}, {156.101111, 156.1857}, {87.032028, 87.0773},   {101.047679, 101.1039},
    {150.95363, 150.0379},  {99.068414, 99.1311},   {186.079313, 186.2099}, {111.0, 111.0},
    {163.063329, 163.1733}, {128.55059, 128.6216},
};
constexpr residue_default kHydrogen = {1.007825, 1.00794};
constexpr residue_default kCarbon = {12.0, 12.011};
constexpr residue_default kNitrogen = {14.00307, 14.0067};
constexpr residue_default kOxygen = {15.99491, 15.9994};
constexpr double kElectron = 0.000549;

// The order matters: handleValueLine pairs the first four keys by index with its target pointers,
// and ELECTRON is handled apart because it has a single value.
constexpr const char* kElementKeys[] = {"HYDROGEN", "CARBON", "NITROGEN", "OXYGEN", "ELECTRON"};

// A number as the file keeps it: nine decimals, trailing zeros removed but
// one digit kept after the decimal point.
std::string canonical(double value) {
  std::string text = platform::format_fixed(value, 9);
  std::size_t point = text.find('.');
  // Without a decimal point the trailing zeros are part of the whole number and must stay.
  if (point == std::string::npos) return text;
  std::size_t last = text.find_last_not_of('0');
  // Keeps at least one digit after the point: "12.000000000" has its last non-zero character at
  // the point, index 2, so max(2, 3) + 1 leaves 4 characters, "12.0". "71.037114000" becomes
  // "71.037114".
  text.resize(std::max(last, point + 1) + 1);
  return text;
}

// The comma and blank are both in kSeparators, so the reader splits the pair again into the same
// two numbers.
std::string canonicalPair(double mono, double average) { return canonical(mono) + ", " + canonical(average); }

// Index 0 to 25 for a letter in either case, so 'c' gives 2, and -1 for anything else. The cast is
// needed because toupper is undefined for negative char values.
int residueIndex(char residue) {
  int c = std::toupper(static_cast<unsigned char>(residue));
  return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

}  // namespace

// Reads the lines of a masses file into the object.
class vx_masses_file::reader {
 public:
  explicit reader(vx_masses_file& file) : file_(file) {}

  // False when the reading stopped before the end of the input.
  bool run(vx_filesource& source) {
    // Text that readLines passes to this callback gets the same message as a line with no known
    // key.
    const auto unusable = [this](const std::string& text) { file_.refuseLine(CFG_MASSES_INVALID_LINE, text); };
    return file_.readLines(source, kLineRoom, unusable, [this](const record_file::line& line) { return take(line); });
  }
  // Whether the web server sent its status page in place of the file.
  bool sawStatusPage() const { return statusPage_; }

 private:
  // Returning false ends the reading. The status page test comes before the line is kept, so the
  // recognised text does not enter the lines. The line is kept before it is parsed, so comments,
  // blank lines and refused lines hold their place in the file.
  bool take(const record_file::line& line) {
    const std::string& text = line.text;
    if (file_.stopsAtStatusPage(text)) {
      statusPage_ = true;
      return false;
    }
    file_.lines_.addPropertyLine(text.c_str());
    return record_file::isCommentOrBlank(text) || handleValueLine(text) ||
           file_.refuseLine(CFG_MASSES_INVALID_LINE, text);
  }

  // False for a line of no known key.
  bool handleValueLine(const std::string& text) {
    // A colon as second character marks a residue key: "C: 103.0, 103.1" is residue C, index 2,
    // while "CARBON: ..." goes on to the element keys.
    int residue = text.size() >= 2 && text[1] == ':' ? residueIndex(text[0]) : -1;
    if (residue >= 0) {
      double mono, average;
      if (parseMassPair(text.c_str() + 2, text, mono, average)) {
        // Only the numbers change here; writeCanonicalLines brings the line into step after the
        // whole file is read. The loss masses must follow, or they would keep the built-in mass.
        file_.setResidueValues(residue, mono, average);
        file_.lossMono_[residue] = mono;
        file_.lossAverage_[residue] = average;
      }
      // True even when the pair was refused: the refusal is already recorded, and false would make
      // take report the same line again.
      return true;
    }
    double* targets[] = {file_.hydrogen_, file_.carbon_, file_.nitrogen_, file_.oxygen_};
    for (int k = 0; k < 4; ++k) {
      std::size_t n = std::strlen(kElementKeys[k]);
      // The first n characters matched, so text[n] is at worst the terminating null. The colon
      // test turns away longer words that merely begin with a key.
      if (compareNoCaseN(text.c_str(), kElementKeys[k], n) != 0 || text[n] != ':') continue;
      double mono, average;
      if (parseMassPair(text.c_str() + n + 1, text, mono, average)) {
        targets[k][0] = mono;
        targets[k][1] = average;
      }
      return true;
    }
    if (compareNoCaseN(text.c_str(), "ELECTRON:", 9) == 0) {
      // Tested before parsing, because 0.00549 lies within 0 to 300 and would be accepted as it
      // stands. The character after the figure keeps longer numbers such as 0.005491 from
      // matching.
      if (text.find("0.00549 ") != std::string::npos || text.find("0.00549,") != std::string::npos) {
        *file_.electron_ = kElectron;  // a known misprint of the electron mass
        return true;
      }
      double mono, average;
      // Both numbers must be present and in range, but only the first is kept.
      if (parseMassPair(text.c_str() + 9, text, mono, average)) *file_.electron_ = mono;
      return true;
    }
    return false;
  }

  // The next number of a value: a word of at most kNumberRoom characters
  // between separators. Nothing when it is missing or no number.
  static std::optional<double> nextNumber(const char*& p) {
    // Leading separators are skipped and p is left just after the word. For " 71.037114, 71.0779"
    // the first call takes 9 characters and stops at the comma; the second skips the comma and
    // blank and takes 7.
    p = skipChars(p, kSeparators);
    std::size_t n = std::strcspn(p, kSeparators);
    if (n == 0 || n > kNumberRoom) return std::nullopt;
    std::optional<double> value = record_file::parseNumber(std::string_view(p, n));
    p += n;
    return value;
  }

  // Two masses from 0 to 300 from the value text; a refused value leaves
  // the mass as it was, records its message and marks the object unsaveable
  // (its line would be written back with the old value).
  bool parseMassPair(const char* value, const std::string& line, double& mono, double& average) {
    mono = average = -1;
    const char* p = value;
    // Stops at the first bad number, when mono may already hold a new value. Callers therefore
    // pass local variables and store them only on true, so a half-read pair changes nothing.
    for (double* out : {&mono, &average}) {
      std::optional<double> number = nextNumber(p);
      if (!number) return refuse(CFG_MASSES_INVALID_LINE, line);
      if (*number < kMinMass || *number > kMaxMass) return refuse(CFG_MASSES_MASS_OUT_OF_RANGE, line);
      *out = *number;
    }
    return true;
  }

  // Must give false, since the callers store the pair on true. The range message carries the
  // limits as "0.00" and "300.00" and sets readIncomplete_ here, because it does not go through
  // refuseLine.
  bool refuse(int number, const std::string& line) {
    if (number == CFG_MASSES_INVALID_LINE) return file_.refuseLine(number, line);
    std::string low = platform::format_fixed(kMinMass, 2), high = platform::format_fixed(kMaxMass, 2);
    file_.errors_.addError(number, file_.fileName_.c_str(), line.c_str(), low.c_str(), high.c_str());
    file_.readIncomplete_ = true;
    return false;
  }

  vx_masses_file& file_;
  bool statusPage_ = false;
};

const std::shared_ptr<const vx_masses_file>& vx_masses_file::builtIn() {
  // A function-local static is built on the first call, and the language makes that safe when
  // several threads arrive at once.
  static const std::shared_ptr<const vx_masses_file> masses = std::make_shared<const vx_masses_file>();
  return masses;
}

vx_masses_file::vx_masses_file() : vx_definition_file(kDefaultFileName, "") {
  // The mass pointers have no initialisers, so they must be aimed before setDefaults writes
  // through them. The other constructors keep the same order.
  pointAtOwnStorage();
  setDefaults();
}

vx_masses_file::vx_masses_file(const std::string& fileName, const vx_connection_settings* settings)
    : vx_definition_file(kDefaultFileName, fileName) {
  pointAtOwnStorage();
  // The settings have to be in place before readFile, which runs inside the constructor; a failed
  // read shows in the object's errors.
  if (settings) settings_ = *settings;
  readFile();
}

vx_masses_file::vx_masses_file(const vx_unimod_file& unimod) : vx_definition_file(kDefaultFileName, "") {
  pointAtOwnStorage();
  setFromUnimod(unimod);
}

vx_masses_file::vx_masses_file(const vx_unimod_file& unimod, const tqm_componentType& component)
    : vx_definition_file(kDefaultFileName, "") {
  pointAtOwnStorage();
  setFromUnimod(unimod);
  applyIsotopeSubstitutions(unimod, component);
}

// A member-wise copy would leave the pointers aimed at the other object's storage, so they are set
// to this object's own before the values are copied.
vx_masses_file::vx_masses_file(const vx_masses_file& other) : vx_definition_file(other) {
  pointAtOwnStorage();
  *this = other;
}

vx_masses_file& vx_masses_file::operator=(const vx_masses_file& other) {
  // Needed for more than speed: on self-assignment the next step would move the pointers from a
  // caller's storage to own_, and the current masses would be lost.
  if (this == &other) return *this;
  // Done before copying, so that the values do not land in caller storage set earlier by
  // setMassStorage. The source is read through its own pointers, wherever they lead.
  pointAtOwnStorage();
  lines_.assignFrom(other.lines_);
  for (int i = 0; i < kResidueCount; ++i) {
    residueMono_[i] = other.residueMono_[i];
    residueAverage_[i] = other.residueAverage_[i];
    lossMono_[i] = other.lossMono_[i];
    lossAverage_[i] = other.lossAverage_[i];
    modified_[i] = other.modified_[i];
  }
  for (int t = 0; t < 2; ++t) {
    ntermDelta_[t] = other.ntermDelta_[t];
    ctermDelta_[t] = other.ctermDelta_[t];
    ntermLoss_[t] = other.ntermLoss_[t];
    ctermLoss_[t] = other.ctermLoss_[t];
    hydrogen_[t] = other.hydrogen_[t];
    carbon_[t] = other.carbon_[t];
    nitrogen_[t] = other.nitrogen_[t];
    oxygen_[t] = other.oxygen_[t];
  }
  *electron_ = *other.electron_;
  vx_definition_file::operator=(other);
  return *this;
}

// The loss pointers are not set here: their initialisers already aim them at own_, and
// setMassStorage leaves them there too.
void vx_masses_file::pointAtOwnStorage() {
  residueMono_ = own_.residueMono;
  residueAverage_ = own_.residueAverage;
  hydrogen_ = own_.hydrogen;
  carbon_ = own_.carbon;
  nitrogen_ = own_.nitrogen;
  oxygen_ = own_.oxygen;
  electron_ = &own_.electron;
}

void vx_masses_file::setMassStorage(double* mono, double* average, double* hydrogen, double* carbon,
                                    double* nitrogen, double* oxygen, double* electron) {
  residueMono_ = mono ? mono : own_.residueMono;
  residueAverage_ = average ? average : own_.residueAverage;
  hydrogen_ = hydrogen ? hydrogen : own_.hydrogen;
  carbon_ = carbon ? carbon : own_.carbon;
  nitrogen_ = nitrogen ? nitrogen : own_.nitrogen;
  oxygen_ = oxygen ? oxygen : own_.oxygen;
  electron_ = electron ? electron : &own_.electron;
  // Runs after the pointers are moved, so the built-in masses fill the new storage. Masses,
  // modifications and terminal deltas set earlier are lost, so call this before setting any of
  // them.
  setDefaultMasses();
}

void vx_masses_file::setDefaults() {
  clearAllErrors();
  // Emptying the lines first drops comments and unknown keys, and lets setDefaultMasses add its
  // lines in their fixed order.
  lines_.removeAllProperties();
  lines_.setDefaultDelimiter(": ");
  useDefaultNameIfEmpty();
  readIncomplete_ = false;
  setDefaultMasses();
}

void vx_masses_file::setDefaultMasses() {
  for (int i = 0; i < kResidueCount; ++i) {
    setResidueMass(static_cast<char>('A' + i), kResidueDefaults[i].mono, kResidueDefaults[i].average);
    modified_[i] = false;
    // Taken after the mass is set: without a neutral loss the mass after loss equals the residue
    // mass.
    lossMono_[i] = residueMono_[i];
    lossAverage_[i] = residueAverage_[i];
  }
  setHydrogenMass(kHydrogen.mono, kHydrogen.average);
  setCarbonMass(kCarbon.mono, kCarbon.average);
  setNitrogenMass(kNitrogen.mono, kNitrogen.average);
  setOxygenMass(kOxygen.mono, kOxygen.average);
  setElectronMass(kElectron);
  for (int t = 0; t < 2; ++t) ntermDelta_[t] = ctermDelta_[t] = ntermLoss_[t] = ctermLoss_[t] = 0;
}

bool vx_masses_file::readFile() {
  setDefaults();
  // The built-in masses stay as fallback for keys the file does not have, but their lines go, so
  // that the file's own lines and order take their place.
  lines_.removeAllProperties();
  lines_.setDefaultDelimiter(": ");
  return readSource(VX_FETCH_MASSES, false, [this](vx_filesource& source) {
    reader r(*this);
    r.run(source);
    // Every value goes back into its line in canonical form, unless the web
    // server sent its status page.
    if (!r.sawStatusPage()) writeCanonicalLines();
    return isOk();
  });
}

// Covers every key, so a key the file lacked gains a line with its built-in mass. The lines then
// agree with the numbers in use.
void vx_masses_file::writeCanonicalLines() {
  for (int i = 0; i < kResidueCount; ++i)
    lines_.setPropertyValue(std::string(1, static_cast<char>('A' + i)),
                            canonicalPair(residueMono_[i], residueAverage_[i]));
  setElementLine("HYDROGEN", hydrogen_[0], hydrogen_[1]);
  setElementLine("CARBON", carbon_[0], carbon_[1]);
  setElementLine("NITROGEN", nitrogen_[0], nitrogen_[1]);
  setElementLine("OXYGEN", oxygen_[0], oxygen_[1]);
  setElementLine("ELECTRON", *electron_, *electron_);
}

// Writes the lines, not the numbers: masses changed by addResidueModification or
// applyIsotopeSubstitutions, or directly in caller storage, do not reach the file.
bool vx_masses_file::saveToFile() {
  return writeFile([this](std::FILE* f) { record_file::writeLines(f, lines_); });
}

double vx_masses_file::getResidueMass(int massType, char residue) const {
  int i = residueIndex(residue);
  if (i < 0) return 0;
  // As in index(), a mass type other than 1 counts as monoisotopic.
  return massType == 1 ? residueAverage_[i] : residueMono_[i];
}

double vx_masses_file::getResidueMassWithLoss(int massType, char residue) const {
  int i = residueIndex(residue);
  if (i < 0) return 0;
  return massType == 1 ? lossAverage_[i] : lossMono_[i];
}

bool vx_masses_file::isResidueModified(char residue) const {
  int i = residueIndex(residue);
  return i >= 0 && modified_[i];
}

// Summed on each call, so a later change of the hydrogen mass shifts the result while the stored
// delta stays.
double vx_masses_file::getNtermMass(int massType) const {
  return getHydrogenMass(massType) + getNtermDelta(massType);
}

// With no delta the built-in monoisotopic value is 15.99491 + 1.007825 = 17.002735.
double vx_masses_file::getCtermMass(int massType) const {
  return getOxygenMass(massType) + getHydrogenMass(massType) + getCtermDelta(massType);
}

// The index is not checked, so callers must pass 0 to 25, as residueIndex gives for a letter.
void vx_masses_file::setResidueValues(int residue, double mono, double average) {
  residueMono_[residue] = mono;
  residueAverage_[residue] = average;
}

void vx_masses_file::setResidueMass(char residue, double mono, double average) {
  int i = residueIndex(residue);
  if (i < 0) return;
  setResidueValues(i, mono, average);
  lines_.setPropertyValue(std::string(1, static_cast<char>('A' + i)), canonicalPair(mono, average));
}

void vx_masses_file::setElementLine(const char* key, double mono, double average) {
  lines_.setPropertyValue(key, canonicalPair(mono, average));
}

// The pair is the current storage of the element, possibly the caller's; the number and its line
// change together.
void vx_masses_file::setElement(double* pair, const char* key, double mono, double average) {
  pair[0] = mono;
  pair[1] = average;
  setElementLine(key, mono, average);
}

void vx_masses_file::setHydrogenMass(double mono, double average) { setElement(hydrogen_, "HYDROGEN", mono, average); }
void vx_masses_file::setCarbonMass(double mono, double average) { setElement(carbon_, "CARBON", mono, average); }
void vx_masses_file::setNitrogenMass(double mono, double average) { setElement(nitrogen_, "NITROGEN", mono, average); }
void vx_masses_file::setOxygenMass(double mono, double average) { setElement(oxygen_, "OXYGEN", mono, average); }

void vx_masses_file::setElectronMass(double value) {
  *electron_ = value;
  // The value is written twice because the reader demands two numbers on this line too and would
  // refuse a single one.
  setElementLine("ELECTRON", value, value);
}

// Takes the mass of the whole terminal group, not a difference: 43.0 less hydrogen 1.007825 stores
// a delta of 41.992175. Hydrogen must have its final value first. The losses are stored as given
// and not subtracted.
void vx_masses_file::setNterm(double monoMass, double averageMass, double monoLoss, double averageLoss) {
  ntermDelta_[0] = monoMass - hydrogen_[0];
  ntermDelta_[1] = averageMass - hydrogen_[1];
  ntermLoss_[0] = monoLoss;
  ntermLoss_[1] = averageLoss;
}

void vx_masses_file::setCterm(double monoMass, double averageMass, double monoLoss, double averageLoss) {
  ctermDelta_[0] = monoMass - (oxygen_[0] + hydrogen_[0]);
  ctermDelta_[1] = averageMass - (oxygen_[1] + hydrogen_[1]);
  ctermLoss_[0] = monoLoss;
  ctermLoss_[1] = averageLoss;
}

// Deltas add up over calls, and a letter listed twice gets the delta twice. The mass after loss is
// worked out from the new total and this call's loss alone. For C, 103.009185 + 57.021464 gives
// 160.030649, and a loss of 10 gives 150.030649.
void vx_masses_file::addResidueModification(double monoDelta, double averageDelta, double monoLoss,
                                            double averageLoss, const char* residues) {
  if (!residues) return;
  for (const char* p = residues; *p; ++p) {
    int i = residueIndex(*p);
    if (i < 0) continue;
    residueMono_[i] += monoDelta;
    residueAverage_[i] += averageDelta;
    lossMono_[i] = residueMono_[i] - monoLoss;
    lossAverage_[i] = residueAverage_[i] - averageLoss;
    modified_[i] = true;
  }
}

// Starts from the defaults, so letters and elements the document lacks, and the electron, keep
// their built-in masses.
void vx_masses_file::setFromUnimod(const vx_unimod_file& unimod) {
  setDefaults();
  for (int a = 0; a < unimod.countAminoAcids(); ++a) {
    const umod_aa_t* acid = unimod.getAminoAcidByNumber(a);
    std::string title = acid->getTitle();
    // Entries whose title is not a single letter have no slot among the 26 residues and are passed
    // over.
    if (title.size() != 1 || residueIndex(title[0]) < 0) continue;
    int i = residueIndex(title[0]);
    setResidueMass(title[0], acid->getMonoMass(), acid->getAvgeMass());
    modified_[i] = false;
    lossMono_[i] = residueMono_[i];
    lossAverage_[i] = residueAverage_[i];
  }
  // Going through the setters changes each element's line along with its number.
  struct element_setter {
    const char* title;
    void (vx_masses_file::*set)(double, double);
  } setters[] = {{"H", &vx_masses_file::setHydrogenMass},
                 {"C", &vx_masses_file::setCarbonMass},
                 {"N", &vx_masses_file::setNitrogenMass},
                 {"O", &vx_masses_file::setOxygenMass}};
  for (const element_setter& e : setters)
    if (const umod_elem_t* element = unimod.getElementByName(e.title))
      (this->*e.set)(element->getMonoMass(), element->getAvgeMass());
  setElectronMass(*electron_);
}

void vx_masses_file::applyIsotopeSubstitutions(const vx_unimod_file& unimod, const tqm_componentType& component) {
  // With nothing to substitute the masses stay as they are, instead of being recomputed from
  // compositions.
  if (component.countIsotopes() == 0) return;
  std::map<std::string, residue_default> plain;
  for (int e = 0; e < unimod.countElements(); ++e) {
    const umod_elem_t* element = unimod.getElementByNumber(e);
    plain[element->getTitle()] = {element->getMonoMass(), element->getAvgeMass()};
  }
  std::map<std::string, residue_default> substituted = plain;
  for (int k = 0; k < component.countIsotopes(); ++k) {
    const tqm_isotopeType* isotope = component.getIsotope(k);
    // Looked up in the plain masses, not the substituted ones, so replacements do not chain: with
    // A to B and B to C, A gets the plain mass of B whatever the order. An unknown replacement is
    // ignored, and for a repeated old element the last known one counts.
    auto replacement = plain.find(isotope->getNew());
    if (replacement != plain.end()) substituted[isotope->getOld()] = replacement->second;
  }
  auto massOf = [&](const std::string& symbol) {
    auto it = substituted.find(symbol);
    return it == substituted.end() ? residue_default{0, 0} : it->second;
  };
  for (int a = 0; a < unimod.countAminoAcids(); ++a) {
    const umod_aa_t* acid = unimod.getAminoAcidByNumber(a);
    std::string title = acid->getTitle();
    if (title.size() != 1 || residueIndex(title[0]) < 0) continue;
    // Sums atom count times mass over the composition. C2 H3 N O with the built-in element masses
    // gives 57.021455; a nitrogen of 15.00011 in place of 14.00307 raises it to 58.018495.
    double mono = 0, average = 0;
    for (int e = 0; e < acid->countElements(); ++e) {
      const umod_elem_ref_t* ref = acid->getElement(e);
      residue_default mass = massOf(ref->getSymbol());
      mono += ref->getNumber() * mass.mono;
      average += ref->getNumber() * mass.average;
    }
    int i = residueIndex(title[0]);
    setResidueValues(i, mono, average);
    // The sum replaces the whole mass, including any modification added before, so the mark and
    // the loss masses are reset with it.
    modified_[i] = false;
    lossMono_[i] = mono;
    lossAverage_[i] = average;
  }
  // Written directly and not through the setters, which would also change the lines.
  double* pairs[] = {hydrogen_, carbon_, nitrogen_, oxygen_};
  const char* symbols[] = {"H", "C", "N", "O"};
  for (int k = 0; k < 4; ++k) {
    residue_default mass = massOf(symbols[k]);
    pairs[k][0] = mass.mono;
    pairs[k][1] = mass.average;
  }
}

}  // namespace vendrax
