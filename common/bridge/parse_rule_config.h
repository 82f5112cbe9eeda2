// An accession or description rule as the search engine keeps it: the rule
// text in a fixed room and its compiled form, a POSIX basic regular
// expression matched ignoring case, with exactly one sub-expression that
// picks a piece of a line (see accession_rules.h, which applies it).
#pragma once

#include <memory>
#include <regex.h>
#include <string>

namespace vendrax {

class vx_parserule;

struct parse_rule_config {
  static constexpr int kTextRoom = 128;

  struct regex_deleter {
    void operator()(regex_t* expression) const;
  };

  char text[kTextRoom] = {};  // empty: no rule
  // Null when the text is empty or failed to compile.
  std::unique_ptr<regex_t, regex_deleter> compiled;

  parse_rule_config() = default;
  parse_rule_config(const parse_rule_config&) = delete;
  parse_rule_config& operator=(const parse_rule_config&) = delete;
  ~parse_rule_config() { clear(); }

  // Empty text, compiled expression freed.
  void clear();
  // Copies the rule's text (cut to 127 characters), frees the old compiled
  // expression and compiles the new text when it is not empty (messages 127
  // and 128 on failure).
  void setFromParseRule(const vx_parserule& rule);
};

// Compiles the rule's text into the rule. On a compile error message 127
// (the text and the library's error text), with a number of sub-expressions
// other than 1 message 128; the rule then stays without a compiled form.
// True when compiled.
bool compileParseRule(parse_rule_config& rule);

// The expression library's text for an error code of the expression.
std::string regexErrorText(int code, const regex_t* expression);

}  // namespace vendrax
