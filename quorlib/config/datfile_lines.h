// How the reader of the main configuration file takes its lines, for a
// program that handles the file's text as the reader would: which line
// begins a section, which ends it, and which key an Options line sets.
#pragma once

#include <string>

namespace vendrax::datfile_lines {

// The section whose header the line is, read outside the sections with its
// leading blanks and tabs removed: the name the reader knows it by
// ("Cluster", "Taxonomy_", ...), or null for a line that begins none.
const char* sectionHeaderOf(const std::string& line);

// "end" in any case followed by a blank, CR, LF or nothing.
bool isEndLine(const std::string& line);

// Whether the line, as it stands in the file, ends the section of that
// header (a name sectionHeaderOf gives): the Files section ends only at an
// end line at the start of a line, every other one at any indentation.
bool endsSection(const char* header, const std::string& line);

// The key an Options line (leading and trailing blanks removed) is read as:
// the first whose name begins it, compared case sensitively; null for a
// line of no key.
const char* optionKeyReadFrom(const char* line);

}  // namespace vendrax::datfile_lines
