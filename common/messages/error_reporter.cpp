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

#include "common/bridge/common_config.h"
#include "common/cluster/m_socket.h"
#include "common/messages/message_catalogue.h"
#include "common/messages/message_format.h"
#include "common/sys/log_append.h"
#include "common/sys/mail.h"
#include "common/sys/string_utils.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace vendrax {

namespace {

constexpr int kLastReportable = kMessageCount - 1;  // 508
constexpr int kThrottleLimit = 10;
constexpr int kKeptLimit = 100;
constexpr std::size_t kSizeLimit = 5000;
constexpr int kSummaryNumber = 999;
constexpr std::size_t kAlertLimit = 4095;  // an alert is cut to fit a 4096-byte buffer
constexpr const char* kUnknownNumber = "Unknown error number";

struct reporter_state {
  std::mutex mutex;
  bool commandLineMode = false;
  fatal_error_callback fatalCallback = nullptr;
  bool throttleEnabled = false;
  std::array<int, kMessageCount> counters{};  // reports seen, -1 once silenced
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

bool isReportable(int number) { return number >= 0 && number <= kLastReportable; }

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

// The C library's ctime text of now: 24 characters and a line end.
std::string ctimeNow() {
  std::time_t now = std::time(nullptr);
  char buf[64];
  if (!ctime_r(&now, buf)) return "\n";
  return buf;
}

std::string withoutLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Log text: control characters escaped so that a text cannot break or forge
// a log line; with angles, '<' and '>' as HTML entities as well.
std::string escapeForLog(const std::string& text, bool angles) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (angles && c == '<') out += "&lt;";
    else if (angles && c == '>') out += "&gt;";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string printfString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = formatMessage(format, args);
  va_end(args);
  return out;
}

// "Error [M%05d - Job %d - X%05d:%s] - <ctime>   - ", the head of an error-log entry.
std::string logHead(int number, int job, int line, const char* sourceFile) {
  return printfString("Error [M%05d - Job %d - X%05d:%s] - %s   - ", number, job, line,
                      baseName(sourceFile).c_str(), ctimeNow().c_str());
}

// The configured path may use either separator.
void appendToFile(const std::string& path, const std::string& text, bool lockHead) {
  appendToLogFile(platform::to_native_path(path).c_str(), text.data(), text.size(), lockHead);
}

void writeToStdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The text of one report in its two forms: raw for logs, mail and the results
// file; with HTML-escaped arguments for the page.
struct report_text {
  std::string raw;
  std::string page;
};

void showOnPageOrConsole(int number, const message_class& cls, const report_text& text,
                         bool commandLine) {
  if (cls.flags & MSG_FLAG_HIDDEN) return;
  std::string out;
  if (commandLine) {
    if (!(cls.flags & MSG_FLAG_ENDS_SEARCH)) return;
    out = printfString("FATAL_ERROR: M%05d\n%s [M%05d]<BR>\n", number, text.raw.c_str(), number);
  } else {
    if (cls.header) out += printfString("%s<BR>\n", cls.header);
    if (cls.flags & MSG_FLAG_NO_NUMBER) out += printfString("%s<BR>\n", text.page.c_str());
    else out += printfString("%s [M%05d]<BR>\n", text.page.c_str(), number);
    if (cls.trailer) out += printfString("%s<BR>\n", cls.trailer);
  }
  writeToStdout(out);
}

// The administrator alert: number and line as '0' and a blank-filled field of
// width 4, the unescaped text.
void mailAdministrator(int number, int job, int line, const char* sourceFile,
                       const std::string& timeText, const std::string& text) {
  std::string alert = printfString("Error [M0%4d - Job %d - X%4d:%s] - %s\n%s\n\n", number, job,
                                   line, baseName(sourceFile).c_str(), timeText.c_str(), text.c_str());
  if (alert.size() > kAlertLimit) alert.resize(kAlertLimit);
  adminAlert(alert.c_str());
}

void keepForResultsFile(const std::string& text) {
  reporter_state& s = state();
  std::lock_guard lock(s.mutex);
  if (s.keptCount < kKeptLimit) s.keptTexts[s.keptCount++] = text;
}

[[noreturn]] void endProcess(int exitCode) {
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

// Calls the hook, closes the socket library and ends the process with the
// number modulo 256. Only one thread runs it; the others wait for the end.
void runFatalPath(int number, int job) {
  if (inFatalPath) return;
  if (fatalStarted.exchange(true)) {
    for (;;) ::pause();
  }
  inFatalPath = true;
  fatal_error_callback hook;
  {
    std::lock_guard lock(state().mutex);
    hook = state().fatalCallback;
  }
  if (hook) {
    try {
      hook(number);
    } catch (...) {
      // The hook must not keep the process from ending.
    }
  }
  closeSocketLibrary(job);
  endProcess(number % 256);
}

// Sends one formatted report to the sinks its class names, in their fixed
// order, then runs the fatal path when the class ends the search (unless a
// test sink asked to see such reports without ending the process).
void dispatch(int number, int classIndex, int job, int line, const char* sourceFile,
              const report_text& text) {
  const message_class& cls = classOf(classIndex);
  bool fatalEnds = true;
  try {
    bool commandLine;
    report_sink sink;
    {
      std::lock_guard lock(state().mutex);
      commandLine = state().commandLineMode;
      fatalEnds = !state().sink || state().sinkFatalEnds;
      sink = state().sink;
    }
    std::string timeText = ctimeNow();
    if (!(cls.flags & MSG_FLAG_NO_ERROR_LOG))
      appendToFile(getCommonErrorLogFile(),
                   logHead(number, job, line, sourceFile) + escapeForLog(text.raw, true) + "\n\n",
                   true);
    showOnPageOrConsole(number, cls, text, commandLine);
    if (cls.flags & MSG_FLAG_MAIL_ADMIN) mailAdministrator(number, job, line, sourceFile, timeText, text.raw);
    if (cls.flags & MSG_FLAG_RESULTS_FILE) keepForResultsFile(text.raw);
    if (cls.flags & MSG_FLAG_MONITOR_LOG)
      appendToFile(getCommonMonitorLogFile(),
                   withoutLineEnd(timeText) + " - " + escapeForLog(text.raw, true) + "\n", false);
    if (cls.flags & MSG_FLAG_NEVER_THROTTLE)
      appendToFile(getCommonIPCLogFile(),
                   printfString("%s Job %5d  %s %d - %s\n", withoutLineEnd(timeText).c_str(), job,
                                baseName(sourceFile).c_str(), line,
                                escapeForLog(text.raw, false).c_str()),
                   false);
    if (sink) sink(number, job, text.raw);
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

std::string filterForPage(const std::string& argument) { return htmlEscape(argument); }

}  // namespace

void error_reporter::report(int number, int job, int line, const char* sourceFile, ...) {
  va_list args;
  va_start(args, sourceFile);
  vreport(number, job, line, sourceFile, args);
  va_end(args);
}

void error_reporter::vreport(int number, int job, int line, const char* sourceFile, va_list args) {
  if (!isReportable(number) || !passesThrottle(number)) return;
  const message_entry& entry = message_catalogue[number];
  int flags = classOf(entry.msgClass).flags;
  bool endsSearch = flags & MSG_FLAG_ENDS_SEARCH;
  report_text text;
  try {
    bool oversized = estimateMessageSize(entry.text, args) > kSizeLimit;
    if (oversized && !endsSearch) return;
    text.raw = formatMessage(entry.text, args);
    if (!(flags & MSG_FLAG_HIDDEN)) text.page = formatMessage(entry.text, args, filterForPage);
    if (oversized) {
      text.raw.resize(std::min(text.raw.size(), kSizeLimit));
      text.page.resize(std::min(text.page.size(), kSizeLimit));
    }
  } catch (const std::bad_alloc&) {
    if (!endsSearch) return;
  }
  dispatch(number, entry.msgClass, job, line, sourceFile, text);
}

std::string error_reporter::formatToString(int number, int job, int line, const char* sourceFile,
                                           ...) {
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
  std::string head = logHead(number, job, line, sourceFile);
  std::string text = formatMessage(format, args);
  if (text.size() > kSizeLimit) return head;
  return head + escapeForLog(text, true);
}

void error_reporter::setCommandLineMode(bool commandLine) {
  std::lock_guard lock(state().mutex);
  state().commandLineMode = commandLine;
}

void error_reporter::setFatalErrorCallback(fatal_error_callback callback) {
  std::lock_guard lock(state().mutex);
  state().fatalCallback = callback;
}

void error_reporter::resetErrorCounters() {
  reporter_state& s = state();
  std::lock_guard lock(s.mutex);
  s.throttleEnabled = true;
  s.counters.fill(0);
}

void error_reporter::reportLastError(int number, int line, const char* sourceFile,
                                     const char* arg) {
  int code = platform::last_os_error();
  std::string system = platform::os_error_text(code);
  if (system.empty()) system = "error " + std::to_string(code);
  report(number, -1, line, sourceFile, arg, system.c_str());
}

void error_reporter::reportThrottleSummary(int job, int line, const char* sourceFile) {
  std::vector<std::pair<int, int>> throttled;  // number, count
  {
    reporter_state& s = state();
    std::lock_guard lock(s.mutex);
    for (int number = 1; number <= kLastReportable; ++number) {
      if (s.counters[number] > kThrottleLimit) {
        throttled.emplace_back(number, s.counters[number]);
        s.counters[number] = -1;
      }
    }
  }
  for (auto [number, count] : throttled) {
    report_text text;
    text.raw = printfString(
        "Error %d has been detected %d times and only the first %d messages have been output",
        number, count, kThrottleLimit);
    text.page = text.raw;
    dispatch(kSummaryNumber, message_catalogue[number].msgClass, job, line, sourceFile, text);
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
  s.fatalCallback = nullptr;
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
