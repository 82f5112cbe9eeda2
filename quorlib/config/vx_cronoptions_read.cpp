// Reading the lines of the Cron section: the switch and the scheduled jobs.
// The lines themselves are stored by the caller as read, so a line that fails
// is written back unchanged.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/numbers.h"
#include "quorlib/config/line_values.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_cronoptions.h"

namespace vendrax {

namespace {

constexpr const char* kCronEnableKey = "CronEnable";
constexpr const char* kCronBlanks = " \t\r\n";

template <std::size_t N>
void copyFlags(std::bitset<N>& target, const std::bitset<64>& source) {
  for (std::size_t i = 0; i < N; ++i) target[i] = source[i];
}

// One field: "*" or items "n" and "a-b" joined by ","; the flags from first
// to last of the table. mode as in formatCronField. False (with
// CFG_CRON_INVALID_CHARACTER to CFG_CRON_NUMBER_BEFORE_DASH) when the field
// is not valid; line is the whole line for the messages.
bool readCronField(const char* text, std::bitset<64>& table, int first, int last, int mode,
                   const std::string& line, vx_error_list& errors, const char* file) {
  if (*text == '*') {
    if (mode == 2) {
      errors.addError(CFG_CRON_INVALID_STAR, file, line.c_str());
      return false;
    }
    // A step such as "*/5" is not understood: refused rather than read as
    // "every".
    if (text[1] != '\0') {
      errors.addError(CFG_CRON_INVALID_CHARACTER, file, line.c_str());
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
      errors.addError(CFG_CRON_NUMBER_OUT_OF_RANGE, file, line.c_str());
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
        errors.addError(CFG_CRON_NUMBER_BEFORE_DASH, file, line.c_str());
        return false;
      }
      if (number < first || number > last) {
        errors.addError(CFG_CRON_NUMBER_OUT_OF_RANGE, file, line.c_str());
        return false;
      }
      rangeStart = number;
      number = 0;
      haveNumber = false;
    } else if (*p == ',') {
      if (!haveNumber) {
        errors.addError(CFG_CRON_NUMBER_BEFORE_COMMA, file, line.c_str());
        return false;
      }
      if (!closeItem()) return false;
    } else {
      errors.addError(CFG_CRON_INVALID_CHARACTER, file, line.c_str());
      return false;
    }
  }
  // A field that ends in "," or "-" lacks its last number.
  if (!haveNumber) {
    errors.addError(rangeStart >= 0 ? CFG_CRON_NUMBER_BEFORE_DASH : CFG_CRON_NUMBER_BEFORE_COMMA, file,
                     line.c_str());
    return false;
  }
  return closeItem();
}

}  // namespace

bool vx_cronjob::readLine(const std::string& line, vx_error_list& errors,
                          const std::string& fileName) {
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
    if (!readCronField(text.c_str(), tables[f], ranges[f].first, ranges[f].last, ranges[f].mode,
                       line, errors, fileName.c_str()))
      return false;
    if (end == std::string::npos) return false;  // no command
    at = end + 1;                                  // the one separating character
  }
  std::string command = line.substr(at, line.find_first_of("\r\n", at) - at);
  if (command.empty()) return false;

  clear();
  copyFlags(minutes_, tables[0]);
  copyFlags(hours_, tables[1]);
  copyFlags(daysOfMonth_, tables[2]);
  copyFlags(months_, tables[3]);
  copyFlags(daysOfWeek_, tables[4]);
  command_ = command;
  line_ = line;
  return true;
}

void vx_cronoptions::readLine(const std::string& line, vx_error_list& errors,
                              const std::string& fileName) {
  if (compareNoCaseN(line.c_str(), kCronEnableKey, std::strlen(kCronEnableKey)) == 0) {
    // The second word read as a whole number, like the other sections'
    // switches: any other word ("1;", "yes") is named and leaves cron off.
    const std::string word = line_values::secondWord(line.c_str());
    const std::optional<std::int64_t> number = platform::parse_whole(word);
    if (!number && !word.empty()) errors.addError(CFG_CRON_INVALID_CHARACTER, fileName.c_str(), line.c_str());
    cronEnable_ = number == 1;
    return;
  }
  vx_cronjob job;
  if (!job.readLine(line, errors, fileName)) return;
  if (countCronJobs() >= kMaxCronJobs) {
    errors.addError(CFG_CRON_TOO_MANY_JOBS, fileName.c_str(), kMaxCronJobs);
    return;
  }
  jobs_.push_back(std::make_unique<vx_cronjob>(job));
}

}  // namespace vendrax
