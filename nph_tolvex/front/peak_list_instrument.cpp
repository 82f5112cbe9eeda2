// The peak lists that instrument software writes, for MS/MS and sequence
// query searches: DTA and PKL, Finnigan ASC, PerSeptive peak tables and
// Sciex API III lists. Each call makes the query line of one spectrum.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/peak_list.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {


// The mass of a hydrogen atom, by the request's mass type: a DTA's first
// number is the singly protonated precursor mass.
constexpr double kHydrogenMono = 1.007825035;
constexpr double kHydrogenAverage = 1.00794;
constexpr int kMaxCharge = 8;
constexpr double kPrecursorExclusion = 2;  // Da either side of a PerSeptive precursor

std::int32_t chargeBit(int charge) { return charge >= 0 ? kChargeZeroBit << charge : kChargeZeroBit >> -charge; }

// Passes comment and blank lines to the first line of a spectrum; false at
// the end of the input or after a message.
bool spectrumStart(peak_list_input& input, std::string& line) {
  while (input.currentLine(line)) {
    if (!isCommentOrBlank(line)) return true;
    if (!input.nextLine()) return false;
  }
  return false;
}

// The query line of a spectrum with the form's tolerance, named in the
// messages by its title or the text of its line at origin; false when it
// made none.
bool writeSpectrum(peak_list_input& input, std::string title, double precursor, std::int32_t chargeMask,
                   double intensity, std::vector<peak> peaks, const query_origin& origin,
                   std::vector<std::string>& lines) {
  input.queryLine = origin.line;
  const query_line_fields fields =
      input.spectrumFields(std::move(title), precursor, chargeMask, intensity, std::move(peaks));
  return writeQueryLine(fields, input.form, origin, lines, false);
}

// A precursor of the form's is needed (message 243 with the format's
// name); without peaks, message 20. One query line otherwise.
bool writeFormPrecursorSpectrum(peak_list_input& input, const char* format, std::vector<peak> peaks,
                                const query_origin& origin, std::vector<std::string>& lines) {
  const int startLine = origin.line;
  if (input.precursor <= 0) {
    error_reporter::report(ERR_FILE_FORMAT_NEEDS_PRECURSOR, input.job(), format);
    input.failed = true;
    return false;
  }
  if (peaks.empty()) {
    error_reporter::report(ERR_MAIN_PEAK, input.job(), startLine);
    input.failed = true;
    return false;
  }
  const std::int32_t charges = input.formCharges(startLine);
  if (input.failed) return false;
  writeSpectrum(input, std::string(), input.precursor, charges, 0, std::move(peaks), origin, lines);
  return !lines.empty();
}

}  // namespace

bool readDtaOrPkl(peak_list_input& input, std::vector<std::string>& lines, bool pkl) {
  lines.clear();
  std::string line;
  while (!input.failed && spectrumStart(input, line)) {
    const int startLine = input.lineNumber;
    // Every word a number as a whole: "1001.5 2,5" is no charge 2.
    std::vector<double> numbers;
    const std::vector<std::string_view> words = splitWords(line, " \t");
    for (const std::string_view word : words) {
      const std::optional<double> number = input.numberOf(word, line);
      if (!number) return false;
      numbers.push_back(*number);
    }
    if (numbers.size() != (pkl ? 3u : 2u) || !(numbers[0] > 0)) {
      error_reporter::report(pkl ? ERR_INVALID_PKL_HEAD_LINE : ERR_MAIN_PEAK, input.job(), startLine);
      input.failed = true;
      return false;
    }
    const double first = numbers[0];
    // The charge, a whole number however written ("2", "2.0", "02"), read
    // as every format reads one; none for any other number.
    const std::optional<int> charge = readChargeWord(words.back());
    const double intensity = pkl ? numbers[1] : 0;
    std::vector<peak> peaks;
    bool dropped = false;
    if (input.nextLine())
      peaks = readPeakBlock(input, startLine, pkl ? peak_block_mode::pkl : peak_block_mode::dta, &dropped);
    if (input.failed) return false;
    if (charge && *charge > kMaxCharge) {
      error_reporter::report(ERR_IGNORE_CHARGE_STATE8, input.job(), startLine);
      if (input.form.leftOut) ++*input.form.leftOut;
      continue;
    }
    if (peaks.empty()) {
      if (!dropped) input.leaveOutWithoutIons(line, startLine);
      continue;
    }
    const double hydrogen = input.form.averageMasses ? kHydrogenAverage : kHydrogenMono;
    const query_origin origin{startLine, line};
    if (charge && *charge >= 1) {
      const int z = *charge;
      const double mz = pkl ? first : (first - hydrogen) / z + hydrogen;
      writeSpectrum(input, std::string(), mz, chargeBit(z), intensity, std::move(peaks), origin, lines);
    } else if (charge && (*charge == 0 || *charge == -1)) {
      // An unknown charge: the form's default charges. A PKL gives the m/z;
      // a DTA gives MH+, which is the m/z of each charge in turn.
      if (*charge == -1) error_reporter::report(ERR_IGNORE_CHARGE_STATE_MINUS1, input.job(), startLine);
      const std::int32_t charges = input.formCharges(startLine);
      if (input.failed) return false;
      if (pkl) {
        writeSpectrum(input, std::string(), first, charges, intensity, std::move(peaks), origin, lines);
      } else {
        for (int z = 0; z <= kMaxCharge; ++z) {
          if (!(charges & chargeBit(z))) continue;
          const double observed = z == 0 ? first - hydrogen : (first - hydrogen) / z + hydrogen;
          writeSpectrum(input, std::string(), observed, chargeBit(z), intensity, peaks, origin, lines);
        }
      }
    } else {
      // Any other charge (2.5, -2) has no meaning in these formats: the
      // spectrum, named by its first line, is not searched at another.
      error_reporter::report(ERR_DTA_PKL_CHARGE_UNUSABLE, input.job(), line.c_str(), startLine,
                             std::string(words.back()).c_str());
      input.failed = true;
      return false;
    }
    if (!lines.empty()) return true;
  }
  return false;
}

bool readAsc(peak_list_input& input, std::vector<std::string>& lines) {
  lines.clear();
  std::string& title = input.upload.titleBuffer();
  std::string line;
  while (!input.failed && spectrumStart(input, line)) {
    const int startLine = input.lineNumber;
    // The title is the spectrum's own: one without a "LIST: " line has none.
    title.clear();
    if (line.starts_with("LIST: ")) {
      title = line.substr(6);
      title.erase(title.find_last_not_of(' ') + 1);
    }
    std::size_t mode = line.find("Mode:");
    while (mode == std::string::npos) {
      if (!input.nextLine() || !input.currentLine(line)) return false;
      mode = line.find("Mode:");
    }
    // The fourth word from "Mode:", a number as a whole.
    const std::vector<std::string_view> words = splitWords(std::string_view(line).substr(mode), " \t");
    const std::optional<double> precursor = words.size() < 4 ? 0.0 : input.numberOf(words[3], line);
    if (!precursor) return false;
    const query_origin origin{startLine, line};  // the "Mode:" line names a spectrum without a title
    if (!(*precursor > 0)) {
      error_reporter::report(ERR_MAIN_PEAK, input.job(), input.lineNumber);
      input.failed = true;
      return false;
    }
    do {
      if (!input.nextLine() || !input.currentLine(line)) return false;
    } while (!line.starts_with("  No."));
    if (!input.nextLine()) return false;
    bool dropped = false;
    std::vector<peak> peaks = readPeakBlock(input, startLine, peak_block_mode::asc, &dropped);
    if (input.failed) return false;
    if (peaks.empty()) {
      if (!dropped) input.leaveOutWithoutIons(title.empty() ? origin.text : title, startLine);
      continue;
    }
    const std::int32_t charges = input.formCharges(startLine);
    if (input.failed) return false;
    if (writeSpectrum(input, title, *precursor, charges, 0, std::move(peaks), origin, lines)) return true;
  }
  return false;
}

bool readPerSeptive(peak_list_input& input, std::vector<std::string>& lines) {
  lines.clear();
  std::string line;
  if (!spectrumStart(input, line)) return false;
  const int startLine = input.lineNumber;
  if (!readPeakTableHead(input)) {
    input.failed = true;
    return false;
  }
  std::vector<peak> peaks;
  bool full = false;
  const double precursor = input.precursor;
  const bool rowsRead = readPeakTableRows(input, [&](double mass, double intensity, const std::string&) {
    if (precursor > 0 && mass >= precursor - kPrecursorExclusion && mass <= precursor + kPrecursorExclusion) return true;
    if (static_cast<int>(peaks.size()) < file_upload::kMaxPeaks - 1) {
      peaks.push_back(peak{mass, intensity});
    } else if (!full) {
      error_reporter::report(ERR_TOO_MANY_IONS, input.job(), file_upload::kMaxPeaks, startLine);
      full = true;
    }
    return true;
  });
  if (!rowsRead) return false;
  return writeFormPrecursorSpectrum(input, "PerSeptive (.PKS)", std::move(peaks), query_origin{startLine, line},
                                    lines);
}

bool readSciex(peak_list_input& input, std::vector<std::string>& lines) {
  lines.clear();
  std::string line;
  if (input.failed || !spectrumStart(input, line)) return false;
  const int startLine = input.lineNumber;
  std::vector<peak> peaks = readPeakBlock(input, startLine, peak_block_mode::sciex);
  if (input.failed) return false;
  return writeFormPrecursorSpectrum(input, "Sciex API III", std::move(peaks), query_origin{startLine, line}, lines);
}

}  // namespace vendrax
