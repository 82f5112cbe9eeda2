// The peak lists that instrument software writes, for MS/MS and sequence
// query searches: DTA and PKL, Finnigan ASC, PerSeptive peak tables and
// Sciex API III lists. Each call makes the query line of one spectrum.
#include <algorithm>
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
#include "platform/numbers.h"

namespace vendrax {

namespace {


// The mass of a hydrogen atom, by the request's mass type: a DTA's first
// number is the singly protonated precursor mass.
constexpr double kHydrogenMono = 1.007825035;
constexpr double kHydrogenAverage = 1.00794;
constexpr int kMaxCharge = 8;
constexpr double kPrecursorExclusion = 2;  // Da either side of a PerSeptive precursor
constexpr std::size_t kShownRoom = 50;  // characters of a line named in a message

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

// Whether every word of the line is a number read whole, and how many
// there are.
std::size_t numberCount(const std::string& line) {
  const std::vector<std::string_view> words = splitWords(line, " \t");
  const bool numbers = std::all_of(words.begin(), words.end(),
                                   [](std::string_view word) { return platform::parse_decimal(word).has_value(); });
  return numbers ? words.size() : 0;
}

// How far the lines after the current one rise in m/z: their first
// numbers, each at or above the one before, up to limit lines.
struct rise_after {
  std::optional<double> next;  // the m/z of the line after, when it begins with a number
  std::size_t lines = 0;       // the lines that rise from the line after on
  bool toBlockEnd = false;     // the rise reaches a blank line or the end of the input
};

rise_after riseAfter(text_scanner& scanner, std::size_t limit) {
  // Every line looked at is held, wherever the scanner's window ends: the
  // same file is read the same way however much of it is held at once.
  scanner.fillAhead((limit + 1) * file_upload::kLineRoom);
  const std::string_view held(scanner.current(), scanner.unread());
  rise_after rise;
  double last = 0;
  std::size_t at = held.find_first_of("\r\n");
  while (rise.lines < limit) {
    if (at == std::string_view::npos) {
      rise.toBlockEnd = true;  // the end of the input
      break;
    }
    // One line end, as the scanner passes it ("\r\n" and "\n\r" are one).
    const bool pair =
        at + 1 < held.size() && (held[at + 1] == '\r' || held[at + 1] == '\n') && held[at + 1] != held[at];
    at += pair ? 2 : 1;
    const std::size_t end = held.find_first_of("\r\n", at);
    const std::vector<std::string_view> words = splitWords(held.substr(at, end - at), " \t");
    if (words.empty()) {
      rise.toBlockEnd = true;  // a blank line, or no line after the last line end
      break;
    }
    const std::optional<double> mass = platform::parse_decimal(words[0]);
    if (!mass || (rise.lines > 0 && *mass < last)) break;
    if (rise.lines == 0) rise.next = mass;
    last = *mass;
    ++rise.lines;
    at = end;
  }
  return rise;
}

// The lines of peaks, before and after a line, that must rise in m/z
// together before that line is read as another spectrum's first line: a
// spectrum listed in another order rises so by chance in at most about 3 of
// a thousand million spectra (2^16 / 16!, were each of its lines of the
// first line's shape).
constexpr std::size_t kJoinEvidence = 16;

// Where a DTA or PKL spectrum ends when the next one follows its peaks
// without a blank line (files joined). A file holds one spectrum in each
// block of lines between blank lines, its peaks in any order; files of one
// spectrum each joined (cat s1.dta s2.dta) have no blank line between
// them, but their spectra list their peaks by rising m/z. A spectrum's
// first line and its peak lines may hold the same numbers, so the m/z tells
// them apart only where nothing else can be meant:
// - a line of the first line's shape (DTA: a mass above 0 and a whole
//   number from 0 up; PKL: the same with an intensity between) begins the
//   next spectrum when the spectrum's peaks so far rose, its m/z breaks
//   that rise (below the last peak's, or above the next line's), the lines
//   after it rise again, over two lines at least or to the end of the
//   block, and the rises before and after it together span kJoinEvidence
//   lines (message 586 names the first of a file); a spectrum of a charge
//   above 8 is then left out as any is. Anywhere else the line is a peak;
// - PKL: its first peak line sets the shape of its peak lines. When they
//   hold two numbers, a line of three is the next spectrum's first line
//   (message 568 names the first of a file), unless the spectrum's peaks so
//   far rose and it stands in their rise, at or above the last peak's m/z
//   and at or below the next line's: a peak whose line carries a further
//   column. When they carry a third column, a line of two after them shows
//   that one of them began another spectrum, which cannot be told: message
//   569 ends the reading.
class joined_spectrum_end {
 public:
  joined_spectrum_end(peak_list_input& input, int startLine, bool pkl)
      : input_(input), startLine_(startLine), pkl_(pkl) {}

  bool operator()(const std::string& line) {
    const std::size_t numbers = numberCount(line);
    const std::vector<std::string_view> words = splitWords(line, " \t");
    const std::optional<double> mz = words.empty() ? std::nullopt : platform::parse_decimal(words[0]);
    if (pkl_ && peakColumns_ == 2 && numbers == 3) {
      if (!standsInRise(*mz)) return named(ERR_PKL_SPECTRUM_JOINED, nullptr);
    } else if (pkl_ && peakColumns_ == 3 && numbers == 2) {
      error_reporter::report(ERR_PKL_PEAK_COLUMNS_DIFFER, input_.job(), startLine_, firstPeakLine_, input_.lineNumber);
      input_.failed = true;
      return true;
    } else if (numbers == (pkl_ ? 3u : 2u) && *mz > 0 && beginsNext(*mz, words.back())) {
      return named(ERR_SPECTRUM_JOINED_WITHOUT_BLANK_LINE, pkl_ ? "PKL" : "DTA");
    }
    if (pkl_ && peakColumns_ == 0) {
      peakColumns_ = numbers == 3 ? 3 : 2;
      firstPeakLine_ = input_.lineNumber;
    }
    // A line that begins with no number is refused by the peak reader.
    if (mz) {
      rising_ = rising_ && (!lastMz_ || *mz >= *lastMz_);
      lastMz_ = mz;
      ++peakLines_;
    }
    return false;
  }

 private:
  // Whether a line of the first line's shape at m/z mz, its last word
  // written, begins the next spectrum.
  bool beginsNext(double mz, std::string_view written) {
    const std::optional<int> charge = readChargeWord(written);
    if (!rising_ || !charge || *charge < 0) return false;
    const std::size_t wanted = peakLines_ < kJoinEvidence ? kJoinEvidence - peakLines_ : 0;
    const rise_after rise = riseAfter(input_.scanner, std::max<std::size_t>(wanted, 2));
    const bool breaksRise = (lastMz_ && mz < *lastMz_) || (rise.next && mz > *rise.next);
    const bool risesAfter = rise.lines >= 2 || rise.toBlockEnd;
    return breaksRise && risesAfter && peakLines_ + rise.lines >= kJoinEvidence;
  }

  // Whether a peak at m/z mz stands in the rise of the spectrum's peaks.
  bool standsInRise(double mz) {
    if (!rising_ || !lastMz_ || mz < *lastMz_) return false;
    const rise_after rise = riseAfter(input_.scanner, 1);
    return rise.next && mz <= *rise.next;
  }

  // The line begins the next spectrum; the first of a file is named.
  bool named(int message, const char* format) {
    if (!input_.joinedSpectrumNamed) {
      if (format)
        error_reporter::report(message, input_.job(), input_.lineNumber, format);
      else
        error_reporter::report(message, input_.job(), input_.lineNumber);
    }
    input_.joinedSpectrumNamed = true;
    return true;
  }

  peak_list_input& input_;
  int startLine_;
  bool pkl_;
  std::size_t peakColumns_ = 0;  // of a PKL spectrum's first peak line
  int firstPeakLine_ = 0;
  std::size_t peakLines_ = 0;     // of the spectrum so far
  bool rising_ = true;            // each at or above the m/z of the one before
  std::optional<double> lastMz_;  // of the peak line before
};

// The lines of a Finnigan ASC spectrum: its title, its precursor line, the
// heading of its peak table (whose first word is "No.", after any blanks
// or tabs) and the others.
constexpr std::string_view kAscTitle = "LIST: ";
constexpr std::string_view kAscPrecursor = "Mode:";
enum class asc_line { title, precursor, heading, other };

asc_line ascLineKind(const std::string& line) {
  if (line.starts_with(kAscTitle)) return asc_line::title;
  if (line.find(kAscPrecursor) != std::string::npos) return asc_line::precursor;
  const std::vector<std::string_view> words = splitWords(line, " \t");
  return !words.empty() && words[0] == "No." ? asc_line::heading : asc_line::other;
}

// Passes lines from the current one to the spectrum's line of the kind
// wanted (left in line); false at the line where the spectrum ends first
// (another title, precursor line or heading than its own, or a peak row of
// three numbers or more), at the end of the input, or after a message.
bool passToAscLine(peak_list_input& input, std::string& line, int startLine, asc_line wanted) {
  while (input.currentLine(line)) {
    const asc_line kind = ascLineKind(line);
    if (kind == wanted) return true;
    const bool ownTitle = kind == asc_line::title && input.lineNumber == startLine;
    if ((kind != asc_line::other && !ownTitle) || numberCount(line) >= 3) return false;
    if (!input.nextLine()) break;
  }
  return false;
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
      peaks = readPeakBlock(input, startLine, peak_block_mode::dta, &dropped, joined_spectrum_end(input, startLine, pkl));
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
    // A spectrum begins at its title or precursor line: text before it is
    // the file's own, passed (a heading or a peak row is not: it shows the
    // spectrum's precursor line missing).
    if (ascLineKind(line) == asc_line::other && numberCount(line) < 3) {
      if (!input.nextLine()) return false;
      continue;
    }
    const int startLine = input.lineNumber;
    // The title is the spectrum's own: one without a "LIST: " line has none.
    title.clear();
    if (line.starts_with(kAscTitle)) {
      title = line.substr(kAscTitle.size());
      title.erase(title.find_last_not_of(" \t") + 1);
    }
    // The precursor line and the peak table's heading are looked for within
    // the spectrum: another spectrum's lines are never taken for its own.
    if (!passToAscLine(input, line, startLine, asc_line::precursor)) {
      if (input.failed) return false;
      const bool ended = !input.currentLine(line);
      if (input.failed) return false;
      error_reporter::report(ERR_MAIN_PEAK, input.job(), ended ? startLine : input.lineNumber);
      input.failed = true;
      return false;
    }
    // The fourth word from "Mode:", a number as a whole.
    const std::vector<std::string_view> words =
        splitWords(std::string_view(line).substr(line.find(kAscPrecursor)), " \t");
    const std::optional<double> precursor = words.size() < 4 ? 0.0 : input.numberOf(words[3], line);
    if (!precursor) return false;
    const query_origin origin{startLine, line};  // the "Mode:" line names a spectrum without a title
    if (!(*precursor > 0)) {
      error_reporter::report(ERR_MAIN_PEAK, input.job(), input.lineNumber);
      input.failed = true;
      return false;
    }
    if (!input.nextLine() || !passToAscLine(input, line, startLine, asc_line::heading)) {
      if (input.failed) return false;
      const std::string there =
          input.currentLine(line) ? "\"" + line.substr(0, kShownRoom) + "\" stands" : std::string("the file ends");
      if (input.failed) return false;
      error_reporter::report(ERR_ASC_NO_PEAK_TABLE, input.job(), startLine, input.lineNumber, there.c_str());
      input.failed = true;
      return false;
    }
    bool dropped = false;
    // A row is a peak number, a mass and an intensity: a line that begins
    // with no number, or holds it alone, is no row (message 88).
    const peak_block_end noRow = [&input](const std::string& row) {
      const std::vector<std::string_view> words = splitWords(row, " \t");
      if (words.size() >= 2 && platform::parse_decimal(words[0])) return false;
      input.refuseLine(row);
      return true;
    };
    std::vector<peak> peaks;
    if (input.nextLine()) peaks = readPeakBlock(input, startLine, peak_block_mode::asc, &dropped, noRow);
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
