// A regular-expression rule as the search engine uses it: the rule text in a
// fixed room and its compiled form (see accession_rules.h).
#pragma once

#include <memory>
#include <regex.h>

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

}  // namespace vendrax
