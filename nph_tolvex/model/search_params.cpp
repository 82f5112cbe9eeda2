/*
 * Sets up and checks the search's own parameters. setupInstruments turns the collected names into
 * parallel vectors of names, fragmentation rules and ion tables, and checkIonTolerance later walks
 * those rules, so it reports nothing if it runs before them. The tolerance checks leave the
 * settings as they are and report through error_reporter under the caller's job number.
 */
#include "nph_tolvex/model/search_params.h"

#include <algorithm>
#include <string>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "platform/numbers.h"
#include "quorlib/chemistry/vx_fragmentation_rules_file.h"

namespace vendrax {

namespace {

// The widest peptide tolerance, by search type (PMF and MIS, then SQ) and
// unit (%, mmu, ppm, Da).
constexpr double kPeptideToleranceLimits[2][4] = {{1, 10000, 10000, 10}, {25, 250000, 250000, 250}};

// Beyond this many ion series per 111 Da window of the fragment tolerance
// the series can no longer be told apart.
constexpr double kIonSeriesCrowding = 0.99;

const char* unitName(const search_text_tables& texts, int unit) {
  return unit >= 0 && unit < kToleranceUnitCount ? texts.toleranceUnits[unit] : "";
}

}  // namespace

const search_text_tables& searchTextTables() {
  static const search_text_tables tables;
  return tables;
}

bool search_params::setupInstruments(const char* instrument, const vx_fragmentation_rules_file& rules,
                                     int job) {
  std::vector<std::string> names{instrument && *instrument ? instrument : kDefaultInstrumentName};
  for (const std::string& name : instrumentNames) {
    // The comparison is exact, so names differing only in case keep separate entries. Starting
    // from the search's own instrument keeps it at index 0 even when a query named it too.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  bool found = true;
  for (const std::string& name : names) {
    // A missing name does not stop the loop, so each one gets its own message.
    if (rules.getInstrumentByName(name)) continue;
    error_reporter::report(ERR_INSTRUMENT_NOT_FOUND, job, name.c_str());
    found = false;
  }
  instrumentNames = std::move(names);
  fragRules.assign(instrumentNames.size(), frag_rules());
  ionTables.assign(instrumentNames.size(), ion_series_table());
  for (std::size_t i = 0; i < instrumentNames.size(); ++i) {
    // A name without rules keeps its default frag_rules, so the index still matches across the
    // three vectors.
    if (const vx_instrument_rules* rule = rules.getInstrumentByName(instrumentNames[i])) fragRules[i].fill(*rule);
  }
  return found;
}

void search_params::checkPeptideTolerance(const search_text_tables& texts, int job) const {
  checkPeptideTolerance(peptideTolerance, peptideToleranceUnit, texts, job);
}

// Picks the limit by search type and unit. For a PMF search, 0.02 kDa becomes 20 Da, exceeds the
// limit of 10, and the message names 10 Da. Search types and units outside the table pass
// unchecked.
bool search_params::checkPeptideTolerance(double tolerance, int unit, const search_text_tables& texts,
                                          int job) const {
  int row;
  switch (searchType) {
    case kPmf:
    case kMsms: row = 0; break;
    case kSequenceQuery: row = 1; break;
    default: return true;
  }
  if (unit == kToleranceKiloDa) {
    // Checked against the dalton limit, so kDa cannot widen the window past it.
    tolerance *= 1000;
    unit = kToleranceDa;
  }
  if (unit < 0 || unit > kToleranceDa) return true;
  double limit = kPeptideToleranceLimits[row][unit];
  if (tolerance > limit) {
    error_reporter::report(message_site(ERR_PEPTOL_TOO_BIG), job, static_cast<int>(limit), unitName(texts, unit));
    return false;
  }
  return true;
}

double search_params::smallestFragmentIon() const {
  return toleranceHigh(0.1, fragmentTolerance, static_cast<unsigned>(fragmentToleranceUnit));
}

void search_params::checkIonTolerance(int job) {
  const unsigned unit = static_cast<unsigned>(fragmentToleranceUnit);
  // Stored before the early return, so the width is available even when no check was asked for. A
  // tolerance of 0.1 % gives 999 to 1001, a width of 2.
  fragmentWidthAt1000 = toleranceHigh(1000, fragmentTolerance, unit) - toleranceLow(1000, fragmentTolerance, unit);
  if (!checkFragmentTolerance) return;
  for (const frag_rules& rules : fragRules) {
    int n = rules.countIonSeries();
    // Series count times width, per 111 Da. With a width of 10, 11 series give 110 / 111 = 0.991
    // and are reported, while 10 series give 0.90 and pass.
    if (n * fragmentWidthAt1000 * (1 / kAverageResidueMass) > kIonSeriesCrowding) {
      std::string width = platform::format_fixed(fragmentWidthAt1000, 2) + " ";
      std::string series = std::to_string(n);
      error_reporter::report(ERR_IONS_TOL_FAR_TOO_BIG, job, width.c_str(),
                             unitName(searchTextTables(), fragmentToleranceUnit), series.c_str());
    }
  }
}

}  // namespace vendrax
