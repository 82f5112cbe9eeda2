// Accession and description rules: a POSIX basic regular expression,
// matched ignoring case, with exactly one sub-expression that picks a piece
// of a FASTA title line or a reference-file line (the accession, the
// description or a species name). Two rule texts are applied without the
// expression engine: "\(.*\)" (the whole line) and "C;Species .*:\(.*\)"
// (the text after the line's first ':').
#pragma once

#include "common/bridge/parse_rule_config.h"

namespace vendrax {

// Compiles the rule's text into the rule. On a compile error message 127
// (the text and the library's error text), with a number of sub-expressions
// other than 1 message 128; the rule then stays without a compiled form.
// True when compiled.
bool compileParseRule(parse_rule_config& rule);

// Applies the rule to the line and copies the picked text, cut to room - 1
// characters, into out. Returns out, or null when nothing was taken: a rule
// that is not compiled (message 127), no match (message 129 when
// reportNoMatch is set; the line's first 199 characters and the rule text),
// or another matching error (printed as "regexe: %s\n").
char* getAccessionFromTitle(const char* line, char* out, int room, const parse_rule_config& rule,
                            bool reportNoMatch);

}  // namespace vendrax
