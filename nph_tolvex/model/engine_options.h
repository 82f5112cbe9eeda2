// The search engine's copy of the configuration's Options section,
// taken once at start-up so that the engine never reads the configuration
// classes while it searches; the lookup of a searchable database by name; and
// the compilation of a sequence pattern with the search program's messages.
//
// Each field carries the value of the Options key of the same name. Until the
// copy runs the fields hold the record's own starting values; the copy then
// puts in what the configuration holds (its defaults where the file has no
// line), so a copied record always agrees with the configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <regex.h>
#include <string>

#include "common/bridge/engine_config.h"

namespace vendrax {

class vx_databases;
class vx_tolvexoptions;

struct engine_options {
  static constexpr int kMessageRoom = 4096;
  static constexpr int kFormVersionRoom = 20;
  static constexpr int kMethodRoom = 1024;

  int SaveLastQueryAsc = 0;
  int SaveEveryLastQueryAsc = 1;
  std::string LastQueryAscFile;
  std::string InterFileBasePath = "C:\\InetPub\\Tolvex\\data";
  std::string InterFileRelPath = "..\\data";
  std::string ResultsPerlScript = "..\\cgi\\master_results.pl";
  std::string ResultsFullURL = "http://www.example.com/cgi/master_results.pl";
  std::string NoResultsScript = "..\\cgi\\master_results.pl";
  std::string TestDirectory = "..\\data\\test";
  std::string TolvexCmdLine = "..\\cgi\\nph-tolvex.exe";
  std::string TolvexControlFile = "..\\data\\tolvex.control";
  std::string TolvexNodeControlFile = "..\\data\\tolvexnode.control";
  std::string TolvexJobIdFile = "..\\data\\tolvex.job";
  std::string GetSeqJobIdFile = "..\\data\\getseq.job";
  std::string LogoImageFile = "..\\images\\88x31_logo_white.gif";
  int UniqueJobStartNumber = 1;
  int MassDecimalPlaces = 3;
  int IntensitySigFigs = 4;
  int EmailUsersEnabled = 0;
  int EmailErrorsEnabled = 0;
  int EncryptURL = 0;
  int ForkForUnixApache = 0;
  int UnixWebUserGroup = -1;
  int SeparateLockMem = 0;
  char TolvexMessage[kMessageRoom] = "";
  int MaxSequenceLen = 50001;
  int MaxNumPeptides = 12500;
  int MoveOldDbToOldDir = 1;
  int RemoveOldIndexFiles = 1;
  int MaxDescriptionLen = 100;
  std::int64_t Vmemory = -1;
  int MaxConcurrentSearches = 100;
  int MaxSearchesPerUser = 0;
  int MinPepLenInPepSummary = 6;
  double CentroidWidth = 0.25;
  int MaxQueries = 10000;
  int ProteinsInResultsFile = 2;
  int StoreModPermutations = 1;
  int MinPeakIteration = 1;
  char FormVersion[kFormVersionRoom] = "1.01";
  int SplitNumberOfQueries = 1000;
  int SplitDataFileSize = 10000000;
  double PrecursorCutOutLower = -1;  // the two numbers of PrecursorCutOut
  double PrecursorCutOutUpper = -1;
  bool AutoSelectCharge = true;
  int MinPepLenInSearch = 3;
  int MaxPepNumVarMods = 5;
  bool IteratePMFIntensities = true;
  char ICATQuantitationMethod[kMethodRoom] = "ICAT";
  bool ResultsFileFormatNot21 = true;  // ResultsFileFormatVersion is not "2.1"
  int MaxVarMods = 9;
  int MaxEtVarMods = 2;
  int ErrTolMaxAccessions = 0;
  // The EtOutputProteins line holds "1": an error-tolerant search ends its
  // results file with the accessions of its second stage's matches.
  bool EtOutputProteins = false;
  double MinVarModDelta = -130.0;
  double MaxVarModDelta = 1770.0;
};

// Fills the record field by field from the Options section. MaxQueries is
// capped at 1,000,000. Paths are taken whole; a message, form version or
// quantitation method longer than its field is cut to the field. The
// lines EtOutputProteins, MinVarModDelta and MaxVarModDelta, which the
// section has no getter for, are read from its lines (a delta that is no
// number keeps its default).
void copyEngineOptions(const vx_tolvexoptions& options, engine_options& target);

// The place in the list (inactive ones counted) of the first active
// database whose name equals name exactly; -1 when none.
int findActiveDatabase(const vx_databases& databases, const std::string& name);

// The first active database whose name equals name exactly, as a new engine
// database record; index is its place in the list (inactive ones counted).
// None: index -1, message 27 under job, null.
std::unique_ptr<database_config> findDatabaseByName(const vx_databases& databases,
                                                    const std::string& name, int& index, int job);

// Compiles a pattern with the POSIX extended syntax. On failure reports,
// under job, message 4 with the pattern and message 5 with the library's
// reason (which ends the search) and returns false.
bool compileRegex(regex_t* pattern, const char* text, int job);

}  // namespace vendrax
