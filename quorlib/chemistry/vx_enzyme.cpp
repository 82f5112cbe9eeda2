/*
 * Holds an enzyme's cutting rules in two forms that must agree: property lines, which carry the
 * text of the definition, and 256-entry tables, which answer whether a bond is cut. Adding or
 * removing cutters changes both. Rule indexes run through the N-terminal tables first and then the
 * C-terminal ones, whatever order they were added in. Validation reads the tables, not the lines.
 */
#include "quorlib/chemistry/vx_enzyme.h"

#include <cctype>

#include "quorlib/config/config_message_numbers.h"

namespace vendrax {

namespace {

constexpr int kResidueCount = 26;
constexpr const char* kRuleKeys[] = {"Cleavage", "Restrict", "Cterm", "Nterm"};

bool isResidueLetter(unsigned char c) { return c >= 'A' && c <= 'Z'; }

bool allResidueLetters(const std::string& text) {
  for (unsigned char c : text)
    if (!isResidueLetter(c)) return false;
  return true;
}

// A rule line whose name carries no index: the text after the name does not
// begin (after blanks) with '['.
bool isUnindexed(const vx_customproperty& lines, int i) {
  std::string rest = lines.getPropertyDelimiter(i) + lines.getPropertyValue(i);
  std::size_t first = rest.find_first_not_of(" \t");
  return first == std::string::npos || rest[first] != '[';
}

}  // namespace

vx_enzyme::vx_enzyme() { setDefaultDelimiter(":"); }

void vx_enzyme::clear() {
  removeAllProperties();
  setDefaultDelimiter(":");
  nterm_.clear();
  cterm_.clear();
  title_.clear();
  independent_ = false;
}

void vx_enzyme::setTitle(const std::string& title) {
  title_ = title;
  int line = getIndexOfName("Title");
  if (line >= 0) setPropertyValueAt(line, title);
  else addProperty("Title", title, ":", true);
}

void vx_enzyme::setSemiSpecific(bool flag) {
  semiSpecific_ = flag;
  setPropertyValue("SemiSpecific", flag ? "1" : "0");
}

void vx_enzyme::setIndependent(bool flag) {
  independent_ = flag;
  setPropertyValue("Independent", flag ? "1" : "0");
}

// With two N-terminal rules and one C-terminal, index 2 gives cterm_[0]. The pointer is into a
// vector, so it must not be kept across adding or clearing rules.
const vx_enzyme::cutter* vx_enzyme::rule(int index) const {
  if (index < 0 || index >= countCutters()) return nullptr;
  int n = static_cast<int>(nterm_.size());
  return index < n ? &nterm_[index] : &cterm_[index - n];
}

int vx_enzyme::getCutterSide(int index) const {
  if (!rule(index)) return kNoSide;
  return index < static_cast<int>(nterm_.size()) ? kNterm : kCterm;
}

// Rebuilt from the table, so letters come out in character order and without repeats: a rule made
// from "RKR" returns "KR".
std::string vx_enzyme::getCleave(int index) const {
  std::string text;
  if (const cutter* r = rule(index))
    for (int c = 0; c < 256; ++c)
      if (r->cleave[c] == 1) text += static_cast<char>(c);
  return text;
}

std::string vx_enzyme::getRestrict(int index) const {
  std::string text;
  if (const cutter* r = rule(index))
    for (int c = 0; c < 256; ++c)
      if (r->allowed[c] == 0) text += static_cast<char>(c);
  return text;
}

// The side says which residue must be a cleavage residue: the one after the bond for an N-terminal
// rule, the one before it for a C-terminal rule. The other must not be restricting. A C-terminal
// rule with cleave "KR" and restrict "P" cuts between K and A but not between K and P.
bool vx_enzyme::isCleavageSite(int index, char before, char after) const {
  const cutter* r = rule(index);
  unsigned char b = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(before)));
  unsigned char a = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(after)));
  if (!r || !isResidueLetter(b) || !isResidueLetter(a)) return false;
  if (getCutterSide(index) == kNterm) return r->cleave[a] == 1 && r->allowed[b] == 1;
  return r->cleave[b] == 1 && r->allowed[a] == 1;
}

// Starts from nothing cleaved and everything allowed, so an empty restricting text forbids
// nothing. The unsigned char index keeps bytes above 127 inside the tables.
vx_enzyme::cutter vx_enzyme::makeCutter(const std::string& cleave, const std::string& restricting) {
  cutter r;
  r.cleave.fill(0);
  r.allowed.fill(1);
  for (unsigned char c : cleave) r.cleave[c] = 1;
  for (unsigned char c : restricting) r.allowed[c] = 0;
  return r;
}

void vx_enzyme::addRule(int side, const std::string& cleave, const std::string& restricting) {
  (side == kNterm ? nterm_ : cterm_).push_back(makeCutter(cleave, restricting));
}

bool vx_enzyme::addCutter(int side, const std::string& cleave, const std::string& restricting) {
  // Checked before any line is touched, so a refused cutter leaves the definition unchanged.
  if (countCutters() >= kMaxCutters) return false;
  for (const char* key : kRuleKeys) {
    // Gives the first unindexed line of each key the index 0, so that "Cleavage" becomes
    // "Cleavage[0]" before a line "Cleavage[1]" joins it.
    for (int i = getIndexOfName(key); i >= 0; i = getIndexOfName(key, i + 1)) {
      if (!isUnindexed(*this, i)) continue;
      setPropertyName(i, std::string(key) + "[0]");
      break;
    }
  }
  // The count is taken before addRule raises it: with one rule present, the new lines carry [1].
  std::string index = "[" + std::to_string(countCutters()) + "]";
  addProperty("Cleavage" + index, cleave, ":");
  addProperty("Restrict" + index, restricting, ":");
  // The name alone states the side, so this line has no delimiter or value.
  addProperty((side == kNterm ? "Nterm" : "Cterm") + index, "", "");
  addRule(side == kNterm ? kNterm : kCterm, cleave, restricting);
  return true;
}

void vx_enzyme::removeAllCutters() {
  // Removal by prefix takes indexed and unindexed lines alike.
  for (const char* key : kRuleKeys) removePropertiesWithPrefix(key);
  nterm_.clear();
  cterm_.clear();
  independent_ = false;
  if (getIndexOfName("Independent") >= 0) setPropertyValue("Independent", "0");
}

bool vx_enzyme::validate(vx_error_list& errors) const {
  bool ok = true;
  auto finding = [&](const char* text) {
    errors.addError(CFG_ENZYMES_INVALID_DEFINITION, text);
    ok = false;
  };
  if (title_.empty()) finding("empty title");
  if (countCutters() == 0) finding("no cutting rules");
  for (int i = 0; i < countCutters(); ++i) {
    std::string cleave = getCleave(i);
    if (cleave.empty()) {
      finding("no cleavage residues for a cutter");
      return false;
    }
    // The text comes from the table, so its size counts distinct characters: "AAK" counts as 2,
    // and 26 means the whole alphabet when all are letters. This and an empty set end the check at
    // once, while a wrong letter is recorded and checking goes on.
    if (cleave.size() == kResidueCount) {
      finding("too many cleavage residues specified");
      return false;
    }
    if (!allResidueLetters(cleave)) finding("cleavage residues must be uppercase A-Z");
    std::string restricting = getRestrict(i);
    if (restricting.size() == kResidueCount) {
      finding("too many restricting residues specified");
      return false;
    }
    if (!allResidueLetters(restricting)) finding("restrict residues must be uppercase A-Z");
  }
  return ok;
}

bool vx_enzyme::isValid() const {
  // The findings go to a throwaway list; only the verdict is kept.
  vx_error_list scratch;
  return validate(scratch);
}

}  // namespace vendrax
