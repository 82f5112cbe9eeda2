/*
 * Turns the text of a rule into a compiled expression that its parse_rule_config owns.
 * setFromParseRule copies the text and hands the struct to compileParseRule, which reports a
 * failure and leaves compiled null, so users of a rule must test that pointer.
 */
#include "common/bridge/parse_rule_config.h"

#include <array>
#include <string>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "quorlib/config/vx_parserule.h"

namespace vendrax {

namespace {

constexpr std::size_t kErrorTextRoom = 256;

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
  // Ownership moves to the deleter that calls regfree only after regcomp has succeeded; a failed
  // compile needs just the plain delete.
  std::unique_ptr<regex_t, parse_rule_config::regex_deleter> compiled(expression.release());
  // Without REG_EXTENDED a group is written \( \), so "id=\([0-9]*\)" counts 1 while "id=([0-9]*)"
  // counts 0 and is refused.
  if (compiled->re_nsub != 1) {
    error_reporter::report(ERR_NEED_1_EXP_IN_PARSE_RULE, -1,
                           static_cast<int>(compiled->re_nsub), rule.text);
    return false;
  }
  rule.compiled = std::move(compiled);
  return true;
}

std::string regexErrorText(int code, const regex_t* expression) {
  std::array<char, kErrorTextRoom> text{};
  ::regerror(code, expression, text.data(), text.size());
  return text.data();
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
