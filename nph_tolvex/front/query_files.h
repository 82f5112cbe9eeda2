// The two writers of query lines, the one text form in which every query
// travels from the peak-list readers through the query files to the query
// line parser:
//   "<mass> FROM(<value>,<charges>) INTENSITY(<x>) TITLE(<encoded>) ..."
// Each item is followed by one blank; titles, modification and instrument
// names are %-encoded (urlEncode) so that blanks, commas and parentheses in
// them cannot end their qualifier. The other values are written as given;
// they come from single input lines and so hold no CR or LF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vendrax {

struct peak {
  double mass = 0;
  double intensity = 0;
};

// One spectrum or query as the readers collect it; empty texts and lists
// are left out of the line.
struct query_line_fields {
  std::string title;
  double observedValue = 0;  // precursor m/z, or the mass of a PMF peak
  std::int32_t chargeMask = 0;
  double intensity = 0;      // always written
  double tolerance = 0;      // written as PEPTOL when it or the unit differs from the form's
  int toleranceUnit = 0;
  std::vector<std::string> seqValues;
  std::vector<std::string> tags;
  std::vector<int> tagKinds;  // per tag: 0 TAG, 1 ETAG
  std::string composition;
  std::vector<peak> ions;
  std::string scans;
  std::string retentionTime;
  std::vector<std::string> itModNames;
  std::string instrument;
};

// What of the request a query line is written against: the form's peptide
// tolerance and unit (TOL, TOLU), against which a query's own tolerance is
// written as PEPTOL, and the mass type that turns the observed value into
// the line's relative mass; the job number of the messages; and, when
// given, the count of the queries the writers leave out for their mass.
struct query_line_form {
  double tolerance = 0;
  int unit = 0;
  bool averageMasses = false;
  int job = 0;
  int* leftOut = nullptr;
};

// Where a query comes from, for the messages that name it: the line of the
// data file at which it begins and, for a query without a title, the text
// that names it (the spectrum's first line or the mass line as written).
struct query_origin {
  int line = 0;
  std::string text;
};

// Whether the observed value gives a relative mass within the limits at a
// charge of the mask (the value itself under "from file").
bool givesPeptideMass(double observedValue, std::int32_t chargeMask, bool averageMasses);

// Appends the line of a spectrum to lines (emptied first with clearFirst).
// Nothing for the invalid-charge code; nothing either when the observed
// value gives no relative mass within the limits at any charge of the mask:
// message 552 or 553 then names the query (its title, or origin.text) and
// origin.line, and form.leftOut counts it. More than 10,000 ions: message 31
// with origin.line, and only the first 10,000 are written. Returns whether a
// line was appended.
bool writeQueryLine(const query_line_fields& fields, const query_line_form& form, const query_origin& origin,
                    std::vector<std::string>& lines, bool clearFirst);

// Empties lines, then appends "<mass> FROM(<value>,<charges>) ", the
// intensity when it is 0 or more, and rest as given. Nothing for the
// invalid-charge code, nor for a value that gives no relative mass within
// the limits (message 552 or 553 naming origin, as writeQueryLine). Returns
// whether a line was appended.
bool writeSimpleQueryLine(double observedValue, std::int32_t chargeMask, double intensity, const query_line_form& form,
                          const query_origin& origin, std::vector<std::string>& lines,
                          const std::string& rest = std::string());

}  // namespace vendrax
