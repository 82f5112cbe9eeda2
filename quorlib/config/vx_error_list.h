// The error list that every configuration object carries. Configuration code
// never ends the program and never throws for a bad file: it records a
// numbered message here and returns; the caller asks isOk() and passes the
// texts on.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "quorlib/config/config_message_numbers.h"

namespace vendrax {

// One record of the library's message table, generated with the names of
// config_message_numbers.h from config_messages.tsv.
struct config_message {
  int level;           // 1 fatal, 2 warning, 3 audit information, 4 session ended, 6 trace
  int number;          // -1 ends the table
  const char* format;  // printf-style text
};

extern const config_message kConfigMessages[];

// Position of the number in the message table, or -1.
int findMessage(int number);

class vx_error_list {
 public:
  vx_error_list() = default;

  // Records a message of the table, formatted with the printf-style
  // arguments, when its level is not above the logging level. Unknown
  // numbers record nothing.
  void addError(int number, ...);
  void vaddError(int number, va_list args);
  // For failures of system calls: the entry text is the formatted message
  // followed by the system's text for the calling thread's last error.
  // Recorded whatever the logging level.
  void addOSError(int number, ...);
  // As addError; the log line carries the session name and user id.
  void addSessionError(const char* sessionName, int userId, int number, ...);
  // The single place where entries are added (see the class comment).
  void addAndLog(int number, const char* text, int severity, const char* sessionName, int userId);
  // Appends every entry of another list, without collapsing or logging.
  void addFrom(const vx_error_list& other);

  void clearAll();
  int countErrors() const { return static_cast<int>(numbers_.size()); }
  // Entries are 1-based; -1 is the last entry.
  int getErrorSeverity(int i) const;
  int getErrorRepeats(int i) const;
  int getErrorNumber(int i) const;
  std::string errorText(int i) const;
  std::string lastErrorText() const { return errorText(-1); }
  // Number of the last entry; 0 when the list is empty.
  int lastErrorNumber() const;
  // False when any entry is fatal (severity 1).
  bool isOk() const;

  void setLogFile(const std::string& name, int level);
  const std::string& getLogFile() const { return logFile_; }
  int getLoggingLevel() const { return loggingLevel_; }
  void setLoggingLevel(int level) { loggingLevel_ = level; }
  bool getCollapseRepeats() const { return collapseRepeats_; }
  void setCollapseRepeats(bool flag) { collapseRepeats_ = flag; }

 private:
  int index(int i) const;  // 0-based index of a 1-based (or -1) entry, or -1
  void appendToLog(int number, const std::string& text, int severity, const char* sessionName,
                   int userId) const;

  std::vector<int> numbers_;
  std::vector<std::string> texts_;
  std::vector<int> severities_;
  std::vector<int> repeats_;
  std::string logFile_;
  int loggingLevel_ = 2;
  bool collapseRepeats_ = true;
};

// Base of the library's file classes: one error list.
class vx_errors {
 public:
  vx_errors() = default;
  vx_errors(const vx_errors&) = default;
  vx_errors& operator=(const vx_errors&) = default;
  virtual ~vx_errors() = default;

  vx_error_list* getErrorHandler() { return &errors_; }
  const vx_error_list* getErrorHandler() const { return &errors_; }
  bool isOk() const { return errors_.isOk(); }
  std::string lastErrorText() const { return errors_.lastErrorText(); }
  void clearAllErrors() { errors_.clearAll(); }
  // Appends the other object's entries; the own entries stay.
  void assignFrom(const vx_errors& other) { errors_.addFrom(other.errors_); }

 protected:
  vx_error_list errors_;
};

// Formats into a buffer of the given size; never writes past it and always
// ends the output with a terminating zero. Understands %%, %c, %s (null prints
// "NULL"), %d %i %o %u %x %X, %e %E %f %g, %p and %n with flags, width and
// precision. Returns the characters written plus the length of the part of the
// format not yet processed when the buffer ran full.
int formatBounded(char* buffer, std::size_t size, const char* format, va_list args);

}  // namespace vendrax
