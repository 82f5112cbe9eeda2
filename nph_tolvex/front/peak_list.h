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
#include <string>
#include <vector>

#include "common/sys/text_scanner.h"
#include "nph_tolvex/front/query_files.h"

namespace vendrax {

class file_upload;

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

  // The current line without its line end; false at the end of the input,
  // and (failed set) after message 60 for a line too long.
  bool currentLine(std::string& line);
  // Moves past the current line; false at the end of the input.
  bool nextLine();
};

// A line that starts with one of "#;!/" or holds only blanks and tabs.
bool isCommentOrBlank(const std::string& line);

// Reads one query of the generic format (BEGIN IONS blocks, query-syntax
// lines, bare masses) into lines; false when the input ended or a message
// stopped the reading with no line made.
bool readTgf(peak_list_input& input, std::vector<std::string>& lines);

// Reads the fragment ions of a generic block from the current line up to
// the line that begins "END IONS", and leaves the input at that line. At
// most kMaxPeaks - 1 peaks: one more is message 31 (with startLine) and the
// block's peaks are dropped. Message 430 for a line without an intensity,
// 8 for a negative one, 112 when the input ends first (input.failed set for
// these three).
std::vector<peak> readPeakBlock(peak_list_input& input, int startLine);

// The PMF readers: each peak of the whole list becomes one line, stored at
// once with store; they stop when store fails or the list has more than
// file_upload::kPmfQueryLimit peaks (message 390).
using pmf_store = bool (*)(file_upload& upload, const std::vector<std::string>& lines, int lineNumber);
// Every format but the PerSeptive table and the Bruker report: "mass
// [intensity]" per line, fields split at any of " ,\t:;".
void readMassList(peak_list_input& input, pmf_store store);
// The PerSeptive mass table ("Peak Table", "Center X", "STD.Misc", then a
// data row every other line).
void readPeakTable(peak_list_input& input, pmf_store store);
// The Bruker report ("/####...", a "Peak ... Mass" head, then
// "number mass intensity" rows).
void readBrukerReport(peak_list_input& input, pmf_store store);

}  // namespace vendrax
