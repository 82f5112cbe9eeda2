#include "common/bridge/parse_rule_config.h"

#include "common/seqdb/accession_rules.h"
#include "common/sys/file_utils.h"
#include "quorlib/config/vx_parserule.h"

namespace vendrax {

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
