#include "common/messages/error_reporter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/messages/fatal_end.h"
#include "common/messages/html_escape.h"
#include "common/messages/log_append.h"
#include "common/messages/message_catalogue.h"
#include "common/messages/message_format.h"
#include "common/messages/printable_text.h"
#include "platform/os_error.h"

namespace vendrax {

namespace {

constexpr int kThrottleLimit = 10;
constexpr int kKeptLimit = 100;
constexpr std::size_t kSizeLimit = error_reporter::kTextSizeLimit;
constexpr int kSummaryNumber = 999;
constexpr const char* kUnknownNumber = "Unknown error number";

void errorLogSink(const dispatched_report& report);
void pageSink(const dispatched_report& report);
void resultsFileSink(const dispatched_report& report);

// The sinks of a reporter that nothing has been registered with.
constexpr std::array<message_sink, kSinkPlaces> kOwnSinks = {errorLogSink, pageSink, resultsFileSink, nullptr,
                                                             nullptr};

struct reporter_state {
  std::mutex mutex;
  bool commandLineMode = false;
  bool consoleWarnings = false;
  fatal_error_callback fatalCallback = nullptr;
  fatal_closing_step closingStep = nullptr;
  std::array<message_sink, kSinkPlaces> sinks = kOwnSinks;
  alert_sink alertSink = nullptr;
  report_log_paths logPaths;
  bool throttleEnabled = false;
  std::array<int, kCatalogueEntries> counters{};  // reports seen, -1 once silenced
  std::array<std::string, kKeptLimit> keptTexts;
  int keptCount = 0;
  report_sink sink;
  bool sinkFatalEnds = false;
};

// Built on first use and never destroyed, so that threads still reporting
// while the process ends never meet a destroyed reporter.
reporter_state& state() {
  static reporter_state* s = new reporter_state;
  return *s;
}

// Set by the thread that runs the fatal path; a fatal report made by the
// fatal-error hook itself returns to the hook.
thread_local bool inFatalPath = false;
std::atomic<bool> fatalStarted{false};
// The hold that keeps this thread's reports, if any (report_hold::scope).
thread_local report_hold* heldHere = nullptr;

bool isReportable(int number) { return isCatalogueMessage(number); }

const message_class& classOf(int classIndex) { return message_classes[classIndex]; }

// The source file's name without folder, cut at its first '.'.
std::string baseName(const char* sourceFile) {
  std::string name = sourceFile ? sourceFile : "";
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// The C library's ctime text of now without its line end; empty when the
// time cannot be converted.
std::string ctimeNow() {
  std::time_t now = std::time(nullptr);
  char buf[64];
  if (!ctime_r(&now, buf)) return "";
  std::string text = buf;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// "Error [M%05d - Job %d - X%05d:%s] - <ctime>\n   - ", the head of an error-log entry.
std::string logHead(int number, int job, int line, const std::string& source, const std::string& time) {
  return formatText("Error [M%05d - Job %d - X%05d:%s] - %s\n   - ", number, job, line, source.c_str(),
                    time.c_str());
}

void errorLogSink(const dispatched_report& report) {
  if (report.messageClass->flags & MSG_FLAG_NO_ERROR_LOG) return;
  appendToLogFile(error_reporter::logPaths().errorLog,
                  logHead(report.number, report.job, report.line, report.source, report.time) +
                      printableText(report.text, true) + "\n\n",
                  true);
}

void writeTo(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void pageSink(const dispatched_report& report) {
  const message_class& cls = *report.messageClass;
  if (cls.flags & MSG_FLAG_HIDDEN) return;
  bool commandLine, consoleWarnings;
  {
    std::lock_guard lock(state().mutex);
    commandLine = state().commandLineMode;
    consoleWarnings = state().consoleWarnings;
  }
  const int number = report.number;
  std::string out;
  if (commandLine) {
    if (!(cls.flags & MSG_FLAG_ENDS_SEARCH)) {
      if (consoleWarnings && !(cls.flags & MSG_FLAG_NO_NUMBER))
        writeTo(stderr, formatText("%s [M%05d]\n", report.text.c_str(), number));
      return;
    }
    out = formatText("FATAL_ERROR: M%05d\n%s [M%05d]\n", number, report.text.c_str(), number);
  } else {
    if (cls.header) out += formatText("%s<BR>\n", cls.header);
    if (cls.flags & MSG_FLAG_NO_NUMBER) out += formatText("%s<BR>\n", report.page.c_str());
    else out += formatText("%s [M%05d]<BR>\n", report.page.c_str(), number);
    // The page says the administrator has been mailed only when the alert
    // was handed over.
    const char* trailer = report.adminMailed || !cls.unmailedTrailer ? cls.trailer : cls.unmailedTrailer;
    if (trailer) out += formatText("%s<BR>\n", trailer);
  }
  writeTo(stdout, out);
}

void resultsFileSink(const dispatched_report& report) {
  if (!(report.messageClass->flags & MSG_FLAG_RESULTS_FILE)) return;
  reporter_state& s = state();
  std::lock_guard lock(s.mutex);
  if (s.keptCount < kKeptLimit) s.keptTexts[s.keptCount++] = report.text;
}

[[noreturn]] void endProcess(int exitCode) {
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

// Ends the process as endFailedRun does, with the number modulo 256; a fatal
// report made by the fatal-error hook itself returns to the hook.
void runFatalPath(int number, int job) {
  if (inFatalPath) return;
  endFailedRun(number, job, number % 256);
}

// The text of one report in its two forms, both with the arguments' bytes
// that are not printable text escaped: for the console, logs, mail and the
// results file; with HTML-escaped arguments as well for the page.
struct report_text {
  std::string raw;
  std::string page;
};

// Sends one formatted report to the sinks in their order, then runs the fatal
// path when the class ends the search (unless a test sink asked to see such
// reports without ending the process).
void dispatch(int number, int classIndex, int job, int line, const char* sourceFile, report_text text) {
  const message_class& cls = classOf(classIndex);
  bool fatalEnds = true;
  try {
    std::array<message_sink, kSinkPlaces> sinks;
    alert_sink alertSink;
    report_sink testSink;
    {
      std::lock_guard lock(state().mutex);
      sinks = state().sinks;
      alertSink = state().alertSink;
      fatalEnds = !state().sink || state().sinkFatalEnds;
      testSink = state().sink;
    }
    dispatched_report report;
    report.number = number;
    report.job = job;
    report.line = line;
    report.source = baseName(sourceFile);
    report.messageClass = &cls;
    report.time = ctimeNow();
    report.text = std::move(text.raw);
    report.page = std::move(text.page);
    for (int place = 0; place < kSinkPlaces; ++place) {
      if (place == static_cast<int>(sink_place::page) && alertSink && (cls.flags & MSG_FLAG_MAIL_ADMIN))
        report.adminMailed = alertSink(report);
      if (sinks[place]) sinks[place](report);
    }
    if (testSink) testSink(number, job, report.text);
  } catch (const std::bad_alloc&) {
    // Out of memory while dispatching: the rest of the report is lost, but a
    // report that ends the search still ends it.
  }
  if ((cls.flags & MSG_FLAG_ENDS_SEARCH) && fatalEnds) runFatalPath(number, job);
}

// The throttle test; counts the report. True when it may be dispatched.
bool passesThrottle(int number) {
  reporter_state& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.throttleEnabled) return true;
  if (number < 1) return false;
  if (classOf(message_catalogue[number].msgClass).flags & MSG_FLAG_NEVER_THROTTLE) return true;
  int& counter = s.counters[number];
  if (counter < 0) return false;
  return ++counter <= kThrottleLimit;
}

// A message's arguments quote input (a line of a peak list, a field of the
// request, a file name), so bytes in them that are not printable text are
// escaped, the same way, in every form of the text: the console, the page,
// the logs, the mail and the results file.
std::string filterForText(const std::string& argument) { return printableText(argument); }
std::string filterForPage(const std::string& argument) { return htmlEscape(filterForText(argument)); }

}  // namespace

struct report_hold::held {
  int number;
  int job;
  int line;
  const char* sourceFile;
  std::string text;
  std::string page;
};

void error_reporter::reportAt(int number, int job, int line, const char* sourceFile, ...) {
  va_list args;
  va_start(args, sourceFile);
  vreport(number, job, line, sourceFile, args);
  va_end(args);
}

void error_reporter::ownEndAt(int number, int job, int line, const char* sourceFile, ...) {
  // On the fatal path already, this thread's report does not start it.
  const bool wasInFatalPath = std::exchange(inFatalPath, true);
  va_list args;
  va_start(args, sourceFile);
  vreport(number, job, line, sourceFile, args);
  va_end(args);
  inFatalPath = wasInFatalPath;
}

void error_reporter::vreport(int number, int job, int line, const char* sourceFile, va_list args) {
  if (hold(number, job, line, sourceFile, args)) return;
  if (!isReportable(number) || !passesThrottle(number)) return;
  const message_entry& entry = message_catalogue[number];
  int flags = classOf(entry.msgClass).flags;
  bool endsSearch = flags & MSG_FLAG_ENDS_SEARCH;
  report_text text;
  try {
    // The size counts as estimated and as escaped: escaping may make an
    // argument several times longer.
    if (estimateMessageSize(entry.text, args) > kSizeLimit && !endsSearch) return;
    text.raw = formatMessage(entry.text, args, filterForText);
    if (!(flags & MSG_FLAG_HIDDEN)) text.page = formatMessage(entry.text, args, filterForPage);
    if (std::max(text.raw.size(), text.page.size()) > kSizeLimit && !endsSearch) return;
    text.raw.resize(escapedTextCut(text.raw, kSizeLimit));
    text.page.resize(escapedTextCut(text.page, kSizeLimit));
  } catch (const std::bad_alloc&) {
    if (!endsSearch) return;
  }
  dispatch(number, entry.msgClass, job, line, sourceFile, std::move(text));
}

bool error_reporter::hold(int number, int job, int line, const char* sourceFile, va_list args) {
  if (heldHere == nullptr || !isReportable(number)) return false;
  const message_entry& entry = message_catalogue[number];
  const int flags = classOf(entry.msgClass).flags;
  if (flags & MSG_FLAG_ENDS_SEARCH) {
    if (heldHere->beforeEnding) {
      report_hold* const holding = std::exchange(heldHere, nullptr);
      holding->beforeEnding();
      heldHere = holding;
    }
    return false;
  }
  try {
    if (estimateMessageSize(entry.text, args) > kSizeLimit) return true;
    report_hold::held kept{number, job, line, sourceFile, {}, {}};
    kept.text = formatMessage(entry.text, args, filterForText);
    if (!(flags & MSG_FLAG_HIDDEN)) kept.page = formatMessage(entry.text, args, filterForPage);
    if (std::max(kept.text.size(), kept.page.size()) > kSizeLimit) return true;
    heldHere->reports_.push_back(std::move(kept));
  } catch (const std::bad_alloc&) {
    // As a report that does not end the search: dropped when memory runs out.
  }
  return true;
}

report_hold::report_hold() = default;

report_hold::~report_hold() { dispatch(); }

report_hold::scope::scope(report_hold& hold) : previous_(std::exchange(heldHere, &hold)) {}

report_hold::scope::~scope() { heldHere = previous_; }

void report_hold::dispatch() {
  std::vector<held> reports = std::exchange(reports_, {});
  for (held& r : reports)
    if (passesThrottle(r.number))
      vendrax::dispatch(r.number, message_catalogue[r.number].msgClass, r.job, r.line, r.sourceFile,
                        report_text{std::move(r.text), std::move(r.page)});
}

void report_hold::discard() { reports_.clear(); }

std::string error_reporter::formatAt(int number, int job, int line, const char* sourceFile, ...) {
  va_list args;
  va_start(args, sourceFile);
  std::string out = vformatToString(number, job, line, sourceFile, args);
  va_end(args);
  return out;
}

std::string error_reporter::vformatToString(int number, int job, int line, const char* sourceFile,
                                            va_list args) {
  if (!isReportable(number)) return kUnknownNumber;
  const char* format = message_catalogue[number].text;
  std::string head = logHead(number, job, line, baseName(sourceFile), ctimeNow());
  std::string text = printableText(formatMessage(format, args), true);
  if (text.size() > kSizeLimit) return head;
  return head + text;
}

void endFailedRun(int number, int job, int exitCode) {
  if (inFatalPath) endProcess(exitCode);
  if (fatalStarted.exchange(true)) {
    for (;;) ::pause();
  }
  inFatalPath = true;
  fatal_error_callback hook;
  fatal_closing_step closingStep;
  {
    std::lock_guard lock(state().mutex);
    hook = state().fatalCallback;
    closingStep = state().closingStep;
  }
  // Neither step may keep the process from ending, not even when memory
  // has run out.
  if (hook) {
    try {
      hook(number);
    } catch (...) {
    }
  }
  if (closingStep) {
    try {
      closingStep(job);
    } catch (...) {
    }
  }
  endProcess(exitCode);
}

void error_reporter::setCommandLineMode(bool commandLine) {
  std::lock_guard lock(state().mutex);
  state().commandLineMode = commandLine;
}

void error_reporter::setConsoleWarnings(bool on) {
  std::lock_guard lock(state().mutex);
  state().consoleWarnings = on;
}

void error_reporter::setFatalErrorCallback(fatal_error_callback callback) {
  std::lock_guard lock(state().mutex);
  state().fatalCallback = callback;
}

void error_reporter::setFatalClosingStep(fatal_closing_step step) {
  std::lock_guard lock(state().mutex);
  state().closingStep = step;
}

void error_reporter::setSink(sink_place place, message_sink sink) {
  std::lock_guard lock(state().mutex);
  state().sinks[static_cast<int>(place)] = sink;
}

void error_reporter::setAlertSink(alert_sink sink) {
  std::lock_guard lock(state().mutex);
  state().alertSink = sink;
}

void error_reporter::setLogPaths(const report_log_paths& paths) {
  std::lock_guard lock(state().mutex);
  state().logPaths = paths;
}

report_log_paths error_reporter::logPaths() {
  std::lock_guard lock(state().mutex);
  return state().logPaths;
}

void error_reporter::resetErrorCounters() {
  reporter_state& s = state();
  std::lock_guard lock(s.mutex);
  s.throttleEnabled = true;
  s.counters.fill(0);
}

void error_reporter::reportLastError(int number, const char* arg, code_place where) {
  const int line = static_cast<int>(where.line());
  const char* sourceFile = where.file_name();
  int code = platform::last_os_error();
  std::string system = platform::os_error_text(code);
  if (system.empty()) system = "error " + std::to_string(code);
  reportAt(number, -1, line, sourceFile, arg, system.c_str());
}

void error_reporter::reportThrottleSummary(int job, code_place where) {
  const int line = static_cast<int>(where.line());
  const char* sourceFile = where.file_name();
  std::vector<std::pair<int, int>> throttled;  // number, count
  {
    reporter_state& s = state();
    std::lock_guard lock(s.mutex);
    for (int number = 1; number < kCatalogueEntries; ++number) {
      if (s.counters[number] > kThrottleLimit) {
        throttled.emplace_back(number, s.counters[number]);
        s.counters[number] = -1;
      }
    }
  }
  for (auto [number, count] : throttled) {
    report_text text;
    text.raw = formatText(
        "Error %d has been detected %d times and only the first %d messages have been output",
        number, count, kThrottleLimit);
    text.page = text.raw;
    dispatch(kSummaryNumber, message_catalogue[number].msgClass, job, line, sourceFile, std::move(text));
  }
}

const char* error_reporter::getMessageText(int number) {
  return isReportable(number) ? message_catalogue[number].text : kUnknownNumber;
}

int error_reporter::getResultsFileMessageCount() {
  std::lock_guard lock(state().mutex);
  return state().keptCount;
}

const char* error_reporter::getResultsFileMessage(int index) {
  std::lock_guard lock(state().mutex);
  if (index < 0 || index >= state().keptCount) return nullptr;
  return state().keptTexts[index].c_str();
}

void error_reporter::resetForTest() {
  reporter_state& s = state();
  std::lock_guard lock(s.mutex);
  s.commandLineMode = false;
  s.consoleWarnings = false;
  s.fatalCallback = nullptr;
  s.closingStep = nullptr;
  s.sinks = kOwnSinks;
  s.alertSink = nullptr;
  s.logPaths = report_log_paths();
  s.throttleEnabled = false;
  s.counters.fill(0);
  s.keptTexts.fill(std::string());
  s.keptCount = 0;
  s.sink = nullptr;
  s.sinkFatalEnds = false;
}

void error_reporter::setTestSink(report_sink sink, bool fatalEndsProcess) {
  std::lock_guard lock(state().mutex);
  state().sink = std::move(sink);
  state().sinkFatalEnds = fatalEndsProcess;
}

}  // namespace vendrax
