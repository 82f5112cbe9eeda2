// What is wrong with a results file that is not sound, as results_reader
// finds it, and how it is told: a short first line for a warning, and
// detail lines that show a few of each kind and count the rest, so that a
// file damaged throughout is still told in a few lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vendrax {

// A line of the file (from 1), or a count of lines: 64 bits, as a file may
// hold more lines than 32 bits count.
using line_number = std::int64_t;

// Faults of one kind told one by one; the rest are counted. The reader
// keeps no more of the unreadable lines than these.
inline constexpr std::size_t kFaultsShownPerKind = 5;

// A line inside a section (or before the first) that is not of the form
// the section is written in, or that is longer than any the search writes.
struct unreadable_line {
  line_number line = 0;  // 1-based line of the file
  bool beforeFirstSection = false;
  std::string section;
  std::string text;  // its head
  bool tooLong = false;
};

// Lines that repeat a key of their section, which the search writes once:
// the first of them named, all counted.
struct repeated_keys {
  long long lines = 0;
  line_number firstLine = 0;  // 1-based line of the file
  std::string section;
  std::string key;  // its head
};

// A section that the index places at another line than its boundary line.
struct misplaced_section {
  std::string section;
  std::string indexText;         // the index's value, as it stands
  std::optional<line_number> indexLine;  // that value as a line number
  line_number line = 0;                  // the section's boundary line
};

// A run of query numbers first..last.
struct query_range {
  int first = 0;
  int last = 0;
};

// What follows the closing boundary when it is more than the list of the
// error-tolerant pass's proteins that a search may write there: text that
// does not belong to the file (another file joined on, text added), or
// that list stopping short.
struct after_close {
  line_number line = 0;     // the first line that is not of the list; 0: none
  std::string text;          // its head
  line_number listed = 0;    // when the list stops short: the accessions it holds
  line_number accessions = 0;  // of the accessions it should hold

  bool sound() const { return line == 0; }
};

struct results_damage {
  bool unclosed = false;  // no closing boundary: the file was cut short
  bool noIndex = false;
  std::string lastSection;  // the section an unclosed file ends in
  line_number lastSectionLine = 0;
  std::vector<unreadable_line> unreadable;  // the first kFaultsShownPerKind of them
  long long unreadableLines = 0;             // all of them
  repeated_keys repeated;
  std::vector<misplaced_section> misplaced;  // in the order of the file
  std::vector<std::string> unindexed;        // sections the index lacks
  std::vector<std::string> absent;           // sections the index names that the file lacks
  line_number lines = 0;                     // of the file
  line_number crLineEnds = 0;                // lines that end in CR LF
  line_number firstCrLine = 0;
  bool noQueryCount = false;                 // the header has no "queries"
  int queriesSearched = 0;                   // the header's "queries"; 0 when it does not read
  std::vector<query_range> queriesWithoutSection;
  std::vector<query_range> queriesBeyondCount;  // query sections above the queries searched
  long long queriesBeyondUnlisted = 0;           // further such sections, too scattered to list
  long long queriesLeftOut = 0;                  // of those sections, left out of the report
  long long queriesKeptBeyondCount = 0;          // how many of them the report covers at most
  after_close afterClose;

  bool sound() const {
    return !unclosed && !noIndex && crLineEnds == 0 && !noQueryCount && unreadableLines == 0 && repeated.lines == 0 &&
           misplaced.empty() &&
           unindexed.empty() && absent.empty() && queriesWithoutSection.empty() && queriesBeyondCount.empty() &&
           afterClose.sound();
  }
};

// The first line of a warning about the file at path, short whatever the
// damage or the path (under 160 bytes): "Warning: PATH is cut short (or
// damaged); the report covers only what it holds:". Empty for a sound
// file.
std::string damageHeadline(const results_damage& damage, const std::string& path);

// One line per fault, at most a few of each kind shown and the rest
// counted: "line 12 (section parameters) cannot be read: "garbage"",
// "sections parameters to query166 (167) start 1 line after where the
// index places them". Text from the file is made printable and cut short.
std::vector<std::string> damageDetails(const results_damage& damage);

}  // namespace vendrax
