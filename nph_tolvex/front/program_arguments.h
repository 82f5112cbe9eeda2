// The command line of the search program.
//
//   nph-tolvex1 MODE [options] [--FORKED]
//   nph-tolvex1 MODE NAME VALUE NAME VALUE ...   (a request on the command line)
//   nph-tolvex1 --version
//   nph-tolvex1 --help
//
// MODE is 1 to 5 (with the worker bit 0x1000 a cluster worker, followed by
// nine numbers). Options, in any order: -f RESULTS_FILE, -commandline,
// --taskID ID, --sessionID ID, --jobNumber N. In modes 2 and 3 the second
// argument names the status file and the third gives the sub-cluster.
//
// A web server turns the words of a query string without "=" into program
// arguments (each word URL-decoded, characters that a shell would see
// escaped). Such arguments come from whoever sends the request. So whenever
// QUERY_STRING is set and holds no "=", the arguments give the mode and
// nothing else, whatever the words are: no option, no status file, no
// sub-cluster, no request on the command line and no "--FORKED". The options
// count only when QUERY_STRING is not set or holds a "=", that is when the
// web server did not make the arguments. Nor can a query string choose the
// monitor program's test searches (modes 2 and 3), which skip the site's
// address check and search the database half the monitor names: the monitor
// runs the program itself. A query string's mode is one a search form posts
// (1, 4 or 5); 2 and 3 are read as 1, the search form's own.
//
// The background copy of a web run is the child of restartInBackground
// (program_entry.h): a fork that goes on from where its parent was, knowing
// that it is the copy. Nothing from outside the process tells it so; a
// trailing "--FORKED" from the caller is still taken as that mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vendrax {

inline constexpr int kWorkerModeBit = 0x1000;

// The program's modes: the first argument without the worker bit.
enum program_mode : int {
  kModeWebSearch = 1,             // a search posted from the search form
  kModeMonitorTestFirst = 2,      // the monitor program's test search of its first database
  kModeMonitorTestSecond = 3,     // the monitor program's test search of its second database
  kModeFirstPeakListFormat = 4,   // every peak list is read in the first format
  kModeBareOutput = 5,            // no page output
};

// The mode of the first argument's number, without the worker bit.
constexpr int baseModeOf(int mode) { return mode & ~kWorkerModeBit; }
// Whether the mode is one of the monitor program's test searches.
constexpr bool monitorTestMode(int mode) {
  return baseModeOf(mode) == kModeMonitorTestFirst || baseModeOf(mode) == kModeMonitorTestSecond;
}
inline constexpr const char* kForkedArgument = "--FORKED";
inline constexpr const char* kProgramVersion = "2.2.04";

struct program_arguments {
  // The arguments, the program path first; a last "--FORKED" of the caller
  // is left out.
  std::vector<std::string> words;
  // False when the web server made the arguments from the query string.
  bool fromCaller = true;
  bool forked = false;  // the caller's "--FORKED"
  int mode = 0;         // the first argument as a number, worker bit included

  std::optional<std::string> resultsFile;  // -f
  bool commandLine = false;                // -commandline
  std::optional<std::string> taskId;       // --taskID, as given
  std::optional<std::string> sessionId;    // --sessionID
  std::optional<int> jobNumber;            // --jobNumber
  std::string statusFile;                  // modes 2 and 3: the second argument
  std::optional<int> subCluster;           // modes 2 and 3: the third argument
  // The first option whose number is not a number as a whole (--jobNumber,
  // --taskID, the sub-cluster of modes 2 and 3), and its text: nothing of
  // it is used.
  std::optional<std::pair<std::string, std::string>> unreadNumber;

  bool workerRun() const { return (mode & kWorkerModeBit) != 0; }
  int baseMode() const { return baseModeOf(mode); }
  bool validMode() const { return baseMode() >= kModeWebSearch && baseMode() <= kModeBareOutput; }
  // The database half that the monitor program's test search takes: 0 in
  // mode 2, 1 in mode 3; none in every other mode.
  std::optional<int> monitorTestHalf() const {
    if (!monitorTestMode(mode)) return std::nullopt;
    return baseMode() - kModeMonitorTestFirst;
  }
  // More than seven words outside worker mode, given by the caller: the words
  // after the mode are the request's name/value pairs.
  bool requestOnCommandLine() const { return words.size() > 7 && !workerRun() && fromCaller; }
};

// Whether the word is an option that takes a value: -f, --taskID,
// --sessionID, --jobNumber.
bool isValueOption(const std::string& word);

// The first argument as the mode: leading blanks, an optional sign, then
// decimal digits; 0 when no digit follows (a value out of range gives 0).
int parseMode(const std::string& text);

// Whether a web server made the program's arguments from the query string:
// QUERY_STRING (null when not set) is set and holds no "=".
bool argumentsFromQueryString(const char* queryString);

// Reads the command line (argv[0] the program path). queryString is the
// request's QUERY_STRING (null when not set).
program_arguments readProgramArguments(int argc, const char* const* argv, const char* queryString);

// The task id of --taskID: the value, a decimal number as a whole, plus
// 0.1, truncated; none for any other text or a value beyond 64 bits.
std::optional<std::int64_t> taskIdFromText(const std::string& text);

// The character after the last "nph-tolvex" of the program path when it is
// followed by the end of the path or by exactly ".exe"; otherwise 0.
char instanceCharacter(const std::string& programPath);

}  // namespace vendrax
