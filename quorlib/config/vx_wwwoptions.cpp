#include "quorlib/config/vx_wwwoptions.h"

#include <climits>
#include <cstring>

#include "quorlib/config/line_values.h"
#include "quorlib/config/text_helpers.h"

namespace vendrax {

namespace {

const char* skipBlanks(const char* p) { return p + std::strspn(p, " \t"); }

// A decimal number at p that fits an int; false when none. p moves past it.
bool readNumber(const char*& p, int& out) {
  const char* end = p;
  auto value = line_values::leadingInteger(p, 10, &end);
  if (!value || *value > INT_MAX || *value < INT_MIN) return false;
  out = static_cast<int>(*value);
  p = end;
  return true;
}

// Skips blanks and tabs and passes over one character (an opening quote);
// null when the line ends first.
const char* openField(const char* p) {
  p = skipBlanks(p);
  return *p ? p + 1 : nullptr;
}

// A quoted number: the number right after the opening character, then its
// closing quote (blanks between them allowed), so that "80x" is no port.
// Returns the position after that quote.
const char* readQuotedNumber(const char* p, int& out) {
  p = openField(p);
  if (!p || !readNumber(p, out)) return nullptr;
  p = skipBlanks(p);
  return *p == '"' ? p + 1 : nullptr;
}

// A quoted text: everything up to the next double quote, which must exist.
const char* readQuotedText(const char* p, std::string& out) {
  p = openField(p);
  if (!p) return nullptr;
  const char* quote = std::strchr(p, '"');
  if (!quote) return nullptr;
  out.assign(p, quote);
  return quote + 1;
}

}  // namespace

std::string vx_wwwentry::getKeyText() const {
  static const char* const kinds[] = {"SEQ", "REP"};
  std::string key = name_ + "_";
  if (kind_ == kSeq || kind_ == kRep) key += kinds[kind_];
  return key;
}

std::string vx_wwwentry::getValueText() const {
  return "\"" + std::to_string(number_) + "\"\t\"" + host_ + "\"\t\"" + std::to_string(port_) +
         "\"\t\"" + path_ + "\"";
}

vx_wwwoptions::vx_wwwoptions(const vx_wwwoptions& other) : vx_sectionproperty(other) {
  *this = other;
}

vx_wwwoptions& vx_wwwoptions::operator=(const vx_wwwoptions& other) {
  if (this == &other) return *this;
  setDefaults();
  vx_sectionproperty::operator=(other);
  for (const auto& entry : other.entries_) entries_.push_back(std::make_unique<vx_wwwentry>(*entry));
  return *this;
}

void vx_wwwoptions::setDefaults() {
  vx_sectionproperty::setDefaults();
  entries_.clear();
}

const vx_wwwentry* vx_wwwoptions::findEntry(const char* name, int kind) const {
  if (!name || !*name) return nullptr;
  for (const auto& entry : entries_)
    if (entry->getKind() == kind && entry->getName() == name) return entry.get();
  return nullptr;
}

const vx_wwwentry* vx_wwwoptions::findSeqEntry(const char* name) const {
  return findEntry(name, vx_wwwentry::kSeq);
}

const vx_wwwentry* vx_wwwoptions::findRepEntry(const char* name) const {
  return findEntry(name, vx_wwwentry::kRep);
}

void vx_wwwoptions::addEntry(const vx_wwwentry& entry) {
  entries_.push_back(std::make_unique<vx_wwwentry>(entry));
  setPropertyValue(entry.getKeyText(), entry.getValueText());
}

void vx_wwwoptions::addEntryOfLastLine(const vx_wwwentry& entry) {
  int last = countProperties() - 1;
  if (last >= 0 && compareNoCase(getPropertyName(last).c_str(), entry.getKeyText().c_str()) == 0) {
    addEntry(entry);
    return;
  }
  entries_.push_back(std::make_unique<vx_wwwentry>(entry));
}

void vx_wwwoptions::removeAllEntries() {
  entries_.clear();
  removeAllNamedProperties();
}

bool vx_wwwoptions::parseEntryLine(const char* line, vx_wwwentry& entry) {
  const char* keyEnd = line + std::strcspn(line, " \t");
  if (!*keyEnd) return false;
  const char* underscore = nullptr;
  for (const char* p = line; p < keyEnd; ++p)
    if (*p == '_') underscore = p;
  if (!underscore) return false;

  int kind;
  if (std::strncmp(underscore + 1, "SEQ", 3) == 0)
    kind = vx_wwwentry::kSeq;
  else if (std::strncmp(underscore + 1, "REP", 3) == 0)
    kind = vx_wwwentry::kRep;
  else
    return false;

  int number = 0, port = 0;
  std::string host, path;
  const char* p = readQuotedNumber(keyEnd, number);
  if (p) p = readQuotedText(p, host);
  if (p) p = readQuotedNumber(p, port);
  if (p) p = readQuotedText(p, path);
  if (!p) return false;

  entry.setDefaults();
  entry.setName(std::string(line, underscore).c_str());
  entry.setKind(kind);
  entry.setNumber(number);
  entry.setHostName(host.c_str());
  entry.setPortNumber(port);
  entry.setPath(path.c_str());
  return true;
}

}  // namespace vendrax
