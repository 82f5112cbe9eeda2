// The one process-wide reporter of numbered messages.
//
// Code that meets a failure, warning or notable event calls
//   error_reporter::report(ERR_..., job, args...)
// with the arguments of the message's printf-style catalogue text; the line
// and file of the call are recorded with it. The class of the message
// decides which sinks write it and whether the run ends. The sinks run in
// this order: the error log, the administrator alert (for the mailed
// classes), the page (or the console in a command-line run), the texts kept
// for the results file, the monitor log and the cluster communication log.
// The reporter writes the error log, the page and the kept texts itself; the
// alert, the other sinks and the closing step of the fatal path register
// themselves from the
// program's entry (registerReportSinks). A message whose class ends the
// search does not return (outside tests, see setTestSink): the fatal-error
// hook is called with its number, the registered closing step runs and the
// process exits with the number modulo 256.
//
// Guarantees:
// - Safe when several threads report at once: the throttle counters, the
//   kept texts, the sinks and the log paths are guarded by one mutex, which
//   is never held while a sink writes or while the fatal-error hook runs.
//   When several threads end the search at once, the first one ends the
//   process with its own number and the others wait for the end.
// - Once the throttle is on (resetErrorCounters), each number is dispatched at
//   most 10 times per run, except numbers whose class is never throttled.
// - A report whose estimated size exceeds 5000 characters, or whose text
//   does once its arguments are escaped, is dropped, unless its class ends
//   the search: then its text is cut to at most 5000 characters, before an
//   escape that would not fit whole.
// - The bytes of a message's arguments that are not printable text (control
//   characters, line ends and tabs included, bytes that are not well-formed
//   UTF-8, Unicode's invisible format characters and separators) are escaped
//   the same way in every form of its text (printableText,
//   printable_text.h), so that input quoted in a message reaches no
//   terminal, page or log as raw bytes. On the page
//   the arguments are HTML-escaped as well; the catalogue text itself is not
//   (it may carry HTML). In the logs control characters are escaped, and in
//   the error and monitor logs '<' and '>' as well.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "common/messages/code_place.h"

namespace vendrax {

struct message_class;

// The program's fatal-error hook: called once with the message number just
// before the process ends for a message whose class ends the search.
using fatal_error_callback = void (*)(int number);

// The last step of the fatal path, after the hook: called with the report's
// job number just before the process ends.
using fatal_closing_step = void (*)(int job);

// Observer of every dispatched report: number, job and the formatted text
// (arguments not HTML-escaped). See error_reporter::setTestSink.
using report_sink = std::function<void(int number, int job, const std::string& text)>;

// One report as every sink receives it.
struct dispatched_report {
  int number = 0;      // the message number; 999 for a throttle summary
  int job = 0;
  int line = 0;        // line of the reporting call
  std::string source;  // the reporting source file without folder, cut at its first '.'
  const message_class* messageClass = nullptr;  // the message's class (message_catalogue.h)
  std::string time;    // ctime text of the dispatch without its line end ("" when unknown)
  std::string text;    // the formatted text, arguments not HTML-escaped
  std::string page;    // the same with HTML-escaped arguments (empty for hidden classes)
  bool adminMailed = false;  // the administrator alert was handed to the mail transport
};

// A sink writes a report where it belongs when the report's class asks for it
// (its flags). It runs without the reporter's lock and may report messages
// itself.
using message_sink = void (*)(const dispatched_report& report);

// The administrator alert of a report whose class is mailed: true when the
// alert was handed to the mail transport. It runs after the error log and
// before the page, which says that the administrator has been mailed only
// when the alert was handed over.
using alert_sink = bool (*)(const dispatched_report& report);

// The places of the sinks, in the order they run for one report.
enum class sink_place : int {
  errorLog,      // the reporter's own
  page,          // the reporter's own: page or console (after the alert)
  resultsFile,   // the reporter's own: texts kept for the results file
  monitorLog,    // registered
  clusterLog,    // registered: cluster communication log
};
inline constexpr int kSinkPlaces = 5;

// The log files of the reporter and its sinks, as the configuration names
// them (either separator). Empty: not written. Handed over by the program's
// entry (registerReportSinks) and again whenever the configuration copy
// changes (setCommonConfig).
struct report_log_paths {
  std::string errorLog;    // also used by the out-of-memory handler
  std::string monitorLog;
  std::string clusterLog;  // the cluster communication log
};

// A message number together with the place of the call that reports it. The
// place is taken where the number is passed, so a caller writes the number
// alone and the call's line and file are recorded as __LINE__ and __FILE__
// would give them at the line where the call's argument list opens.
struct message_site {
  message_site(int number, code_place where = code_place::current())
      : number(number), where(where) {}
  int number;
  code_place where;
};

class error_reporter {
 public:
  // The longest text of a report, in bytes: a longer one is dropped (or,
  // when it ends the search, cut).
  static constexpr std::size_t kTextSizeLimit = 5000;

  // Reports one message; the trailing arguments fill its catalogue text
  // (passed as to printf: numbers and C strings).
  template <class... Args>
  static void report(message_site number, int job, Args... args) {
    reportAt(number.number, job, lineOf(number), number.where.file_name(), args...);
  }
  static void vreport(message_site number, int job, va_list args) {
    vreport(number.number, job, lineOf(number), number.where.file_name(), args);
  }
  // The same with the line and file given explicitly, for code that passes on
  // its own caller's place (the socket calls take __LINE__ and __FILE__ from
  // theirs).
  static void reportAt(int number, int job, int line, const char* sourceFile, ...);
  static void vreport(int number, int job, int line, const char* sourceFile, va_list args);
  // Reports a message whose class ends the search for a run that ends on a
  // path of its own (a kill, which must not run the fatal-error hook while
  // search threads still run): it is shown and logged as every such report
  // is (in a command-line run as FATAL_ERROR on standard output), and then
  // returns; the caller ends the process.
  template <class... Args>
  static void reportOwnEnd(message_site number, int job, Args... args) {
    ownEndAt(number.number, job, lineOf(number), number.where.file_name(), args...);
  }

  // The message as one error-log style text, without dispatching it and
  // without touching the throttle:
  //   "Error [M%05d - Job %d - X%05d:%s] - <ctime text with its line end>   - <text>"
  // with '<' and '>' of the text escaped. A number outside 0 to 508 gives
  // "Unknown error number"; a text longer than 5000 characters gives the
  // head alone.
  template <class... Args>
  static std::string formatToString(message_site number, int job, Args... args) {
    return formatAt(number.number, job, lineOf(number), number.where.file_name(), args...);
  }
  static std::string vformatToString(message_site number, int job, va_list args) {
    return vformatToString(number.number, job, lineOf(number), number.where.file_name(), args);
  }
  static std::string formatAt(int number, int job, int line, const char* sourceFile, ...);
  static std::string vformatToString(int number, int job, int line, const char* sourceFile,
                                     va_list args);

  // true: console output of a command-line run (only messages that end the
  // search are printed, as "FATAL_ERROR: M%05d" and a line with the text and
  // its number, without the page's line breaks; see setConsoleWarnings for
  // the others); false: CGI page output.
  static void setCommandLineMode(bool commandLine);
  // In command-line mode, the messages that do not end the search and that
  // the page would show with their number go to standard error as "%s
  // [M%05d]", so that standard output keeps only the run's result (and the
  // FATAL_ERROR lines). Off at process start: then they are not printed.
  static void setConsoleWarnings(bool on);
  // Sets or replaces the fatal-error hook (null: none).
  static void setFatalErrorCallback(fatal_error_callback callback);
  // Sets or replaces the last step of the fatal path (null: none).
  static void setFatalClosingStep(fatal_closing_step step);
  // Puts a sink at its place, replacing what stood there (null: none).
  static void setSink(sink_place place, message_sink sink);
  // Registers the administrator alert (none until then).
  static void setAlertSink(alert_sink sink);
  // Hands over the log paths; every later report uses them.
  static void setLogPaths(const report_log_paths& paths);
  static report_log_paths logPaths();
  // Switches the throttle on and sets the counters of numbers 1 to 508 to 0.
  static void resetErrorCounters();
  // Reports a message whose text takes two strings: arg and the system's
  // text for the calling thread's last error (CR and LF turned into blanks).
  // The job number is -1.
  static void reportLastError(int number, const char* arg,
                              code_place where = code_place::current());
  // For each number from 1 to 508 reported more than 10 times: one report
  // "Error %d has been detected %d times and only the first %d messages have
  // been output" as message 999 under that number's class; then that number
  // is silent for the rest of the run.
  static void reportThrottleSummary(int job, code_place where = code_place::current());
  // The catalogue text of a number, or "Unknown error number".
  static const char* getMessageText(int number);
  // Texts kept for the results file (at most 100), in report order. An index
  // at or beyond the count gives null. The texts live until the process ends.
  static int getResultsFileMessageCount();
  static const char* getResultsFileMessage(int index);

  // Test seam. While a sink is set, it is called for every report that passes
  // the throttle, after the other sinks, with the number, the job and the
  // text (arguments not HTML-escaped). The other sinks still run (logs go to
  // the handed-over paths; an unwritable path is skipped). A report whose class ends the
  // search then returns to its caller without calling the fatal-error hook or
  // ending the process, so that a test can check what code does after such a
  // report; with fatalEndsProcess the fatal path runs as in production
  // (exercise it in a death test, EXPECT_EXIT). Pass an empty function to
  // remove the sink. Never set outside tests.
  static void setTestSink(report_sink sink, bool fatalEndsProcess = false);
  // Test seam: puts the reporter back as it is at process start (throttle
  // off, counters 0, no kept texts, page output, no hook, no closing step,
  // only its own sinks, no log paths, no test sink), so that tests running
  // one after another in one process do not see each other's reports. Never
  // called outside tests.
  static void resetForTest();

 private:
  static int lineOf(const message_site& site) { return static_cast<int>(site.where.line()); }
  static void ownEndAt(int number, int job, int line, const char* sourceFile, ...);
  // Keeps the report in the calling thread's hold; false when it holds none
  // or the report is not held.
  static bool hold(int number, int job, int line, const char* sourceFile, va_list args);
};

// Reports held back while work for several peers runs at once, to be
// dispatched afterwards in an order the caller chooses (by node, not by
// arrival). While a hold's scope lives on a thread, every report that thread
// makes is formatted as usual and kept in the hold instead of dispatched;
// reports whose class ends the search are never held (beforeEnding runs
// first). dispatch() sends what
// the hold keeps in report order (the throttle counts them then) and empties
// it; what a hold still keeps when it goes is dispatched then.
class report_hold {
 public:
  report_hold();
  ~report_hold();
  report_hold(const report_hold&) = delete;
  report_hold& operator=(const report_hold&) = delete;

  // Holds the calling thread's reports while it lives; scopes do not nest
  // across holds (the innermost one holds).
  class scope {
   public:
    explicit scope(report_hold& hold);
    ~scope();
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

   private:
    report_hold* previous_;
  };

  void dispatch();
  // Drops what the hold keeps, undispatched: reports of work whose results
  // are not taken.
  void discard();

  // Called on the holding thread, the hold not holding meanwhile, before a
  // report that ends the search is dispatched there: the holder may
  // dispatch first what comes before that report in its order.
  std::function<void()> beforeEnding;

  struct held;  // one kept report

 private:
  friend class error_reporter;
  std::vector<held> reports_;
};

// The same operations as free functions.
inline void setCommandLineMode(bool commandLine) { error_reporter::setCommandLineMode(commandLine); }
inline void setFatalErrorCallback(fatal_error_callback callback) {
  error_reporter::setFatalErrorCallback(callback);
}
inline void resetErrorCounters() { error_reporter::resetErrorCounters(); }
inline void reportLastError(int number, const char* arg,
                            code_place where = code_place::current()) {
  error_reporter::reportLastError(number, arg, where);
}
inline void reportThrottleSummary(int job, code_place where = code_place::current()) {
  error_reporter::reportThrottleSummary(job, where);
}
inline const char* getMessageText(int number) { return error_reporter::getMessageText(number); }
inline int getResultsFileMessageCount() { return error_reporter::getResultsFileMessageCount(); }
inline const char* getResultsFileMessage(int index) {
  return error_reporter::getResultsFileMessage(index);
}

}  // namespace vendrax
