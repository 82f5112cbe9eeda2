// One parse rule: a POSIX basic regular expression, matched ignoring case,
// with exactly one parenthesised sub-expression that picks the accession or
// description out of a title line.
#pragma once

#include <memory>
#include <regex.h>
#include <string>

#include "quorlib/config/vx_error_list.h"

namespace vendrax {

class vx_parserule {
 public:
  vx_parserule() = default;
  // A compiled source is compiled anew from its text in the copy.
  vx_parserule(const vx_parserule& other);
  vx_parserule& operator=(const vx_parserule& other);
  virtual ~vx_parserule();

  const std::string& getRuleText() const { return text_; }
  // The compiled form is not touched.
  void setRuleText(const std::string& text) { text_ = text; }
  bool isDefined() const { return defined_; }
  void setDefined(bool flag) { defined_ = flag; }

  // Compiles the text. Records CFG_PARSE_RULE_COMPILE_FAILED or CFG_PARSE_RULE_SUBEXPRESSIONS (not exactly
  // one sub-expression) into errors when given; true when the rule is compiled.
  bool compile(vx_error_list* errors);
  bool isCompiled() const { return compiled_ != nullptr; }
  // The compiled expression for matching (sub-match 1 is the result); null
  // when not compiled.
  const regex_t* getCompiledRule() const { return compiled_.get(); }

  // Empty text, not compiled, not defined.
  void clear();

 private:
  struct regex_deleter {
    void operator()(regex_t* re) const;
  };

  bool defined_ = false;
  std::string text_;
  std::unique_ptr<regex_t, regex_deleter> compiled_;
};

}  // namespace vendrax
