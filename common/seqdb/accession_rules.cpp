#include "common/seqdb/accession_rules.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"

namespace vendrax {

namespace {

constexpr const char* kWholeLineRule = "\\(.*\\)";
constexpr const char* kSpeciesLineRule = "C;Species .*:\\(.*\\)";
constexpr const char* kSeePreviousError = "See previous error in error log";
constexpr std::size_t kMaxMatches = 10;
constexpr std::size_t kQuotedLineLength = 199;

// Copies count characters of text into out, cut to room - 1, terminated.
char* copyPiece(const char* text, std::size_t count, char* out, int room) {
  std::size_t length = std::min(count, static_cast<std::size_t>(room - 1));
  std::memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

// The rule's pick from the line into out, as getAccessionFromTitle
// describes it; *noMatch set when the rule does not match the line.
char* pick(const char* line, char* out, int room, const parse_rule_config& rule, bool* noMatch) {
  if (std::strcmp(rule.text, kWholeLineRule) == 0) return copyPiece(line, std::strlen(line), out, room);
  if (std::strcmp(rule.text, kSpeciesLineRule) == 0) {
    const char* colon = std::strchr(line, ':');
    if (!colon) return nullptr;
    return copyPiece(colon + 1, std::strlen(colon + 1), out, room);
  }
  if (!rule.compiled) {
    error_reporter::report(ERR_COMPILE_PARSE_RULE, -1, rule.text, kSeePreviousError);
    return nullptr;
  }
  regmatch_t matches[kMaxMatches];
  int code = ::regexec(rule.compiled.get(), line, kMaxMatches, matches, 0);
  if (code == 0) {
    const regmatch_t& picked = matches[1];
    if (picked.rm_so < 0) return copyPiece(line, 0, out, room);
    return copyPiece(line + picked.rm_so, static_cast<std::size_t>(picked.rm_eo - picked.rm_so), out, room);
  }
  if (code == REG_NOMATCH) {
    *noMatch = true;
    return nullptr;
  }
  std::printf("regexe: %s\n", regexErrorText(code, rule.compiled.get()).c_str());
  return nullptr;
}

}  // namespace

char* getAccessionFromTitle(const char* line, char* out, int room, const parse_rule_config& rule,
                            bool asAccession) {
  if (!line || !out || room < 1) return nullptr;
  bool noMatch = false;
  char* picked = pick(line, out, room, rule, &noMatch);
  // A rule that matches the title by an empty group takes no accession from
  // it: the title is missed as one the rule does not match.
  if (asAccession && picked != nullptr && *picked == '\0') {
    picked = nullptr;
    noMatch = true;
  }
  if (asAccession && noMatch) {
    std::string quoted(line, strnlen(line, kQuotedLineLength));
    error_reporter::report(ERR_NO_REGEX_MATCH, -1, quoted.c_str(), rule.text);
  }
  return picked;
}

}  // namespace vendrax
