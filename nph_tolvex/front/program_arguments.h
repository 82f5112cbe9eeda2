// The command line of the search program.
//
//   nph-tolvex1 MODE [options] [--FORKED]
//   nph-tolvex1 MODE NAME VALUE NAME VALUE ...   (a request on the command line)
//   nph-tolvex1 --version
//
// MODE is 1 to 5 (with the worker bit 0x1000 a cluster worker, followed by
// nine numbers). Options, in any order: -f RESULTS_FILE, -commandline,
// --taskID ID, --sessionID ID, --jobNumber N. In modes 2 and 3 the second
// argument names the status file.
//
// A web server turns the words of a query string without "=" into program
// arguments (each word URL-decoded). Such arguments come from whoever sends
// the request, so when the arguments are exactly those words they give the
// mode only: no option, no status file and no request on the command line is
// taken from them. The options count only when the program's caller supplied
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vendrax {

inline constexpr int kWorkerModeBit = 0x1000;
inline constexpr const char* kForkedArgument = "--FORKED";
inline constexpr const char* kProgramVersion = "2.2.04";

struct program_arguments {
  // The arguments after dropping a last "--FORKED", the program path first.
  std::vector<std::string> words;
  bool forked = false;  // the background copy of a run
  // False when the arguments are the words of the request's query string.
  bool fromCaller = true;
  int mode = 0;  // the first argument as a number, worker bit included

  std::optional<std::string> resultsFile;  // -f
  bool commandLine = false;                // -commandline
  std::optional<std::string> taskId;       // --taskID, as given
  std::optional<std::string> sessionId;    // --sessionID
  std::optional<int> jobNumber;            // --jobNumber
  std::string statusFile;                  // modes 2 and 3: the second argument

  bool workerRun() const { return (mode & kWorkerModeBit) != 0; }
  int baseMode() const { return mode & ~kWorkerModeBit; }
  bool validMode() const { return baseMode() >= 1 && baseMode() <= 5; }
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

// The words a web server makes of a query string: nothing when it is empty
// or holds a '='; otherwise the text split at '+', each part URL-decoded.
std::vector<std::string> queryStringWords(const char* queryString);

// Reads the command line (argv[0] the program path). queryString is the
// request's QUERY_STRING (null when not set).
program_arguments readProgramArguments(int argc, const char* const* argv, const char* queryString);

// The task id of --taskID: the value read as a floating-point number plus
// 0.1, truncated.
std::int64_t taskIdFromText(const std::string& text);

// The character after the last "nph-tolvex" of the program path when it is
// followed by the end of the path or by exactly ".exe"; otherwise 0.
char instanceCharacter(const std::string& programPath);

}  // namespace vendrax
