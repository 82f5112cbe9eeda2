// What is wrong with a results file that is not sound, as results_reader
// finds it, and how it is told: a summary short enough for the first line
// of a warning, and detail lines that show a few of each kind and count the
// rest, so that a file damaged throughout is still told in a few lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vendrax {

// A line inside a section (or before the first) that is not of the form
// the section is written in.
struct unreadable_line {
  int line = 0;  // 1-based line of the file
  bool beforeFirstSection = false;
  std::string section;
  std::string text;
};

// A section that the index places at another line than its boundary line.
struct misplaced_section {
  std::string section;
  std::string indexText;         // the index's value, as it stands
  std::optional<int> indexLine;  // that value as a line number
  int line = 0;                  // the section's boundary line
};

// A run of query numbers first..last.
struct query_range {
  int first = 0;
  int last = 0;
};

struct results_damage {
  bool unclosed = false;  // no closing boundary: the file was cut short
  bool noIndex = false;
  std::string lastSection;  // the section an unclosed file ends in
  int lastSectionLine = 0;
  std::vector<unreadable_line> unreadable;
  std::vector<misplaced_section> misplaced;  // in the order of the file
  std::vector<std::string> unindexed;        // sections the index lacks
  std::vector<std::string> absent;           // sections the index names that the file lacks
  int queriesSearched = 0;                   // the header's "queries"
  std::vector<query_range> queriesWithoutSection;

  bool sound() const {
    return !unclosed && !noIndex && unreadable.empty() && misplaced.empty() && unindexed.empty() && absent.empty() &&
           queriesWithoutSection.empty();
  }
};

// The damage in one short line of "; "-separated items, each a count or a
// few names: "no closing boundary; no index section; queries 84 to 166 of
// the 166 searched have no section in it; it ends in section query83 (from
// line 2345), which may be cut short; 3 lines cannot be read; the index
// places 167 sections at other lines". Empty for a sound file.
std::string damageSummary(const results_damage& damage);

// One line per fault, at most a few of each kind shown and the rest
// counted: "line 12 (section parameters) cannot be read: "garbage"",
// "sections parameters to query166 (167) start 1 line after where the
// index places them". Text from the file is made printable and cut short.
std::vector<std::string> damageDetails(const results_damage& damage);

}  // namespace vendrax
