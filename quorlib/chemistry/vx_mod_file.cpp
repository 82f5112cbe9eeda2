/*
 * Reads modification definitions from a text source, checks them, and keeps them as records that
 * can be looked up, changed and written back. readFile clears the object and then passes the lines
 * to a reader: a title line opens a definition, value lines fill it, and a "*" line moves it into
 * modifications_ with the comments gathered before it. Deltas are computed as each line is read,
 * so the masses file has to be set before reading. Access by name works on the index that find
 * gives for the title.
 */
#include "quorlib/chemistry/vx_mod_file.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/numbers.h"
#include "quorlib/chemistry/vx_masses_file.h"
#include "quorlib/config/config_message_numbers.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_filesource.h"

namespace vendrax {

namespace {

constexpr int kLineRoom = 510;
constexpr double kMaxNeutralLoss = 8000;
constexpr double kMaxPeptideLoss = 16000;

// The blank-separated words of a text.
std::vector<std::string> wordsOf(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The first two words as masses; nothing when there are fewer or one is no
// number.
std::optional<std::pair<double, double>> massPair(const std::vector<std::string>& words) {
  // Words after the second are ignored here; only the NeutralLoss line looks at a third one, its
  // flag.
  if (words.size() < 2) return std::nullopt;
  std::optional<double> mono = record_file::parseNumber(words[0]);
  std::optional<double> average = record_file::parseNumber(words[1]);
  if (!mono || !average) return std::nullopt;
  return std::make_pair(*mono, *average);
}

// Only a file of the configuration's own text format is read or written:
// a local path or a web address whose name does not end in "xml".
bool isTextFileName(const std::string& name, bool localOnly) {
  int kind = getFileSourceType(name.c_str());
  return kind == 1 || (!localOnly && kind == 3);
}

}  // namespace

// Reads the records of a modifications file into the file object.
class vx_mod_file::reader {
 public:
  explicit reader(vx_mod_file& file) : file_(file) {}

  bool run(vx_filesource& source) {
    const auto unusable = [this](const std::string& text) { file_.refuseLine(CFG_MODS_FILE_ERROR, text); };
    if (!file_.readLines(source, kLineRoom, unusable, [this](const record_file::line& line) { return take(line); }))
      return false;
    // A definition still open after the last line means its "*" never came. It is dropped with the
    // reader, while the records finished before it stay.
    if (definition_) {
      file_.errors_.addError(CFG_MODS_MISSING_END);
      file_.readIncomplete_ = true;
      return false;
    }
    // Comments left over here follow the last record, so they belong to no definition and are
    // stored as the trailing text. A duplicate title does not stop the read, which is why the
    // result is left to isOk() and not a plain true.
    file_.modifications_.setTrailing(comments_);
    file_.modifications_.sortByTitle();
    return file_.isOk();
  }

 private:
  // The state is definition_ itself: null between records, set while one is open. Inside a record
  // a line beginning with "*" must have nothing but blanks after it.
  bool take(const record_file::line& line) {
    const std::string& text = line.text;
    if (!definition_) return outsideRecord(line);
    if (text[0] == '*') {
      if (!isBlankLine(text.c_str() + 1)) return file_.refuseLine(CFG_MODS_FILE_ERROR, text);
      return finishRecord();
    }
    // The line is kept as text before it is checked, so comments and blank lines inside a record
    // are stored at their place among the value lines. Trailing blanks are cut only from the copy
    // that is parsed.
    definition_->addPropertyLine(text.c_str());
    if (record_file::isCommentOrBlank(text)) return true;
    std::string trimmed = text;
    trimRight(trimmed);
    return valueLine(trimmed) || file_.refuseLine(CFG_MODS_FILE_ERROR, text);
  }

  // A line between records: a comment, or the title line of a record.
  bool outsideRecord(const record_file::line& line) {
    const std::string& text = line.text;
    if (file_.stopsAtStatusPage(text)) return false;
    if (record_file::isCommentOrBlank(text)) {
      comments_ += line.raw + "\n";
      return true;
    }
    if (!record_file::startsWith(text, "Title:")) return file_.refuseLine(CFG_MODS_FILE_ERROR, text);
    definition_ = file_.newDefinition();
    definition_->addPropertyLine(text.c_str());
    // The title starts right after the six characters of "Title:"; only blanks at its end are
    // removed.
    definition_->title_ = text.substr(6);
    trimRight(definition_->title_);
    // The counters belong to one record, so a new title has to reset them before finishRecord
    // compares them.
    residueLines_ = terminalLines_ = 0;
    if (definition_->title_.find(',') != std::string::npos)
      return file_.refuseLine(CFG_MODS_COMMA_IN_NAME, definition_->title_);
    return true;
  }

  bool finishRecord() {
    const std::string& title = definition_->title_;
    // The open definition is not yet in modifications_, so it cannot match itself. A match adds an
    // error but the record is still stored, unlike the mix of residue and terminal lines below,
    // which ends the read.
    for (int i = 0; i < file_.modifications_.count(); ++i)
      if (compareNoCase(file_.modifications_.get(i)->getTitle().c_str(), title.c_str()) == 0)
        file_.errors_.addError(CFG_MODS_DUPLICATE_NAME, title.c_str(), file_.fileName_.c_str());
    if (residueLines_ > 0 && terminalLines_ > 0) {
      file_.errors_.addError(CFG_MODS_RESIDUES_AND_TERMINUS, title.c_str(), file_.fileName_.c_str());
      file_.readIncomplete_ = true;
      return false;
    }
    // Moving definition_ out puts take() back into its state between records. The comments go with
    // this record and are cleared so that the next one does not get them too.
    file_.modifications_.add(std::move(definition_), comments_);
    comments_.clear();
    return true;
  }

  // One value line of a record; false when it is no known line, has too few
  // numbers or a value outside its limits.
  bool valueLine(const std::string& text) {
    vx_modification& d = *definition_;
    if (record_file::startsWith(text, "Hidden")) {
      d.hidden_ = true;
      return true;
    }
    if (record_file::startsWith(text, "NeutralLoss:")) {
      std::vector<std::string> words = wordsOf(text.c_str() + 12);
      auto pair = massPair(words);
      // The limit applies to both masses and there is no lower one, so negative losses pass.
      // Written as a negated "<=", the test also refuses NaN.
      if (!pair || !(pair->first <= kMaxNeutralLoss) || !(pair->second <= kMaxNeutralLoss)) return false;
      // The flag, when given, is a whole number: "1x" is no flag.
      const std::optional<std::int64_t> flag = words.size() > 2 ? platform::parse_whole(words[2]) : std::nullopt;
      if (words.size() > 2 && !flag) return false;
      d.neutralLoss_[0].push_back(pair->first);
      d.neutralLoss_[1].push_back(pair->second);
      // No flag or 0 makes a master loss, any other number does not: "63.998285 64.1069 1" stores
      // false. One entry is pushed per loss, which keeps master_ parallel to the two mass lists.
      d.master_.push_back(!flag || *flag == 0);
      return true;
    }
    struct pair_line {
      const char* key;
      double min, max;
      std::vector<double>* lists;
    } pairLines[] = {{"Ignore:", 0, HUGE_VAL, d.ignore_},
                     {"ReqPepNeutralLoss:", -HUGE_VAL, kMaxPeptideLoss, d.reqPepLoss_},
                     {"PepNeutralLoss:", -HUGE_VAL, kMaxPeptideLoss, d.pepLoss_}};
    // lists points at a pair of vectors, monoisotopic first. Both numbers are checked before
    // either is stored, so the two vectors keep equal lengths. The limits are inclusive, and
    // HUGE_VAL leaves a side open.
    for (const pair_line& p : pairLines) {
      if (!record_file::startsWith(text, p.key)) continue;
      auto pair = massPair(wordsOf(text.c_str() + std::strlen(p.key)));
      if (!pair) return false;
      for (double v : {pair->first, pair->second})
        if (!(v >= p.min && v <= p.max)) return false;
      p.lists[0].push_back(pair->first);
      p.lists[1].push_back(pair->second);
      return true;
    }
    for (int type = 0; type < vx_modification::kTypeCount; ++type) {
      // The colon is part of the compared key; without it "Residues" would also match a
      // "ResiduesNterm:" line.
      std::string key = std::string(vx_modification::kTypeKeys[type]) + ":";
      if (record_file::startsWith(text, key.c_str())) return typeLine(type, text.c_str() + key.size());
    }
    return false;
  }

  // A residue or terminal line of the given type; value is the text after
  // the key's colon.
  bool typeLine(int type, const char* value) {
    vx_modification& d = *definition_;
    const vx_masses_file& masses = *d.masses_;
    bool listsResidue = type == vx_modification::kResidues || type >= vx_modification::kResiduesNterm;
    int residue = -1;
    // The letter must follow the colon directly. For "Residues:M 147.035400 147.1955" the index is
    // 12 and the rest, " 147.035400 147.1955", is parsed as the masses. Types 1 to 4 have no
    // letter and start with the masses.
    if (listsResidue) {
      residue = vx_modification::residueIndex(*value);
      if (residue < 0) return false;
      ++value;
    }
    auto pair = massPair(wordsOf(value));
    if (!pair) return false;
    double values[2] = {pair->first, pair->second};
    // The average may differ from the monoisotopic mass by at most half of the latter: 147.0354
    // allows 73.5177 and the example differs by 0.1601, while 100 with 160 is refused.
    if (listsResidue && !(std::fabs(values[0] - values[1]) <= std::fabs(values[0]) / 2)) return false;
    if (type == vx_modification::kResidues && !(values[0] > 0 && values[1] > 0)) return false;

    // Nothing is stored until every check has passed. The type is set directly because
    // setModificationType would remove the type lines that take() has already added. With several
    // lines, the last one decides the type and the delta.
    d.type_ = type;
    if (residue >= 0) {
      // A residue listed twice counts once, so residueCount_ stays equal to the number of set
      // entries.
      if (!d.residues_[residue]) ++d.residueCount_;
      d.residues_[residue] = true;
    }
    bool nterm = type == 1 || type == 3 || type == 5 || type == 7;
    for (int t = 0; t < 2; ++t) {
      if (type == vx_modification::kResidues) {
        d.residueMass_[t][residue] = values[t];
        // The delta is the modified mass less the plain one: if the masses file gives 131.040485
        // for M, 147.035400 yields 15.994915.
        d.delta_[t] = values[t] - masses.getResidueMass(t, static_cast<char>('A' + residue));
        d.ntermGroup_[t] = d.ctermGroup_[t] = 0;
      } else {
        (nterm ? d.ntermGroup_ : d.ctermGroup_)[t] = values[t];
        (nterm ? d.ctermGroup_ : d.ntermGroup_)[t] = 0;
        d.delta_[t] = values[t] - (nterm ? masses.getNtermMass(t) : masses.getCtermMass(t));
      }
    }
    // Types 5 to 8 count as terminal lines although they name a residue.
    ++(type == vx_modification::kResidues ? residueLines_ : terminalLines_);
    return true;
  }

  vx_mod_file& file_;
  std::string comments_;  // comment lines before the next record
  std::unique_ptr<vx_modification> definition_;  // the record being read
  int residueLines_ = 0;
  int terminalLines_ = 0;
};

vx_mod_file::vx_mod_file() : vx_definition_file(kDefaultFileName, kDefaultFileName) { setMassesFile(nullptr); }

vx_mod_file::vx_mod_file(const std::string& fileName, const vx_masses_file* masses, bool substitutions,
                         const vx_connection_settings* settings)
    : vx_definition_file(kDefaultFileName, fileName), substitutions_(substitutions) {
  // Masses and settings have to be in place before readFile, which computes the deltas while
  // reading.
  setMassesFile(masses);
  if (settings) settings_ = *settings;
  readFile();
}

vx_mod_file::vx_mod_file(const vx_mod_file& other) : vx_definition_file(other) { *this = other; }

vx_mod_file& vx_mod_file::operator=(const vx_mod_file& other) {
  // Without this test, assigning an object to itself would clear its records before they are
  // copied.
  if (this == &other) return *this;
  setDefaults();
  vx_definition_file::operator=(other);
  masses_ = other.masses_;
  ownMasses_ = other.ownMasses_;
  modifications_ = other.modifications_;
  substitutions_ = other.substitutions_;
  return *this;
}

vx_mod_file::~vx_mod_file() = default;

// Definitions already stored are not recomputed; they keep the masses file they were given.
void vx_mod_file::setMassesFile(const vx_masses_file* masses) {
  ownMasses_ = masses ? nullptr : vx_masses_file::builtIn();
  masses_ = masses ? masses : ownMasses_.get();
}

void vx_mod_file::setDefaults() {
  clearAllErrors();
  modifications_.clear();
  if (!masses_) setMassesFile(nullptr);
  useDefaultNameIfEmpty();
  readIncomplete_ = false;
}

std::unique_ptr<vx_modification> vx_mod_file::newDefinition() const {
  auto definition = std::make_unique<vx_modification>();
  // Sharing the owned masses keeps them alive for as long as a definition uses them. Supplied
  // masses are passed as a bare pointer, so their owner must keep them alive.
  if (ownMasses_) definition->setOwnMasses(ownMasses_);
  else definition->setMassesFile(masses_);
  return definition;
}

bool vx_mod_file::readFile() {
  platform::c_locale_scope locale;
  // Clearing comes before the name check, so a refused name also leaves the object without
  // definitions.
  setDefaults();
  if (!isTextFileName(fileName_, false)) return false;
  // Each call makes a new reader, so no open record or pending comment carries over from one
  // source to another.
  return readSource(VX_FETCH_MOD_FILE, substitutions_,
                    [this](vx_filesource& source) { return reader(*this).run(source); });
}

bool vx_mod_file::saveToFile() {
  // Only the errors are cleared; unlike setDefaults, this method does not itself reset
  // readIncomplete_.
  clearAllErrors();
  useDefaultNameIfEmpty();
  if (!isTextFileName(fileName_, true)) return false;
  return writeFile([this](std::FILE* f) { modifications_.write(f); });
}

const vx_modification* vx_mod_file::getModificationByName(const std::string& name) const {
  return modifications_.get(modifications_.find(name));
}

// The stored copy goes on using the masses file of the argument, not this object's. The same holds
// for the update methods below.
void vx_mod_file::addModification(const vx_modification& modification) {
  modifications_.add(std::make_unique<vx_modification>(modification));
}

bool vx_mod_file::updateModificationByNumber(int index, const vx_modification& modification) {
  return modifications_.replace(index, std::make_unique<vx_modification>(modification));
}

bool vx_mod_file::updateModificationByName(const std::string& name, const vx_modification& modification) {
  return updateModificationByNumber(modifications_.find(name), modification);
}

bool vx_mod_file::deleteModificationByNumber(int index) { return modifications_.remove(index); }

bool vx_mod_file::deleteModificationByName(const std::string& name) {
  return deleteModificationByNumber(modifications_.find(name));
}

void vx_mod_file::clearModifications() {
  while (modifications_.count() > 0) modifications_.remove(0);  // the comments stay, at the end
}

}  // namespace vendrax
