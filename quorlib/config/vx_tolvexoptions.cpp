/*
 * Turns the lines of an options section into typed values and writes changed values back as lines.
 * One rule per scalar key gives its default, reading form and accepted range; the tables of key
 * names and value types share its index, the option_key. setDefaults fills the values from the
 * rules. readLine finds the key a line begins with and passes it to readScalar, or to a reader of
 * its own for keys with a special syntax; reading changes values but stores no lines. Setters
 * change the value and its stored line together. Problems go to the error list when there is one.
 */
#include "quorlib/config/vx_tolvexoptions.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/numbers.h"
#include "quorlib/config/datfile_lines.h"
#include "quorlib/config/line_values.h"
#include "quorlib/config/text_helpers.h"

namespace vendrax {

namespace {

using key = vx_tolvexoptions::option_key;
namespace lv = line_values;

// How a key's value is taken from its line.
enum class form {
  flag,    // a number: 1 true, another number false, none the default
  number,  // the second word as a decimal integer
  real,    // the second word as a real number
  word,    // the second word
  rest,    // the text after the key, blanks, tabs and colons skipped
  token,   // as rest, up to the next blank, tab or colon
  quoted,  // the text after the key, blanks and tabs skipped, quotes dropped
  none,    // not read from the file; only a setter changes it
};

// What happens when the line holds no readable number.
enum class unreadable {
  keep,            // the value stays as it was (then checked)
  keep_report,     // the value stays as it was, message CFG_OPTIONS_INVALID_LINE
  use_default,     // the default counts as the value read (then checked)
  default_report,  // the default, message CFG_OPTIONS_INVALID_LINE
};

// What happens when a value is outside the accepted range, or a required
// text is empty.
enum class rejected {
  fallback_report,  // the fallback value, message
  fallback_silent,  // the fallback value, no message
  keep_report,      // the value stays as it was, message CFG_OPTIONS_INVALID_LINE
};

// Marks a side without a limit. A rule with -kAny and kAny as inclusive bounds accepts every int,
// so its fallback is not reached.
constexpr double kAny = DBL_MAX;
constexpr std::size_t kShortText = 255;  // longest word, rest or token value
constexpr std::size_t kLongText = 499;
constexpr std::size_t kLineText = 999;
constexpr std::size_t kQuotedText = 256;
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63: Vmemory must stay below

// The helper functions below fill this struct by position, so a new field belongs at the end, or
// each of their initialiser lists has to change with it.
struct option_rule {
  key id;
  form how;
  const char* text;  // default of a text key
  double value;      // default of a number key
  double min = -kAny;
  double max = kAny;
  bool exclusive = false;  // min and max themselves are outside the range
  double fallback = 0;
  rejected onRejected = rejected::fallback_report;
  unreadable onUnreadable = unreadable::keep;
  bool required = false;  // a text that must not be empty
  std::size_t maxLength = kShortText;
  int message = CFG_OPTIONS_INVALID_LINE;
  bool secret = false;  // the value never goes into a message
};

// The default shares the numeric column with the other keys as 1.0 or 0.0; makeValue and
// readScalar turn it back into a bool by comparing with 0.
constexpr option_rule flagRule(key k, bool value) {
  return {k, form::flag, nullptr, value ? 1.0 : 0.0, -kAny, kAny, false, 0, rejected::fallback_report,
          unreadable::use_default};
}
// A text that must not be empty: an empty one gives the default and the message.
constexpr option_rule requiredRule(key k, form how, const char* text, std::size_t maxLength = kShortText,
                                   int message = CFG_OPTIONS_INVALID_LINE) {
  return {k,    how,       text,   0, -kAny, kAny, false, 0, rejected::fallback_report, unreadable::keep,
          true, maxLength, message};
}
constexpr option_rule pathRule(key k, const char* text) { return requiredRule(k, form::word, text); }
// An empty value is accepted and stored, so the default counts only until a line for the key is
// read: ICATLight with nothing after the key becomes empty, not "ICAT_light". SortUnassigned
// differs, because readScalar checks it against a list of choices.
constexpr option_rule textRule(key k, form how, const char* text, std::size_t maxLength = kShortText,
                               bool secret = false) {
  return {k,     how,  text,      0, -kAny, kAny, false, 0, rejected::fallback_report, unreadable::keep,
          false, maxLength, CFG_OPTIONS_INVALID_LINE, secret};
}
// An integer accepted from min to max; outside it becomes fallback.
constexpr option_rule intRule(key k, int value, double min = -kAny, double max = kAny,
                              double fallback = 0, rejected onRejected = rejected::fallback_report,
                              unreadable onUnreadable = unreadable::keep) {
  // The range is checked against the stored value too, when the line had no number. The fallback
  // has to lie inside the range itself, since readScalar does not check it again.
  return {k, form::number, nullptr, double(value), min, max, false, fallback, onRejected, onUnreadable};
}
// A real accepted from min to max (both excluded when exclusive is set).
constexpr option_rule realRule(key k, double value, double min, bool exclusive, double max,
                               rejected onRejected, unreadable onUnreadable) {
  // The fallback is fixed at 0, which matters only with a fallback_ mode; a rule with keep_report
  // leaves the earlier value in place.
  return {k, form::real, nullptr, value, min, max, exclusive, 0, onRejected, onUnreadable};
}
// A value only a setter changes.
constexpr option_rule setterOnlyRule(key k, double value) { return {k, form::none, nullptr, value}; }

using K = vx_tolvexoptions;
constexpr rejected kSilent = rejected::fallback_silent;
constexpr rejected kKeep = rejected::keep_report;

// Every scalar key with its default, its reading form and its accepted range,
// in the order of VX_OPTION_SCALARS.
constexpr option_rule kRules[] = {
    flagRule(K::opt_SaveLastQueryAsc, false),
    flagRule(K::opt_SaveEveryLastQueryAsc, true),
    pathRule(K::opt_LastQueryAscFile, "../logs/lastquery.asc"),
    pathRule(K::opt_ErrorLogFile, "../logs/errorlog.txt"),
    pathRule(K::opt_SearchLogFile, "../logs/searches.log"),
    pathRule(K::opt_MonitorLogFile, "../logs/monitor.log"),
    pathRule(K::opt_InterFileBasePath, "C:/InetPub/Tolvex/data"),
    pathRule(K::opt_InterFileRelPath, "../data"),
    pathRule(K::opt_TolvexCmdLine, "../cgi/nph-tolvex.exe"),
    pathRule(K::opt_TestDirectory, "../data/test"),
    pathRule(K::opt_TolvexControlFile, "../data/tolvex.control"),
    pathRule(K::opt_TolvexNodeControlFile, "../data/tolvexnode.control"),
    pathRule(K::opt_TolvexJobIdFile, "../data/tolvex.job"),
    pathRule(K::opt_GetSeqJobIdFile, "../data/getseq.job"),
    intRule(K::opt_UniqueJobStartNumber, 1, 0, kAny, 1),
    pathRule(K::opt_ResultsPerlScript, "../cgi/master_results.pl"),
    pathRule(K::opt_NoResultsScript, "../cgi/master_results.pl"),
    pathRule(K::opt_ResultsFullURL, "http://www.example.com/cgi/master_results.pl"),
    pathRule(K::opt_LogoImageFile, "../images/88x31_logo_white.gif"),
    intRule(K::opt_MassDecimalPlaces, 2),
    intRule(K::opt_IonsDecimalPlaces, 2),
    intRule(K::opt_IntensitySigFigs, 2),
    flagRule(K::opt_EmailUsersEnabled, false),
    flagRule(K::opt_EmailErrorsEnabled, false),
    intRule(K::opt_MailTransport, 2, 0, 3, 2),
    textRule(K::opt_EmailService, form::word, ""),
    textRule(K::opt_EmailPassword, form::word, "", kShortText, true),
    textRule(K::opt_EmailProfile, form::rest, ""),
    pathRule(K::opt_sendmailPath, "/usr/lib/sendmail"),
    textRule(K::opt_EmailFromUser, form::word, ""),
    textRule(K::opt_EmailFromTextName, form::quoted, "", kQuotedText),
    intRule(K::opt_EmailTimeOutPeriod, 120, 1, kAny, 120),
    intRule(K::opt_MonitorEmailCheckFreq, 300, 1, kAny, 300),
    // Empty: the mail file is made in InterFileBasePath (a drive path would
    // fail on every Unix system).
    textRule(K::opt_MailTempFile, form::word, ""),
    textRule(K::opt_ErrMessageEmailTo, form::word, ""),
    intRule(K::opt_MonitorTestTimeout, 1200, 1, kAny, 1200),
    requiredRule(K::opt_NTMonitorGroup, form::rest, "Administrators"),
    requiredRule(K::opt_NTIUserGroup, form::rest, "Guests"),
    intRule(K::opt_UnixWebUserGroup, -1),
    flagRule(K::opt_ForkForUnixApache, false),
    intRule(K::opt_SeparateLockMem, 0, 0, kAny, 0),
    pathRule(K::opt_FormVersion, "1.01"),
    intRule(K::opt_MaxSequenceLen, 50000, 1, kAny, 50000),
    intRule(K::opt_MaxConcurrentSearches, 10, 1, kAny, 10),
    intRule(K::opt_MaxSearchesPerUser, 0, 0, kAny, 0),
    realRule(K::opt_CentroidWidth, 0.25, 0, true, 10, kKeep, unreadable::use_default),
    intRule(K::opt_MaxDescriptionLen, 100, 1, kAny, 100),
    // Out of range: MaxSequenceLen / 4 (see readScalar).
    intRule(K::opt_MaxNumPeptides, 12500, 1, kAny, 0),
    realRule(K::opt_Vmemory, -1, -1, false, kAny, kKeep, unreadable::use_default),
    textRule(K::opt_proxy_server, form::word, "", kLineText),
    textRule(K::opt_proxy_username, form::word, "", kLineText),
    textRule(K::opt_proxy_password, form::word, "", kLineText, true),
    intRule(K::opt_MaxVarMods, 9, 0, kAny, 9),
    intRule(K::opt_MaxEtVarMods, 2, 0, kAny, 2),
    intRule(K::opt_ErrTolMaxAccessions, 0, 0, kAny, 0),
    intRule(K::opt_MinPepLenInPepSummary, 5, 1, 9, 5, kSilent),
    intRule(K::opt_MaxPepNumVarMods, 5, -kAny, kAny, 0, rejected::fallback_report,
            unreadable::default_report),
    intRule(K::opt_MaxQueries, 10000, 10, kAny, 10, kSilent),
    flagRule(K::opt_RequireBoldRed, false),
    realRule(K::opt_SigThreshold, 0.05, 0, false, kAny, kKeep, unreadable::use_default),
    realRule(K::opt_IgnoreIonsScoreBelow, 0.0, 0, false, kAny, rejected::fallback_report,
             unreadable::keep),
    pathRule(K::opt_MonitorPidFile, "../bin/monitor.pid"),
    flagRule(K::opt_StoreModPermutations, true),
    intRule(K::opt_ProteinsInResultsFile, 2, 1, 3, 2),
    textRule(K::opt_TolvexMessage, form::rest, "", kLineText),
    intRule(K::opt_SplitNumberOfQueries, 1000, 1, kAny, 1000),
    intRule(K::opt_SplitDataFileSize, 10000000, 1, kAny, 10000000),
    flagRule(K::opt_MoveOldDbToOldDir, true),
    flagRule(K::opt_RemoveOldIndexFiles, true),
    intRule(K::opt_FeatureTableLength, 30000, 0, kAny, 30000),
    realRule(K::opt_FeatureTableMinScore, 13.0, 0, true, kAny, kKeep, unreadable::use_default),
    textRule(K::opt_ICATLight, form::rest, "ICAT_light"),
    textRule(K::opt_ICATHeavy, form::rest, "ICAT_heavy"),
    requiredRule(K::opt_ICATFilter, form::token, "C", kLongText, CFG_OPTIONS_EMPTY_ICAT_FILTER),
    textRule(K::opt_ICATQuantitationMethod, form::rest, "ICAT"),
    intRule(K::opt_Mudpit, 1000, -kAny, kAny, 0, rejected::fallback_report, unreadable::keep_report),
    flagRule(K::opt_AutoSelectCharge, true),
    textRule(K::opt_TaxBrowserURL, form::token, "", kLongText),
    intRule(K::opt_MinPepLenInSearch, 3, -kAny, kAny, 0, rejected::fallback_report,
            unreadable::default_report),
    flagRule(K::opt_IteratePMFIntensities, true),
    textRule(K::opt_ResultsFileFormatVersion, form::rest, ""),
    textRule(K::opt_SortUnassigned, form::rest, "scoredown"),
    setterOnlyRule(K::opt_SelectSwitch, 1000),
    setterOnlyRule(K::opt_MudpitSwitch, 0.001),
    intRule(K::opt_MinPeakIteration, 1, 1, 10, 1),
    flagRule(K::opt_EncryptURL, false),
};

// Runs at compile time. readScalar looks a rule up as kRules[k], so a missing or misplaced rule
// would give a key the default, form and range of another one.
constexpr bool rulesInKeyOrder() {
  if (std::size(kRules) != K::kScalarCount) return false;
  for (std::size_t i = 0; i < std::size(kRules); ++i)
    if (kRules[i].id != static_cast<key>(i)) return false;
  return true;
}
static_assert(rulesInKeyOrder(), "one rule per scalar key, in the order of the key list");

// The macro list makes the names, so they follow the order of option_key. The same string is
// matched at the beginning of a line when reading and names the stored line in setScalar.
constexpr const char* kKeyNames[] = {
#define VX_OPTION_NAME(type, key, name) #key,
    VX_OPTION_SCALARS(VX_OPTION_NAME)
#undef VX_OPTION_NAME
};

// Position of each key's type in option_value.
template <class T>
constexpr std::size_t typeIndex() {
  // Any type not tested here counts as text. The numbers are the case labels of makeValue, so the
  // two have to change together.
  if constexpr (std::is_same_v<T, bool>) return 0;
  else if constexpr (std::is_same_v<T, int>) return 1;
  else if constexpr (std::is_same_v<T, std::int64_t>) return 2;
  else if constexpr (std::is_same_v<T, double>) return 3;
  else return 4;
}
// Built from the same macro list as the names, hence indexed by option_key as well.
constexpr std::size_t kKeyTypes[] = {
#define VX_OPTION_TYPE(type, key, name) typeIndex<type>(),
    VX_OPTION_SCALARS(VX_OPTION_TYPE)
#undef VX_OPTION_TYPE
};

// Builds the alternative that belongs to the key's type. Later reads rely on it: std::get<int> in
// readScalar throws when the variant holds another type, even a number.
vx_tolvexoptions::option_value makeValue(std::size_t type, double number, const char* text) {
  switch (type) {
    case 0: return number != 0;
    case 1: return static_cast<int>(number);
    case 2: return static_cast<std::int64_t>(number);
    case 3: return number;
    default: return std::string(text ? text : "");
  }
}

// Used both by setDefaults and for single columns that a ReviewColWidths line leaves out or gets
// wrong. The values lie within the bounds below.
const std::array<int, vx_tolvexoptions::kReviewColumns> kReviewColDefaults = {
    7, 8, 8, 27, 30, 100, 32, 25, 6, 13, 2, 4, 6, 16, 7};
// These bounds, both included, apply to widths read from a line; setReviewColWidth stores the
// width it is given.
constexpr int kReviewColMin = 2;
constexpr int kReviewColMax = 300;
constexpr const char* kDefaultDupeAccession = "EST_others";
// Compared exactly, including case. The first entry is also the default of SortUnassigned in
// kRules.
constexpr const char* kSortUnassignedChoices[] = {"scoredown", "queryup", "intdown"};
constexpr const char* kListSeparators = " ,\t";

// With autoForMinusOne the values 10, -1, 20 give "10,Auto,20", without it "10,-1,20". No values
// give an empty text.
std::string joinInts(const int* values, std::size_t count, bool autoForMinusOne) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ',';
    text += (autoForMinusOne && values[i] == -1) ? std::string("Auto") : std::to_string(values[i]);
  }
  return text;
}

// The entries of a list value, split at runs of blanks, commas and tabs.
std::vector<std::string> splitList(const char* text) {
  // Separators before, between and after entries are skipped as runs, so "a, b,,c" gives three
  // entries and none is ever empty. A text of separators alone gives an empty list.
  std::vector<std::string> items;
  for (const char* p = text + std::strspn(text, kListSeparators); *p;
       p += std::strspn(p, kListSeparators)) {
    std::size_t n = std::strcspn(p, kListSeparators);
    items.emplace_back(p, n);
    p += n;
  }
  return items;
}

// The line as a message shows it: a secret value is replaced.
std::string lineForMessage(const char* line, std::size_t keyLength, bool secret) {
  if (!secret) return line;
  // Only the key itself is kept and the number of stars is fixed, so neither the value nor its
  // length shows: with keyLength 3, "Key abc" becomes "Key ********".
  return std::string(line, keyLength) + " ********";
}

}  // namespace

// The qualified call spells out that this class's version runs; an override in a derived class is
// not reached from a constructor.
vx_tolvexoptions::vx_tolvexoptions() : vx_sectionproperty(" ") { vx_tolvexoptions::setDefaults(); }

// The base part is reset first, then the members are assigned directly and not through the
// setters, which would store a line for each default.
void vx_tolvexoptions::setDefaults() {
  vx_sectionproperty::setDefaults();
  for (const option_rule& rule : kRules) values_[rule.id] = makeValue(kKeyTypes[rule.id], rule.value, rule.text);
  showSubsets_ = 0.0;
  // Octal, 511 in decimal. The separate flag records whether a UnixDirPerm line was read, which
  // the value alone cannot tell, since 0777 may also be given in a line.
  unixDirPerm_ = 0777;
  unixDirPermDefined_ = false;
  precursorCutOutLower_ = -1.0;
  precursorCutOutUpper_ = -1.0;
  std::copy(kReviewColDefaults.begin(), kReviewColDefaults.end(), reviewColWidths_);
  reportNumberChoices_.clear();
  // The list starts with one entry, not empty, so an accession added later joins this one unless
  // the list is cleared first.
  ignoreDupeAccessions_.assign(1, kDefaultDupeAccession);
  getSeqBlastAccession_ = vx_blastaccession();
}

// The variant must hold the key's own type, because readScalar later takes int keys out with
// std::get<int>. std::visit then picks the setPropertyValue overload for the held type.
void vx_tolvexoptions::setScalar(option_key k, const option_value& value) {
  values_[k] = value;
  std::visit([&](const auto& v) { setPropertyValue(kKeyNames[k], v); }, value);
}

// A value outside 0 to 1 is ignored: neither the member nor the stored line changes.
void vx_tolvexoptions::setShowSubsets(double value) {
  if (value < 0 || value > 1) return;
  showSubsets_ = value;
  setPropertyValue("ShowSubsets", value);
}

void vx_tolvexoptions::setShowSubsets(bool flag) { setShowSubsets(flag ? 1.0 : 0.0); }

void vx_tolvexoptions::setUnixDirPerm(int mode) {
  unixDirPerm_ = mode;
  char text[32];
  // Written in octal because readLine parses the word in base 8. The width of 4 pads with blanks,
  // so 0777 is stored as " 777" and 01777 as "1777".
  std::snprintf(text, sizeof text, "%4o", static_cast<unsigned>(mode));
  setPropertyValue("UnixDirPerm", std::string(text));
}

// Both limits share one line, so changing either rewrites the pair. The unset state gives
// "-1.00,-1.00", which readPrecursorCutOut accepts again; the members keep more digits than the
// two decimals written.
void vx_tolvexoptions::writePrecursorCutOutLine() {
  setPropertyValue("PrecursorCutOut", platform::format_fixed(precursorCutOutLower_, 2) + "," +
                                          platform::format_fixed(precursorCutOutUpper_, 2));
}

// The two limits are set one at a time and not compared here. The reader demands an upper limit
// not below the lower one, so the caller should leave the pair in that order.
void vx_tolvexoptions::setPrecursorCutOutLower(double value) {
  precursorCutOutLower_ = value;
  writePrecursorCutOutLine();
}

void vx_tolvexoptions::setPrecursorCutOutUpper(double value) {
  precursorCutOutUpper_ = value;
  writePrecursorCutOutLine();
}

// An index outside the columns gives 0, which is below the smallest width a line may set and so
// cannot be mistaken for one that was read.
int vx_tolvexoptions::getReviewColWidth(int i) const {
  return (i >= 0 && i < kReviewColumns) ? reviewColWidths_[i] : 0;
}

void vx_tolvexoptions::writeReviewColWidthsLine() {
  setPropertyValue("ReviewColWidths", joinInts(reviewColWidths_, kReviewColumns, false));
}

// An index outside the columns is ignored. The line holds the widths of all columns, so one change
// rewrites it whole.
void vx_tolvexoptions::setReviewColWidth(int i, int width) {
  if (i < 0 || i >= kReviewColumns) return;
  reviewColWidths_[i] = width;
  writeReviewColWidthsLine();
}

// The value -1 is written as "Auto", which readReportNumberChoices turns back into -1.
void vx_tolvexoptions::writeReportNumberChoicesLine() {
  setPropertyValue("ReportNumberChoices",
                   joinInts(reportNumberChoices_.data(), reportNumberChoices_.size(), true));
}

void vx_tolvexoptions::addReportNumberChoice(int n) {
  reportNumberChoices_.push_back(n);
  writeReportNumberChoicesLine();
}

// The line is removed and not left empty, because the reader reports a line that yields no
// choices.
void vx_tolvexoptions::clearReportNumberChoices() {
  reportNumberChoices_.clear();
  removeProperty("ReportNumberChoices");
}

std::string vx_tolvexoptions::getIgnoreDupeAccession(int i) const {
  return (i >= 0 && i < countIgnoreDupeAccessions()) ? ignoreDupeAccessions_[i] : std::string();
}

// Entries are joined by commas without quoting. The reader splits at blanks, commas and tabs, so
// an entry containing one of these would come back as several.
void vx_tolvexoptions::writeIgnoreDupeAccessionsLine() {
  std::string text;
  for (std::size_t i = 0; i < ignoreDupeAccessions_.size(); ++i)
    text += (i ? "," : "") + ignoreDupeAccessions_[i];
  setPropertyValue("IgnoreDupeAccessions", text);
}

// Appends without looking for duplicates. From the defaults, adding "X" gives the line
// "EST_others,X"; call clearIgnoreDupeAccessions first to replace the default.
void vx_tolvexoptions::addIgnoreDupeAccession(const std::string& text) {
  ignoreDupeAccessions_.push_back(text);
  writeIgnoreDupeAccessionsLine();
}

// Leaves the list truly empty; the default entry comes back only with setDefaults.
void vx_tolvexoptions::clearIgnoreDupeAccessions() {
  ignoreDupeAccessions_.clear();
  removeProperty("IgnoreDupeAccessions");
}

// The whole text has to match, including case; an entry is not treated as a prefix or a pattern.
bool vx_tolvexoptions::isIgnoreDupeAccession(const std::string& text) const {
  for (const std::string& entry : ignoreDupeAccessions_)
    if (entry == text) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Reading one line of the section.

namespace {

// The keys with a reading of their own, beside the scalar keys of kRules.
enum class special_key {
  ShowSubsets,
  UnixDirPerm,
  PrecursorCutOut,
  ReviewColWidths,
  ReportNumberChoices,
  IgnoreDupeAccessions,
  GetSeqBlastAccession,
};

struct special_name {
  const char* name;
  special_key id;
};

// A further key of this kind needs an entry here, its enumerator and a case in readLine. These
// names are tried only after the scalar keys.
constexpr special_name kSpecialKeys[] = {
    {"ShowSubsets", special_key::ShowSubsets},
    {"UnixDirPerm", special_key::UnixDirPerm},
    {"PrecursorCutOut", special_key::PrecursorCutOut},
    {"ReviewColWidths", special_key::ReviewColWidths},
    {"ReportNumberChoices", special_key::ReportNumberChoices},
    {"IgnoreDupeAccessions", special_key::IgnoreDupeAccessions},
    {"GetSeqBlastAccession", special_key::GetSeqBlastAccession},
};

// Case counts, and nothing checks what follows the name, so a longer word that starts with a key's
// name matches too.
bool beginsWith(const char* line, const char* keyName) {
  return std::strncmp(line, keyName, std::strlen(keyName)) == 0;
}

// CentroidWidth, with exclusive bounds 0 and 10, accepts 0.25 but neither 0 nor 10;
// MinPepLenInPepSummary, with inclusive bounds 1 and 9, accepts both ends. A NaN fails either
// test.
bool inRange(double v, const option_rule& rule) {
  if (rule.exclusive) return v > rule.min && v < rule.max;
  return v >= rule.min && v <= rule.max;
}

}  // namespace

// One line's reading context: the line, its key's length, where messages go.
struct vx_tolvexoptions::line_reader {
  // The reader only borrows the line, the file name and the error list, so it must not outlive the
  // readLine call that makes it.
  vx_tolvexoptions& options;
  const char* line;
  std::size_t keyLength;
  vx_error_list* errors;
  const std::string& fileName;
  bool secret = false;

  void report(int message = CFG_OPTIONS_INVALID_LINE) const {
    // Without an error list problems pass silently, but the values are corrected or kept just the
    // same.
    if (!errors) return;
    // Only this message carries the file name and the line, with a secret value masked; another
    // code, such as CFG_OPTIONS_EMPTY_ICAT_FILTER, is added on its own.
    if (message == CFG_OPTIONS_INVALID_LINE)
      errors->addError(CFG_OPTIONS_INVALID_LINE, fileName.c_str(),
                       lineForMessage(line, keyLength, secret).c_str());
    else
      errors->addError(message);
  }
  // The second word read whole by read (platform::parse_whole or
  // parse_decimal): "10,000", "1e5" or "0.5x" is named, never read in part.
  // None for no word too; named tells whether the word was named.
  template <class Number>
  std::optional<Number> secondNumber(std::optional<Number> (*read)(std::string_view), bool* named = nullptr) const {
    const std::string word = lv::secondWord(line);
    const std::optional<Number> n = read(word);
    // Lets the caller tell an unreadable word, already reported here, from a missing one, so that
    // it does not report the same line twice.
    if (named) *named = !n && !word.empty();
    if (!n && !word.empty()) report();
    return n;
  }
  // The value one character after the key, blanks, tabs and colons skipped.
  const char* listValue() const { return lv::textAfter(line, keyLength + 1, " \t:"); }
  // Starts directly after the key, while listValue first steps over one character whatever it is.
  const char* restValue() const { return lv::textAfter(line, keyLength, " \t:"); }
};

// For a whole line that is to be shown elsewhere. The match is the same case-sensitive prefix test
// as in reading, and a line of a key not marked secret comes back unchanged.
std::string vx_tolvexoptions::hideSecretValue(const std::string& line) {
  for (const option_rule& rule : kRules)
    if (rule.secret && beginsWith(line.c_str(), kKeyNames[rule.id]))
      return lineForMessage(line.c_str(), std::strlen(kKeyNames[rule.id]), true);
  return line;
}

namespace {

// The rule of the scalar key the line begins with, or null.
const option_rule* scalarRuleOf(const char* line) {
  // The first match in table order wins. Keys of form none are left out, so a line never sets them
  // under their own rule.
  for (const option_rule& rule : kRules)
    if (rule.how != form::none && beginsWith(line, kKeyNames[rule.id])) return &rule;
  return nullptr;
}

// The special key the line begins with, or null.
const special_name* specialKeyOf(const char* line) {
  for (const special_name& special : kSpecialKeys)
    if (beginsWith(line, special.name)) return &special;
  return nullptr;
}

}  // namespace

// Searches in the same order as readLine, scalar keys first, so it names the key under which
// readLine would take the line. Null means readLine would ignore it. The result points to a
// constant string and need not be freed.
const char* datfile_lines::optionKeyReadFrom(const char* line) {
  if (!line) return nullptr;
  if (const option_rule* rule = scalarRuleOf(line)) return kKeyNames[rule->id];
  const special_name* special = specialKeyOf(line);
  return special ? special->name : nullptr;
}

// Scalar keys go through the rule table, the others through the switch. A line with an unknown key
// is passed over without a message.
void vx_tolvexoptions::readLine(const char* line, vx_error_list* errors, const std::string& fileName) {
  if (!line) return;
  if (const option_rule* rule = scalarRuleOf(line)) {
    line_reader reader{*this, line, std::strlen(kKeyNames[rule->id]), errors, fileName, rule->secret};
    readScalar(reader, rule->id);
    return;
  }
  const special_name* special = specialKeyOf(line);
  if (!special) return;
  line_reader reader{*this, line, std::strlen(special->name), errors, fileName};
  switch (special->id) {
    case special_key::ShowSubsets: {
      const std::optional<std::int64_t> n = reader.secondNumber(platform::parse_whole);
      showSubsets_ = (n && *n == 1) ? 1.0 : 0.0;
      break;
    }
    case special_key::UnixDirPerm: {
      // Octal digits, read whole.
      const std::string word = lv::secondWord(line);
      const char* end = nullptr;
      // The end pointer shows whether the whole word was octal. "755" gives 493 in decimal; "758"
      // stops at the 8, is reported and leaves 0777.
      auto n = lv::leadingInteger(word.c_str(), 8, &end);
      if (n && *end) n.reset();
      if (!n && !word.empty()) reader.report();
      unixDirPerm_ = (n && *n >= INT_MIN && *n <= INT_MAX) ? static_cast<int>(*n) : 0777;
      // Set for any UnixDirPerm line, even when its number was missing or refused and the default
      // was used.
      unixDirPermDefined_ = true;
      break;
    }
    case special_key::PrecursorCutOut: readPrecursorCutOut(reader); break;
    case special_key::ReviewColWidths: readReviewColWidths(reader); break;
    case special_key::ReportNumberChoices: readReportNumberChoices(reader); break;
    case special_key::IgnoreDupeAccessions:
      // Replaces the whole list, the default entry included; a line without entries therefore
      // leaves it empty.
      ignoreDupeAccessions_ = splitList(reader.listValue());
      break;
    case special_key::GetSeqBlastAccession: readGetSeqBlastAccession(reader); break;
  }
}

// Applies the key's rule to one line. The value is changed only after the checks, so an early
// return keeps what an earlier line or the default had set.
void vx_tolvexoptions::readScalar(const line_reader& reader, option_key k) {
  const option_rule& rule = kRules[k];
  const char* line = reader.line;
  option_value& value = values_[k];
  switch (rule.how) {
    case form::word:
    case form::rest:
    case form::token:
    case form::quoted: {
      std::string text;
      if (rule.how == form::word) text = lv::secondWord(line);
      else if (rule.how == form::rest) text = reader.restValue();
      else if (rule.how == form::token) text = lv::textUpTo(reader.restValue(), " \t:");
      else text = readQuoted(lv::textAfter(line, reader.keyLength, " \t"));
      // An overlong text is refused, not shortened, and the earlier value stays. A quoted text
      // does not get here too long, since readQuoted has already cut it to the same limit.
      if (text.size() > rule.maxLength) {
        // Longer than the search program's fields hold: refused.
        reader.report();
        return;
      }
      if (rule.required && text.empty()) {
        // The rule's default stands in for the empty text, and the message is the rule's own,
        // which for ICATFilter differs from the general one.
        text = rule.text;
        reader.report(rule.message);
      }
      if (k == opt_SortUnassigned && std::none_of(std::begin(kSortUnassignedChoices),
                                                  std::end(kSortUnassignedChoices),
                                                  [&](const char* c) { return text == c; }))
        text = rule.text;
      // For SortUnassigned, a text that is none of the three choices has become the default by
      // now, without a message.
      value = text;
      return;
    }
    case form::flag: {
      const std::optional<std::int64_t> n = reader.secondNumber(platform::parse_whole);
      // Only 1 is true: "2" gives false, while a missing or unreadable number gives the key's
      // default, which for AutoSelectCharge is true.
      value = n ? *n == 1 : rule.value != 0;
      return;
    }
    case form::number: {
      bool named = false;
      const std::optional<std::int64_t> n = reader.secondNumber(platform::parse_whole, &named);
      // Starts from the present value, so a line without a usable number leaves it unless the rule
      // asks for the default.
      int current = std::get<int>(value);
      if (n && (*n < INT_MIN || *n > INT_MAX)) {
        // Would not fit the value: refused rather than wrapped.
        reader.report();
      } else if (n) {
        current = static_cast<int>(*n);
      } else {
        if (rule.onUnreadable == unreadable::default_report) current = static_cast<int>(rule.value);
        // An unreadable word was already reported by secondNumber, so this covers only a line with
        // no word at all.
        if (!named && rule.onUnreadable != unreadable::keep && rule.onUnreadable != unreadable::use_default)
          reader.report();
      }
      // Also checks a value that was kept or defaulted, not just one that was read.
      if (!inRange(current, rule)) {
        // MaxNumPeptides has no fixed fallback: with MaxSequenceLen at 50000 it becomes 12500, the
        // same as its default.
        current = k == opt_MaxNumPeptides ? std::get<int>(values_[opt_MaxSequenceLen]) / 4
                                          : static_cast<int>(rule.fallback);
        // With fallback_silent the value changes without a message: 12 for MinPepLenInPepSummary
        // quietly becomes 5.
        if (rule.onRejected == rejected::fallback_report) reader.report();
      }
      value = current;
      // Each MaxSequenceLen line resets the dependent limit, so 20000 sets MaxNumPeptides to 5000.
      // A MaxNumPeptides line takes effect only when it comes after this one.
      if (k == opt_MaxSequenceLen) values_[opt_MaxNumPeptides] = current / 4;
      return;
    }
    case form::real: {
      // Read in double precision also where the file was once read in single
      // precision, so that no digits are lost.
      bool named = false;
      const std::optional<double> read = reader.secondNumber(platform::parse_decimal, &named);
      // An unreadable word has been reported and leaves the value alone. A missing word goes on
      // with the default only when the rule is not set to keep.
      if (named || (!read && rule.onUnreadable == unreadable::keep)) return;
      double v = read ? *read : rule.value;
      bool wide = k == opt_Vmemory;
      // Vmemory is stored as a 64-bit integer, and converting a double of 2^63 or more would be
      // undefined, so the limit is tested before the cast.
      if (!inRange(v, rule) || (wide && !(v < kInt64Limit))) {
        if (rule.onRejected == rejected::keep_report) {
          reader.report();
          return;
        }
        // IgnoreIonsScoreBelow takes this path: a value of -5 becomes 0 and is reported.
        v = rule.fallback;
        if (rule.onRejected == rejected::fallback_report) reader.report();
      }
      // The fraction is dropped toward zero, so 1.9 is stored as 1.
      if (wide) value = static_cast<std::int64_t>(std::trunc(v));
      else value = v;
      return;
    }
    case form::none:
      return;
  }
}

std::string vx_tolvexoptions::readQuoted(const char* text) {
  std::string value(text);
  // A closing quote is removed only after an opening one, and the two kinds need not match. The
  // second empty test covers a text that is a single quote character.
  if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
    value.erase(0, 1);
    if (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.pop_back();
  }
  // Cut to the limit here, so a long quoted text is shortened without a message where other text
  // forms are refused.
  if (value.size() > kQuotedText) value.resize(kQuotedText);
  return value;
}

// Accepts either -1 alone, for no cut-out, or two numbers with the second not below the first.
// "1.5,3" sets 1.5 and 3; "3,1" and a lone "5" are reported and set both limits to -1.
void vx_tolvexoptions::readPrecursorCutOut(const line_reader& reader) {
  const char* p = reader.listValue();
  std::size_t firstLength = std::strcspn(p, kListSeparators);
  const std::optional<double> first = platform::parse_decimal(std::string_view(p, firstLength));
  bool ok = false;
  if (first) {
    const char* after = p + firstLength;
    if (!*after) {
      // A single number is accepted only within 0.01 of -1, which leaves room for rounding in the
      // decimal text.
      ok = std::fabs(*first + 1.0) < 0.01;
      if (ok) precursorCutOutLower_ = precursorCutOutUpper_ = -1.0;
    } else {
      precursorCutOutLower_ = precursorCutOutUpper_ = *first;
      // Steps over exactly one separator character, so the second number has to begin right behind
      // it.
      const char* secondText = after + 1;
      const std::optional<double> second =
          platform::parse_decimal(std::string_view(secondText, std::strcspn(secondText, kListSeparators)));
      ok = second && *second >= *first;
      if (ok) precursorCutOutUpper_ = *second;
    }
  }
  if (!ok) {
    // Both limits are reset together, so a failed line never leaves the first number behind as
    // half of a pair.
    precursorCutOutLower_ = precursorCutOutUpper_ = -1.0;
    reader.report();
  }
}

void vx_tolvexoptions::readReviewColWidths(const line_reader& reader) {
  std::vector<std::string> tokens = splitList(reader.line + reader.keyLength);
  bool bad = false;
  for (int i = 0; i < kReviewColumns; ++i) {
    // The default goes in first, so a missing or refused entry affects its own column only.
    // "5,400,9" gives 5, 8, 9 and then the defaults, with one message for the line. Entries beyond
    // the last column are ignored.
    reviewColWidths_[i] = kReviewColDefaults[i];
    if (static_cast<std::size_t>(i) >= tokens.size()) continue;
    const std::optional<std::int64_t> width = platform::parse_whole(tokens[i]);
    if (width && *width >= kReviewColMin && *width <= kReviewColMax)
      reviewColWidths_[i] = static_cast<int>(*width);
    else
      bad = true;
  }
  if (bad) reader.report();
}

void vx_tolvexoptions::readReportNumberChoices(const line_reader& reader) {
  for (const std::string& entry : splitList(reader.listValue())) {
    // Only the first four characters are compared, in any case, so "auto" and "Automatic" both
    // give -1.
    if (compareNoCaseN(entry.c_str(), "Auto", 4) == 0) {
      reportNumberChoices_.push_back(-1);
      continue;
    }
    const std::optional<std::int64_t> n = platform::parse_whole(entry);
    // An entry that is no whole number, or does not fit an int, ends the reading; the choices
    // before it stay in the list.
    if (!n || *n < INT_MIN || *n > INT_MAX) {
      reader.report();
      break;
    }
    reportNumberChoices_.push_back(static_cast<int>(*n));
  }
  for (int& choice : reportNumberChoices_) {
    if (choice >= 1 || choice == -1) continue;
    choice = 10;
    reader.report();
    break;
  }
  // A line without any entries ends up here, as the list is empty by default.
  if (reportNumberChoices_.empty()) reader.report();
}

// Reads either the word REGEX or three parts in parentheses. "(ab),(c),(2)" gives the first text
// "ab", the second text "c" and the number 2. A line with nothing after the key changes nothing.
void vx_tolvexoptions::readGetSeqBlastAccession(const line_reader& reader) {
  const char* value = reader.restValue();
  if (!*value) return;
  vx_blastaccession& accession = getSeqBlastAccession_;
  if (compareNoCaseN(value, "REGEX", 5) == 0) {
    accession.setUseRegex(true);
    return;
  }
  accession.setUseRegex(false);
  static constexpr const char* kBetween = "),(";
  const char* firstEnd = value[0] == '(' ? std::strstr(value, kBetween) : nullptr;
  if (!firstEnd) {
    reader.report();
    return;
  }
  // Each part is stored as soon as it is found, so a line that fails further on still changes the
  // parts before the failure.
  accession.setFirstText(std::string(value + 1, firstEnd));
  const char* secondStart = firstEnd + 3;
  // Finding this separator also guarantees that the search for ')' below succeeds and that
  // stepping three characters past it stays inside the line.
  const char* secondEnd = std::strstr(secondStart, kBetween);
  if (!secondEnd) {
    reader.report();
    return;
  }
  const char* secondClose = std::strchr(secondStart, ')');
  accession.setSecondText(std::string(secondStart, secondClose));
  const char* numberText = secondClose + 3;
  auto number = lv::leadingInt(numberText);
  if (number) accession.setNumber(*number);
  if (!number || numberText[0] == '\0' || numberText[1] != ')') reader.report();
}

}  // namespace vendrax
