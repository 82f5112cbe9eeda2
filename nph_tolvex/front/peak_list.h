// The peak-list readers of the conversion. Each reads from a text scanner
// positioned at a line, counts the lines it passes and appends the query
// lines it makes (query_files.h); convertPeakList (file_upload.h) chooses
// the reader and stores what it makes.
//
// Lines are taken whole into a bounded line buffer: a line of
// file_upload::kLineRoom characters or more is message 60 and ends the
// reading, never cut into two.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sys/text_scanner.h"
#include "nph_tolvex/front/query_files.h"

namespace vendrax {

class file_upload;
struct search_params;

// The IT_MODS and INSTRUMENT names a spectrum's lines gave, in their order,
// kept for the search's lists of names until its query lines are stored.
struct collected_names {
  std::vector<std::string> modNames;
  std::vector<std::string> instruments;
  // Adds to the search's lists each name they do not hold yet.
  void addTo(search_params& params) const;
};

// A peak list being read: the scanner, the number of its current line
// (from 1) and the request's settings the readers use.
struct peak_list_input {
  text_scanner& scanner;
  file_upload& upload;
  int lineNumber = 1;
  std::int32_t defaultChargeMask = 0;
  query_line_form form;
  bool clusterNode = false;
  bool failed = false;  // a message ended the reading
  double precursor = 0;  // the form's PRECURSOR m/z; 0 when not given
  bool chargeGiven = true;  // the form named the default charges (CHARGE, TWO)
  // The line at which the query last made begins (a block's BEGIN IONS
  // line, a spectrum's first line): the messages of its checks name it.
  int queryLine = 1;
  bool smallIonNamed = false;  // message 561 was given (matchableIon)
  bool joinedSpectrumNamed = false;  // message 568 or 586 was given (spectra joined)
  // The generic format: the title of the last block that gave one, and
  // whether messages 578 (a block without a title after it) and 579 (a
  // peak line of further columns) were given.
  std::string titleBefore{};
  bool untitledNamed = false;
  bool furtherColumnsNamed = false;
  // The masses of a fingerprint read so far, each with the place that gave
  // it first (a line, or a value of an array).
  std::map<double, int> fingerprintMasses{};
  // Where the names the spectra give go: the search's lists when null.
  collected_names* names = nullptr;

  // The job number the reader's messages carry (the request's).
  int job() const;
  // A spectrum's IT_MODS name and INSTRUMENT name, for the search's lists
  // (on a cluster node the master's lists hold them).
  void collectModName(const std::string& name);
  void collectInstrument(const std::string& name);
  // The name kept in names' list (spectra read ahead), or added to the
  // search's list at once.
  void collect(std::vector<std::string> collected_names::*kept, std::vector<std::string> search_params::*list,
               const std::string& name);
  // The current line without its line end; false at the end of the input,
  // and (failed set) after message 60 for a line too long.
  bool currentLine(std::string& line);
  // Whether a fragment ion of the mass can be matched: false for one up to
  // search_params::smallestFragmentIon, which is left out; the first of the
  // peak list is named (message 561, with its line and its text as written).
  bool matchableIon(double mass, int line, const std::string& written);
  // The place that gave a fingerprint's mass before; none when this is the
  // first, which is then recorded with its place. A mass given again
  // would be weighed twice by the fingerprint's score: every fingerprint
  // reader leaves it out and names it (messages 584, 587).
  std::optional<int> earlierFingerprintMass(double mass, int place);
  // Moves past the current line; false at the end of the input, where the
  // line number stays at the last line.
  bool nextLine();
  // The charges of a spectrum of fragment ions that gives none of its own
  // (its first line at line): the form's default charges. When the form
  // named none, the default would take the precursor for a neutral mass:
  // message 514 refuses the search (failed set).
  std::int32_t formCharges(int line);
  // A spectrum that holds no fragment ion (none of its peak lines, or only
  // masses of 0), named by its title or first line (spectrum) and its line:
  // message 555, and it is counted as left out.
  void leaveOutWithoutIons(const std::string& spectrum, int line);
  // Message 88 naming the current line and its text; ends the reading
  // (failed set).
  void refuseLine(const std::string& line);
  // Message 8 naming the current line and the word that is no intensity (a
  // negative one, or no number); ends the reading (failed set).
  void refuseIntensity(std::string_view word);
  // A number of the current line, read whole as the search form's numbers
  // are (platform::parse_decimal: no decimal comma, no text after it); none
  // after refuseLine for any other word.
  std::optional<double> numberOf(std::string_view word, const std::string& line);
  // A spectrum's own charge that no search can use (written as written, at
  // line) is left out, the same in every format that names one: the
  // spectrum is searched at its other charges or, when it gives none, at the
  // form's, and message 546 names it with the spectrum. With neither (CHARGE
  // "from file") the format's refusal names it (failed set): false.
  bool leaveOutCharge(const std::string& spectrum, int line, const std::string& written, std::int32_t otherCharges,
                      int refusal);
  // The query line fields of one spectrum with the form's tolerance.
  query_line_fields spectrumFields(std::string title, double observed, std::int32_t chargeMask, double intensity,
                                   std::vector<peak> ions) const;
};

// A line that starts with one of "#;!/" or holds only blanks and tabs.
bool isCommentOrBlank(const std::string& line);

// A line of a peak list that shows a format no reader takes: its number,
// the column at which it shows it (an XML document's root element) and its
// text from there on.
struct unread_format_line {
  int line = 0;
  int column = 1;
  std::string_view text;
};
// When the text held from the current line on shows a peak-list format that
// no reader takes (an MS2 file's header or spectrum line; after an XML
// declaration, the root element of an mzML or mzXML document), message 511
// names the format, that line and the formats that are read.
std::optional<unread_format_line> reportUnreadFormat(const peak_list_input& input, std::string_view held);

// Reads one query of the generic format (BEGIN IONS blocks, query-syntax
// lines, bare masses) into lines; false when the input ended or a message
// stopped the reading with no line made. A block's TITLE=, PEPMASS=, TOL=,
// TOLU=, COMP=, SCANS=, RTINSECONDS= and INSTRUMENT= are given once
// (message 576 names a second line); its title is its own, none without a
// TITLE= line. In an MS/MS ion search a block without fragment ions or
// tags is left out (message 555).
bool readTgf(peak_list_input& input, std::vector<std::string>& lines);

// How the peak-block reader takes a block's lines.
enum class peak_block_mode {
  generic,  // up to the line that begins "END IONS"
  dta,      // up to a blank line or the end of the input
  asc,      // the same; the first column is a peak number
  sciex,    // to the end of the input, blank lines passed; a comma after
            // another character is a thousands separator
};

// A number without the commas that group its whole digits in threes
// ("12,345.6" is 12345.6); any other comma ("1416,72", "1,23") is kept, so
// that the word is no number: it is a decimal comma, not a separator.
std::string withoutThousandsSeparators(std::string_view word);

// Whether a line of a peak block begins the next spectrum instead (the
// block ends before it); it may end the reading with a message
// (input.failed set).
using peak_block_end = std::function<bool(const std::string& line)>;

// Reads a block of fragment ions, "mass intensity" a line (further fields
// ignored), from the current line on; each number read whole (a mass that
// is none is message 88, a line with a mass alone 430, an intensity that is
// none message 8). A Sciex number may group
// its whole digits in threes with commas ("12,345.6"); a comma anywhere
// else is no separator. A generic block ends at the line that is "END
// IONS" (the input is left there; message 112 when the input ends first or
// another block's BEGIN IONS line comes, 500 for a key line among its
// peaks; its first peak line of further fields is named, message 579; blank
// and comment lines among its peaks are passed); any other at a blank line
// (the input is left after it; a Sciex block passes it) or the end of the
// input, and also before a line for which endsBefore holds (the input is
// left there). A mass of 0 is not stored; nor is any other ion no fragment
// can match (a mass up to search_params::smallestFragmentIon, negative ones
// included), the first of the peak list named (message 561). At most
// kMaxPeaks - 1 peaks: one more is message 31 (with startLine), the block's
// peaks are dropped, and dropped (when given) is set. Input.failed is set
// for 88, 430, 8, 112 and 500.
std::vector<peak> readPeakBlock(peak_list_input& input, int startLine, peak_block_mode mode = peak_block_mode::generic,
                                bool* dropped = nullptr, const peak_block_end& endsBefore = nullptr);

// The instrument formats of MS/MS and sequence query searches. Each call
// reads spectra until one makes a query line (appended to lines, emptied
// first) and returns true; false when the input ended or a message ended the
// reading (input.failed). Comment lines ("#;!/") and blank lines before a
// spectrum are passed. A spectrum that holds no fragment ion (message 555)
// or whose precursor gives no peptide mass at its charges (552, 553) is
// left out, named with its first line, and the next one read.
//
// DTA ("MH+ charge" then peaks) and PKL ("m/z intensity charge" then peaks),
// spectra separated by blank lines; a first line's words that are no
// numbers read whole are message 88. Charges 1 to 8 are the precursor's;
// above 8 the spectrum is left out (message 93); an unknown charge (0, or
// -1 with message 94) takes the default charges, a DTA's MH+ turned into the
// m/z of each. Messages 20 (DTA) and 92 (PKL) for a malformed first line,
// 548 for a charge these formats cannot mean (2.5, -2). A spectrum's peaks
// may come in any order. A spectrum ends also where the next one's first
// line follows its peaks at once (files joined, each listing its peaks by
// rising m/z), where nothing else can be meant: a line of the first line's
// shape, its last number a whole number, whose m/z breaks the rise of the
// spectrum's peaks so far while the lines after it rise again, the two
// rises spanning 16 lines together, begins the next spectrum (the first
// of a file named, message 586). A PKL spectrum is also told by the shape
// of its peak lines: when its first peak line holds two numbers, a line of
// three begins the next spectrum (message 568) unless it stands in the
// rise of the spectrum's peaks so far (a peak); when it carries a third
// column, a line of two after them is message 569 (which line began
// another spectrum cannot be told).
bool readDtaOrPkl(peak_list_input& input, std::vector<std::string>& lines, bool pkl);
// Finnigan ASC: a spectrum begins at its title or precursor line (other
// text before it is passed): an optional "LIST: <title>" line, the
// precursor as the fourth word from the next "Mode:", read whole (message
// 88 when it is no number), the peak table after the heading whose first
// word is "No."
// (after any blanks or tabs). Both are looked for within the spectrum:
// another spectrum's title, precursor line or heading, or a peak row,
// ends it first (message 20 for a precursor not above 0 or missing, 567
// for a missing heading, each naming the line where the search ended).
bool readAsc(peak_list_input& input, std::vector<std::string>& lines);
// A PerSeptive peak table of one spectrum whose precursor is the form's:
// peaks within 2 Da of it are left out (messages 241, 242, 244 for the
// table's head, 243 without a precursor, 20 without peaks).
bool readPerSeptive(peak_list_input& input, std::vector<std::string>& lines);
// Sciex API III: the list is one spectrum of the form's precursor, its
// peaks to the end of the input, blank lines passed (messages 243, 20).
bool readSciex(peak_list_input& input, std::vector<std::string>& lines);

// The XML peak lists, read as a stream from the file (the uploaded peak
// list) with the SAX reader of the XML helper; each makes its query lines
// and stores them through the upload. A Bruker peak list ("pklist" of "pk"
// elements with "mass" and "absi", each once) is one MS/MS query whose
// precursor is the form's (left out with message 555 without peaks), or in
// a PMF search one query per peak. An mzData document gives a
// query per MS/MS spectrum with its precursor, or one PMF set from its only
// MS1 spectrum, and its description as "_mzData." form items. A file of
// both kinds is read by the search's kind: a PMF search passes over the
// spectra with a precursorList, an MS/MS search those without one (each
// named, message 559). An m/z or intensity that is an infinity or a NaN is
// message 570. It is
// validated against the mzData schema beside the working directory. A
// ChargeState of 0, or one no search can use, is left out
// (peak_list_input::leaveOutCharge; refused with message 549). A spectrum
// without peaks (message 555), or whose precursor gives no peptide mass
// (552 for one of 0 or below), is left out, named with its line; an array
// that holds another number of values than its length says, one of 0
// included, is message 437. Messages 436
// (unreadable document), 437 (unexpected content), 438, 390 and 243; an
// mzML or mzXML document is named by message 511 before 437 names its root
// element (convertPeakList).
void readBrukerXml(peak_list_input& input, std::FILE* file);
void readMzData(peak_list_input& input, std::FILE* file);
// The relative path from the working directory to the mzData schema.
inline constexpr const char kMzDataSchemaPath[] = "/../html/xmlns/schema/mzdata/mzdata.xsd";

// The PMF readers: each peak of the whole list becomes one line, stored at
// once with store; they stop when store fails or the list has more than
// file_upload::kPmfQueryLimit peaks (message 390). A mass given again on a
// later line would be weighed twice by the fingerprint's score: that line
// is left out, named with the first (message 584).
using pmf_store = bool (*)(file_upload& upload, const std::vector<std::string>& lines, int lineNumber);
// Every format but the PerSeptive table and the Bruker report: "mass
// [intensity]" per line, fields split at any of " ,\t:;", each a number
// read whole; any other line, or one of more fields, is message 88, and an
// intensity below 0 message 8. A mass that no peptide has and that a comma
// splits from the rest of its word is read whole when the comma groups
// thousands ("1,416.72"), else refused (message 88).
void readMassList(peak_list_input& input, pmf_store store);
// The PerSeptive mass table ("Peak Table", "Center X", "STD.Misc", then the
// data rows).
void readPeakTable(peak_list_input& input, pmf_store store);
// The head of a PerSeptive table, up to the "STD.Misc" line, its lines
// beginning after any blanks or tabs; false after message 241, 242 or 244
// (242 at a data row, which shows "Center X" missing).
bool readPeakTableHead(peak_list_input& input);
// The data rows after the head, every other line to the end of the input,
// and also a line after a row that begins with a number (rows written on
// consecutive lines); blank lines are passed and not counted: the mass and intensity (-1 when missing), the row's
// first two words, of each row whose mass is not 0, handed to row with the
// row's line; false when row asked to stop, a word was no number read whole
// (message 88) or an intensity is below 0 (message 8).
using peak_table_row = std::function<bool(double mass, double intensity, const std::string& line)>;
bool readPeakTableRows(peak_list_input& input, const peak_table_row& row);
// The Bruker report ("/####...", a "Peak ... Mass" head, its words
// separated by blanks or tabs, then "number mass intensity" rows: a line
// that begins with a number is a row, whose mass and intensity are numbers
// read whole or message 88). A data row before the head shows it missing:
// message 279 names that line.
void readBrukerReport(peak_list_input& input, pmf_store store);

}  // namespace vendrax
