// Reads a search's results file back, for tests and for the demo script:
// the sections with their key=value lines, a check that the file is whole
// and its index points at the sections, and the best peptide match of a
// query.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nph_tolvex/results/longest_line.h"
#include "tools/results_reader/results_damage.h"

namespace vendrax {

struct results_section {
  std::string name;
  line_number line = 0;             // 1-based line of its boundary line
  // Every line after its three-line head of a section written as XML or
  // as property lines, and the lines of the index and the proteins section
  // (the first of each key) in their order; empty for the other sections,
  // whose lines are their values.
  std::vector<std::string> lines;
  // The key=value lines (the first of each key). A line of another form,
  // or no line of a query section, is told as damage, not kept; a line
  // that repeats a key is counted, not kept.
  std::map<std::string, std::string> values;
};

struct best_peptide {
  int query = 0;
  std::string title;
  double mz = 0;
  std::string charge;
  double score = 0;
  std::string sequence;
  std::string accession;
  double calculatedMass = 0;
  double delta = 0;
};

// How the search writes a number: with %d, with %f (or a precision such as
// %.2f), or with %.2e.
enum class number_form { whole, fixed, scientific };

// Text that reads as a number written in the form: an optional minus sign,
// digits and, but for a whole number, a decimal point with digits after it
// and, in scientific form, 'e', a sign and digits. Nothing else (no space,
// '+', hexadecimal, infinity or NaN) and nothing beyond a double's range.
std::optional<double> readNumber(const std::string& text, number_form form);

// Whole-number text that fits an int, as the index, the header's query
// count and numbered keys write it; none for anything else.
std::optional<int> wholeNumber(const std::string& text);

// A count as the search writes it, a whole 64-bit number: decimal digits
// alone (no sign), at most 2^63 - 1; none for anything else. The
// candidates scored against a query ("qmatch") and the entries searched
// are read so, however far past 2^31 they go.
std::optional<std::int64_t> wholeCount(const std::string& text);

// The m/z of a summary's observed value ("m/z,charges"); none when it does
// not read as a positive number.
std::optional<double> observedMz(const std::string& observed);

// A protein hit line's value ("h%d" of a summary section):
// "accession,score,fraction,mass", the accession possibly holding commas,
// the score written with %.2e, the fraction of the queries the protein
// matched (0 to 1) and its mass (not negative) with %.2f. None when it does
// not read so.
struct protein_hit_line {
  std::string accession;
  double score = 0;
  double fraction = 0;
  double mass = 0;
};
std::optional<protein_hit_line> readProteinHit(const std::string& value);

// The quoted text at the start of text (inner doubled quotes made single),
// or the text up to the first ':' when it is not quoted: an accession or a
// description of the peptides and proteins sections.
std::string leadingText(const std::string& text);

// One match line ("q%d_p%d") of a peptides section.
struct peptide_line {
  double calculatedMass = 0;
  double delta = 0;  // the query's mass minus the calculated mass
  std::string sequence;
  std::string modString;  // the variable modification string
  double score = 0;
  std::vector<std::string> accessions;  // quotes removed
};

class results_reader {
 public:
  // False with *error set when the file cannot be opened or read (the
  // path and the system's reason: "cannot open PATH: No such file or
  // directory"), is not a multipart results file (told from its first few
  // hundred bytes), or needs more memory than the program may take (the
  // line it was read to named). What is kept grows with the sections and
  // their distinct values and not with the damage: every line is read with
  // a bound (kLongestResultsLine), of the lines that cannot be read only the first few
  // are kept, the rest counted, lines that repeat a key are counted and
  // query sections beyond the header's count are kept up to
  // kKeptBeyondCount. So a file the search wrote is read whole whatever its
  // size, in memory that follows its size.
  bool read(const std::string& path, std::string* error);
  // Every line up to the longest the search writes (kLongestResultsLine,
  // without its line end, and a CR before it) is read whole. A longer line
  // is damage, read no further than that.

  // Counts the lines of each file read from first + 1 on, as though first
  // lines came before its first: for tests, which cannot cheaply write a
  // file of more lines than 32 bits count.
  void countLinesAfter(line_number first) { linesBefore_ = first; }

  const results_section* section(const std::string& name) const;
  // The value of key in a section; empty when either is missing.
  std::string value(const std::string& section, const std::string& key) const;
  const std::vector<results_section>& sections() const { return sections_; }
  // The highest query number with a section (queries whose section is
  // missing in between are counted too), whatever number of queries the
  // header gives: the report covers every query the file holds, up to
  // kKeptBeyondCount query sections beyond that number. Those past them are
  // told as left out, not kept.
  int queryCount() const;
  static constexpr long long kKeptBeyondCount = 100000;

  // What is wrong with the file: no closing boundary (cut short), no index,
  // lines that end in CR LF, a line that is not of the form its section is
  // written in (a key=value line; for a match line of a peptides section a
  // match, its numbers as the search writes them; for the header's query
  // count and the entries searched after the taxonomy filter, a summary's
  // query mass, observed value, candidate count and homology threshold of
  // a query and its protein hits, a value of that kind; in a query section
  // a key the search writes there), no query count, an index
  // entry that does not name the boundary line of its section, a section
  // missing from the index or named by it and absent, queries searched
  // that have no section, query sections beyond the queries searched, text
  // after the closing boundary other than the list of the error-tolerant
  // pass's proteins, lines that repeat a key of their section that the
  // search writes once (every key but an accession of the proteins section
  // and a '_' form field of the parameters section). Sound when nothing is.
  results_damage damage() const;
  // The damage as detail lines (damageDetails); empty for a sound file.
  std::vector<std::string> check() const { return damageDetails(damage()); }

  // The first peptide match of a query (numbered from 1); none when the
  // query has no match or no such query exists.
  std::optional<best_peptide> bestPeptide(int query) const;
  // Match rank (from 1) of a query in a peptides section ("peptides",
  // "decoy_peptides", "et_peptides"); none when there is no such match.
  std::optional<peptide_line> peptideLine(const std::string& section, int query, int rank) const;

 private:
  // The number of queries searched, as the header says; 0 when it does not.
  int queriesSearched() const;
  // Records a line that cannot be read: its head kept for the first few,
  // every one counted.
  void unreadable(const results_section* section, const std::string& text, bool tooLong = false);
  // Reads the file opened as in, after its reader was cleared.
  bool readFrom(std::istream& in, const std::string& path, std::string* error);
  // Counts a line read and takes a CR off its end (a line that ends in CR
  // LF is read without its CR, and counted: the search writes LF alone, and
  // a copy made as text changes every line end).
  void endLine(std::string& line);
  // The distinct accessions of the error-tolerant pass's matches, in
  // ascending order: what a search that keeps them writes after the
  // closing boundary, one between double quotes on each line.
  std::vector<std::string> errorTolerantAccessions() const;
  // The lines after the closing boundary: those accessions or nothing.
  // Reading stops at the first line that is neither, and reads no more of
  // it than a warning shows.
  void readAfterClose(std::istream& in);

  line_number lines_ = 0;  // of the file, as far as it was read
  line_number linesBefore_ = 0;  // countLinesAfter
  after_close afterClose_;
  std::vector<results_section> sections_;
  std::vector<unreadable_line> unreadable_;  // the first few
  long long unreadableLines_ = 0;
  repeated_keys repeated_;
  int headerQueries_ = 0;                // the header's "queries", once read; 0 before or when it does not read
  long long keptBeyond_ = 0;  // query sections seen beyond that number
  // Those not kept: their numbers as runs in the order of the file, and
  // the count of those past the runs kept.
  std::vector<query_range> beyondRuns_;
  long long beyondUnlisted_ = 0;
  // Notes a query section beyond the header's number.
  void passBeyond(int query);
  std::map<std::string, std::size_t> byName_;
  std::string boundary_;
  bool closed_ = false;
  line_number crLineEnds_ = 0;
  line_number firstCrLine_ = 0;
};

}  // namespace vendrax
