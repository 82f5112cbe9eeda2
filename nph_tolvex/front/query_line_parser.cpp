#include "nph_tolvex/front/query_line_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/engine/scoring/query_matcher.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "platform/numbers.h"

namespace vendrax {

const char* const kQualifierKeywords[kQualifierKindCount] = {
    "SEQ", "COMP", "IONS", "FROM", "TITLE", "QUERY", "PEPTOL",
    "INTENSITY", "TAG", "ETAG", "SCANS", "RTINSECONDS", "IT_MODS", "INSTRUMENT"};

namespace {

// Messages quote a line up to this many characters.
constexpr std::size_t kQuotedLineLength = 299;

template <class... Args>
void report(int job, message_site number, Args... args) {
  error_reporter::report(number, job, args...);
}

std::string quoted(std::string_view line) { return std::string(line.substr(0, kQuotedLineLength)); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// printf into a string of the length the text needs ("%f" of a large
// number is long).
template <class... Args>
std::string printed(const char* format, Args... args) {
  const int length = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// A number as "%lf" reads it: blanks and tabs, an optional sign, a decimal
// number; text points after it. Nothing when no finite number stands there.
std::optional<double> readNumber(const char*& text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  if (*p == '+' && p[1] != '-') ++p;
  double value = 0;
  std::from_chars_result r = std::from_chars(p, p + std::strlen(p), value, std::chars_format::general);
  if (r.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  text = r.ptr;
  return value;
}

// A word written as a charge is: digits (a decimal point among them) with a
// sign before or after them.
bool chargeShaped(std::string_view word) {
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  if (!word.empty() && (word.back() == '+' || word.back() == '-')) word.remove_suffix(1);
  return !word.empty() && word.find_first_not_of("0123456789.") == std::string_view::npos &&
         word.find_first_of("0123456789") != std::string_view::npos;
}

// Whether a qualifier given again on a line adds to the query: patterns,
// compositions, tags, fragment ions and modification names gather; every
// other qualifier holds one value.
bool combinesWhenRepeated(int kind) {
  switch (kind) {
    case kQualifierSeq:
    case kQualifierComp:
    case kQualifierIons:
    case kQualifierTag:
    case kQualifierEtag:
    case kQualifierItMods: return true;
    default: return false;
  }
}

}  // namespace

from_reading readFromText(std::string_view inside) {
  from_reading reading;
  std::size_t at = inside.find_first_not_of(" \t,");
  if (at == std::string_view::npos) return reading;
  const std::size_t wordEnd = std::min(inside.find_first_of(" \t,", at), inside.size());
  if (wordEnd > at) {
    reading.mz = platform::parse_decimal(inside.substr(at, wordEnd - at));
    if (!reading.mz) {
      reading.readable = false;
      return reading;
    }
  }
  const std::string_view rest = wordEnd < inside.size() ? inside.substr(wordEnd + 1) : std::string_view();
  if (rest.find_first_not_of(" \t,") == std::string_view::npos) return reading;
  const charge_reading charges = readChargeText(rest);
  reading.chargesGiven = true;
  reading.chargeMask = charges.mask == kNoChargeState ? 0 : charges.mask;
  for (const std::string& word : charges.unread) {
    if (!chargeShaped(word)) {
      reading.readable = false;
      return reading;
    }
    reading.unusable.push_back(word);
  }
  // A text of separators and "and" alone names no charge: as if none were given.
  if (reading.unusable.empty() && charges.mask == kNoChargeState) reading.chargesGiven = false;
  return reading;
}

namespace {

// The text between a qualifier's "(" and its ")".
std::string_view insideBrackets(const char* qualifier) {
  const char* open = std::strchr(qualifier, '(');
  if (!open) return {};
  const char* close = std::strchr(open, ')');
  return std::string_view(open + 1, close ? static_cast<std::size_t>(close - open - 1) : std::strlen(open + 1));
}

// FROM() of a query's own text, which the line's reader wrote: the m/z and
// the charge of that query.
bool applyFrom(const char* text, double& observed, std::int32_t& mask) {
  const from_reading from = readFromText(insideBrackets(text));
  if (!from.readable) return false;
  if (from.mz) observed = *from.mz;
  if (from.chargesGiven && from.unusable.empty()) mask = from.chargeMask;
  return true;
}

// PEPTOL(value, unit): the query's own peptide tolerance.
bool applyPeptideTolerance(const search_params& params, query& q, const std::string& text, int lineNumber, int job) {
  const std::string line = std::to_string(lineNumber);
  const std::size_t open = text.find('(');
  const std::size_t close = text.find(')', open == std::string::npos ? 0 : open);
  const std::size_t comma = text.find(',', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || comma == std::string::npos || (close != std::string::npos && comma > close)) {
    report(job, ERR_MISSING_COMMA_IN_PEPTOL, line.c_str(), text.c_str());
    return false;
  }
  const std::optional<double> read = platform::parse_decimal(text.substr(open + 1, comma - open - 1));
  if (!read) {
    report(job, ERR_INVALID_QUERY_LINE, line.c_str(), quoted(text).c_str());
    return false;
  }
  const double value = *read;
  if (!(value > 0)) {
    report(job, ERR_TOL_TOO_SMALL_IN_PEPTOL, line.c_str(), text.c_str());
    return false;
  }
  const char* unitText = text.c_str() + comma + 1;
  while (isBlank(*unitText)) ++unitText;
  int unit = -1;
  for (int i = 0; i < kToleranceUnitCount; ++i) {
    if (compareNoCase(unitText, kToleranceUnitNames[i], std::strlen(kToleranceUnitNames[i])) == 0) unit = i;
  }
  if (unit < 0) {
    report(job, ERR_INVALID_UNITS_IN_PEPTOL, line.c_str(), text.c_str());
    return false;
  }
  // A query's own tolerance is held to the limit of the form's.
  if (!params.checkPeptideTolerance(value, unit, searchTextTables(), job)) return false;
  q.ownTolerance = true;
  q.tolerance = value;
  q.toleranceUnit = unit;
  return true;
}

// A line cut apart: the leading text and each qualifier as its own string.
struct cut_line {
  std::string buffer;
  std::vector<qualifier_place> places;
  int fromIndex = -1;
  bool ok = false;

  cut_line(const char* line, int lineNumber, int job) : buffer(line) {
    places = findQualifiers(buffer, &fromIndex, lineNumber, &ok, job);
    for (const qualifier_place& place : places) buffer[place.position - 1] = '\0';
  }
  const char* leading() const { return buffer.c_str(); }
  const char* qualifier(std::size_t index) const { return buffer.c_str() + places[index].position; }
};

// Applies the qualifiers of a query text to the query; false when the query
// is rejected (its IT_MODS names are not permitted).
bool fillQuery(search_request& request, query_list& list, query& q, const std::string& text, int lineNumber,
               int lineIndex, bool isNew) {
  const query_line_settings& settings = request.queryLines;
  query_line_state& state = request.queryLinesSeen;
  q.job = request.job;
  cut_line cut(text.c_str(), lineNumber, request.job);
  const char* leading = cut.leading();
  q.value = readNumber(leading).value_or(0);
  q.fixedValue = toFixedPoint(q.value);
  q.number = lineIndex;
  q.flags |= kQueryHasValue;
  double observed = 0;
  for (std::size_t i = 0; i < cut.places.size(); ++i) {
    bool ignored = false;
    applyQualifier(request, q, cut.qualifier(i), lineNumber, cut.places[i].kind, &observed, &ignored);
  }
  const mod_group* groups = settings.groups;
  if (groups && groups->quantitationInUse && groups->hasComp &&
      std::find(q.compTexts.begin(), q.compTexts.end(), groups->comp) == q.compTexts.end()) {
    q.addCompQualifier(("COMP(" + groups->comp + ")").c_str(), lineNumber, false);
  }
  if (groups) q.checkItMods(*groups);
  q.findInstrumentIndex(request.params.instrumentNames);
  if (q.flags & kQueryIonsOrTags) state.autoChargeApplicable = false;

  if (isNew && q.intensity > 0) {
    if (!list.positiveIntensitySeen) {
      list.positiveIntensitySeen = true;
      list.firstPositiveIntensity = q.intensity;
    } else if (q.intensity != list.firstPositiveIntensity) {
      list.intensitiesDiffer = true;
    }
  }
  if (q.rejected) {
    if (!state.itModsRejected) report(request.job, ERR_SOME_ITMODS_QUERIES_REJECTED);
    state.itModsRejected = true;
    return false;
  }
  if (!isNew && !(q.flags & kQueryIonsOrTags)) ++state.plainQueries;
  return true;
}

// The fragmentation rules of the query's instrument, or null before the
// instruments are set up.
const frag_rules* rulesOf(const search_params& params, const query& q) {
  if (q.instrumentIndex < 0 || q.instrumentIndex >= params.countInstruments()) return nullptr;
  return &params.fragRules[static_cast<std::size_t>(q.instrumentIndex)];
}

// One tag of a line over the queries of its charges.
struct tag_outcome {
  std::string text;
  bool fitted = false;  // some combination explains it at some charge
};

// Checks every tag of the query at the charge against every mass component
// of the stage: each component is one combination of the modifications (a
// quantitation method's labels among them), and the tag fits when any
// explains it. The ion types each component allows are gathered in the tag.
void checkTags(const search_request& request, query& q, int charge, std::vector<tag_outcome>& outcomes) {
  const mod_group* groups = request.queryLines.groups;
  const frag_rules* rules = rulesOf(request.params, q);
  if (!groups || groups->countComponents() == 0 || !rules) return;
  for (std::size_t t = 0; t < q.tags.size(); ++t) {
    for (int c = 0; c < groups->countComponents(); ++c) {
      query_matcher matcher;
      matcher.prepare(q.value, charge, *q.tags[t], *rules, groups->component(c), request.params);
    }
    if (t == outcomes.size()) outcomes.push_back({q.tags[t]->text});
    if (q.tags[t]->valid) outcomes[t].fitted = true;
  }
}

}  // namespace

std::optional<std::pair<double, double>> readMassAndIntensity(std::string_view text) {
  const std::vector<std::string_view> words = splitWords(text, " \t");
  if (words.empty() || words.size() > 2) return std::nullopt;
  const std::optional<double> mass = platform::parse_decimal(words[0]);
  const std::optional<double> intensity = words.size() == 2 ? platform::parse_decimal(words[1]) : 0.0;
  if (!mass || !intensity) return std::nullopt;
  return std::pair{*mass, *intensity};
}

std::vector<qualifier_place> findQualifiers(const std::string& line, int* fromIndex, int lineNumber, bool* ok,
                                            int job) {
  std::vector<qualifier_place> places;
  *fromIndex = -1;
  *ok = false;
  auto invalid = [&] {
    report(job, ERR_INVALID_QUERY_LINE, std::to_string(lineNumber).c_str(), quoted(line).c_str());
    places.clear();
    return places;
  };
  std::size_t open = line.find('(');
  std::size_t previousClose = 0;
  bool given[kQualifierKindCount] = {};
  while (open != std::string::npos) {
    std::size_t nameStart = open;
    while (nameStart > previousClose && !isBlank(line[nameStart - 1])) --nameStart;
    if (nameStart == previousClose) return invalid();
    // Between two qualifiers nothing but blanks: a word there would be
    // read as no part of the query.
    if (!places.empty() && line.find_first_not_of(" \t", previousClose) < nameStart) return invalid();
    const std::string_view name(line.data() + nameStart, open - nameStart);
    int kind = -1;
    for (int k = 0; k < kQualifierKindCount && kind < 0; ++k) {
      const std::size_t length = std::strlen(kQualifierKeywords[k]);
      if (name.size() >= length && compareNoCase(name.data(), kQualifierKeywords[k], length) == 0) kind = k;
    }
    if (kind < 0) {
      report(job, ERR_UNKNOWN_COMMAND, lineNumber, quoted(line).c_str());
      places.clear();
      return places;
    }
    if (given[kind] && !combinesWhenRepeated(kind)) {
      report(job, ERR_QUALIFIER_GIVEN_TWICE, kQualifierKeywords[kind], lineNumber, quoted(line).c_str());
      places.clear();
      return places;
    }
    given[kind] = true;
    if (kind == kQualifierFrom) *fromIndex = static_cast<int>(places.size());
    places.push_back({nameStart, kind});
    const std::size_t close = line.find(')', open);
    if (close == std::string::npos) return invalid();
    previousClose = close + 1;
    open = line.find('(', close);
    if (open == std::string::npos && !isBlankLine(line.c_str() + close + 1)) return invalid();
  }
  *ok = true;
  return places;
}

bool applyQualifier(search_request& request, query& q, std::string text, int lineNumber, int kind,
                    double* observed, bool* ignored) {
  search_params& params = request.params;
  *ignored = false;
  if (kind != kQualifierTitle && kind != kQualifierItMods && kind != kQualifierInstrument) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const char* t = text.c_str();
  switch (kind) {
    case kQualifierSeq: return q.addSeqQualifier(t, lineNumber);
    case kQualifierComp:
      if (q.countCompQualifiers() >= query::kMaxCompQualifiers) {
        *ignored = true;
        return true;
      }
      return q.addCompQualifier(t, lineNumber, true);
    case kQualifierIons: return q.parseIons(t, *observed, lineNumber, params, request.options);
    case kQualifierFrom: return applyFrom(t, *observed, q.chargeMask);
    case kQualifierPeptol: return applyPeptideTolerance(params, q, text, lineNumber, request.job);
    case kQualifierIntensity: return q.setIntensity(t, lineNumber);
    case kQualifierTag:
    case kQualifierEtag: {
      // The query reports whether it stored the tag; a tag it did not
      // store is left out.
      const bool stored = q.addTagQualifier(t, lineNumber, kind == kQualifierEtag, params);
      *ignored = !stored;
      return stored;
    }
    case kQualifierItMods: return q.setItMods(t, lineNumber);
    case kQualifierInstrument: return q.setInstrument(t, lineNumber);
    default: return true;
  }
}

void applyQueryInfoQualifier(query_line_state& seen, int kind, const std::string& text, query_info& info, int lineNumber,
                             int job) {
  auto inside = [&] {
    const std::size_t open = text.find('(');
    const std::size_t close = text.find(')', open);
    return open == std::string::npos ? std::string() : text.substr(open + 1, close - open - 1);
  };
  switch (kind) {
    case kQualifierTitle: info.title = inside(); break;
    case kQualifierScans: info.scans = inside(); break;
    case kQualifierRtInSeconds: info.retentionTime = inside(); break;
    case kQualifierIntensity: info.setIntensity(text.c_str(), lineNumber, job); break;
    case kQualifierIons:
    case kQualifierTag:
    case kQualifierEtag: seen.ionsOrTagsPresent = true; break;
    default: break;
  }
}

namespace {

// The charges a line's FROM() gives. A charge no search can use is left
// out, as a spectrum's own unusable charge is in every peak-list format:
// the line is searched at its other charges or, when it gives none, at the
// form's, and message 546 names it with the line (in the checking pass,
// once). Under CHARGE "from file" nothing can take its place: message 539
// refuses the search; false.
bool chargesOfFrom(const search_request& request, const cut_line& cut, const from_reading& from, int lineNumber,
                   bool report, std::int32_t& mask) {
  if (from.unusable.empty()) {
    mask = from.chargeMask;
    return true;
  }
  const std::int32_t formMask = request.queryLines.defaultChargeMask;
  const bool formCharges = formMask != kChargeFromFile && !(formMask & kNoChargeState);
  const bool searchable = from.chargeMask != 0 || formCharges;
  if (report) {
    std::string title;
    for (std::size_t i = 0; i < cut.places.size(); ++i)
      if (cut.places[i].kind == kQualifierTitle) title = insideBrackets(cut.qualifier(i));
    std::string written;
    for (const std::string& word : from.unusable) written += (written.empty() ? "" : ",") + word;
    error_reporter::report(searchable ? ERR_SPECTRUM_CHARGE_NOT_USED : ERR_SPECTRUM_CHARGE_UNUSABLE, request.job,
                           title.c_str(), lineNumber, written.c_str());
  }
  mask = from.chargeMask != 0 ? from.chargeMask : formMask;
  return searchable;
}

// The line's qualifiers but FROM, each as the line wrote it, in line order.
std::string qualifiersBesideFrom(const std::string& line, const cut_line& cut) {
  std::string rest;
  for (std::size_t i = 0; i < cut.places.size(); ++i) {
    if (static_cast<int>(i) == cut.fromIndex) continue;
    const std::size_t end = i + 1 < cut.places.size() ? cut.places[i + 1].position : line.size();
    rest += line.substr(cut.places[i].position, end - cut.places[i].position);
  }
  while (!rest.empty() && isBlank(rest.back())) rest.pop_back();
  return rest;
}

}  // namespace

std::int32_t parseQueryLine(search_request& request, query_list& list, const char* line, double* observed,
                            int lineNumber,
                            query_info* existingInfo, query* existingQuery) {
  const bool existing = existingInfo && existingQuery;
  query_line_state& state = request.queryLinesSeen;
  // A line end that came along with the line is no part of its qualifiers.
  std::string whole = line;
  while (!whole.empty() && (whole.back() == '\n' || whole.back() == '\r')) whole.pop_back();
  line = whole.c_str();
  cut_line cut(line, lineNumber, request.job);
  if (!cut.ok) return kNoChargeState;
  // QUERY(n) is read from the query area's lines, which leave it here no
  // more: on any other line it would be a bare precursor without its ions.
  for (std::size_t i = 0; i < cut.places.size(); ++i) {
    if (cut.places[i].kind != kQualifierQuery) continue;
    std::string qualifier = cut.qualifier(i);
    while (!qualifier.empty() && isBlank(qualifier.back())) qualifier.pop_back();
    error_reporter::report(ERR_QUERY_OUTSIDE_QUERY_AREA, request.job, lineNumber, qualifier.c_str(),
                           quoted(line).c_str());
    return kNoChargeState;
  }

  // The mass, an optional intensity, the value of FROM() and the number of
  // INTENSITY() must each be a finite number as a whole.
  const std::optional<std::pair<double, double>> numbers = readMassAndIntensity(cut.leading());
  const auto invalid = [&] {
    report(request.job, ERR_INVALID_QUERY_LINE, std::to_string(lineNumber).c_str(), quoted(line).c_str());
    return kNoChargeState;
  };
  if (!numbers) {
    const char* start = cut.leading();
    if (!readNumber(start)) {
      if (existing) report(request.job, ERR_NO_MASS_VAL, lineNumber, quoted(line).c_str());
      return kNoChargeState;
    }
    return invalid();
  }
  *observed = numbers->first;
  const double second = numbers->second;
  const bool secondGiven = splitWords(cut.leading(), " \t").size() == 2;
  for (std::size_t i = 0; i < cut.places.size(); ++i) {
    if (cut.places[i].kind != kQualifierIntensity) continue;
    // The intensity as the second number and as INTENSITY() both.
    if (secondGiven) {
      report(request.job, ERR_QUALIFIER_GIVEN_TWICE, kQualifierKeywords[kQualifierIntensity], lineNumber,
             quoted(line).c_str());
      return kNoChargeState;
    }
    const char* open = std::strchr(cut.qualifier(i), '(');
    const char* close = open ? std::strchr(open, ')') : nullptr;
    if (close && !isBlankLine(std::string(open + 1, close).c_str()) &&
        !platform::parse_decimal(std::string_view(open + 1, static_cast<std::size_t>(close - open - 1))))
      return invalid();
  }

  std::int32_t mask = request.queryLines.defaultChargeMask;
  if (cut.fromIndex >= 0) {
    const from_reading from = readFromText(insideBrackets(cut.qualifier(static_cast<std::size_t>(cut.fromIndex))));
    if (!from.readable) return invalid();
    if (from.mz) *observed = *from.mz;
    if (from.chargesGiven && !chargesOfFrom(request, cut, from, lineNumber, existing, mask)) return kNoChargeState;
  }

  double masses[kChargeCount];
  int charges[kChargeCount];
  const int candidates = chargeStateMasses(&mask, *observed, masses, charges, existing, request.job,
                                             request.params.massType == search_params::kAverage);
  if (candidates == 0 || (mask & kNoChargeState)) return kNoChargeState;
  // Under "from file" the value itself is the candidate: it must lie within
  // the same limits as the candidates of every charge.
  if (mask == kChargeFromFile && (masses[0] < kMinPeptideMass || masses[0] > kMaxPeptideMass)) {
    if (existing) masses[0] < kMinPeptideMass ? reportMassTooSmall(masses[0], request.job) : reportMassTooBig(masses[0], request.job);
    return kNoChargeState;
  }
  if (candidates > 1) state.severalChargeStates = true;

  std::unique_ptr<query_info> newInfo;
  query_info* info = existingInfo;
  if (existing) {
    info->reset(info->validationOnly);
  } else {
    newInfo = std::make_unique<query_info>();
    info = newInfo.get();
  }
  const int lineIndex = existing ? info->number : list.countQueryInfos() + 1;
  info->number = lineIndex;
  info->observedMz = *observed;
  info->relativeMass = masses[0];
  info->chargeMask = mask;
  if (second > 0) info->intensity = second;
  for (std::size_t i = 0; i < cut.places.size(); ++i) {
    if (static_cast<int>(i) != cut.fromIndex)
      applyQueryInfoQualifier(state, cut.places[i].kind, cut.qualifier(i), *info, lineNumber, request.job);
  }

  // The query text of every charge: the candidate mass, FROM with the
  // observed value and that charge, then every other qualifier of the line
  // in its order, those before FROM as well as those after it.
  const std::string rest = qualifiersBesideFrom(whole, cut);
  std::vector<std::unique_ptr<query>> made;
  std::vector<tag_outcome> tags;
  for (int i = 0; i < candidates; ++i) {
    char chargeName[kChargeTextRoom];
    chargeMaskToText(std::int32_t{1} << (charges[i] + 8), chargeName);
    std::string text = printed("%f FROM(%f,%s)", masses[i], *observed, chargeName);
    if (!rest.empty()) {
      text += ' ';
      text += rest;
    } else if (second > 0) {
      text += printed(" INTENSITY(%f)", second);
    }
    query* q = existingQuery;
    if (existing) {
      q->reset(q->validationOnly);
    } else {
      made.push_back(std::make_unique<query>());
      q = made.back().get();
    }
    if (!fillQuery(request, list, *q, text, lineNumber, lineIndex, !existing)) return mask;
    if (!existing) checkTags(request, *q, charges[i], tags);
    if (i == 0) {
      info->firstQuery = q;
      info->firstQueryFlags = q->flags;
    }
  }
  if (existing) return mask;

  if (list.addQueryInfo(std::move(newInfo), request.options.MaxQueries, request.job) == 0) return kNoChargeState;
  for (std::unique_ptr<query>& q : made) {
    if (list.addQuery(std::move(q), request.options.MaxQueries, request.job) == 0) return kNoChargeState;
  }
  for (const tag_outcome& tag : tags) {
    if (!tag.fitted) report(request.job, ERR_INVALID_SEQUENCE_TAG, tag.text.c_str(), quoted(line).c_str());
  }
  return mask;
}

}  // namespace vendrax
