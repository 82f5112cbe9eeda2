// Readers and writers of the Processors, UniGene and Cron sections' typed
// content: the CPU lists of the Processors section and the scheduled jobs of
// the Cron section. Every line stays stored as read, so a line that fails is
// written back unchanged.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quorlib/config/line_values.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

namespace {

constexpr const char* kProcessorSetKey = "ProcessorSet";
constexpr const char* kCronEnableKey = "CronEnable";
constexpr const char* kCronBlanks = " \t\r\n";

// The tokens of text split at any of the separators.
std::vector<std::string> splitTokens(const std::string& text, const char* separators) {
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
  errno = 0;
  long value = std::strtol(token.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

template <std::size_t N>
void copyFlags(std::bitset<N>& target, const std::bitset<64>& source) {
  for (std::size_t i = 0; i < N; ++i) target[i] = source[i];
}

}  // namespace

// --- Processors

bool vx_datfile::readProcessorSection(vx_filesource& source) {
  processorOptions_.setSectionAvailable(true);
  return readPropertyLines(source, processorOptions_,
                           [this](const std::string& line) { readProcessorLine(line); });
}

void vx_datfile::readProcessorLine(const std::string& line) {
  const std::size_t keyLength = std::strlen(kProcessorSetKey);
  if (compareNoCaseN(line.c_str(), kProcessorSetKey, keyLength) == 0) {
    // The key and one more character (usually "=").
    std::string rest = line.size() > keyLength ? line.substr(keyLength + 1) : std::string();
    int n = 0;
    for (const std::string& token : splitTokens(rest, ", \r\n"))
      if (tokenToInt(token, n)) processorOptions_.processorSet_.push_back(n);
    return;
  }

  std::size_t nameEnd = line.find_first_of(" =");
  std::string name = line.substr(0, nameEnd);
  int index = databases_.findDatabase(name, true);
  if (index < 0) {
    errors_.addError(CFG_DATFILE_INVALID_LINE, fileName_.c_str(), line.c_str());
    return;
  }
  const vx_databaseoptions& database = *databases_.getDatabase(index);
  auto set = std::make_unique<vx_databaseprocessorset>();
  set->setDatabaseName(name);
  std::string rest = nameEnd == std::string::npos ? std::string() : line.substr(nameEnd);
  int n = 0;
  for (const std::string& token : splitTokens(rest, "=, \r\n")) {
    if (!tokenToInt(token, n)) continue;
    if (database.isActive() && set->countProcessors() >= database.getThreads()) {
      errors_.addError(CFG_PROCESSORS_TOO_MANY_THREADS, fileName_.c_str(), database.getThreads(),
                       name.c_str());
      break;
    }
    set->addProcessor(n);
  }
  processorOptions_.sets_.push_back(std::move(set));
}

void vx_datfile::writeProcessorSection(std::FILE* file) {
  writePropertyLines(file, "Processor", processorOptions_);
}

// --- Cron

bool vx_datfile::readCronSection(vx_filesource& source) {
  cronOptions_.setSectionAvailable(true);
  return readPropertyLines(source, cronOptions_,
                           [this](const std::string& line) { readCronLine(line); });
}

void vx_datfile::readCronLine(const std::string& line) {
  if (compareNoCaseN(line.c_str(), kCronEnableKey, std::strlen(kCronEnableKey)) == 0) {
    // The second word read as a decimal number, like the other sections' switches.
    cronOptions_.cronEnable_ = line_values::leadingInt(line_values::secondWord(line.c_str()).c_str()) == 1;
    return;
  }
  vx_cronjob job;
  if (!parseCronJobLine(line, job)) return;
  job.line_ = line;
  if (cronOptions_.countCronJobs() >= vx_cronoptions::kMaxCronJobs) {
    errors_.addError(CFG_CRON_TOO_MANY_JOBS, fileName_.c_str(), vx_cronoptions::kMaxCronJobs);
    return;
  }
  cronOptions_.jobs_.push_back(std::make_unique<vx_cronjob>(job));
}

bool vx_datfile::parseCronJobLine(const std::string& line, vx_cronjob& job) {
  struct field_range {
    int first, last, mode;
  };
  static const field_range ranges[5] = {{0, 59, 2}, {0, 23, 1}, {1, 31, 0}, {1, 12, 1}, {0, 6, 0}};
  std::bitset<64> tables[5];
  std::size_t at = 0;
  for (int f = 0; f < 5; ++f) {
    std::size_t start = line.find_first_not_of(kCronBlanks, at);
    if (start == std::string::npos) return false;
    std::size_t end = line.find_first_of(kCronBlanks, start);
    std::string text = line.substr(start, end == std::string::npos ? end : end - start);
    if (!parseCronField(text.c_str(), tables[f], ranges[f].first, ranges[f].last, ranges[f].mode,
                        line))
      return false;
    if (end == std::string::npos) return false;  // no command
    at = end + 1;                                  // the one separating character
  }
  std::string command = line.substr(at, line.find_first_of("\r\n", at) - at);
  if (command.empty()) return false;

  job.clear();
  copyFlags(job.minutes_, tables[0]);
  copyFlags(job.hours_, tables[1]);
  copyFlags(job.daysOfMonth_, tables[2]);
  copyFlags(job.months_, tables[3]);
  copyFlags(job.daysOfWeek_, tables[4]);
  job.command_ = command;
  job.line_ = line;
  return true;
}

bool vx_datfile::parseCronField(const char* text, std::bitset<64>& table, int first, int last,
                                int mode, const std::string& line) {
  const char* file = fileName_.c_str();
  if (*text == '*') {
    if (mode == 2) {
      errors_.addError(CFG_CRON_INVALID_STAR, file, line.c_str());
      return false;
    }
    // A step such as "*/5" is not understood: refused rather than read as
    // "every".
    if (text[1] != '\0') {
      errors_.addError(CFG_CRON_INVALID_CHARACTER, file, line.c_str());
      return false;
    }
    for (int i = first; i <= last; ++i) table[i] = mode == 1;
    return true;
  }
  // One item: a number, or a range when rangeStart is set.
  int number = 0, rangeStart = -1;
  bool haveNumber = false;
  auto closeItem = [&]() {
    if (number < first || number > last) {
      errors_.addError(CFG_CRON_NUMBER_OUT_OF_RANGE, file, line.c_str());
      return false;
    }
    for (int i = rangeStart < 0 ? number : rangeStart; i <= number; ++i) table[i] = true;
    number = 0;
    rangeStart = -1;
    haveNumber = false;
    return true;
  };
  for (const char* p = text; *p; ++p) {
    if (std::isdigit(static_cast<unsigned char>(*p))) {
      number = std::min(number * 10 + (*p - '0'), 1000);  // any larger is out of range anyway
      haveNumber = true;
    } else if (*p == '-') {
      if (!haveNumber || rangeStart >= 0) {
        errors_.addError(CFG_CRON_NUMBER_BEFORE_DASH, file, line.c_str());
        return false;
      }
      if (number < first || number > last) {
        errors_.addError(CFG_CRON_NUMBER_OUT_OF_RANGE, file, line.c_str());
        return false;
      }
      rangeStart = number;
      number = 0;
      haveNumber = false;
    } else if (*p == ',') {
      if (!haveNumber) {
        errors_.addError(CFG_CRON_NUMBER_BEFORE_COMMA, file, line.c_str());
        return false;
      }
      if (!closeItem()) return false;
    } else {
      errors_.addError(CFG_CRON_INVALID_CHARACTER, file, line.c_str());
      return false;
    }
  }
  // A field that ends in "," or "-" lacks its last number.
  if (!haveNumber) {
    errors_.addError(rangeStart >= 0 ? CFG_CRON_NUMBER_BEFORE_DASH : CFG_CRON_NUMBER_BEFORE_COMMA, file,
                     line.c_str());
    return false;
  }
  return closeItem();
}

void vx_datfile::writeCronSection(std::FILE* file) { writePropertyLines(file, "Cron", cronOptions_); }

}  // namespace vendrax
