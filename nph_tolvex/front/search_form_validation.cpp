// The validation of the search form: form items to fields, fields to the
// search's settings.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"
#include "common/sys/sys_utils.h"
#include "nph_tolvex/front/accession_list.h"
#include "nph_tolvex/front/command_line_fields.h"
#include "nph_tolvex/front/form_switches.h"
#include "nph_tolvex/front/program_arguments.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/front/query_line_parser.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/front/typed_names.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "platform/numbers.h"
#include "platform/os_error.h"
#include "quorlib/chemistry/vx_enzymes_file.h"
#include "quorlib/chemistry/vx_fragmentation_rules_file.h"
#include "quorlib/config/line_values.h"

namespace vendrax {

namespace {

// The fields of modification names hold fewer characters than this.
constexpr std::size_t kModNamesRoom = 1024;
// Characters of an unread ACCESSION field a message quotes.
constexpr std::size_t kShownAccessions = 200;


template <class... Args>
void report(int job, message_site number, Args... args) {
  error_reporter::report(number, job, args...);
}

bool equalsNoCase(const std::string& text, const char* word) { return compareNoCase(text.c_str(), word) == 0; }

bool startsWithNoCase(const std::string& text, const char* word) {
  return compareNoCase(text.c_str(), word, std::strlen(word)) == 0;
}

// The number of protein hits asked for (REPORT): "AUTO" or nothing gives
// the automatic number, a positive number that many; above the largest
// report size, that size, said by message 575; a number below 1 is
// reported and ignored, a text that is no whole number refused.
int reportSizeOf(int job, const std::string& text) {
  if (isBlankFieldText(text) || startsWithNoCase(text, "AUTO")) return search_params::kAutoReportSize;
  const std::optional<std::int64_t> hits = fieldWholeNumber(job, "REPORT", text);
  if (!hits) return search_params::kAutoReportSize;
  if (*hits < 1) {
    report(job, ERR_INVALID_FORM_VALUE, text.c_str(), "REPORT");
    return search_params::kAutoReportSize;
  }
  if (*hits > search_params::kMaxReportSize) {
    report(job, ERR_REPORT_ABOVE_LIMIT, text.c_str(), search_params::kMaxReportSize);
    return search_params::kMaxReportSize;
  }
  return static_cast<int>(*hits);
}

// A field that lists names joined by commas (MODS, IT_MODS) gathers every
// item of its name, as a search form posts each chosen modification as its
// own item: each name of the item is added unless the list already holds
// that whole name. A name the field has no room for is refused, naming it
// (message 545), never left out of the search.
void addListedNames(int job, int field, const std::string& value, form_fields& fields) {
  std::string list = fields.value(field);
  for (const std::string& name : splitListedNames(value)) {
    if (listsName(list, name)) continue;
    std::string joined = list.empty() ? name : list + "," + name;
    if (joined.size() >= kModNamesRoom) {
      report(job, ERR_MOD_LIST_FULL, form_field_table[static_cast<std::size_t>(field)], name.c_str(),
             static_cast<int>(kModNamesRoom - 1));
      break;
    }
    list = std::move(joined);
  }
  fields.set(field, std::move(list));
}

// One value per field from the items in list order.
void collectFields(int job, const form_items& items, bool commandLine, form_fields& fields, search_params& params,
                   std::string* que) {
  fields.clear();
  fields.set(kFieldMODS, "");
  fields.set(kFieldIT_MODS, "");
  params.accessions.clear();
  std::array<bool, kFormFieldCount> given{};
  std::string accessionText;  // the ACCESSION values that are not blank
  for (const form_item& item : items) {
    const int field = lookupFormField(item.name);
    if (!item.embedded) reportUnusedArgument(job, item, field, fields, given, commandLine);
    switch (field) {
      case -1: break;
      case kFieldMODS:
      case kFieldIT_MODS:
        addListedNames(job, field, item.value, fields);
        break;
      case kFieldACCESSION:
        if (readAccessionWords(job, item.value, params.accessions)) accessionText += item.value + " ";
        break;
      case kFieldQUE:
        fields.set(field, fields.isSet(field) ? fields.value(field) + "\n" + item.value : item.value);
        break;
      default:
        if (!fields.isSet(field) || item.embedded) fields.set(field, item.value);
        break;
    }
  }
  // A list that reads as empty is refused: searching every entry instead
  // would be a search nobody asked for.
  if (!accessionText.empty() && params.accessions.empty()) {
    accessionText.pop_back();
    report(job, ERR_ACCESSION_LIST_UNREAD, accessionText.substr(0, kShownAccessions).c_str());
  }
  if (que) *que = fields.value(kFieldQUE);
}

// A unit field's index, or -1 (message 21) when no unit name starts
// its value; the last unit that matches wins.
int unitOf(int job, const form_fields& fields, int field, bool fragment) {
  const std::string& value = fields.value(field);
  int unit = -1;
  for (int i = 0; i < kToleranceUnitCount; ++i) {
    if (std::strncmp(value.c_str(), kToleranceUnitNames[i], std::strlen(kToleranceUnitNames[i])) == 0) unit = i;
  }
  // A fragment tolerance is absolute: "%" and "ppm" are refused.
  if (fragment && (unit == 0 || unit == 2)) unit = -1;
  if (unit < 0) report(job, ERR_INVALID_UNITS, value.c_str(), form_field_table[static_cast<std::size_t>(field)]);
  return unit;
}

// A unit field's index, the field rewritten with the unit's name. A field
// left out keeps the unit given, recorded in the field when record is set.
int readUnit(int job, form_fields& fields, int field, bool fragment, int unit, bool record) {
  if (fields.isSet(field)) {
    unit = unitOf(job, fields, field, fragment);
    if (unit < 0) return 0;
  } else if (!record) {
    return unit;
  }
  fields.set(field, kToleranceUnitNames[unit]);
  return unit;
}

// TOL or ITOL: kDefaultTolerance when left out or empty; a text that is no
// number is refused. The field is rewritten with the tolerance used.
double readTolerance(int job, form_fields& fields, int field) {
  const double tolerance =
      fieldNumber(job, form_field_table[static_cast<std::size_t>(field)], fields.value(field)).value_or(kDefaultTolerance);
  if (tolerance <= 0) report(job, ERR_NEGATIVE_TOL, fields.value(field).c_str());
  fields.set(field, platform::format_double(tolerance));
  return tolerance;
}

// PFA.
int missedCleavagesOf(int job, const std::string& text) {
  std::optional<double> value = fieldNumber(job, "PFA", text);
  if (!value) return 1;
  if (*value <= 0.01) return 0;
  if (*value <= 1) return 1;
  if (*value > 9) {
    report(job, ERR_TOO_MANY_MISSED_CLEAVE, 9);
    return 9;
  }
  return static_cast<int>(*value);
}

// FORMAT, with the check of the file's extension.
void readFormat(int job, form_fields& fields, int mode, search_form_settings& settings) {
  const std::string& value = fields.value(kFieldFORMAT);
  int format = -1;
  for (int i = 0; i < kPeakListFormatCount; ++i) {
    if (startsWithNoCase(value, kPeakListFormats[static_cast<std::size_t>(i)])) format = i;
  }
  if (format < 0) {
    report(job, ERR_INVALID_FORMAT_PARAM, value.c_str(), peakListFormatList().c_str());
    return;
  }
  if (baseModeOf(mode) == kModeFirstPeakListFormat) {
    settings.peakListFormat = 0;
    return;
  }
  settings.peakListFormat = format;
  const std::string& file = fields.value(kFieldFILE);
  if (file.size() < 4) return;
  const std::string extension = file.substr(file.size() - 4);
  struct usual {
    const char* extension;
    int format;
  };
  for (const usual& u : {usual{".pkl", 3}, usual{".dta", 1}}) {
    if (equalsNoCase(extension, u.extension) && format != u.format) {
      report(job, ERR_PROBABLY_WRONG_FILE_FORMAT, extension.c_str(), kPeakListFormats[static_cast<std::size_t>(u.format)]);
    }
  }
}

// A whole word read as an int.
std::optional<int> wholeInt(std::string_view word) {
  int value = 0;
  std::from_chars_result r = std::from_chars(word.data(), word.data() + word.size(), value);
  if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return std::nullopt;
  return value;
}

// FRAMES, rewritten as the frame numbers. A list that names no frame
// searches all six (message 371); one that names some frames and other
// words searches the frames it names, and message 574 names the words and
// the frames searched.
int readFrames(int job, form_fields& fields) {
  const std::string value = fields.value(kFieldFRAMES);
  int frames = 0;
  std::string invalid;
  for (std::string_view word : splitWords(value, ", \t")) {
    std::optional<int> frame = wholeInt(word);
    if (frame && *frame >= 1 && *frame <= 6) {
      frames |= 1 << (*frame - 1);
    } else {
      invalid += (invalid.empty() ? "" : ",") + std::string(word);
    }
  }
  const bool framesNamed = frames != 0;
  if (!framesNamed) {
    report(job, ERR_INVALID_FRAMES, value.c_str());
    frames = 0x3F;
  }
  std::string text;
  for (int n = 1; n <= 6; ++n) {
    if (frames & (1 << (n - 1))) text += (text.empty() ? "" : ",") + std::to_string(n);
  }
  if (framesNamed && !invalid.empty()) report(job, ERR_FRAMES_WORD_LEFT_OUT, invalid.c_str(), text.c_str());
  fields.set(kFieldFRAMES, text);
  return frames;
}

// CUTOUT into the options' precursor cut-out pair: one value (-1, no
// cut-out) or a lower and a higher one; any other word refuses the field.
void readCutOut(int job, const std::string& value, engine_options& options) {
  options.PrecursorCutOutLower = options.PrecursorCutOutUpper = -1;
  const std::vector<std::string_view> parts = splitWords(value, " \t,");
  auto refuse = [&] { report(job, ERR_INVALID_PRECURSORCUTOUT_PARAM, value.c_str()); };
  if (parts.size() > 2) return refuse();
  std::optional<double> lower = parts.empty() ? std::nullopt : platform::parse_decimal(parts[0]);
  if (!lower || (parts.size() == 1 && std::fabs(*lower + 1) > 0.01)) return refuse();
  double upper = *lower;
  if (parts.size() > 1) {
    std::optional<double> second = platform::parse_decimal(parts[1]);
    if (!second || *second < *lower) return refuse();
    upper = *second;
  }
  options.PrecursorCutOutLower = *lower;
  options.PrecursorCutOutUpper = upper;
}

// TAXONOMY.
void readTaxonomy(const search_request& request, const std::string& value, const char* file,
                  search_form_settings& settings) {
  std::size_t at = 0;
  for (;;) {
    if (at < value.size() && std::strchr(" \t>-_|.", value[at]) && value[at] != '\0') {
      ++at;
    } else if (value.compare(at, 6, "&nbsp;") == 0) {
      at += 6;
    } else {
      break;
    }
  }
  const std::string title = value.substr(at);
  auto choice = std::make_unique<taxonomy_choice>();
  const int unread = loadTaxonomyFile(*choice, true, file);
  // Without a choice to take, no value names one however it is typed: the
  // refusal says what is missing.
  if (unread != 0 || choice->count == 0) {
    const std::string why = "the taxonomy choice file " + std::string(file) +
                            (unread != 0 ? " cannot be read (" + platform::os_error_text(unread) + ")"
                                         : " holds no choice (each is a Title: line, its Include: and Exclude: "
                                           "lines and a line *)");
    report(request.job, ERR_NO_TAXONOMY_CHOICES, value.c_str(), why.c_str());
    return;
  }
  for (int i = 0; i < choice->count && i < taxonomy_choice::kMaxEntries; ++i) {
    const taxonomy_choice_entry& entry = choice->entries[i];
    if (compareNoCase(entry.title, title.c_str()) != 0) continue;
    // An entry of the root alone selects every species: nothing to filter.
    const bool everySpecies = entry.includeCount == 1 && entry.include[0] == 1 && entry.excludeCount == 0;
    if (!everySpecies) settings.taxonomy = entry;
    return;
  }
  if (!refuseNameReadOtherwise(request, "TAXONOMY", value, "taxonomy of the taxonomy file"))
    report(request.job, ERR_INVALID_TAXONOMY, value.c_str());
}

// The error-tolerant mode.
void readErrorTolerant(search_request& request, const search_form_inputs& inputs) {
  form_fields& fields = request.fields;
  search_form_settings& settings = request.settings;
  search_params& params = request.params;
  params.singlePassErrorTolerant = params.twoPassErrorTolerant = false;
  const bool on = switchIsOn(request.job, fields, kFieldERRORTOLERANT);
  if (!params.accessions.empty()) {
    std::string list;
    for (const std::string& accession : params.accessions) list += (list.empty() ? "\"" : ",\"") + accession + "\"";
    fields.set(kFieldACCESSION, list);
  }
  if (!on) return;
  const bool accessions = !params.accessions.empty();
  auto secondStage = [&] {
    params.twoPassErrorTolerant = true;
    if (settings.decoy) report(request.job, ERR_DECOY_NOT_ALLOWED_WITH_NEW_ET);
    request.queryLinesSeen.autoChargeApplicable = false;
    if (settings.enzymeKind != search_form_settings::kSpecific) report(request.job, ERR_NON_REGULAR_ENZYME_WITH_NEW_ET);
  };
  if (inputs.clusterNode) {
    if (inputs.stage == 1) {
      secondStage();
    } else {
      params.singlePassErrorTolerant = accessions;
    }
  } else if (accessions) {
    params.singlePassErrorTolerant = true;
  } else {
    settings.stageCount = 2;
    settings.errorTolerantMode = search_form_settings::kSecondStage;
    secondStage();
  }
  if (params.singlePassErrorTolerant) settings.errorTolerantMode = search_form_settings::kAccessionList;
}

// The handlers of the fields, which the table below runs in order. Each
// reads its field (or group of fields) of the request; false stops the
// validation.
using field_handler = bool (*)(search_request& request, const search_form_inputs& inputs);

// SEG, SEGT and SEGTU: the protein's mass, its tolerance and the unit.
bool handleProteinMass(search_request& request, const search_form_inputs&) {
  form_fields& fields = request.fields;
  search_form_settings& settings = request.settings;
  if (fields.isSet(kFieldSEG)) {
    if (std::optional<double> mass = fieldNumber(request.job, "SEG", fields.value(kFieldSEG))) {
      if (*mass < 1 || *mass > 1000) {
        report(request.job, ERR_INVALID_SEG_MASS, static_cast<int>(*mass), 1, 1000);
      } else {
        settings.proteinMass = *mass * 1000;
        fields.set(kFieldSEG, platform::format_double(*mass));
      }
    } else {
      fields.unset(kFieldSEG);  // left empty: no protein mass
    }
  }
  if (fields.isSet(kFieldSEGT)) {
    settings.proteinMassTolerance = fieldNumber(request.job, "SEGT", fields.value(kFieldSEGT)).value_or(0);
    fields.set(kFieldSEGT, platform::format_double(settings.proteinMassTolerance));
  }
  settings.proteinMassToleranceUnit = readUnit(request.job, fields, kFieldSEGTU, false, settings.proteinMassToleranceUnit, false);
  return true;
}

// TOLU, ITOLU, TOL and ITOL: the peptide and fragment tolerances.
bool handleTolerances(search_request& request, const search_form_inputs&) {
  form_fields& fields = request.fields;
  search_params& params = request.params;
  params.peptideToleranceUnit = readUnit(request.job, fields, kFieldTOLU, false, params.peptideToleranceUnit, true);
  params.fragmentToleranceUnit = readUnit(request.job, fields, kFieldITOLU, true, params.fragmentToleranceUnit, false);
  params.peptideTolerance = readTolerance(request.job, fields, kFieldTOL);
  params.fragmentTolerance = readTolerance(request.job, fields, kFieldITOL);
  return true;
}

// DB.
bool handleDatabase(search_request& request, const search_form_inputs& inputs) {
  const form_fields& fields = request.fields;
  search_form_settings& settings = request.settings;
  if (!fields.hasValue(kFieldDB)) {
    report(request.job, ERR_NO_DB_PARAMS);
  } else if (inputs.databases) {
    const std::string& name = fields.value(kFieldDB);
    if (findActiveDatabase(*inputs.databases, name) < 0 &&
        refuseNameReadOtherwise(request, "DB", name, "database that can be searched"))
      return true;
    settings.database = findDatabaseByName(*inputs.databases, name, settings.databaseIndex, request.job);
  }
  return true;
}

// ICAT, dropped from the fields once read.
bool handleIcat(search_request& request, const search_form_inputs&) {
  form_fields& fields = request.fields;
  if (fields.isSet(kFieldICAT)) {
    request.settings.icatFromOptions = switchIsOn(request.job, fields, kFieldICAT);
    fields.unset(kFieldICAT);
  }
  return true;
}

// MASS.
bool handleMass(search_request& request, const search_form_inputs&) {
  form_fields& fields = request.fields;
  search_params& params = request.params;
  if (fields.hasValue(kFieldMASS)) {
    const std::string& mass = fields.value(kFieldMASS);
    if (startsWithNoCase(mass, "Monoisotopic")) {
      fields.set(kFieldMASS, "Monoisotopic");
      params.massType = search_params::kMonoisotopic;
    } else if (startsWithNoCase(mass, "Average")) {
      fields.set(kFieldMASS, "Average");
      params.massType = search_params::kAverage;
    } else {
      report(request.job, ERR_INVALID_FORM_VALUE, mass.c_str(), "MASS");
    }
  }
  return true;
}

// CLE: false (message 23) when it names no usable enzyme.
bool handleEnzyme(search_request& request, const search_form_inputs& inputs) {
  search_form_settings& settings = request.settings;
  search_params& params = request.params;
  const std::string& enzymeName = request.fields.value(kFieldCLE);
  params.enzyme.reset();
  if (isBlankLine(enzymeName.c_str())) {
    report(request.job, ERR_ENZYME, "");
    return false;
  }
  if (equalsNoCase(enzymeName, "NONE") && inputs.enzymes && inputs.enzymes->isNoneEnzymeDefined()) {
    settings.enzymeKind = search_form_settings::kNoEnzyme;
  } else {
    const vx_enzyme* enzyme = inputs.enzymes ? inputs.enzymes->getEnzymeByName(enzymeName) : nullptr;
    if (!enzyme) {
      if (!refuseNameReadOtherwise(request, "CLE", enzymeName, "enzyme of the enzymes file"))
        report(request.job, ERR_ENZYME, enzymeName.c_str());
      return false;
    }
    params.enzyme = std::make_unique<cleavage_rules>();
    params.enzyme->fillFromEnzyme(*enzyme);
    settings.enzymeRuleCount = params.enzyme->countNtermRules() + params.enzyme->countCtermRules();
    settings.enzymeKind =
        params.enzyme->isSemiSpecific() ? search_form_settings::kSemiSpecific : search_form_settings::kSpecific;
  }
  return true;
}

// PFA.
bool handleMissedCleavages(search_request& request, const search_form_inputs&) {
  form_fields& fields = request.fields;
  search_form_settings& settings = request.settings;
  if (fields.hasValue(kFieldPFA)) {
    settings.missedCleavages = missedCleavagesOf(request.job, fields.value(kFieldPFA));
    fields.set(kFieldPFA, std::to_string(settings.missedCleavages));
  }
  return true;
}

// QUE: its text went to the caller when the fields were collected.
bool handleQuery(search_request& request, const search_form_inputs&) {
  request.fields.unset(kFieldQUE);
  return true;
}

// TWO, the old-fashioned charge.
bool handleTwo(search_request& request, const search_form_inputs&) {
  const form_fields& fields = request.fields;
  search_form_settings& settings = request.settings;
  if (fields.isSet(kFieldTWO)) {
    settings.chargeGiven = true;
    report(request.job, ERR_TWO_VALUE_NOW_OLD_FASHIONED);
    const std::string& two = fields.value(kFieldTWO);
    if (two.find("1+ only") != std::string::npos) {
      settings.defaultChargeMask = 0x200;
    } else if (two.find("2+ only") != std::string::npos) {
      settings.defaultChargeMask = 0x400;
    } else if (two.find("3+ and 2+") != std::string::npos) {
      settings.defaultChargeMask = 0xC00;
    } else {
      report(request.job, ERR_INTERNAL_TWO, two.c_str());
    }
  }
  return true;
}

// SEARCH.
bool handleSearchType(search_request& request, const search_form_inputs&) {
  const form_fields& fields = request.fields;
  if (fields.isSet(kFieldSEARCH)) {
    const std::array<const char*, 3>& types = searchTextTables().searchTypes;
    int type = -1;
    for (int i = 0; i < static_cast<int>(types.size()); ++i) {
      if (startsWithNoCase(fields.value(kFieldSEARCH), types[static_cast<std::size_t>(i)])) type = i;
    }
    if (type < 0) {
      report(request.job, ERR_INVALID_SEARCH_PARAM, fields.value(kFieldSEARCH).c_str());
    } else {
      request.params.searchType = type;
    }
  }
  return true;
}

// ITOLU left out: the fragment tolerance has no unit of its own to fall
// back on ("%", the search's first unit, is one that ITOLU refuses), so a
// search that matches fragments is refused (message 21). A fingerprint
// matches none and keeps the field empty.
bool handleFragmentUnitLeftOut(search_request& request, const search_form_inputs&) {
  if (!request.fields.isSet(kFieldITOLU) && request.params.searchType != search_params::kPmf) {
    report(request.job, ERR_INVALID_UNITS, "", form_field_table[static_cast<std::size_t>(kFieldITOLU)]);
  }
  return true;
}

// USERNAME, set by the monitor's test searches.
bool handleUserName(search_request& request, const search_form_inputs& inputs) {
  if (monitorTestMode(inputs.mode)) {
    request.fields.set(kFieldUSERNAME,
                       baseModeOf(inputs.mode) == kModeMonitorTestFirst ? "Monitor Test DB 0" : "Monitor Test DB 1");
  }
  return true;
}

// CHARGE, which overrides TWO. "from file" names no charge: a spectrum
// whose file gives none has no charge to take, as when CHARGE is left out.
// A text none of whose words names a charge is ignored, as message 61 says:
// the search keeps the charges it has without it, so that a spectrum without
// a charge of its own is refused naming its line, never left out unsearched.
bool handleCharge(search_request& request, const search_form_inputs&) {
  const form_fields& fields = request.fields;
  if (fields.isSet(kFieldCHARGE)) {
    std::string charge = fields.value(kFieldCHARGE);
    const std::int32_t mask = parseChargeText(charge.data(), request.job);
    if (mask != kNoChargeState) {
      request.settings.defaultChargeMask = mask;
      request.settings.chargeGiven = mask != kChargeFromFile;
    }
  }
  return true;
}

// FORMAT.
bool handleFormat(search_request& request, const search_form_inputs& inputs) {
  if (request.fields.isSet(kFieldFORMAT)) readFormat(request.job, request.fields, inputs.mode, request.settings);
  return true;
}

// SUBCLUSTER.
bool handleSubCluster(search_request& request, const search_form_inputs& inputs) {
  form_fields& fields = request.fields;
  search_form_settings& settings = request.settings;
  if (fields.isSet(kFieldSUBCLUSTER)) {
    std::optional<std::int64_t> sub = fieldWholeNumber(request.job, "SUBCLUSTER", fields.value(kFieldSUBCLUSTER));
    settings.subCluster = sub && *sub >= -1 && *sub <= 49 && !inputs.clusterNode ? static_cast<int>(*sub) : 0;
    fields.set(kFieldSUBCLUSTER, std::to_string(*settings.subCluster));
  }
  return true;
}

// FRAMES.
bool handleFrames(search_request& request, const search_form_inputs&) {
  if (request.fields.isSet(kFieldFRAMES)) request.settings.frames = readFrames(request.job, request.fields);
  return true;
}

// CUTOUT. Left blank, as a number field left blank, it is left out: the
// options' cut-out (PrecursorCutOut) stays.
bool handleCutOut(search_request& request, const search_form_inputs&) {
  form_fields& fields = request.fields;
  if (fields.isSet(kFieldCUTOUT) && isBlankFieldText(fields.value(kFieldCUTOUT))) fields.unset(kFieldCUTOUT);
  if (fields.isSet(kFieldCUTOUT)) readCutOut(request.job, fields.value(kFieldCUTOUT), request.options);
  return true;
}

// TAXONOMY.
bool handleTaxonomy(search_request& request, const search_form_inputs& inputs) {
  const form_fields& fields = request.fields;
  if (fields.isSet(kFieldTAXONOMY) && !isBlankLine(fields.value(kFieldTAXONOMY).c_str())) {
    readTaxonomy(request, fields.value(kFieldTAXONOMY), inputs.taxonomyFile, request.settings);
  }
  return true;
}

// FORMVER: a web search's form must be the current one.
bool handleFormVersion(search_request& request, const search_form_inputs& inputs) {
  if (baseModeOf(inputs.mode) == kModeWebSearch && request.fields.value(kFieldFORMVER) != request.options.FormVersion) {
    report(request.job, ERR_FORM_OUT_OF_DATE_1);
    report(request.job, ERR_FORM_OUT_OF_DATE_2);
    report(request.job, ERR_FORM_OUT_OF_DATE_3);
  }
  return true;
}

// DECOY.
bool handleDecoy(search_request& request, const search_form_inputs&) {
  request.settings.decoy = switchIsOn(request.job, request.fields, kFieldDECOY);
  return true;
}

// CENTROID.
bool handleCentroid(search_request& request, const search_form_inputs&) {
  request.settings.centroid = switchIsOn(request.job, request.fields, kFieldCENTROID);
  return true;
}

// PEP_ISOTOPE_ERROR.
bool handleIsotopeErrors(search_request& request, const search_form_inputs&) {
  form_fields& fields = request.fields;
  if (fields.isSet(kFieldPEP_ISOTOPE_ERROR)) {
    const std::string& text = fields.value(kFieldPEP_ISOTOPE_ERROR);
    std::int64_t count = fieldWholeNumber(request.job, "PEP_ISOTOPE_ERROR", text).value_or(0);
    if (count < 0 || count > kMaxIsotopeErrors) {
      report(request.job, ERR_INVALID_FORM_VALUE, text.c_str(), "PEP_ISOTOPE_ERROR");
      count = 0;
    }
    request.params.isotopeErrors = static_cast<int>(count);
    fields.set(kFieldPEP_ISOTOPE_ERROR, std::to_string(count));
  }
  return true;
}

// INSTRUMENT, recorded also when left out. One the fragmentation rules
// file does not hold is refused when the instruments are set up (message
// 413), unless the command line read it otherwise.
bool handleInstrument(search_request& request, const search_form_inputs& inputs) {
  if (!request.fields.hasValue(kFieldINSTRUMENT)) request.fields.set(kFieldINSTRUMENT, kDefaultInstrumentName);
  const std::string& instrument = request.fields.value(kFieldINSTRUMENT);
  if (inputs.fragmentationRules && !inputs.fragmentationRules->getInstrumentByName(instrument))
    refuseNameReadOtherwise(request, "INSTRUMENT", instrument, "instrument of the fragmentation rules file");
  return true;
}

// The field handlers in the order in which they run. It is the order of
// their messages, and later handlers see what earlier ones wrote (CHARGE
// overrides TWO's charge mask).
constexpr field_handler kFieldSteps[] = {
    handleProteinMass,  // SEG, SEGT, SEGTU
    handleTolerances,  // TOLU, ITOLU, TOL, ITOL
    handleDatabase,  // DB
    handleIcat,  // ICAT
    handleMass,  // MASS
    handleEnzyme,  // CLE
    handleMissedCleavages,  // PFA
    handleQuery,  // QUE
    handleTwo,  // TWO
    handleSearchType,  // SEARCH
    handleFragmentUnitLeftOut,  // ITOLU, which the search type needs
    handleUserName,  // USERNAME
    handleCharge,  // CHARGE
    handleFormat,  // FORMAT
    handleSubCluster,  // SUBCLUSTER
    handleFrames,  // FRAMES
    handleCutOut,  // CUTOUT
    handleTaxonomy,  // TAXONOMY
    handleFormVersion,  // FORMVER
    handleDecoy,  // DECOY
    handleIsotopeErrors,  // PEP_ISOTOPE_ERROR
    handleCentroid,  // CENTROID
    handleInstrument,  // INSTRUMENT
};

}  // namespace

bool validateSearchForm(search_request& request, const search_form_inputs& inputs, std::string* que) {
  search_form_settings& settings = request.settings;
  search_params& params = request.params;
  settings = search_form_settings();
  collectFields(request.job, request.items, inputs.commandLine, request.fields, params, que);
  for (const field_handler handle : kFieldSteps) {
    if (!handle(request, inputs)) return false;
  }

  params.reportSize = reportSizeOf(request.job, request.fields.value(kFieldREPORT));

  if (settings.proteinMass > 0) {
    const double upper = toleranceHigh(settings.proteinMass, settings.proteinMassTolerance,
                                       static_cast<unsigned>(settings.proteinMassToleranceUnit));
    settings.proteinSegmentLimit = static_cast<int>(upper / kAverageResidueMass);
  }
  request.queryLines.defaultChargeMask = settings.defaultChargeMask;
  params.checkPeptideTolerance(searchTextTables(), request.job);
  readErrorTolerant(request, inputs);
  return true;
}

}  // namespace vendrax
