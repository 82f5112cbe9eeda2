// Process and system helpers of the search program: priority, running
// commands, sleeping, the command-text tokenizer, ending and probing other
// processes, memory and disk figures.
#pragma once

#include <string>

namespace vendrax {

// Sets the priority of a process (0: this one) from -20 (lowest) to 20
// (highest); values outside are clamped. The value picks one of five classes
// (idle, below normal, normal, above normal, high), applied as nice values
// 19, 10, 0, -5 and -10 to every thread of the process. Raising a priority
// needs privilege: without it the call fails. True when the class was set.
bool setProcessPriority(int priority, int processId);
// The nice value that setProcessPriority applies for a priority.
int niceForPriority(int priority);

// Runs an administrator-configured command line through the shell, after
// turning every '\' of it into '/' in place. Returns the command's exit
// status (128 + signal number when a signal ended it), or -1 when it could
// not be run. Never pass outside input in the command.
int runCommand(char* command);

// As runCommand on a copy of the command: exitStatus receives the result
// (-1 until then), number 0 and flag false. True when the command ran
// (exitStatus not -1).
bool runSystemCommand(const char* command, int& number, bool& flag, int& exitStatus);
bool runSystemCommand(const char* command, int& exitStatus);

void sleepMs(int milliseconds);
int getProcessId();

// Removes one final '\' or '/'.
void removeTrailingSlash(char* path);
void removeTrailingSlash(std::string& path);

// Tokenizer over a command text, changed in place. Start with position 0;
// each call returns the next token or null when there is none (position -1
// marks the end). When the first token is in double quotes every later token
// is taken from between double quotes; otherwise tokens end at a blank, tab,
// line end (CR or LF) or comma, and quote characters are part of them.
char* nextCommandToken(char* text, int& position, bool& quoted);
char* nextCommandToken(char* text, int& position);

// Asks a process to end, waiting up to 5 seconds, then kills it. Reports 287
// (ended cleanly), 288 (terminated) or 289 (could not be ended), or 286 when
// the process cannot be reached. True when it ended.
bool killProcess(long processId);
// True when the process exists, also when we may not signal it.
bool processExists(long processId);

// Megabytes of total and available physical memory, total and available
// swap, total size of the folder's disk and the space on it available to the
// caller; -1 where unknown.
struct memory_disk_record {
  int totalMemory = -1;
  int availableMemory = -1;
  int totalPageFile = -1;
  int availablePageFile = -1;
  int totalDisk = -1;
  int availableDisk = -1;
};
void getMemoryAndDiskStatus(const char* directory, memory_disk_record& record);

}  // namespace vendrax
