// The XML peak lists: Bruker peak lists and mzData documents, read as a
// stream of elements. Every count and length a document states is checked
// against the data it holds: a base64 array that decodes to another number
// of bytes than its length and precision ask for is message 437, never a
// read past its end.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/peak_list.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "platform/numbers.h"
#include "quorlib/xml/vx_xml_sax_reader.h"

namespace vendrax {

namespace {

constexpr int kMaxCharge = 8;  // of a ChargeState, either sign

// What the two readers share: the request's settings, the messages of a
// document that cannot be read, and the query lines they store.
class peak_list_handler : public vx_xml_sax_handler {
 public:
  explicit peak_list_handler(peak_list_input& input) : input_(input), headLines_(input.lineNumber - 1) {}

  // Parses the file; false after a message.
  bool read(std::FILE* file, const std::string& schemaPath) {
    const std::string& name = input_.upload.uploadedFileName();
    const vx_xml_sax_source source{file, name.empty() ? "peak list" : name, schemaPath};
    if (const std::optional<vx_xml_sax_failure> failure = vx_xml_sax_parse(source, *this)) {
      if (!input_.failed)
        error_reporter::report(ERR_XML_SYSTEM_FAILED, input_.job(), failure->what.c_str(), userLine(failure->line),
                               failure->column, failure->reason.c_str());
      input_.failed = true;
    }
    return !input_.failed;
  }

  // The first error ends the reading: the document is not what it claims.
  void parseError(const std::string& systemId, int line, int column, const std::string& message) override {
    if (!input_.failed)
      error_reporter::report(ERR_XML_SYSTEM_FAILED, input_.job(), systemId.c_str(), userLine(line), column,
                             message.c_str());
    input_.failed = true;
    stop();
  }

 protected:
  // A line of the parser as the user's file numbers it: the parser counts
  // from after the parameter lines at the file's head. One not above 0 (no
  // place known) stays as it is.
  int userLine(int parserLine) const { return parserLine > 0 ? headLines_ + parserLine : parserLine; }
  int fileLine() const { return userLine(line()); }
  // Message 437 naming the element at the current place; ends the parse.
  [[noreturn]] void refuse(const std::string& element) {
    if (!input_.failed) error_reporter::report(ERR_XML_WRONG_FORMAT, input_.job(), element.c_str(), fileLine(), column());
    input_.failed = true;
    stop();
  }

  // The form's charges for a spectrum of fragment ions that gives none; ends
  // the parse when the form names none.
  std::int32_t formCharges() {
    const std::int32_t charges = input_.formCharges(fileLine());
    if (input_.failed) stop();
    return charges;
  }

  // A spectrum or peak as one query line with the form's tolerance; the
  // messages name it by its title or, without one, by origin.
  std::vector<std::string> queryLine(std::string title, double observed, std::int32_t chargeMask, double intensity,
                                     std::vector<peak> ions, const query_origin& origin) const {
    const query_line_fields fields =
        input_.spectrumFields(std::move(title), observed, chargeMask, intensity, std::move(ions));
    std::vector<std::string> lines;
    writeQueryLine(fields, input_.form, origin, lines, true);
    return lines;
  }

  // A peak of a fingerprint, named by its mass.
  query_origin peakOrigin(const peak& p) const { return query_origin{fileLine(), platform::format_double(p.mass)}; }

  // Stores the lines at once; stops the parse when storing fails.
  void store(const std::vector<std::string>& lines) {
    if (!input_.upload.storeQueryLines(lines, fileLine())) {
      input_.failed = true;
      stop();
    }
  }

  peak_list_input& input_;
  const int headLines_;  // the parameter lines at the file's head, taken out by the upload
};

// The text without the XML white space around it.
std::string_view withoutXmlSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

// A number of the whole text, read as the search form's numbers are (no
// decimal comma, hexadecimal or infinity); XML white space around it
// allowed. None otherwise.
std::optional<double> numberOf(const std::string& text) { return platform::parse_decimal(withoutXmlSpace(text)); }

// A whole number of the whole text ("2", "2.0"), likewise.
std::optional<std::int64_t> wholeNumberOf(const std::string& text) {
  return platform::parse_whole(withoutXmlSpace(text));
}

// ---------------------------------------------------------------- Bruker

class bruker_pklist_handler : public peak_list_handler {
 public:
  bruker_pklist_handler(peak_list_input& input, double precursor) : peak_list_handler(input), precursor_(precursor) {}

  void startDocument() override { state_ = kBeforeRoot; }

  void startElement(const std::string& name, const vx_xml_sax_attributes&) override {
    switch (state_) {
      case kBeforeRoot:
        if (name != "pklist") refuse(name);
        state_ = kInList;
        break;
      case kInList:
        if (name == "pk") {
          state_ = kInPeak;
          peaks_.push_back(peak{});
          sawMass_ = sawIntensity_ = false;
        }
        break;
      case kInPeak:
        if (name == "mass" || name == "absi") {
          state_ = name == "mass" ? kInMass : kInIntensity;
          text_.clear();
        }
        break;
      default:
        refuse(name);
    }
  }

  void characters(const std::string& text) override {
    if (state_ == kInMass || state_ == kInIntensity) text_ += text;
  }

  void endElement(const std::string& name) override {
    switch (state_) {
      case kInMass:
      case kInIntensity: {
        const bool mass = state_ == kInMass;
        // A value given twice in one peak is no peak: which one is meant
        // cannot be told.
        if (name != (mass ? "mass" : "absi") || (mass ? sawMass_ : sawIntensity_)) refuse(name);
        const std::optional<double> value = numberOf(text_);
        if (!value || !std::isfinite(*value) || (mass && *value == 0)) refuse(mass ? "mass" : "absi");
        (mass ? peaks_.back().mass : peaks_.back().intensity) = *value;
        (mass ? sawMass_ : sawIntensity_) = true;
        state_ = kInPeak;
        break;
      }
      case kInPeak:
        if (name == "pk") {
          // A peak needs both its values.
          if (!sawMass_) refuse("mass");
          if (!sawIntensity_) refuse("absi");
          peakLines_.push_back(fileLine());
          state_ = kInList;
        }
        break;
      case kInList:
        if (name == "pklist") finish();
        break;
      default:
        break;
    }
  }

 private:
  enum state { kOutside, kBeforeRoot, kInList, kInPeak, kInMass, kInIntensity };

  void finish() {
    state_ = kBeforeRoot;
    if (precursor_ == 0) {
      leaveOutMassesGivenAgain();
      if (static_cast<int>(peaks_.size()) > file_upload::kPmfQueryLimit) {
        error_reporter::report(ERR_TOO_MANY_QUERIES_FOR_PMF, input_.job(), file_upload::kPmfQueryLimit);
        input_.failed = true;
        stop();
      }
      for (const peak& p : peaks_)
        store(queryLine(std::string(), p.mass, input_.defaultChargeMask, p.intensity, {}, peakOrigin(p)));
    } else if (peaks_.empty()) {
      input_.leaveOutWithoutIons("pklist", fileLine());
    } else {
      store(queryLine(std::string(), precursor_, formCharges(), 0, std::move(peaks_), query_origin{fileLine(), "pklist"}));
    }
    peaks_.clear();
    peakLines_.clear();
  }

  // A fingerprint's mass given again (each pk named by its line) is left
  // out, as a mass list's line is (message 584).
  void leaveOutMassesGivenAgain() {
    std::vector<peak> kept;
    for (std::size_t i = 0; i < peaks_.size(); ++i) {
      const int line = peakLines_[i];
      if (const std::optional<int> first = input_.earlierFingerprintMass(peaks_[i].mass, line))
        error_reporter::report(ERR_FINGERPRINT_MASS_TWICE, input_.job(), line,
                               platform::format_double(peaks_[i].mass).c_str(), *first, *first);
      else
        kept.push_back(peaks_[i]);
    }
    peaks_ = std::move(kept);
  }

  double precursor_;
  state state_ = kOutside;
  std::vector<peak> peaks_;
  std::vector<int> peakLines_;  // the line each pk element ends at
  bool sawMass_ = false;
  bool sawIntensity_ = false;
  std::string text_;
};

// ---------------------------------------------------------------- mzData

// The values of a base64 array: the text must decode to exactly
// count x precision / 8 bytes.
std::optional<std::vector<double>> decodeArray(const std::string& text, long count, bool littleEndian, bool doubles) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int bits = 0;
  bool padded = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    const char* at = c ? std::strchr(kAlphabet, c) : nullptr;
    if (!at || padded) return std::nullopt;  // a bad character, or data after the padding
    group = (group << 6) | static_cast<std::uint32_t>(at - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(group >> bits));
    }
  }
  // A length of 0 holds no value: an array that holds some is not what its
  // length says, and neither is one of a negative length.
  const std::size_t width = doubles ? 8 : 4;
  if (count < 0) return std::nullopt;
  if (bytes.size() % width != 0 || bytes.size() / width != static_cast<std::size_t>(count)) return std::nullopt;
  std::vector<double> values(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint64_t raw = 0;
    for (std::size_t b = 0; b < width; ++b) {
      const std::uint8_t byte = bytes[i * width + (littleEndian ? width - 1 - b : b)];
      raw = (raw << 8) | byte;
    }
    if (doubles) {
      values[i] = std::bit_cast<double>(raw);
    } else {
      values[i] = std::bit_cast<float>(static_cast<std::uint32_t>(raw));
    }
  }
  return values;
}

class mzdata_handler : public peak_list_handler {
 public:
  using peak_list_handler::peak_list_handler;

  void startDocument() override {
    metadata_.clear();
    path_.clear();
  }

  void startElement(const std::string& name, const vx_xml_sax_attributes& attributes) override {
    if (path_.empty() && name != "mzData") refuse(name);
    path_.push_back(name);
    text_.clear();
    const std::string at = here();
    if (at == "mzData") {
      if (const auto value = attributes.get("accessionNumber")) addMetadata("_mzData.accessionNumber", *value);
    } else if (at == "mzData/description/instrument/analyzerList/analyzer") {
      ++analyzers_;
    } else if (at == "mzData/description/dataProcessing/software") {
      if (const auto value = attributes.get("completionTime"))
        addMetadata("_mzData.description.dataProcessing.software.completionTime", *value);
    } else if (name == "cvParam" || name == "userParam") {
      param(name, attributes);
    } else if (at == "mzData/spectrumList/spectrum") {
      startSpectrum(attributes);
    } else if (skipped_) {
      // The rest of a spectrum that is not searched.
    } else if (at == "mzData/spectrumList/spectrum/spectrumDesc/spectrumSettings/acqSpecification/acquisition") {
      if (const auto value = attributes.get("acqNumber")) {
        std::string& numbers = parameters_["acqNumber"];
        numbers += (numbers.empty() ? "" : ":") + *value;
      }
    } else if (at == "mzData/spectrumList/spectrum/spectrumDesc/spectrumSettings/spectrumInstrument") {
      passOverUnless(attributes, "msLevel", [](std::int64_t level) { return level == 1 || level == 2; });
    } else if (at == "mzData/spectrumList/spectrum/spectrumDesc/precursorList") {
      // A fingerprint is the spectrum without a precursor.
      if (fingerprint_)
        passOver(fileLine(), "precursorList", "given");
      else
        passOverUnless(attributes, "count", [](std::int64_t count) { return count == 1; });
    } else if (name == "data" && (at.ends_with("/mzArrayBinary/data") || at.ends_with("/intenArrayBinary/data"))) {
      littleEndian_ = attributes.get("endian").value_or("") == "little";
      doubles_ = attributes.get("precision").value_or("") != "32";
      const std::optional<std::int64_t> count = wholeNumberOf(attributes.get("length").value_or(""));
      if (!count) refuse(name);
      count_ = *count;
    }
  }

  void characters(const std::string& text) override {
    if (collectsText()) text_ += text;
  }

  void endElement(const std::string&) override {
    const std::string at = here();
    if (const char* key = textKey(at)) {
      addMetadata(key, text_);
    } else if (!skipped_ && (at.ends_with("/mzArrayBinary/data") || at.ends_with("/intenArrayBinary/data")) &&
               at.starts_with("mzData/spectrumList/spectrum/")) {
      std::optional<std::vector<double>> values = decodeArray(text_, count_, littleEndian_, doubles_);
      if (!values) refuse("data");
      const bool masses = at.ends_with("/mzArrayBinary/data");
      refuseUnlessFinite(*values, masses ? "m/z" : "intensity");
      (masses ? masses_ : intensities_) = std::move(*values);
      if (masses) massesLine_ = fileLine();
    } else if (!skipped_ && !precursorSeen_ &&
               (at.ends_with("/precursorList/precursor/ionSelection") || at.ends_with("/precursorList/precursor") ||
                at.ends_with("/spectrumDesc/precursorList"))) {
      refuse("cvParam name=\"MassToChargeRatio\" accession=\"PSI:1000040\" value=\"...\"");
    } else if (at == "mzData/spectrumList/spectrum") {
      endSpectrum();
    } else if (at == "mzData") {
      endRoot();
    }
    text_.clear();
    path_.pop_back();
  }

  // The description, as form items of the request.
  void addMetadataToItems() {
    for (auto& [name, value] : metadata_) input_.upload.request().items.addUnbounded(name, value, true);
  }

 private:
  // The elements whose text is kept as metadata, and its names.
  static const char* textKey(const std::string& at) {
    static constexpr const char* kTexts[][2] = {
        {"mzData/description/admin/sampleName", "_mzData.description.admin.sampleName"},
        {"mzData/description/admin/sourceFile/nameOfFile", "_mzData.description.admin.sourceFile.nameOfFile"},
        {"mzData/description/admin/sourceFile/pathToFile", "_mzData.description.admin.sourceFile.pathToFile"},
        {"mzData/description/admin/sourceFile/fileType", "_mzData.description.admin.sourceFile.fileType"},
        {"mzData/description/admin/contact/name", "_mzData.description.admin.contact.name"},
        {"mzData/description/admin/contact/institution", "_mzData.description.admin.contact.institution"},
        {"mzData/description/admin/contact/contactInfo", "_mzData.description.admin.contact.contactInfo"},
        {"mzData/description/instrument/instrumentName", "_mzData.description.instrument.instrumentName"},
        {"mzData/description/dataProcessing/software/name", "_mzData.description.dataProcessing.software.name"},
        {"mzData/description/dataProcessing/software/version", "_mzData.description.dataProcessing.software.version"},
        {"mzData/description/dataProcessing/software/comments", "_mzData.description.dataProcessing.software.comments"},
    };
    for (const auto& entry : kTexts) {
      if (at == entry[0]) return entry[1];
    }
    return nullptr;
  }

  // The element groups whose cvParam and userParam elements are kept as
  // metadata.
  std::optional<std::string> paramGroup(const std::string& parent) const {
    static constexpr const char* kGroups[] = {
        "mzData/description/admin/sampleDescription", "mzData/description/instrument/source",
        "mzData/description/instrument/detector", "mzData/description/dataProcessing/processingMethod"};
    for (const char* group : kGroups) {
      if (parent == group) return "_mzData" + dotted(parent.substr(6)) + ".";
    }
    if (parent == "mzData/description/instrument/analyzerList/analyzer")
      return "_mzData" + dotted(parent.substr(6)) + "." + std::to_string(analyzers_) + ".";
    return std::nullopt;
  }

  static std::string dotted(std::string path) {
    std::replace(path.begin(), path.end(), '/', '.');
    return path;
  }

  std::string here() const {
    std::string at;
    for (const std::string& name : path_) at += (at.empty() ? "" : "/") + name;
    return at;
  }

  bool collectsText() const {
    if (path_.empty()) return false;
    const std::string& name = path_.back();
    return name == "data" || textKey(here()) != nullptr;
  }

  void param(const std::string& name, const vx_xml_sax_attributes& attributes) {
    const std::string at = here();
    const std::string parent = at.substr(0, at.size() - name.size() - 1);
    const std::string paramName = attributes.get("name").value_or("");
    const std::string value = attributes.get("value").value_or("");
    if (const std::optional<std::string> group = paramGroup(parent)) {
      const std::string key = name == "cvParam"
                                  ? *group + "cvParam." + attributes.get("accession").value_or("") + "." + paramName
                                  : *group + "userParam." + paramName;
      addMetadata(key, value);
      return;
    }
    if (skipped_ || name != "cvParam") return;
    if (parent == "mzData/spectrumList/spectrum/spectrumDesc/spectrumSettings/spectrumInstrument") {
      parameters_[paramName] = value;
    } else if (parent == "mzData/spectrumList/spectrum/spectrumDesc/precursorList/precursor/ionSelection") {
      const std::string accession = attributes.get("accession").value_or("");
      if (paramName == "mz" || paramName == "MassToChargeRatio" || accession == "PSI:1000040") {
        // A second precursor m/z: which one is meant cannot be told.
        const std::optional<double> mz = numberOf(value);
        if (!mz || !std::isfinite(*mz) || precursorSeen_) refuse(name);
        precursor_ = *mz;
        precursorSeen_ = true;
        fileHasPrecursor_ = true;
      } else if (paramName == "charge" || paramName == "ChargeState" || accession == "PSI:1000041") {
        // 0 stands for a charge that is not known: like a charge no search
        // can use, it is left out when the spectrum ends, never searched as
        // a neutral mass.
        const std::optional<int> charge = readChargeWord(withoutXmlSpace(value));
        if (charge && *charge != 0 && *charge >= -kMaxCharge && *charge <= kMaxCharge) {
          const int z = *charge;
          chargeMask_ |= z > 0 ? kChargeZeroBit << z : kChargeZeroBit >> -z;
        } else if (!unusableCharge_) {
          unusableCharge_ = written_charge{value, fileLine()};
        }
      }
    }
  }

  // A spectrum whose attribute, read as a whole number, is none the search
  // takes is passed over, named with the attribute as written.
  void passOverUnless(const vx_xml_sax_attributes& attributes, const char* name, bool (*searched)(std::int64_t)) {
    const std::optional<std::string> value = attributes.get(name);
    const std::optional<std::int64_t> number = value ? wholeNumberOf(*value) : std::nullopt;
    if (number && searched(*number)) return;
    passOver(fileLine(), name, value ? "\"" + *value + "\"" : "not given");
  }

  // The rest of the spectrum is not searched: message 559 names it (at
  // line) and what it is.
  void passOver(int at, const char* what, const std::string& written) {
    skipped_ = true;
    error_reporter::report(ERR_MZDATA_SPECTRUM_PASSED_OVER, input_.job(), spectrumName().c_str(), at, what,
                           written.c_str());
  }

  // Every value of an array is a number a peak can have: an infinity or a
  // NaN is message 570, naming it, and ends the parse.
  void refuseUnlessFinite(const std::vector<double>& values, const char* array) {
    const auto wrong = std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
    if (wrong == values.end()) return;
    const char* written = std::isnan(*wrong) ? "NaN" : *wrong > 0 ? "an infinity" : "minus infinity";
    error_reporter::report(ERR_MZDATA_VALUE_NOT_A_NUMBER, input_.job(), static_cast<int>(wrong - values.begin()) + 1,
                           array, fileLine(), written);
    input_.failed = true;
    stop();
  }

  // An MS/MS search of a file that holds MS/MS spectra passes over the
  // spectra without a precursor (survey scans), named; those before the
  // first MS/MS spectrum are named when it ends.
  void passOverSurveyScans() {
    for (const auto& [name, at] : surveyScans_)
      error_reporter::report(ERR_MZDATA_SPECTRUM_PASSED_OVER, input_.job(), name.c_str(), at, "precursorList",
                             "not given");
    surveyScans_.clear();
  }

  std::string spectrumName() const { return "spectrumId=" + std::to_string(id_); }

  void startSpectrum(const vx_xml_sax_attributes& attributes) {
    id_ = static_cast<int>(wholeNumberOf(attributes.get("id").value_or("")).value_or(0));
    spectrumLine_ = fileLine();
    precursor_ = 0;
    precursorSeen_ = false;
    chargeMask_ = 0;
    unusableCharge_.reset();
    skipped_ = false;
    masses_.clear();
    intensities_.clear();
    parameters_.clear();
  }

  void endSpectrum() {
    if (skipped_) return;
    if (masses_.size() != intensities_.size()) refuse("data");
    std::vector<peak> peaks(masses_.size());
    for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = peak{masses_[i], intensities_[i]};
    if (!precursorSeen_ && !fingerprint_ && fileHasPrecursor_) {
      passOver(spectrumLine_, "precursorList", "not given");
      return;
    }
    if (precursorSeen_) passOverSurveyScans();
    if (!precursorSeen_) {
      if (!fingerprint_) surveyScans_.emplace_back(spectrumName(), spectrumLine_);
      if (pmfMade_) {
        // A second spectrum without a precursor: more than one PMF search.
        pmfLines_.clear();
        pmfOversized_ = false;
        return;
      }
      pmfMade_ = true;
      // A fingerprint of more masses than a PMF search takes is refused at
      // the end of the document, without making its lines: one line per
      // peak of a spectrum of a million peaks would hold hundreds of MB.
      if (static_cast<int>(peaks.size()) > file_upload::kPmfQueryLimit) {
        pmfOversized_ = true;
        return;
      }
      for (std::size_t i = 0; i < peaks.size(); ++i) {
        const peak& p = peaks[i];
        // A mass given again is left out, as a mass list's line is.
        const int value = static_cast<int>(i) + 1;
        if (const std::optional<int> first = input_.earlierFingerprintMass(p.mass, value)) {
          error_reporter::report(ERR_FINGERPRINT_ARRAY_MASS_TWICE, input_.job(), value, massesLine_,
                                 platform::format_double(p.mass).c_str(), *first, *first);
          continue;
        }
        std::vector<std::string> line =
            queryLine(std::string(), p.mass, input_.defaultChargeMask, p.intensity, {}, peakOrigin(p));
        pmfLines_.insert(pmfLines_.end(), line.begin(), line.end());
      }
      return;
    }
    // A precursor of 0 or below gives no peptide mass: the writer names the
    // spectrum. Ions no fragment can match are left out, the first named.
    const std::string spectrum = spectrumName();
    std::erase_if(peaks, [&](const peak& p) {
      return !input_.matchableIon(p.mass, fileLine(), spectrum + " m/z " + platform::format_double(p.mass));
    });
    if (peaks.empty()) {
      input_.leaveOutWithoutIons(spectrum, spectrumLine_);
      return;
    }
    if (unusableCharge_ && !input_.leaveOutCharge(spectrum, unusableCharge_->line, unusableCharge_->value, chargeMask_,
                                                  ERR_MZDATA_CHARGE_UNUSABLE))
      stop();
    std::string title = spectrum;
    for (const auto& [name, value] : parameters_) title += " " + name + "=" + value;
    store(queryLine(title, precursor_, chargeMask_ ? chargeMask_ : formCharges(), 0, std::move(peaks),
                    query_origin{spectrumLine_, spectrum}));
  }

  // Without any MS/MS spectrum the one PMF set is the search's.
  void endRoot() {
    if (fileHasPrecursor_ || !pmfMade_) return;
    if (pmfOversized_) {
      error_reporter::report(ERR_TOO_MANY_QUERIES_FOR_PMF, input_.job(), file_upload::kPmfQueryLimit);
      input_.failed = true;
      stop();
    }
    if (pmfLines_.empty()) {
      error_reporter::report(ERR_XML_MULTIPLE_PMF_SEARCHES, input_.job());
      input_.failed = true;
      stop();
    }
    store(pmfLines_);
    pmfLines_.clear();
  }

  // Kept as the request's form items after the parse, within the bounds of
  // the "_" items of an upload (message 59 for the first one left out).
  void addMetadata(const std::string& name, const std::string& value) {
    metadataBytes_ += name.size() + value.size();
    if (static_cast<int>(metadata_.size()) < file_upload::kExtraItemLimit &&
        metadataBytes_ <= file_upload::kExtraByteLimit) {
      metadata_.emplace_back(name, value);
    } else if (!metadataRefused_) {
      error_reporter::report(ERR_TOO_MANY_PARAMETERS, input_.job(), (name + "=").c_str());
      metadataRefused_ = true;
    }
  }

  std::vector<std::string> path_;
  std::string text_;
  std::vector<std::pair<std::string, std::string>> metadata_;
  std::size_t metadataBytes_ = 0;
  bool metadataRefused_ = false;
  int analyzers_ = 0;
  // The spectrum being read.
  int id_ = 0;
  int spectrumLine_ = 0;
  double precursor_ = 0;
  bool precursorSeen_ = false;
  std::int32_t chargeMask_ = 0;
  struct written_charge {
    std::string value;
    int line = 0;
  };
  std::optional<written_charge> unusableCharge_;  // the first ChargeState no search can use
  bool skipped_ = false;
  std::map<std::string, std::string> parameters_;
  std::vector<double> masses_;
  int massesLine_ = 0;  // the line at which the m/z array ends
  std::vector<double> intensities_;
  // The binary array being read.
  bool littleEndian_ = true;
  bool doubles_ = true;
  long count_ = 0;
  // The document's PMF set.
  bool fileHasPrecursor_ = false;
  bool pmfMade_ = false;
  bool pmfOversized_ = false;  // the one PMF spectrum holds too many peaks
  std::vector<std::string> pmfLines_;
  // An MS/MS search's spectra without a precursor before its first MS/MS
  // spectrum: their names and lines.
  std::vector<std::pair<std::string, int>> surveyScans_;
  // A fingerprint search: spectra with a precursor are passed over.
  const bool fingerprint_ = input_.upload.request().params.searchType == search_params::kPmf;
};

}  // namespace

void readBrukerXml(peak_list_input& input, std::FILE* file) {
  const search_request& request = input.upload.request();
  const std::string& search = request.fields.value(kFieldSEARCH);
  const bool given = request.fields.hasValue(kFieldPRECURSOR);
  double precursor = 0;
  if (search == "MIS") {
    if (!given) {
      error_reporter::report(ERR_FILE_FORMAT_NEEDS_PRECURSOR, input.job(), "Bruker (.XML)");
      input.failed = true;
      return;
    }
    precursor = input.precursor;
  } else if (search == "SQ") {
    precursor = input.precursor;
  }
  bruker_pklist_handler handler(input, precursor);
  handler.read(file, std::string());
}

void readMzData(peak_list_input& input, std::FILE* file) {
  mzdata_handler handler(input);
  const std::string schema = input.upload.run.workingDirectory + kMzDataSchemaPath;
  handler.read(file, schema);
  handler.addMetadataToItems();
}

}  // namespace vendrax
