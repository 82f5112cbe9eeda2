// The one process-wide reporter of numbered messages.
//
// Code that meets a failure, warning or notable event calls
//   error_reporter::report(ERR_..., job, __LINE__, __FILE__, args...)
// with the arguments of the message's printf-style catalogue text. The class
// of the message decides where the text goes: the error log, the page (or the
// console in a command-line run), the administrator mail, the texts kept for
// the results file, the monitor log and the cluster communication log; and
// whether the run ends. A message whose class ends the search does not return
// (outside tests, see setTestSink): the fatal-error hook is called with its
// number, the socket library is closed and the process exits with the number
// modulo 256.
//
// Guarantees:
// - Safe when several threads report at once: the throttle counters and the
//   kept texts are guarded by one mutex, which is never held while a sink
//   writes or while the fatal-error hook runs. When several threads end the
//   search at once, the first one ends the process with its own number and
//   the others wait for the end.
// - Once the throttle is on (resetErrorCounters), each number is dispatched at
//   most 10 times per run, except numbers whose class is never throttled.
// - A report whose estimated size exceeds 5000 characters is dropped, unless
//   its class ends the search: then its text is cut to 5000 characters.
// - On the page the message's arguments are HTML-escaped; the catalogue text
//   itself is not (it may carry HTML). In the logs control characters are
//   escaped, and in the error and monitor logs '<' and '>' as well.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

namespace vendrax {

// The program's fatal-error hook: called once with the message number just
// before the process ends for a message whose class ends the search.
using fatal_error_callback = void (*)(int number);

// Observer of every dispatched report: number, job and the formatted text
// (arguments not escaped). See error_reporter::setTestSink.
using report_sink = std::function<void(int number, int job, const std::string& text)>;

class error_reporter {
 public:
  // Reports one message; the trailing arguments fill its catalogue text.
  static void report(int number, int job, int line, const char* sourceFile, ...);
  static void vreport(int number, int job, int line, const char* sourceFile, va_list args);

  // The message as one error-log style text, without dispatching it and
  // without touching the throttle:
  //   "Error [M%05d - Job %d - X%05d:%s] - <ctime text with its line end>   - <text>"
  // with '<' and '>' of the text escaped. A number outside 0 to 508 gives
  // "Unknown error number"; a text longer than 5000 characters gives the
  // head alone.
  static std::string formatToString(int number, int job, int line, const char* sourceFile, ...);
  static std::string vformatToString(int number, int job, int line, const char* sourceFile,
                                     va_list args);

  // true: console output of a command-line run (only messages that end the
  // search are printed, as "FATAL_ERROR: M%05d"); false: CGI page output.
  static void setCommandLineMode(bool commandLine);
  // Sets or replaces the fatal-error hook (null: none).
  static void setFatalErrorCallback(fatal_error_callback callback);
  // Switches the throttle on and sets the counters of numbers 1 to 508 to 0.
  static void resetErrorCounters();
  // Reports a message whose text takes two strings: arg and the system's
  // text for the calling thread's last error (CR and LF turned into blanks).
  // The job number is -1.
  static void reportLastError(int number, int line, const char* sourceFile, const char* arg);
  // For each number from 1 to 508 reported more than 10 times: one report
  // "Error %d has been detected %d times and only the first %d messages have
  // been output" as message 999 under that number's class; then that number
  // is silent for the rest of the run.
  static void reportThrottleSummary(int job, int line, const char* sourceFile);
  // The catalogue text of a number, or "Unknown error number".
  static const char* getMessageText(int number);
  // Texts kept for the results file (at most 100), in report order. An index
  // at or beyond the count gives null. The texts live until the process ends.
  static int getResultsFileMessageCount();
  static const char* getResultsFileMessage(int index);

  // Test seam. While a sink is set, it is called for every report that passes
  // the throttle, after the other sinks, with the number, the job and the
  // unescaped text. The other sinks still run (logs go to the configured
  // paths; an unwritable path is skipped). A report whose class ends the
  // search then returns to its caller without calling the fatal-error hook or
  // ending the process, so that a test can check what code does after such a
  // report; with fatalEndsProcess the fatal path runs as in production
  // (exercise it in a death test, EXPECT_EXIT). Pass an empty function to
  // remove the sink. Never set outside tests.
  static void setTestSink(report_sink sink, bool fatalEndsProcess = false);
  // Test seam: puts the reporter back as it is at process start (throttle
  // off, counters 0, no kept texts, page output, no hook, no sink), so that
  // tests running one after another in one process do not see each other's
  // reports. Never called outside tests.
  static void resetForTest();
};

// The same operations as free functions.
inline void setCommandLineMode(bool commandLine) { error_reporter::setCommandLineMode(commandLine); }
inline void setFatalErrorCallback(fatal_error_callback callback) {
  error_reporter::setFatalErrorCallback(callback);
}
inline void resetErrorCounters() { error_reporter::resetErrorCounters(); }
inline void reportLastError(int number, int line, const char* sourceFile, const char* arg) {
  error_reporter::reportLastError(number, line, sourceFile, arg);
}
inline void reportThrottleSummary(int job, int line, const char* sourceFile) {
  error_reporter::reportThrottleSummary(job, line, sourceFile);
}
inline const char* getMessageText(int number) { return error_reporter::getMessageText(number); }
inline int getResultsFileMessageCount() { return error_reporter::getResultsFileMessageCount(); }
inline const char* getResultsFileMessage(int index) {
  return error_reporter::getResultsFileMessage(index);
}

}  // namespace vendrax
