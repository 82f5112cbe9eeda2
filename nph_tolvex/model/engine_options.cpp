/*
 * Carries configuration values into the records the search engine works with, and compiles its
 * regular expressions. copyEngineOptions fills an engine_options record from the Options section,
 * mostly through the section's getters; a few settings are looked up as lines by name, through
 * lineValue and deltaLine. findDatabaseByName builds a database record on top of
 * findActiveDatabase. Bad input is reported through error_reporter and then shows in the result as
 * a default, a null pointer or false.
 */
#include "nph_tolvex/model/engine_options.h"

#include <algorithm>
#include <optional>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "platform/numbers.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_databases.h"
#include "quorlib/config/vx_tolvexoptions.h"

namespace vendrax {

namespace {

// Upper bound for MaxQueries, whatever the configuration asks for.
constexpr int kMaxQueriesCap = 1000000;
constexpr int kRegexErrorRoom = 512;

// N is deduced from the array, so the limit follows the field's declared size, and a plain pointer
// does not compile.
template <std::size_t N>
void copyText(char (&field)[N], const std::string& text) {
  copyLimited(text.c_str(), field, N);
}

// The value of the section's line of that name (case ignored), if it has one.
std::optional<std::string> lineValue(const vx_tolvexoptions& options, const char* key) {
  // A negative index means there is no such line. The empty optional keeps that apart from a line
  // whose value is empty text.
  int i = options.getIndexOfName(key);
  if (i < 0) return std::nullopt;
  return options.getPropertyValue(i);
}

// A delta line read as a decimal number as a whole; the default when the
// line is missing or blank. Any other text ("-130,5", "100x") keeps the
// default and is named with its line (message 412).
double deltaLine(const vx_tolvexoptions& options, const char* key, double fallback) {
  std::optional<std::string> text = lineValue(options, key);
  if (!text || isBlankLine(text->c_str())) return fallback;
  const std::optional<double> value = platform::parse_decimal(*text);
  if (!value) {
    const std::string line = "Error in line in Options section of the configuration file: " + std::string(key) + " " + *text;
    // Reported with -1 in place of a job number, since the fault lies in the configuration and not
    // in one request. The copy goes on with the default.
    error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, -1, line.c_str());
  }
  return value.value_or(fallback);
}

}  // namespace

// Overwrites the fields it names and leaves the others of t as they were, so t should start from
// its defaults.
void copyEngineOptions(const vx_tolvexoptions& o, engine_options& t) {
  t.SaveLastQueryAsc = o.getSaveLastQueryAsc();
  t.SaveEveryLastQueryAsc = o.getSaveEveryLastQueryAsc();
  t.LastQueryAscFile = o.getLastQueryAscFile();
  t.InterFileBasePath = o.getInterFileBasePath();
  t.InterFileRelPath = o.getInterFileRelPath();
  t.ResultsPerlScript = o.getResultsPerlScript();
  t.ResultsFullURL = o.getResultsFullURL();
  t.NoResultsScript = o.getNoResultsScript();
  t.TestDirectory = o.getTestDirectory();
  t.TolvexCmdLine = o.getTolvexCmdLine();
  t.TolvexControlFile = o.getTolvexControlFile();
  t.TolvexNodeControlFile = o.getTolvexNodeControlFile();
  t.TolvexJobIdFile = o.getTolvexJobIdFile();
  t.GetSeqJobIdFile = o.getGetSeqJobIdFile();
  t.LogoImageFile = o.getLogoImageFile();
  t.UniqueJobStartNumber = o.getUniqueJobStartNumber();
  t.MassDecimalPlaces = o.getMassDecimalPlaces();
  t.IntensitySigFigs = o.getIntensitySigFigs();
  t.EmailUsersEnabled = o.getEmailUsersEnabled();
  t.EmailErrorsEnabled = o.getEmailErrorsEnabled();
  t.EncryptURL = o.getEncryptURL();
  t.ForkForUnixApache = o.getForkForUnixApache();
  t.UnixWebUserGroup = o.getUnixWebUserGroup();
  t.SeparateLockMem = o.getSeparateLockMem();
  copyText(t.TolvexMessage, o.getTolvexMessage());
  t.MaxSequenceLen = o.getMaxSequenceLen();
  t.MaxNumPeptides = o.getMaxNumPeptides();
  t.MoveOldDbToOldDir = o.getMoveOldDbToOldDir();
  t.RemoveOldIndexFiles = o.getRemoveOldIndexFiles();
  t.MaxDescriptionLen = o.getMaxDescriptionLen();
  t.Vmemory = o.getVmemory();
  t.MaxConcurrentSearches = o.getMaxConcurrentSearches();
  t.MaxSearchesPerUser = o.getMaxSearchesPerUser();
  t.MinPepLenInPepSummary = o.getMinPepLenInPepSummary();
  t.CentroidWidth = o.getCentroidWidth();
  // A configured 2000000 becomes 1000000; smaller values pass unchanged.
  t.MaxQueries = std::min(o.getMaxQueries(), kMaxQueriesCap);
  t.ProteinsInResultsFile = o.getProteinsInResultsFile();
  t.StoreModPermutations = o.getStoreModPermutations();
  t.MinPeakIteration = o.getMinPeakIteration();
  copyText(t.FormVersion, o.getFormVersion());
  t.SplitNumberOfQueries = o.getSplitNumberOfQueries();
  t.SplitDataFileSize = o.getSplitDataFileSize();
  t.PrecursorCutOutLower = o.getPrecursorCutOutLower();
  t.PrecursorCutOutUpper = o.getPrecursorCutOutUpper();
  t.AutoSelectCharge = o.getAutoSelectCharge();
  t.MinPepLenInSearch = o.getMinPepLenInSearch();
  t.MaxPepNumVarMods = o.getMaxPepNumVarMods();
  t.IteratePMFIntensities = o.getIteratePMFIntensities();
  copyText(t.ICATQuantitationMethod, o.getICATQuantitationMethod());
  // This only ever clears the flag. For any other version t keeps what it held before the call.
  if (o.getResultsFileFormatVersion() == "2.1") t.ResultsFileFormatNot21 = false;
  t.MaxVarMods = o.getMaxVarMods();
  t.MaxEtVarMods = o.getMaxEtVarMods();
  t.ErrTolMaxAccessions = o.getErrTolMaxAccessions();
  // Comparing the optional with the text covers the missing line too: it equals no text, so the
  // option is off. Values such as "true" or "01" also leave it off.
  t.EtOutputProteins = lineValue(o, "EtOutputProteins") == "1";
  t.MinVarModDelta = deltaLine(o, "MinVarModDelta", -130.0);
  t.MaxVarModDelta = deltaLine(o, "MaxVarModDelta", 1770.0);
}

// The result is the position among all databases, inactive ones included, so it can be passed to
// getDatabase. If an inactive entry 0 and an active entry 1 share the name, the result is 1.
// Unlike the names of option lines, the name must match in case.
int findActiveDatabase(const vx_databases& databases, const std::string& name) {
  for (int i = 0; i < databases.countDatabases(); ++i) {
    const vx_databaseoptions* db = databases.getDatabase(i);
    if (db->isActive() && db->getName() == name) return i;
  }
  return -1;
}

std::unique_ptr<database_config> findDatabaseByName(const vx_databases& databases,
                                                    const std::string& name, int& index, int job) {
  // index is set on failure as well, to -1, so a caller must check it or the returned pointer
  // before using it.
  index = findActiveDatabase(databases, name);
  if (index < 0) {
    error_reporter::report(ERR_NO_DATABASE, job, name.c_str());
    return nullptr;
  }
  // The new record belongs to the caller, who gets it through the returned unique_ptr.
  auto record = std::make_unique<database_config>();
  copyDatabaseOptions(*record, *databases.getDatabase(index));
  return record;
}

// After true the caller owns the compiled expression and must free it with regfree; after false
// there is nothing to free, which is why compiled_pattern keeps a flag. REG_NOSUB is not set,
// because compiled_pattern::search needs the offsets of the match.
bool compileRegex(regex_t* pattern, const char* text, int job) {
  int code = ::regcomp(pattern, text, REG_EXTENDED);
  if (code == 0) return true;
  char reason[kRegexErrorRoom];
  ::regerror(code, pattern, reason, sizeof reason);
  // Two messages go out in this order: first the pattern as given, then the library's reason,
  // which regerror cuts to the buffer if it is longer.
  error_reporter::report(ERR_COMPILE_PATT, job, text);
  error_reporter::report(ERR_PATT_ERROR, job, reason);
  return false;
}

}  // namespace vendrax
