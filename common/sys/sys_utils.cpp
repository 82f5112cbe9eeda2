/*
 * Offers process, command, path and memory services of the platform layer in plain numbers and
 * texts. Priorities become nice values, byte counts become megabytes, and the results of ending a
 * process become numbered messages. nextCommandToken cuts a text in place and keeps its progress
 * in the caller's position, so calls over one text must pass that position on unchanged.
 */
#include "common/sys/sys_utils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace vendrax {

namespace {

constexpr int kKillGraceMs = 5000;

void toForwardSlashes(char* text) {
  for (char* p = text; p && *p; ++p)
    if (*p == '\\') *p = '/';
}

// The shift divides by 1048576 and drops the rest: 1572864 bytes give 1. A negative count becomes
// -1.
int megabytes(long long bytes) { return bytes < 0 ? -1 : static_cast<int>(bytes >> 20); }

// A list typed one item a line (a text area's lines) is a list as one typed
// on a line: line ends separate as blanks do.
bool isLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isPlainSeparator(char c) { return isLineBlank(c) || c == ','; }

}  // namespace

int niceForPriority(int priority) {
  // The scale runs against nice, where a lower value means more processor time: 5 gives -5, and -5
  // gives 10. Numbers outside the range fall into the outermost bands.
  priority = std::clamp(priority, -20, 20);
  if (priority <= -13) return 19;  // idle
  if (priority <= -5) return 10;   // below normal
  if (priority <= 4) return 0;     // normal
  if (priority <= 12) return -5;   // above normal
  return -10;                      // high
}

bool setProcessPriority(int priority, int processId) {
  // The negative nice values usually need extra rights, so raising a priority can give false where
  // lowering it works.
  return platform::set_nice(static_cast<pid_t>(processId), niceForPriority(priority)) == 0;
}

int runCommand(char* command) {
  if (!command) return -1;
  // Changes the caller's buffer, and turns every backslash, also one meant as an escape for the
  // shell.
  toForwardSlashes(command);
  return platform::run_shell_command(command);
}

bool runSystemCommand(const char* command, int& number, bool& flag, int& exitStatus) {
  exitStatus = -1;
  number = 0;
  flag = false;
  if (!command) return false;
  // Copied because runCommand writes into its argument.
  std::string copy(command);
  exitStatus = runCommand(copy.data());
  // Only -1 counts as failure; a command that ran and ended with another status gives true, with
  // the status in exitStatus.
  return exitStatus != -1;
}

bool runSystemCommand(const char* command, int& exitStatus) {
  int number = 0;
  bool flag = false;
  return runSystemCommand(command, number, flag, exitStatus);
}

void sleepMs(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0));
}

int getProcessId() { return static_cast<int>(::getpid()); }

void removeTrailingSlash(char* path) {
  if (!path) return;
  std::size_t n = std::strlen(path);
  // Takes off one slash only: "a//" becomes "a/", and "/" becomes empty.
  if (n && (path[n - 1] == '/' || path[n - 1] == '\\')) path[n - 1] = '\0';
}

void removeTrailingSlash(std::string& path) {
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
}

char* nextCommandToken(char* text, int& position, bool& quoted) {
  // position is 0 before the first call, then the index of the NUL that ended the last token, and
  // -1 when the text is used up. For "ab,cd" it goes 0, 2, -1.
  if (!text || position == -1) return nullptr;
  char* p;
  if (position == 0) {
    p = text;
    while (isLineBlank(*p)) ++p;
    quoted = (*p == '"');
  } else {
    p = text + position + 1;
  }
  char* token;
  // In quoted mode whatever stands between a closing quote and the next opening one is skipped. A
  // quote without a partner ends the list.
  if (quoted) {
    char* open = std::strchr(p, '"');
    char* close = open ? std::strchr(open + 1, '"') : nullptr;
    if (!close) {
      position = -1;
      return nullptr;
    }
    token = open + 1;
    *close = '\0';
    position = static_cast<int>(close - text);
  } else {
    while (isPlainSeparator(*p)) ++p;
    token = p;
    while (*p && !isPlainSeparator(*p)) ++p;
    if (*p) {
      *p = '\0';
      position = static_cast<int>(p - text);
    } else {
      position = -1;
    }
  }
  // An empty pair of quotes also gives null, but position then stays at its closing quote rather
  // than -1.
  return *token ? token : nullptr;
}

char* nextCommandToken(char* text, int& position) {
  // The mode is fixed by the first token, whose opening quote stays in place.
  bool quoted = false;
  // At position 0 the function called below finds the mode itself.
  if (text && position > 0) {
    const char* p = text;
    while (isLineBlank(*p)) ++p;
    quoted = (*p == '"');
  }
  return nextCommandToken(text, position, quoted);
}

bool killProcess(long processId) {
  // Built before the process is ended, so that nothing comes between a failure of end_process and
  // reportLastError.
  const std::string id = std::to_string(processId);  // the id as text for 286 and 289
  switch (platform::end_process(static_cast<pid_t>(processId), kKillGraceMs)) {
    case platform::end_result::ended_cleanly:
      error_reporter::report(ERR_KILL_PROCESS_CLEAN, -1, processId);
      return true;
    case platform::end_result::terminated:
      error_reporter::report(ERR_KILL_PROCESS_TERMINATE, -1, processId);
      return true;
    case platform::end_result::no_such_process:
    case platform::end_result::not_permitted:
      reportLastError(ERR_FAIL_OPEN_PROCESS, id.c_str());
      return false;
    case platform::end_result::failed:
      break;
  }
  reportLastError(ERR_FAIL_KILL_PROCESS, id.c_str());
  return false;
}

bool processExists(long processId) { return platform::process_alive(static_cast<pid_t>(processId)); }

void getMemoryAndDiskStatus(const char* directory, memory_disk_record& record) {
  // A null directory is passed on as an empty one. The page file fields of the record take the
  // swap figures.
  platform::memory_disk_status s = platform::memory_and_disk(directory ? directory : "");
  record.totalMemory = megabytes(s.total_memory);
  record.availableMemory = megabytes(s.free_memory);
  record.totalPageFile = megabytes(s.total_swap);
  record.availablePageFile = megabytes(s.free_swap);
  record.totalDisk = megabytes(s.total_disk);
  record.availableDisk = megabytes(s.free_disk);
}

}  // namespace vendrax
