// The options of the configuration that change a search's results on a
// cluster node, which the master sends with every upload
// ("SEARCHOPTION <name> <value>", cluster_protocol.h) so that its nodes
// search with its values whatever their own configuration holds: the
// longest sequence, the most queries, the modification permutations kept,
// the peak iteration's start, the precursor cut-out, the shortest peptide
// and the most variable modifications of a peptide, the most variable and
// error-tolerant modifications of a search and the accessions of an
// error-tolerant one, the centroid width, the range of unsuspected
// modification deltas and the quantitation method of the ICAT switch. The
// switches of "UPLOADSTART" carry the rest (charge selection, intensity
// groups); the options that only shape the results file stay with the
// master, which writes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vendrax {

struct engine_options;

// "<name> <value>" for each of those options, with the record's values;
// the values of real options are written to be read back exactly.
std::vector<std::string> searchOptionTexts(const engine_options& options);

// Takes "<name> <value>" into the record; false, with the reason in
// problem and the record untouched, when the name is none of those options
// or the value is not one the option holds (a whole number within its
// bounds, a finite real number within its bounds, a text that fits its
// field); the bounds are those of the configuration's own rule.
bool takeSearchOption(std::string_view text, engine_options& options, std::string& problem);

// Whether a node that took the lines taken of an upload (each taken by
// takeSearchOption) can take text as well: false, with the reason in
// problem, when takeSearchOption refuses it, when its option was sent
// already, or when it makes the precursor cut-out's upper end lie below its
// lower one, as the configuration refuses such a cut-out.
bool takeNextSearchOption(const std::vector<std::string>& taken, std::string_view text, std::string& problem);

}  // namespace vendrax
