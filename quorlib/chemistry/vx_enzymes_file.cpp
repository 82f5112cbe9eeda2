/*
 * Turns the enzymes text into enzyme records and writes them back with their comments. The nested
 * reader takes one line at a time: comments and blanks between definitions are collected, the
 * first other line opens a definition, and a line starting with "*" closes it. Rule lines are only
 * gathered by index while a definition is open, because the residues and the side of a rule come
 * on separate lines; finishDefinition() checks them together and builds the rules. Both read paths
 * call clearForRead() first, so the errors and the incomplete mark speak of the latest read.
 */
#include "quorlib/chemistry/vx_enzymes_file.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/numbers.h"
#include "quorlib/config/config_message_numbers.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_filesource.h"

namespace vendrax {

namespace {

constexpr int kLineRoom = 510;

// What follows the key of a rule line: an optional index "[n]" (blanks may
// precede it) and, for the residue lines, ":" and a value of one word.
struct rule_line {
  bool ok = false;       // the syntax could be read
  int index = -1;        // -1: no index
  std::string value;
};

// Reads the part after the key. With keyLength 8, "Cleavage[1]: KR x" gives index 1 and value
// "KR", and "Cleavage:KR" gives index -1 and "KR". An early return leaves ok false, possibly with
// the index already set, so ok has to be tested as well. An empty value is accepted here.
rule_line parseRuleLine(const std::string& text, std::size_t keyLength, bool withValue) {
  rule_line r;
  const char* p = skipChars(text.c_str() + keyLength, " \t");
  if (*p == '[') {
    const char* digits = p + 1;
    std::size_t n = std::strspn(digits, "0123456789");
    if (n == 0 || digits[n] != ']') return r;
    // A long run of digits is just a large index (refused by the caller).
    r.index = n > 3 ? 1000 : std::atoi(std::string(digits, n).c_str());
    p = digits + n + 1;
  } else {
    // Without a bracket the blanks skipped above are given back, and parsing starts again right
    // after the key.
    p = text.c_str() + keyLength;
  }
  if (withValue) {
    p = skipChars(p, " \t");
    if (*p != ':') return r;
    p = skipChars(p + 1, " \t");
    r.value.assign(p, std::strcspn(p, " \t"));
  }
  r.ok = true;
  return r;
}

}  // namespace

// Reads the lines of an enzymes file into the file object.
class vx_enzymes_file::reader {
 public:
  explicit reader(vx_enzymes_file& file) : file_(file) {}

  bool run(vx_filesource& source) {
    const auto unusable = [this](const std::string& text) { stop(CFG_ENZYMES_UNREADABLE, text); };
    if (!file_.readLines(source, kLineRoom, unusable, [this](const record_file::line& line) { return take(line); }))
      return false;
    // A last definition without its "*" is closed here as if the line had come. There is no
    // closing line to quote in an error, so the last line read stands in for it.
    if (inDefinition_ && !finishDefinition(lastLine_)) return false;
    // Comments left over have no definition after them and are kept as the trailing text.
    file_.enzymes_.setTrailing(comments_);
    return file_.isOk();
  }

 private:
  // What the lines have said so far about one rule. It stays plain text until the closing line,
  // since the lines may come in any order.
  struct rule_text {
    std::string cleave;
    std::string restricting;
    int side = vx_enzyme::kNoSide;
  };
  // The first accepted rule line of a definition fixes the style; a later line in the other style
  // is reported and not used.
  enum class index_style { unknown, indexed, unindexed };

  // Ends the read, as the handlers pass its result back as their own. The missing-title message
  // carries only the line's text, so it is added here and the read marked incomplete by hand; the
  // other numbers go through refuseLine().
  bool stop(int number, const std::string& text) {
    if (number != CFG_ENZYMES_TITLE_EXPECTED) return file_.refuseLine(number, text);
    file_.errors_.addError(number, text.c_str());
    file_.readIncomplete_ = true;
    return false;
  }

  // Returning false ends the read. The line that opens a definition is not consumed by that: it
  // falls through and is handled as the definition's first line, so a lone "*" opens and closes an
  // empty one, which finishDefinition() refuses.
  bool take(const record_file::line& line) {
    const std::string& text = line.text;
    if (file_.stopsAtStatusPage(text)) return false;
    if (!inDefinition_) {
      if (record_file::isCommentOrBlank(text)) {
        comments_ += line.raw + "\n";
        return true;
      }
      startDefinition();
    }
    if (text[0] == '*') return finishDefinition(text);
    return handleLine(text);
  }
  // Notes an unreadable line but lets the read go on, unlike stop().
  void report(const std::string& text) {
    file_.errors_.addError(CFG_ENZYMES_UNREADABLE, file_.fileName_.c_str(), text.c_str());
  }

  void startDefinition() {
    inDefinition_ = true;
    enzyme_ = std::make_unique<vx_enzyme>();
    hasTitle_ = false;
    rules_.clear();
    independent_ = semiSpecific_ = -1;
    style_ = index_style::unknown;
  }

  // One line of a definition (not its closing line).
  bool handleLine(const std::string& text) {
    lastLine_ = text;
    // The line is stored before it is interpreted, so one that is reported or has no meaning still
    // stays among the enzyme's lines.
    enzyme_->addPropertyLine(text.c_str());
    if (text[0] == '#') return true;
    if (record_file::startsWith(text, "Title:")) {
      hasTitle_ = true;
      // Set directly, because setTitle() would also set the "Title" line that was just stored.
      enzyme_->title_ = text.substr(6);
      if (compareNoCase(enzyme_->title_.c_str(), "NONE") == 0) file_.noneDefined_ = true;
      return true;
    }
    // Only "#" lines may come before the title; anything else there stops the read.
    if (!hasTitle_) return stop(CFG_ENZYMES_TITLE_EXPECTED, text);
    if (record_file::startsWith(text, "Cleavage")) return residueLine(text, 8, &rule_text::cleave);
    if (record_file::startsWith(text, "Restrict")) return residueLine(text, 8, &rule_text::restricting);
    if (record_file::startsWith(text, "Cterm")) return sideLine(text, vx_enzyme::kCterm);
    if (record_file::startsWith(text, "Nterm")) return sideLine(text, vx_enzyme::kNterm);
    if (record_file::startsWith(text, "Independent:")) return flagLine(text, 12, independent_);
    if (record_file::startsWith(text, "SemiSpecific:")) return flagLine(text, 13, semiSpecific_);
    return true;  // kept as a line, without meaning
  }

  // The rule a rule line speaks of, or null after reporting a line whose
  // index is missing where others have one (or the other way round), or
  // above the limit.
  rule_text* ruleOf(const std::string& text, const rule_line& r) {
    bool indexed = r.index >= 0;
    index_style style = indexed ? index_style::indexed : index_style::unindexed;
    // The limit is checked before the resize below, so an index of 5 or more cannot enlarge the
    // list.
    if (!r.ok || (style_ != index_style::unknown && style_ != style) || r.index >= vx_enzyme::kMaxCutters) {
      report(text);
      return nullptr;
    }
    style_ = style;
    std::size_t index = indexed ? static_cast<std::size_t>(r.index) : 0;
    // Skipped indexes become empty entries: a first line "Cleavage[2]:K" makes three, of which 0
    // and 1 are judged at the closing line. Growing may move the entries, so the returned pointer
    // is good only until the next call.
    if (rules_.size() <= index) rules_.resize(index + 1);
    return &rules_[index];
  }

  // The member pointer chooses which of the two residue strings the line fills. "Cleavage:K"
  // followed by "Cleavage:R" gives "KR" and one error. A line that ruleOf() rejects costs an
  // error, not the read.
  bool residueLine(const std::string& text, std::size_t keyLength, std::string rule_text::*field) {
    rule_line r = parseRuleLine(text, keyLength, true);
    rule_text* rule = ruleOf(text, r);
    if (!rule) return true;
    if (!(rule->*field).empty()) report(text);  // a second line adds its residues
    rule->*field += r.value;
    return true;
  }

  bool sideLine(const std::string& text, int side) {
    rule_line r = parseRuleLine(text, 5, false);
    rule_text* rule = ruleOf(text, r);
    if (!rule) return true;
    // Two sides for one rule cannot be merged as residues can, so a second side line ends the
    // read, even when it repeats the same side.
    if (rule->side != vx_enzyme::kNoSide) return stop(CFG_ENZYMES_UNREADABLE, text);
    rule->side = side;
    return true;
  }

  bool flagLine(const std::string& text, std::size_t keyLength, int& flag) {
    // Read whole: "1x" or "1,0" is no flag.
    const std::optional<std::int64_t> value = platform::parse_whole(std::string_view(text).substr(keyLength));
    if (!value || (*value != 0 && *value != 1)) return stop(CFG_ENZYMES_UNREADABLE, text);
    flag = static_cast<int>(*value);
    return true;
  }

  // Builds the rules in index order and keeps the enzyme.
  bool finishDefinition(const std::string& closingLine) {
    inDefinition_ = false;
    // A closing line with no definition before it would be lost by a save.
    if (!hasTitle_) return stop(CFG_ENZYMES_UNREADABLE, closingLine);
    // Becomes true at the first entry without side and residues. Such entries are tolerated only
    // at the end of the list, for instance after "Restrict[1]:" with no value; with rules 0 and 2
    // given and 1 empty, the definition is refused at rule 2.
    bool sideMissing = false;
    for (const rule_text& rule : rules_) {
      if (rule.side == vx_enzyme::kNoSide) {
        // Residues without a side do not say where to cut, so they are refused rather than
        // dropped.
        if (!rule.cleave.empty() || !rule.restricting.empty()) return stop(CFG_ENZYMES_UNREADABLE, closingLine);
        sideMissing = true;
        continue;
      }
      // A rule needs at least one cleavage residue, while restricting residues may be absent.
      if (rule.cleave.empty() || sideMissing) return stop(CFG_ENZYMES_UNREADABLE, closingLine);
    }
    // Runs only after every entry has passed. addRule() is used because addCutter() would also add
    // rule lines, which the enzyme already holds from the file.
    for (const rule_text& rule : rules_)
      if (rule.side != vx_enzyme::kNoSide) enzyme_->addRule(rule.side, rule.cleave, rule.restricting);
    // A flag without a line is still -1 and so counts as false.
    enzyme_->semiSpecific_ = semiSpecific_ == 1;
    enzyme_->independent_ = independent_ == 1;
    // The move leaves enzyme_ null until startDefinition() makes the next one. The comments are
    // cleared afterwards so that they do not precede the next enzyme too.
    file_.enzymes_.add(std::move(enzyme_), comments_);
    comments_.clear();
    return true;
  }

  vx_enzymes_file& file_;
  std::string comments_;  // comment lines before the next definition
  bool inDefinition_ = false;
  std::unique_ptr<vx_enzyme> enzyme_;
  bool hasTitle_ = false;
  std::vector<rule_text> rules_;
  int independent_ = -1;  // -1: no line
  int semiSpecific_ = -1;
  index_style style_ = index_style::unknown;
  // Last line handled inside a definition, quoted when the text ends without "*".
  std::string lastLine_;
};

vx_enzymes_file::vx_enzymes_file() : vx_definition_file(kDefaultFileName, kDefaultFileName) {}

vx_enzymes_file::vx_enzymes_file(const std::string& fileName, const vx_connection_settings* settings)
    : vx_definition_file(kDefaultFileName, fileName) {
  // The settings have to be in place before the read starts. The outcome of the read is not
  // returned, so a caller finds it in the error list.
  if (settings) settings_ = *settings;
  readFile();
}

vx_enzymes_file::vx_enzymes_file(const vx_enzymes_file& other)
    : vx_definition_file(other), enzymes_(other.enzymes_), noneDefined_(other.noneDefined_) {}

vx_enzymes_file& vx_enzymes_file::operator=(const vx_enzymes_file& other) {
  if (this == &other) return *this;
  vx_definition_file::operator=(other);
  enzymes_ = other.enzymes_;
  noneDefined_ = other.noneDefined_;
  return *this;
}

// Drops the file name that was set, whereas clearForRead() replaces it only when it is empty.
void vx_enzymes_file::setDefaults() {
  enzymes_.clear();
  useDefaultName();
  noneDefined_ = false;
  readIncomplete_ = false;
}

void vx_enzymes_file::clearForRead() {
  clearAllErrors();
  enzymes_.clear();
  noneDefined_ = false;
  readIncomplete_ = false;
  useDefaultNameIfEmpty();
}

bool vx_enzymes_file::readFile() {
  clearForRead();
  return readSource(VX_FETCH_ENZYMES, false, [this](vx_filesource& source) { return reader(*this).run(source); });
}

bool vx_enzymes_file::readFromText(const std::string& text) {
  clearForRead();
  // The source is given this object's error list and settings, and reads from the caller's text
  // without a file.
  vx_filesource source(&errors_, &settings_);
  source.openFromBuffer(text.data(), static_cast<long>(text.size()));
  return read(source);
}

bool vx_enzymes_file::read(vx_filesource& source) {
  platform::c_locale_scope locale;
  return reader(*this).run(source);
}

bool vx_enzymes_file::saveFile() {
  return writeFile([this](std::FILE* f) { enzymes_.write(f); });
}

const vx_enzyme* vx_enzymes_file::getEnzymeByName(const std::string& title) const {
  // Tested before the search, so an enzyme that really has this title is not found by name, though
  // it can be reached by index.
  if (compareNoCase(title.c_str(), "NONE") == 0) return nullptr;
  return enzymes_.get(enzymes_.find(title));
}

void vx_enzymes_file::addEnzyme(const vx_enzyme& enzyme) {
  // Keeps the flag in step with the reader, which raises it at the title line.
  if (compareNoCase(enzyme.getTitle().c_str(), "NONE") == 0) noneDefined_ = true;
  enzymes_.add(std::make_unique<vx_enzyme>(enzyme));
}

bool vx_enzymes_file::updateEnzyme(int index, const vx_enzyme& enzyme) {
  return enzymes_.replace(index, std::make_unique<vx_enzyme>(enzyme));
}

bool vx_enzymes_file::updateEnzymeByName(const std::string& title, const vx_enzyme& enzyme) {
  return updateEnzyme(enzymes_.find(title), enzyme);
}

bool vx_enzymes_file::deleteEnzyme(int index) { return enzymes_.remove(index); }

bool vx_enzymes_file::deleteEnzymeByName(const std::string& title) { return deleteEnzyme(enzymes_.find(title)); }

}  // namespace vendrax
