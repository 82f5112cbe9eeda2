// The PARSE section: up to 256 numbered parse rules ("RULE_<n>") and the
// section's raw lines, which are what is written back.
#pragma once

#include <array>
#include <string>

#include "quorlib/config/vx_customproperty.h"
#include "quorlib/config/vx_parserule.h"

namespace vendrax {

class vx_parseoptions : public vx_customproperty {
 public:
  static constexpr int kMaxParseRules = 256;

  vx_parseoptions();
  vx_parseoptions(const vx_parseoptions&) = default;
  vx_parseoptions& operator=(const vx_parseoptions&) = default;
  ~vx_parseoptions() override = default;

  // No lines, tab delimiter, not present, every rule cleared.
  virtual void setDefaults();

  bool isPresent() const { return present_; }
  void setPresent(bool flag) { present_ = flag; }

  // Rule n; n in 0..255 is the caller's duty.
  vx_parserule* getParseRule(int n) { return &rules_[n]; }
  const vx_parserule* getParseRule(int n) const { return &rules_[n]; }
  int getMaxParseRules() const { return kMaxParseRules; }

  // Rule n becomes a copy of rule; the line "RULE_<n>" gets the quoted text
  // when the rule is defined, else it is removed.
  void setParseRule(int n, const vx_parserule& rule);
  void removeParseRule(int n);
  void removeAllParseRules();
  // The highest-numbered defined rule of 1..255 with exactly this text, or
  // else the lowest free one of 1..255 defined with it (added set true);
  // -1 when every rule is taken.
  int findOrAddRule(const std::string& text, bool& added);

 private:
  static std::string ruleKey(int n);

  bool present_ = false;
  std::array<vx_parserule, kMaxParseRules> rules_;
};

}  // namespace vendrax
