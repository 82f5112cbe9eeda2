/*
 * Reads and keeps processor numbers: one general set and one set for each database line. readLine
 * fills the lists alone, while the add and clear methods also update the property lines. The
 * databases must be known before readLine is called, because it looks up each name and its thread
 * count.
 */
#include "quorlib/config/vx_processoroptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_databases.h"

namespace vendrax {

namespace {

constexpr const char* kProcessorSetKey = "ProcessorSet";

// The tokens of text split at any of the separators.
std::vector<std::string> splitTokens(const std::string& text, const char* separators) {
  // Runs of separators count as one, so no token is empty: "=0, 1,,2" split at "=, " gives "0",
  // "1" and "2".
  std::vector<std::string> tokens;
  std::size_t at = text.find_first_not_of(separators);
  while (at != std::string::npos) {
    std::size_t end = text.find_first_of(separators, at);
    tokens.push_back(text.substr(at, end == std::string::npos ? end : end - at));
    at = end == std::string::npos ? end : text.find_first_not_of(separators, end);
  }
  return tokens;
}

// A whole token that is a decimal int; false for anything else.
bool tokenToInt(const std::string& token, int& out) {
  if (token.empty()) return false;
  char* end = nullptr;
  // strtol sets errno only on failure, so an old value must be cleared first.
  errno = 0;
  long value = std::strtol(token.c_str(), &end, 10);
  // Text after the digits, as in "3x", is refused. The int limits matter where long is wider than
  // int.
  if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

std::string joinNumbers(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) {
    if (!text.empty()) text += ",";
    text += std::to_string(n);
  }
  return text;
}

std::string vx_databaseprocessorset::getProcessorsText() const { return joinNumbers(processors_); }

void vx_databaseprocessorset::clear() {
  name_.clear();
  processors_.clear();
}

// The sets are not copied by the initialiser; the assignment gives this object its own.
vx_processoroptions::vx_processoroptions(const vx_processoroptions& other)
    : vx_sectionproperty(other) {
  *this = other;
}

vx_processoroptions& vx_processoroptions::operator=(const vx_processoroptions& other) {
  // Without this test, self-assignment would empty the sets before copying them.
  if (this == &other) return *this;
  vx_sectionproperty::operator=(other);
  processorSet_ = other.processorSet_;
  sets_.clear();
  for (const auto& set : other.sets_) sets_.push_back(std::make_unique<vx_databaseprocessorset>(*set));
  return *this;
}

void vx_processoroptions::setDefaults() {
  vx_sectionproperty::setDefaults();
  processorSet_.clear();
  sets_.clear();
}

void vx_processoroptions::addProcessor(int n) {
  processorSet_.push_back(n);
  // The line is rebuilt from the whole list: adding 1 after 0 gives "0,1". Duplicates are kept.
  setPropertyValue("ProcessorSet", joinNumbers(processorSet_));
}

void vx_processoroptions::addDatabaseProcessorSet(const vx_databaseprocessorset& set) {
  sets_.push_back(std::make_unique<vx_databaseprocessorset>(set));
  setPropertyValue(set.getDatabaseName(), set.getProcessorsText());
}

void vx_processoroptions::clearProcessorSet() {
  processorSet_.clear();
  removeProperty("ProcessorSet");
}

void vx_processoroptions::clearDatabaseProcessorSets() {
  // The names come from the sets, so the lines must go before the sets do.
  for (const auto& set : sets_) removeProperty(set->getDatabaseName());
  sets_.clear();
}

void vx_processoroptions::readLine(const std::string& line, const vx_databases& databases,
                                   vx_error_list& errors, const std::string& fileName) {
  const std::size_t keyLength = std::strlen(kProcessorSetKey);
  if (compareNoCaseN(line.c_str(), kProcessorSetKey, keyLength) == 0) {
    // The key and one more character (usually "=").
    std::string rest = line.size() > keyLength ? line.substr(keyLength + 1) : std::string();
    int n = 0;
    // Tokens that are not whole numbers are skipped without an error.
    for (const std::string& token : splitTokens(rest, ", \r\n"))
      if (tokenToInt(token, n)) processorSet_.push_back(n);
    return;
  }

  // With neither a blank nor "=", the whole line is the name and the set stays empty.
  std::size_t nameEnd = line.find_first_of(" =");
  std::string name = line.substr(0, nameEnd);
  int index = databases.findDatabase(name, true);
  if (index < 0) {
    errors.addError(CFG_DATFILE_INVALID_LINE, fileName.c_str(), line.c_str());
    return;
  }
  const vx_databaseoptions& database = *databases.getDatabase(index);
  auto set = std::make_unique<vx_databaseprocessorset>();
  set->setDatabaseName(name);
  std::string rest = nameEnd == std::string::npos ? std::string() : line.substr(nameEnd);
  int n = 0;
  for (const std::string& token : splitTokens(rest, "=, \r\n")) {
    if (!tokenToInt(token, n)) continue;
    // An active database takes no more processors than threads: with 2 threads, "=0,1,2" records
    // an error at the third number and keeps 0 and 1. The shortened set is still stored. Inactive
    // databases have no such limit.
    if (database.isActive() && set->countProcessors() >= database.getThreads()) {
      errors.addError(CFG_PROCESSORS_TOO_MANY_THREADS, fileName.c_str(), database.getThreads(),
                      name.c_str());
      break;
    }
    set->addProcessor(n);
  }
  sets_.push_back(std::move(set));
}

}  // namespace vendrax
