// The one reader of query lines. A query line is a mass, optionally a second
// number (the precursor intensity), and qualifiers such as FROM(...),
// IONS(...), SEQ(...):
//
//   1001.5 2000 FROM(501.76,2+ and 3+) IONS(175.1:20,262.3:15) TITLE(scan 12)
//
// parseQueryLine turns one line into the records of the query list: one
// query_info for the line and one query per candidate charge state. The
// peak-list conversion calls it with scratch records to check each line
// before the lines are sorted and written to query files; the search calls
// it without records for every line of a block's query file, and the
// records are then appended to the block's query list.
//
// The reader is single-threaded (the request thread). It reads the
// request's search parameters and the settings below, which the program's
// entry fills once the search form has been validated and the stage's
// modification groups are built, records what it sees in the request, and
// appends to the query list it is handed. Lines of any
// length are read whole; messages quote at most 299 characters of a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nph_tolvex/front/query_line_settings.h"
#include "nph_tolvex/model/engine_names.h"

namespace vendrax {

class mod_group;
class query_list;
struct search_params;
struct search_request;

// The qualifier keywords in table order; a qualifier's kind is its index.
enum qualifier_kind : int {
  kQualifierSeq = 0,
  kQualifierComp,
  kQualifierIons,
  kQualifierFrom,
  kQualifierTitle,
  kQualifierQuery,
  kQualifierPeptol,
  kQualifierIntensity,
  kQualifierTag,
  kQualifierEtag,
  kQualifierScans,
  kQualifierRtInSeconds,
  kQualifierItMods,
  kQualifierInstrument,
  kQualifierKindCount
};
extern const char* const kQualifierKeywords[kQualifierKindCount];

// The mass and the optional intensity (0 when left out) of a text of one or
// two words separated by blanks or tabs, each a finite decimal number as a
// whole (platform::parse_decimal); none for any other text ("1234,5",
// "500abc", a third word).
std::optional<std::pair<double, double>> readMassAndIntensity(std::string_view text);

// The text inside FROM(...): the observed m/z, then, after a blank, tab or
// comma, the charges, read by the one reader of charge texts. A word that
// is neither the m/z nor a charge makes the text unreadable; a charge-shaped
// word that names no charge a search can use ("34", "12+", "0", "2.5+") is
// kept apart, as written, for the rule of a spectrum's unusable charge.
struct from_reading {
  bool readable = true;
  std::optional<double> mz;       // none when the m/z place is empty
  bool chargesGiven = false;      // a charge word follows the m/z
  std::int32_t chargeMask = 0;    // the charges named that can be searched (0 for none)
  std::vector<std::string> unusable;
};
from_reading readFromText(std::string_view inside);

// One qualifier found on a line: where its name starts and its kind.
struct qualifier_place {
  std::size_t position = 0;
  int kind = kQualifierSeq;
};

// Finds the qualifiers of a line: each is a keyword (any case; a longer
// name starting with a keyword counts as that keyword) preceded by a blank
// or tab, then "(", then ")"; between two qualifiers stand only blanks and
// tabs. Returns them in line order; fromIndex is the index of the FROM
// qualifier among them, or -1. An empty list with ok set when the line has
// no "("; after a fault (message 88 for a name without a blank before it, a
// word between two qualifiers, a "(" without ")" or text after the last
// ")", message 63 for an unknown name, message 572 for a qualifier that
// holds one value given twice, all for the search job) ok is false and the
// list empty. SEQ, COMP, IONS, TAG, ETAG and IT_MODS may be given again:
// their values gather.
std::vector<qualifier_place> findQualifiers(const std::string& line, int* fromIndex, int lineNumber, bool* ok,
                                            int job);

// Applies one qualifier to a query (the text from its keyword to its ")").
// SEQ, COMP, IONS, FROM, PEPTOL, INTENSITY, TAG, ETAG, IT_MODS and
// INSTRUMENT change the query; FROM also sets observed; the others do
// nothing here. ignored is set when the qualifier is to be left out of the
// query (a tag that was not stored). False after a fault (a numbered
// message has been reported).
bool applyQualifier(search_request& request, query& q, std::string text, int lineNumber, int kind,
                    double* observed, bool* ignored);

// Applies TITLE, SCANS, RTINSECONDS and INTENSITY to a line's record; IONS,
// TAG and ETAG mark that some query carries fragment ions or a tag. A faulty
// INTENSITY is reported under job.
void applyQueryInfoQualifier(query_line_state& seen, int kind, const std::string& text, query_info& info, int lineNumber,
                             int job);

// Parses one line. observed receives the observed value (the leading mass
// or FROM's). With existing records (both given) they are reset and
// refilled and nothing is appended to the query list; without, the line's
// query_info and queries are appended to queries and every sequence
// tag is checked with the query matcher (message 471 for a tag that no
// combination explains). Returns the line's charge mask; kNoChargeState
// (0x20000) when the line made no query (no leading number: with existing
// records message 28; no candidate mass; an unknown charge; QUERY(n), which
// only the query area reads, message 573; the intensity given both as the
// second number and as INTENSITY(), message 572). Every qualifier but FROM
// reaches each query of the line, in line order. A query that
// its IT_MODS rejects is not stored (message 493 once per run), nor is its
// line; the mask is returned all the same.
std::int32_t parseQueryLine(search_request& request, query_list& queries, const char* line, double* observed,
                            int lineNumber,
                            query_info* existingInfo = nullptr, query* existingQuery = nullptr);

}  // namespace vendrax
