/*
 * Writes engine options as texts of a name, one blank and a value, and reads such texts back under
 * bounds. Both directions walk the same two tables, so an option added to a table is sent and
 * accepted alike; the one text option is handled by hand on each side. takeSearchOption checks a
 * single text and stores its value, while takeNextSearchOption judges a text against those taken
 * before it, using a scratch engine_options, and leaves the list itself to its caller. No state is
 * kept between calls.
 */
#include "nph_tolvex/run/cluster_options.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/cluster/node_admin.h"
#include "nph_tolvex/model/engine_options.h"

namespace vendrax {

namespace {

// The most queries a search holds (as the configuration's copy caps them).
constexpr std::int64_t kMostQueries = 1000000;
// The largest finite double; its negative serves as the lowest bound, since
// numeric_limits<double>::min() is the smallest positive normal value instead.
constexpr double kAnyReal = std::numeric_limits<double>::max();

// The bounds are 64 bits wide but must stay within int, because takeSearchOption narrows the
// accepted number to the int field.
struct whole_option {
  const char* name;
  int engine_options::*field;
  std::int64_t minimum;
  std::int64_t maximum;
};
// Each bounded as the configuration bounds the option (a flag is 0 or 1), so
// that a node takes from its master only what its own configuration would.
constexpr whole_option kWholeOptions[] = {
    {"MaxSequenceLen", &engine_options::MaxSequenceLen, 1, INT_MAX},
    {"MaxQueries", &engine_options::MaxQueries, 10, kMostQueries},
    {"StoreModPermutations", &engine_options::StoreModPermutations, 0, 1},
    {"MinPeakIteration", &engine_options::MinPeakIteration, 1, 10},
    {"MinPepLenInSearch", &engine_options::MinPepLenInSearch, INT_MIN, INT_MAX},
    {"MaxPepNumVarMods", &engine_options::MaxPepNumVarMods, INT_MIN, INT_MAX},
    {"MaxVarMods", &engine_options::MaxVarMods, 0, INT_MAX},
    {"MaxEtVarMods", &engine_options::MaxEtVarMods, 0, INT_MAX},
    {"ErrTolMaxAccessions", &engine_options::ErrTolMaxAccessions, 0, INT_MAX},
};

// A finite real within [minimum, maximum], both ends left out when
// exclusive is set.
struct real_option {
  const char* name;
  double engine_options::*field;
  double minimum = -kAnyReal;
  double maximum = kAnyReal;
  bool exclusive = false;
};
constexpr real_option kRealOptions[] = {
    {"CentroidWidth", &engine_options::CentroidWidth, 0, 10, true},
    {"PrecursorCutOutLower", &engine_options::PrecursorCutOutLower},
    {"PrecursorCutOutUpper", &engine_options::PrecursorCutOutUpper},
    {"MinVarModDelta", &engine_options::MinVarModDelta},
    {"MaxVarModDelta", &engine_options::MaxVarModDelta},
};
// These must spell the names in kRealOptions exactly: takeNextSearchOption finds the two ends by
// name, and a mismatch would silently skip its check of their order.
constexpr const char* kCutOutLower = "PrecursorCutOutLower";
constexpr const char* kCutOutUpper = "PrecursorCutOutUpper";

constexpr const char* kQuantitationOption = "ICATQuantitationMethod";

// to_chars without a precision gives the shortest text that from_chars reads back as the same
// double, whatever the locale, so 0.1 travels as "0.1" and no digits are lost; 64 characters hold
// any such text.
std::string realText(double value) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

std::optional<double> readReal(std::string_view text, const real_option& o) {
  double value = 0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number, so "1.5x" is refused; from_chars also accepts "inf" and
  // "nan", which the isfinite test turns away.
  if (read.ec != std::errc() || read.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  const bool inside = o.exclusive ? value > o.minimum && value < o.maximum : value >= o.minimum && value <= o.maximum;
  if (!inside) return std::nullopt;
  return value;
}

std::string_view optionName(std::string_view text) { return text.substr(0, text.find(' ')); }

// Refuses control characters; bytes from 0x80 up pass. Without the cast, a signed char would make
// those bytes negative and so below 0x20.
bool plainText(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

std::vector<std::string> searchOptionTexts(const engine_options& options) {
  std::vector<std::string> texts;
  for (const whole_option& o : kWholeOptions) texts.push_back(std::string(o.name) + " " + std::to_string(options.*o.field));
  for (const real_option& o : kRealOptions) texts.push_back(std::string(o.name) + " " + realText(options.*o.field));
  texts.push_back(std::string(kQuantitationOption) + " " + options.ICATQuantitationMethod);
  return texts;
}

// Changes options only when it returns true; otherwise problem says why.
bool takeSearchOption(std::string_view text, engine_options& options, std::string& problem) {
  const std::size_t blank = text.find(' ');
  const std::string_view name = text.substr(0, blank);
  // Only the first blank separates, so a text value may hold blanks itself. With no blank the
  // value is empty, which a real option refuses and the quantitation method accepts.
  const std::string_view value = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  const std::string shown(name);
  for (const whole_option& o : kWholeOptions) {
    if (name != o.name) continue;
    const auto number = parsePeerNumber(value, o.minimum, o.maximum);
    if (!number) {
      problem = "option " + shown + " cannot be " + std::string(value);
      return false;
    }
    options.*o.field = static_cast<int>(*number);
    return true;
  }
  for (const real_option& o : kRealOptions) {
    if (name != o.name) continue;
    const auto number = readReal(value, o);
    if (!number) {
      problem = "option " + shown + " cannot be " + std::string(value);
      return false;
    }
    options.*o.field = *number;
    return true;
  }
  if (name == kQuantitationOption) {
    // A value as long as the array is refused too, since the closing zero needs the last place;
    // copy does not write one.
    if (value.size() >= sizeof options.ICATQuantitationMethod || !plainText(value)) {
      problem = "option " + shown + " cannot hold that text";
      return false;
    }
    value.copy(options.ICATQuantitationMethod, value.size());
    options.ICATQuantitationMethod[value.size()] = '\0';
    return true;
  }
  problem = "unknown option " + shown;
  return false;
}

bool takeNextSearchOption(const std::vector<std::string>& taken, std::string_view text, std::string& problem) {
  const std::string_view name = optionName(text);
  const auto named = [&taken](std::string_view n) {
    return std::any_of(taken.begin(), taken.end(), [n](const std::string& t) { return optionName(t) == n; });
  };
  if (named(name)) {
    problem = "option " + std::string(name) + " sent twice";
    return false;
  }
  // Replaying the earlier texts gives scratch the other cut-out end, if it was sent, without
  // touching the options in use.
  engine_options scratch;
  std::string ignored;
  for (const std::string& earlier : taken) takeSearchOption(earlier, scratch, ignored);
  if (!takeSearchOption(text, scratch, problem)) return false;
  // The configuration keeps a cut-out only when its upper end is not below
  // its lower one.
  const bool bothEnds = (name == kCutOutLower && named(kCutOutUpper)) || (name == kCutOutUpper && named(kCutOutLower));
  // Checked whichever end comes second: after a lower end of 5, an upper end of 3 is refused and
  // one of 5 is taken. With only one end sent there is nothing to compare but scratch's own
  // default, so the test is left out.
  if (bothEnds && scratch.PrecursorCutOutUpper < scratch.PrecursorCutOutLower) {
    problem = "option " + std::string(kCutOutUpper) + " cannot be below " + kCutOutLower;
    return false;
  }
  return true;
}

}  // namespace vendrax
