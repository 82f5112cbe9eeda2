/*
 * Writes each query in two forms: as a numbered section of the results file, and as an entry of an
 * optional .tgf export that repeats the search's input. writeQuerySection prints what is known of
 * one query and passes its peaks to writeIons, which sorts and groups them by ion series.
 * writeTgfExport goes through a whole block, and tgfStarted_ tells it whether to create the export
 * or add to it.
 */
#include <algorithm>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/model/form_fields.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "nph_tolvex/results/outfile.h"
#include "nph_tolvex/results/results_sections.h"
#include "platform/numbers.h"

namespace vendrax {

namespace {

// The ion line a peak belongs to: 0 unassigned (either series), 1 the b
// series only, 2 the y series only.
int ionLine(const fragment_ion& ion) {
  // A peak with both series flags counts as unassigned, just like one with neither, because each
  // comparison needs exactly one flag.
  const std::uint32_t series = ion.series & kQuerySeriesFlags;
  if (series == kQueryBSeries) return 1;
  if (series == kQueryYSeries) return 2;
  return 0;
}

std::string joinEncoded(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ',';
    // Each name is encoded by itself and the commas are added afterwards, so the separators stay
    // plain.
    out += urlEncode(name);
  }
  return out;
}

void writeIons(line_file& file, const query& q, int sigFigs) {
  // Sorted in a copy, so the query keeps its own peak order, which the .tgf export uses. Peaks of
  // equal line and mass keep their order as well.
  std::vector<fragment_ion> ions(q.ions.begin(), q.ions.end());
  if (ions.empty()) return;
  std::stable_sort(ions.begin(), ions.end(), [](const fragment_ion& a, const fragment_ion& b) {
    if (ionLine(a) != ionLine(b)) return ionLine(a) < ionLine(b);
    return a.mass < b.mass;
  });
  // The extremes need a full pass: the sort goes by ion line first, so the first peak need not
  // have the lowest mass.
  double massMin = ions.front().mass, massMax = ions.front().mass;
  double intMin = ions.front().intensity, intMax = ions.front().intensity;
  for (const fragment_ion& ion : ions) {
    massMin = std::min(massMin, ion.mass);
    massMax = std::max(massMax, ion.mass);
    intMin = std::min(intMin, ion.intensity);
    intMax = std::max(intMax, ion.intensity);
  }
  file.linef("mass_min=%.*f", 6, massMin);
  file.linef("mass_max=%.*f", 6, massMax);
  file.linef("int_min=%.*g", sigFigs, intMin);
  file.linef("int_max=%.*g", sigFigs, intMax);
  file.linef("num_vals=%d", static_cast<int>(ions.size()));
  file.line("num_used1=-1");
  static constexpr const char* kKeys[3] = {"Ions1=", "Ions2=b-", "Ions3=y-"};
  // Lines run up to the highest one in use. A query with only y peaks still gets empty "Ions1="
  // and "Ions2=b-" lines before "Ions3=y-", while one with only unassigned peaks gets "Ions1="
  // alone.
  const int lastLine = ionLine(ions.back());
  std::size_t next = 0;
  for (int line = 0; line <= lastLine; ++line) {
    std::string text = kKeys[line];
    bool first = true;
    // next carries on from line to line, which works because the sort put the peaks of each line
    // together.
    for (; next < ions.size() && ionLine(ions[next]) == line; ++next) {
      if (!first) text += ',';
      first = false;
      platform::append_fixed(text, ions[next].mass, 6);
      // An intensity of -1 marks a peak given without one, so its mass stands alone.
      if (ions[next].intensity != -1) {
        text += ':';
        platform::append_general(text, ions[next].intensity, sigFigs);
      }
    }
    file.line(text);
  }
}

}  // namespace

void writeQuerySection(line_file& file, const query& q, const query_info* info, int number, const results_head& head,
                       const engine_options& options) {
  writeSectionHead(file, "query" + std::to_string(number));
  if (info) {
    if (!info->title.empty()) file.line("title=" + info->title);
    if (!info->scans.empty()) file.line("scans=" + info->scans);
    if (!info->retentionTime.empty()) file.line("rtinseconds=" + info->retentionTime);
  }
  char charge[kChargeTextRoom];
  chargeMaskToText(q.chargeMask, charge);
  file.linef("charge=%s", charge);
  if (!q.itModNames.empty()) file.line("IT_MODS=" + joinEncoded(q.itModNames));
  if (!q.instrumentName.empty()) {
    file.line("INSTRUMENT=" + urlEncode(q.instrumentName));
    // The index is checked against the rules at hand, so a query whose instrument has no entry
    // gets the name without rules.
    if (head.params && q.instrumentIndex >= 0 && q.instrumentIndex < static_cast<int>(head.params->fragRules.size()))
      writeRules(file, head.params->fragRules[q.instrumentIndex]);
  }
  if (q.flags & kQueryIons) writeIons(file, q, options.IntensitySigFigs);
  for (int i = 0; i < q.countSeqQualifiers(); ++i) file.line("Seq" + std::to_string(i + 1) + "=" + q.seqTexts[i]);
  int comp = 0;
  for (int i = 0; i < q.countCompQualifiers(); ++i)
    if (i >= static_cast<int>(q.compUserGiven.size()) || q.compUserGiven[i])
      file.line("Comp" + std::to_string(++comp) + "=" + q.compTexts[i]);
  const char* tagKind = (q.flags & kQueryErrorTolerantTag) ? "e," : "t,";
  for (int i = 0; i < q.countTags(); ++i) file.line("Tag" + std::to_string(i + 1) + "=" + tagKind + q.tags[i]->text);
  if (q.ownTolerance) {
    // Keeps the index inside the name table: a negative unit takes the first name, one too large
    // the last.
    const int unit = std::clamp(q.toleranceUnit, 0, kToleranceUnitCount - 1);
    file.linef("PepTol=%f,%s", q.tolerance, kToleranceUnitNames[unit]);
  }
}

void outfile::writeTgfExport(const block_results& results) {
  std::string path = options_->LastQueryAscFile;
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  // Only a dot after the last slash starts an extension: "out/last.asc" becomes "out/last.tgf",
  // while "run.d/last" keeps its folder name and becomes "run.d/last.tgf".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  path += ".tgf";
  line_file tgf;
  const bool opened = tgfStarted_ ? tgf.openForAppend(path) : tgf.create(path, false);
  if (!opened) {
    // A failed open is reported without setting failed_, so it does not discard the results file.
    // If creating failed, tgfStarted_ stays false and the next block tries to create the file
    // again.
    error_reporter::report(ERR_OPEN_INTERMEDIATE_FILE, job_, path.c_str(),
                           tgfStarted_ ? "a+" : "w");
    return;
  }
  tgfStarted_ = true;
  const form_fields& fields = *head_.fields;
  for (int field = 0; field < kFormFieldCount; ++field)
    if (fields.hasValue(field))
      tgf.line(std::string(form_field_table[static_cast<std::size_t>(field)]) + "=" + fields.value(field));
  tgf.line("");
  const query_list& queries = *results.queries;
  for (int i = 0; i < queries.countQueries(); ++i) {
    const query* q = queries.queryAt(kFirstQueryIndex + i);
    if (!q) continue;
    const query_info* info = queries.queryInfoAt(q->number);
    const double pepmass = info ? info->observedMz : q->value;
    // A query without peaks is a single PEPMASS line, with no BEGIN IONS block around it.
    if (!(q->flags & kQueryIons)) {
      tgf.linef("PEPMASS=%f", pepmass);
      continue;
    }
    char charge[kChargeTextRoom];
    chargeMaskToText(q->chargeMask, charge);
    tgf.line("BEGIN IONS");
    tgf.linef("PEPMASS=%f", pepmass);
    tgf.linef("CHARGE=%s", charge);
    // Titles are held URL-encoded, as the results file prints them, so they are decoded for the
    // export.
    if (info && !info->title.empty()) tgf.line("TITLE=" + urlDecode(info->title));
    if (!q->itModNames.empty()) {
      std::string names;
      for (const std::string& name : q->itModNames) names += (names.empty() ? "" : ",") + name;
      tgf.line("IT_MODS=" + names);
    }
    if (!q->instrumentName.empty()) tgf.line("INSTRUMENT=" + q->instrumentName);
    if (info && !info->scans.empty()) tgf.line("SCANS=" + info->scans);
    if (info && !info->retentionTime.empty()) tgf.line("RTINSECONDS=" + info->retentionTime);
    for (const fragment_ion& ion : q->ions) tgf.linef("%f %f", ion.mass, ion.intensity);
    tgf.line("END IONS");
    tgf.line("");
  }
  if (!tgf.close()) error_reporter::report(ERR_WRITING_LASTQUERYASC, job_, path.c_str());
}

}  // namespace vendrax
