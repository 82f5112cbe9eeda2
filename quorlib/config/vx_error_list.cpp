/*
 * Keeps reported messages in four parallel vectors and can mirror them to a log file. The add
 * methods look a number up in the message table, format its text and hand it to addAndLog, which
 * stores or collapses the entry and then writes the log line. One position means the same entry in
 * all four vectors, so code that changes one must change the others.
 */
#include "quorlib/config/vx_error_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform/numbers.h"
#include "platform/os_error.h"

namespace vendrax {

namespace {

constexpr std::size_t kTextBuffer = 2048;

// The result holds at most 2047 characters, as vsnprintf cuts longer output. The call uses args
// up, so callers must not read it again.
std::string formatMessage(const char* format, va_list args) {
  char buf[kTextBuffer];
  platform::c_locale_scope scope;
  std::vsnprintf(buf, sizeof buf, format, args);
  return buf;
}

// Log fields are quoted; embedded quotes are doubled and line breaks escaped,
// so that no text can break out of its field or forge a line.
std::string quoteField(const std::string& text) {
  // For example, a"b comes out as "a""b" with its outer quotes.
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\"\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// Opens the log for appending. A missing log is created for its owner and
// the product's group only, whatever the umask; created tells whether it was.
std::FILE* openLog(const std::string& path, bool& created) {
  constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC;
  // O_EXCL lets this open succeed only for the caller that creates the file, so just one process
  // sees created as true and writes the heading line.
  int fd = ::open(path.c_str(), kAppend | O_CREAT | O_EXCL, 0660);
  created = fd >= 0;
  if (!created && errno == EEXIST) fd = ::open(path.c_str(), kAppend);
  if (fd < 0) return nullptr;
  std::FILE* fp = ::fdopen(fd, "a");
  if (!fp) ::close(fd);
  return fp;
}

}  // namespace

int findMessage(int number) {
  // The end marker is tested before the match, so searching for -1 also gives -1.
  for (int i = 0; kConfigMessages[i].number != -1; ++i)
    if (kConfigMessages[i].number == number) return i;
  return -1;
}

void vx_error_list::addError(int number, ...) {
  va_list args;
  va_start(args, number);
  vaddError(number, args);
  va_end(args);
}

void vx_error_list::vaddError(int number, va_list args) {
  int pos = findMessage(number);
  if (pos < 0) return;
  const config_message& m = kConfigMessages[pos];
  // At the default logging level of 2, levels 1 and 2 pass, while 3 and above are kept out of the
  // list as well as the log.
  if (loggingLevel_ < m.level) return;
  addAndLog(number, formatMessage(m.format, args).c_str(), m.level, "", -1);
}

void vx_error_list::addOSError(int number, ...) {
  // Read first, because the lookup and formatting below may overwrite the thread's last error.
  int code = platform::last_os_error();
  int pos = findMessage(number);
  if (pos < 0) return;
  const config_message& m = kConfigMessages[pos];
  std::string system = platform::os_error_text(code);
  if (system.empty()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(Error: %ld)", static_cast<long>(code));
    system = buf;
  }
  va_list args;
  va_start(args, number);
  std::string text = formatMessage(m.format, args);
  va_end(args);
  std::string entry = text + ". OS returned the following error: " + system;
  if (entry.size() >= kTextBuffer) entry.resize(kTextBuffer - 1);
  addAndLog(number, entry.c_str(), m.level, "", -1);
}

void vx_error_list::addSessionError(const char* sessionName, int userId, int number, ...) {
  int pos = findMessage(number);
  if (pos < 0) return;
  const config_message& m = kConfigMessages[pos];
  if (loggingLevel_ < m.level) return;
  va_list args;
  va_start(args, number);
  std::string text = formatMessage(m.format, args);
  va_end(args);
  addAndLog(number, text.c_str(), m.level, sessionName, userId);
}

void vx_error_list::addAndLog(int number, const char* text, int severity, const char* sessionName,
                              int userId) {
  std::string t = text ? text : "";
  std::size_t n = numbers_.size();
  // Two equal numbers in a row are both kept as entries; from the third on, only the second one's
  // count grows. Texts are not compared, so a differing text of a collapsed report reaches only
  // the log.
  if (collapseRepeats_ && n >= 2 && numbers_[n - 1] == number && numbers_[n - 2] == number) {
    ++repeats_[n - 1];
  } else {
    numbers_.push_back(number);
    texts_.push_back(t);
    severities_.push_back(severity);
    repeats_.push_back(0);
  }
  if (!logFile_.empty() && severity <= loggingLevel_)
    appendToLog(number, t, severity, sessionName ? sessionName : "", userId);
}

void vx_error_list::appendToLog(int number, const std::string& text, int severity,
                                const char* sessionName, int userId) const {
  bool created = false;
  std::FILE* fp = openLog(logFile_, created);
  if (!fp) return;
  if (created)
    std::fputs("Date, IP_address, Error_number, Severity, session_name, user_id, message\n", fp);
  std::time_t now = std::time(nullptr);
  struct tm local;
  char date[64] = "";
  if (localtime_r(&now, &local)) {
    char full[64];
    // asctime_r puts a line feed after its 24 characters of date; the precision leaves it out.
    if (asctime_r(&local, full)) std::snprintf(date, sizeof date, "%.24s", full);
  }
  const char* addr = std::getenv("REMOTE_ADDR");
  std::string line = quoteField(date) + "," + quoteField(addr ? addr : "localhost") + "," +
                     std::to_string(number) + "," + std::to_string(severity) + "," +
                     quoteField(sessionName) + "," + std::to_string(userId) + "," +
                     quoteField(text) + "\n";
  std::fputs(line.c_str(), fp);
  std::fflush(fp);
  std::fclose(fp);
}

// Repeat counts travel with their entries, and a later addAndLog can collapse into the appended
// ones.
void vx_error_list::addFrom(const vx_error_list& other) {
  numbers_.insert(numbers_.end(), other.numbers_.begin(), other.numbers_.end());
  texts_.insert(texts_.end(), other.texts_.begin(), other.texts_.end());
  severities_.insert(severities_.end(), other.severities_.begin(), other.severities_.end());
  repeats_.insert(repeats_.end(), other.repeats_.begin(), other.repeats_.end());
}

void vx_error_list::clearAll() {
  numbers_.clear();
  texts_.clear();
  severities_.clear();
  repeats_.clear();
}

// With three entries, 1 gives 0, both 3 and -1 give 2, and 0 or 4 gives -1.
int vx_error_list::index(int i) const {
  int n = countErrors();
  if (i == -1) return n > 0 ? n - 1 : -1;
  if (i < 1 || i > n) return -1;
  return i - 1;
}

int vx_error_list::getErrorSeverity(int i) const {
  int k = index(i);
  return k < 0 ? 2 : severities_[k];
}

int vx_error_list::getErrorRepeats(int i) const {
  int k = index(i);
  return k < 0 ? 0 : repeats_[k];
}

int vx_error_list::getErrorNumber(int i) const {
  int k = index(i);
  return k < 0 ? 0 : numbers_[k];
}

std::string vx_error_list::errorText(int i) const {
  int k = index(i);
  if (k < 0) return {};
  std::string t = texts_[k];
  // Five equal reports in a row leave two entries; the second has a count of 3 and reads "repeated
  // 4 times", its own first report included.
  if (repeats_[k] > 0) t += " (Error repeated " + std::to_string(repeats_[k] + 1) + " times)";
  return t;
}

int vx_error_list::lastErrorNumber() const { return numbers_.empty() ? 0 : numbers_.back(); }

bool vx_error_list::isOk() const {
  for (int s : severities_)
    if (s == 1) return false;
  return true;
}

// An empty name turns logging off. The level also decides which messages addError records.
void vx_error_list::setLogFile(const std::string& name, int level) {
  logFile_ = name;
  loggingLevel_ = level;
}

}  // namespace vendrax
