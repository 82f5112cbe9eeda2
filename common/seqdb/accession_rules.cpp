#include "common/seqdb/accession_rules.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "quorlib/config/vx_parserule.h"

namespace vendrax {

namespace {

constexpr const char* kWholeLineRule = "\\(.*\\)";
constexpr const char* kSpeciesLineRule = "C;Species .*:\\(.*\\)";
constexpr const char* kSeePreviousError = "See previous error in error log";
constexpr std::size_t kMaxMatches = 10;
constexpr std::size_t kQuotedLineLength = 199;
constexpr std::size_t kErrorTextRoom = 256;

std::string regexErrorText(int code, const regex_t* expression) {
  std::array<char, kErrorTextRoom> text{};
  ::regerror(code, expression, text.data(), text.size());
  return text.data();
}

// Copies count characters of text into out, cut to room - 1, terminated.
char* copyPiece(const char* text, std::size_t count, char* out, int room) {
  std::size_t length = std::min(count, static_cast<std::size_t>(room - 1));
  std::memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

}  // namespace

bool compileParseRule(parse_rule_config& rule) {
  rule.compiled.reset();
  auto expression = std::make_unique<regex_t>();
  int code = ::regcomp(expression.get(), rule.text, REG_ICASE);
  if (code != 0) {
    std::string message = regexErrorText(code, expression.get());
    error_reporter::report(ERR_COMPILE_PARSE_RULE, -1, rule.text, message.c_str());
    return false;
  }
  std::unique_ptr<regex_t, parse_rule_config::regex_deleter> compiled(expression.release());
  if (compiled->re_nsub != 1) {
    error_reporter::report(ERR_NEED_1_EXP_IN_PARSE_RULE, -1,
                           static_cast<int>(compiled->re_nsub), rule.text);
    return false;
  }
  rule.compiled = std::move(compiled);
  return true;
}

char* getAccessionFromTitle(const char* line, char* out, int room, const parse_rule_config& rule,
                            bool reportNoMatch) {
  if (!line || !out || room < 1) return nullptr;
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
    if (reportNoMatch) {
      std::string quoted(line, strnlen(line, kQuotedLineLength));
      error_reporter::report(ERR_NO_REGEX_MATCH, -1, quoted.c_str(), rule.text);
    }
    return nullptr;
  }
  std::printf("regexe: %s\n", regexErrorText(code, rule.compiled.get()).c_str());
  return nullptr;
}

void parse_rule_config::regex_deleter::operator()(regex_t* expression) const {
  ::regfree(expression);
  delete expression;
}

void parse_rule_config::clear() {
  text[0] = '\0';
  compiled.reset();
}

void parse_rule_config::setFromParseRule(const vx_parserule& rule) {
  copyLimited(rule.getRuleText().c_str(), text, sizeof text);
  compiled.reset();
  if (text[0] != '\0') compileParseRule(*this);
}

}  // namespace vendrax
