/*
 * Keeps the numbered parse rules in step with the section's lines: setting or removing a rule here
 * also changes its "RULE_<n>" line. Code that edits a rule through the pointer from getParseRule
 * bypasses this, and the line stays as it was.
 */
#include "quorlib/config/vx_parseoptions.h"

namespace vendrax {

namespace {
constexpr const char* kRulePrefix = "RULE_";
}

vx_parseoptions::vx_parseoptions() { setDefaultDelimiter("\t"); }

void vx_parseoptions::setDefaults() {
  removeAllProperties();
  setDefaultDelimiter("\t");
  present_ = false;
  for (auto& rule : rules_) rule.clear();
}

std::string vx_parseoptions::ruleKey(int n) { return kRulePrefix + std::to_string(n); }

void vx_parseoptions::setParseRule(int n, const vx_parserule& rule) {
  rules_[n] = rule;
  if (rule.isDefined())
    setPropertyValue(ruleKey(n), "\"" + rule.getRuleText() + "\"");
  else
    removeProperty(ruleKey(n));
}

void vx_parseoptions::removeParseRule(int n) {
  rules_[n].clear();
  removeProperty(ruleKey(n));
}

void vx_parseoptions::removeAllParseRules() {
  removePropertiesWithPrefix(kRulePrefix);
  for (auto& rule : rules_) rule.clear();
}

int vx_parseoptions::findOrAddRule(const std::string& text, bool& added) {
  added = false;
  // Slot 0 is left out of both searches. With rules 1 and 3 defined, a new text goes into slot 2,
  // where it is stored uncompiled.
  for (int n = kMaxParseRules - 1; n >= 1; --n)
    if (rules_[n].isDefined() && rules_[n].getRuleText() == text) return n;
  for (int n = 1; n < kMaxParseRules; ++n) {
    if (rules_[n].isDefined()) continue;
    vx_parserule rule;
    rule.setRuleText(text);
    rule.setDefined(true);
    setParseRule(n, rule);
    added = true;
    return n;
  }
  return -1;
}

}  // namespace vendrax
