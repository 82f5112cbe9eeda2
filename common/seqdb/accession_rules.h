// Accession and description rules: a POSIX basic regular expression,
// matched ignoring case, with exactly one sub-expression that picks a piece
// of a FASTA title line or a reference-file line (the accession, the
// description or a species name). Two rule texts are applied without the
// expression engine: "\(.*\)" (the whole line) and "C;Species .*:\(.*\)"
// (the text after the line's first ':').
//
// A rule comes as the parse_rule_config record that holds its text and
// compiled form.
#pragma once

#include "common/bridge/parse_rule_config.h"

namespace vendrax {

// Applies the rule to the line and copies the picked text, cut to room - 1
// characters, into out. Returns out, or null when nothing was taken: a rule
// that is not compiled (message 127), no match, or another matching error
// (printed as "regexe: %s\n"). With asAccession the text is taken as an
// entry's accession: an empty pick is none, and a line from which none is
// taken because the rule does not match it, or matches it by an empty group,
// is reported (message 129: the line's first 199 characters and the rule
// text).
char* getAccessionFromTitle(const char* line, char* out, int room, const parse_rule_config& rule,
                            bool asAccession);

}  // namespace vendrax
