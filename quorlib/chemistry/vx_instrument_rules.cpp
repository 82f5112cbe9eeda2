/*
 * Holds what one instrument produces both as fields (series flags, title, mass limits) and as
 * named text lines in the property list it inherits. The setters change the field and its line
 * together, so a series number has a line only while it is used. The tables give each series its
 * names and say which series depend on others. validate() goes through them in a fixed order and,
 * when asked, repairs what it can; isValid() runs the same checks on a copy.
 */
#include "quorlib/chemistry/vx_instrument_rules.h"

#include "platform/numbers.h"
#include "quorlib/config/config_message_numbers.h"

namespace vendrax {

namespace {

// The long name is also the reminder that setSeriesUsed() writes after the number. The table
// starts with an empty entry so that a series number is its own index.
struct series_names {
  const char* name;
  const char* shortName;
};

// Names of the series 1 to 25.
constexpr series_names kSeries[vx_instrument_rules::kMaxSeries + 1] = {
    {"", ""},
    {"singly charged fragments", "1+"},
    {"doubly charged fragments if precursor doubly charged or higher (not internal or immonium)",
     "2+ if precursor at least 2+"},
    {"doubly charged fragments if precursor triply charged or higher (not internal or immonium)",
     "2+ if precursor at least 3+"},
    {"immonium", "immonium"},
    {"a series", "a"},
    {"a - NH3 if a significant and fragment includes RKNQ", "a*"},
    {"a - H2O if a significant and fragment includes STED", "a0"},
    {"b series", "b"},
    {"b - NH3 if b significant and fragment includes RKNQ", "b*"},
    {"b - H2O if b significant and fragment includes STED", "b0"},
    {"c series", "c"},
    {"x series", "x"},
    {"y series", "y"},
    {"y - NH3 if y significant and fragment includes RKNQ", "y*"},
    {"y - H2O if y significant and fragment includes STED", "y0"},
    {"z series", "z"},
    {"internal yb < 700 Da", "yb"},
    {"internal ya < 700 Da", "ya"},
    {"y or y++ must be significant", "y must be significant"},
    {"y or y++ must be highest scoring series", "y must be highest score"},
    {"z+1 series", "z+1"},
    {"d and d' series", "d"},
    {"v series", "v"},
    {"w and w' series", "w"},
    {"z+2 series", "z+2"},
};

// A neutral-loss series needs its parent series: {loss, parent, finding}.
struct dependency {
  int series;
  int parent;
  const char* finding;
};
// With {9, 8}, using series 9 without 8 is a finding, and the repair switches 8 on. No parent is
// itself a dependent series, so one pass is enough and the order of the entries does not matter.
constexpr dependency kDependencies[] = {
    {6, 5, "a - NH3 series being used without specifying a series."},
    {7, 5, "a - H2O series being used without specifying a series."},
    {9, 8, "b - NH3 series being used without specifying b series."},
    {10, 8, "b - H2O series being used without specifying b series."},
    {14, 13, "y - NH3 series being used without specifying y series."},
    {15, 13, "y - H2O series being used without specifying y series."},
};
// Series of which at least one must be used.
constexpr int kMainSeries[] = {5, 8, 11, 12, 13, 16, 21, 25};

// Guards each index into series_ and kSeries that comes from a caller.
bool inRange(int number) { return number >= vx_instrument_rules::kFirstSeries && number <= vx_instrument_rules::kMaxSeries; }

}  // namespace

vx_instrument_rules::vx_instrument_rules() { setDefaults(); }

void vx_instrument_rules::setDefaults() {
  removeAllProperties();
  for (bool& used : series_) used = false;
  title_.clear();
  // The title line gets its ":" explicitly. The blank set next is the default for the lines added
  // later, giving "title:ESI-TRAP" but "maxInternalMass 700.0".
  addProperty("title", "", ":");
  setDefaultDelimiter(" ");
  minInternalMass_ = 0.0;
  maxInternalMass_ = kDefaultMaxInternalMass;
}

void vx_instrument_rules::setTitle(const std::string& title) {
  title_ = title;
  int line = getIndexOfName("title");
  // An existing line is changed where it stands; a new one is added only when there is none.
  if (line >= 0) setPropertyValueAt(line, title);
  else addProperty("title", title, ":", true);
}

// The range test comes first, so a number out of range gives false without touching the array.
bool vx_instrument_rules::isSeriesUsed(int number) const { return inRange(number) && series_[number]; }

// A number out of range is ignored silently. Switching 13 on gives the property "13" the value "#
// y series"; switching it off removes that property.
void vx_instrument_rules::setSeriesUsed(int number, bool used) {
  if (!inRange(number)) return;
  series_[number] = used;
  std::string name = std::to_string(number);
  if (used) setPropertyValue(name, std::string("# ") + kSeries[number].name);
  else removeProperty(name);
}

std::string vx_instrument_rules::getSeriesName(int number) {
  return inRange(number) ? kSeries[number].name : "Invalid series";
}

std::string vx_instrument_rules::getSeriesShortName(int number) {
  return inRange(number) ? kSeries[number].shortName : "";
}

void vx_instrument_rules::setMinInternalMass(double mass) {
  minInternalMass_ = mass;
  // The text has one decimal, so 700 becomes "700.0", while the field keeps the mass as given.
  setPropertyValue("minInternalMass", platform::format_fixed(mass, 1));
}

void vx_instrument_rules::setMaxInternalMass(double mass) {
  maxInternalMass_ = mass;
  setPropertyValue("maxInternalMass", platform::format_fixed(mass, 1));
}

void vx_instrument_rules::clearIonSeries() {
  for (int n = kMinSeries; n <= kMaxSeries; ++n) series_[n] = false;
  removeAllNamedProperties();
  // The title's line is a named property and went with the others, so it is put back from title_.
  addProperty("title", title_, ":", true);
}

// Each fault is reported whether or not it is repaired. Without fix, any fault makes the result
// false; with fix, only the lack of a main series does, as nothing here can repair that.
bool vx_instrument_rules::validate(vx_error_list& errors, bool fix) {
  bool ok = true;
  auto finding = [&](const char* text) { errors.addError(CFG_FRAGMENTATION_RULES_ERROR, text); };
  // Comes before the main series check because a repair can satisfy it: with only series 9 used,
  // fix adds 8, which is a main series.
  for (const dependency& d : kDependencies) {
    if (!series_[d.series] || series_[d.parent]) continue;
    finding(d.finding);
    if (fix) setSeriesUsed(d.parent, true);
    else ok = false;
  }
  if (series_[2] && series_[3]) {
    finding("cannot specify that double charged should be with precursor 2+ AND 3+ or higher");
    // Series 2 is kept because its condition, a precursor of 2+ or higher, already includes that
    // of series 3.
    if (fix) setSeriesUsed(3, false);
    else ok = false;
  }
  bool anySeries = false;
  for (int n = kMinSeries; n <= kMaxSeries; ++n) anySeries = anySeries || series_[n];
  if (!anySeries) {
    finding("no ion series is specified for the instrument");
    if (!fix) ok = false;
  }
  bool mainSeries = false;
  // Series outside this list, such as immonium or the internal fragments, do not count, so an
  // instrument with only those fails here although it passed the check above.
  for (int n : kMainSeries) mainSeries = mainSeries || series_[n];
  if (!mainSeries) {
    finding("At least one of the following series must be present: a, b, c, x, y, z, (z+1), (z+2)");
    ok = false;
  }
  if (title_.empty()) {
    finding("no title is specified for the instrument");
    if (!fix) ok = false;
  }
  // Done before the two limits are compared, since a repair can change the outcome: with -5 and -2
  // the minimum becomes 0, the maximum is then below it, and both defaults are used.
  if (minInternalMass_ < 0) {
    finding("minInternalMass less than zero");
    if (fix) minInternalMass_ = 0.0;
    else ok = false;
  }
  if (maxInternalMass_ < minInternalMass_) {
    finding("maxInternalMass less than minInternalMass - using defaults");
    if (!fix) return false;
    minInternalMass_ = 0.0;
    maxInternalMass_ = kDefaultMaxInternalMass;
  }
  return ok;
}

bool vx_instrument_rules::isValid() const {
  vx_instrument_rules copy(*this);  // validate without repairs changes nothing but its list
  // Takes the findings, which are dropped; only the yes or no is passed on.
  vx_error_list scratch;
  return copy.validate(scratch, false);
}

}  // namespace vendrax
