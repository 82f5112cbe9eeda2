/*
 * Turns argv and QUERY_STRING into one program_arguments record and reports nothing itself: the
 * first number it cannot read is noted in unreadNumber for the caller. readProgramArguments first
 * settles who made the arguments, then reads the mode, and goes on to the options only for a
 * caller's run that is not a worker's. The small parsers below do the reading of single words.
 */
#include "nph_tolvex/front/program_arguments.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/numbers.h"

namespace vendrax {

int parseMode(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + (text[at] - '0');
    // Tested after each digit, so value never grows far enough to overflow. The sign is not yet
    // applied, so "-2147483648" gives 0 too.
    if (value > std::numeric_limits<int>::max()) return 0;
  }
  return static_cast<int>(negative ? -value : value);
}

namespace {

// A number of the command line that must be whole and fit an int; none
// (recorded as the first unread number) for any other text.
std::optional<int> wholeNumberArgument(program_arguments& arguments, const std::string& option,
                                       const std::string& text) {
  const std::optional<std::int64_t> number = platform::parse_whole(text);
  if (number && *number >= std::numeric_limits<int>::min() && *number <= std::numeric_limits<int>::max())
    return static_cast<int>(*number);
  if (!arguments.unreadNumber) arguments.unreadNumber = {option, text};
  return std::nullopt;
}

}  // namespace

bool isValueOption(const std::string& word) {
  return word == "-f" || word == "--taskID" || word == "--sessionID" || word == "--jobNumber";
}

bool argumentsFromQueryString(const char* queryString) {
  return queryString != nullptr && std::strchr(queryString, '=') == nullptr;
}

program_arguments readProgramArguments(int argc, const char* const* argv, const char* queryString) {
  program_arguments result;
  for (int i = 0; i < argc; ++i) result.words.emplace_back(argv[i] ? argv[i] : "");
  result.fromCaller = !argumentsFromQueryString(queryString);
  // The size test keeps the program path from being taken off. The mark goes before the mode is
  // read, so it is never taken for the mode or an option's value.
  if (result.fromCaller && result.words.size() > 1 && result.words.back() == kForkedArgument) {
    result.words.pop_back();
    result.forked = true;
  }
  const std::vector<std::string>& words = result.words;
  if (words.size() < 2) return result;
  result.mode = parseMode(words[1]);
  // The worker bit goes as well: 0x1002 from a query string becomes plain 1.
  if (!result.fromCaller && monitorTestMode(result.mode)) result.mode = kModeWebSearch;
  if (result.workerRun() || !result.fromCaller) return result;

  if (monitorTestMode(result.mode)) {
    if (words.size() > 2) result.statusFile = words[2];
    // An option in its place is no sub-cluster.
    if (words.size() > 3 && words[3] != "-commandline" && !isValueOption(words[3]))
      result.subCluster = wholeNumberArgument(result, "the sub-cluster", words[3]);
  }
  // Unknown words and a value option standing last are passed over. A value is consumed with its
  // option, so "-f -commandline" names a results file called "-commandline" and does not set
  // commandLine.
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool hasValue = i + 1 < words.size();
    if (word == "-commandline") {
      result.commandLine = true;
    } else if (!hasValue || !isValueOption(word)) {
      continue;
    } else if (word == "-f") {
      result.resultsFile = words[++i];
    } else if (word == "--taskID") {
      result.taskId = words[++i];
      // The text stays in taskId even when it is no number; only unreadNumber tells.
      if (!taskIdFromText(*result.taskId) && !result.unreadNumber) result.unreadNumber = {word, *result.taskId};
    } else if (word == "--sessionID") {
      result.sessionId = words[++i];
    } else if (word == "--jobNumber") {
      result.jobNumber = wholeNumberArgument(result, word, words[++i]);
    }
  }
  return result;
}

std::optional<std::int64_t> taskIdFromText(const std::string& text) {
  const std::optional<double> read = platform::parse_decimal(text);
  if (!read) return std::nullopt;
  const double value = *read + 0.1;
  // Written as a negation so that NaN is refused too. The bounds lie just inside the 64-bit range,
  // which keeps the cast below defined.
  if (!(value > -9.2e18 && value < 9.2e18)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

char instanceCharacter(const std::string& programPath) {
  static constexpr const char kName[] = "nph-tolvex";
  const std::size_t at = programPath.rfind(kName);
  if (at == std::string::npos) return 0;
  // sizeof counts the terminating null, hence the 1. "nph-tolvex2.exe" gives '2'; "nph-tolvex12"
  // gives 0 because "2" is left over, and "nph-tolvex.exe" gives 0 because "exe" is.
  const std::size_t next = at + sizeof kName - 1;
  if (next >= programPath.size()) return 0;
  const std::string rest = programPath.substr(next + 1);
  return rest.empty() || rest == ".exe" ? programPath[next] : 0;
}

}  // namespace vendrax
