// Parse rules: the first input line is a rule, compiled as the configuration
// reader and as the search compile it; each further line is a title line it
// picks an accession from.
#include <cstring>
#include <sstream>
#include <string>

#include "common/seqdb/accession_rules.h"
#include "common/seqdb/accession_rules.h"
#include "fuzz/fuzz_support.h"
#include "quorlib/config/vx_parserule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vendrax::fuzz::prepare();
  std::istringstream lines(vendrax::fuzz::text(data, size));
  std::string ruleText;
  std::getline(lines, ruleText);
  vendrax::vx_parserule rule;
  rule.setRuleText(ruleText);
  vendrax::vx_error_list errors;
  rule.compile(&errors);
  vendrax::parse_rule_config config;
  config.setFromParseRule(rule);
  if (config.compiled == nullptr) return 0;
  for (std::string title; std::getline(lines, title);) {
    char accession[64];
    vendrax::getAccessionFromTitle(title.c_str(), accession, sizeof accession, config, true);
  }
  return 0;
}
