// Processes: starting programs, priorities, affinity, CPU times, ending and
// probing other processes, memory and disk figures.
//
// Guarantees:
// - Programs start from an argument vector; no shell sees the arguments
//   (run_shell_command alone runs a shell, for administrator-configured
//   command lines).
// - A wait for a child that a signal interrupts goes on; a child that cannot
//   be started is an errno value, never a child that fails later.
// - Lack of privilege is reported (EPERM or EACCES), never a crash.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// How spawn_process starts a child.
struct spawn_options {
  // When not empty, the child's standard input is this file.
  std::string input;
  // When not empty, the child's standard output goes to this file, created
  // (mode 0600) when missing and emptied first (with append_output, written
  // at its end instead); with errors_to_output its standard error goes there
  // too.
  std::string output;
  bool append_output = false;
  bool errors_to_output = false;
  // When not 0, the child is sent this signal as soon as the thread that
  // started it ends, however it ends (a crash, an abort, _exit, SIGKILL):
  // for a helper that must not outlive the test or program that needs it.
  // Start such a child from a thread that lives as long as the child is
  // needed (the main thread). It is set in the child before the program
  // runs, and a child whose parent has already ended by then ends at once.
  int parent_death_signal = 0;
  // The child leads a process group of its own, so that it can be ended
  // together with every process it starts.
  bool own_process_group = false;
};

// Starts argv[0] (looked up on PATH when it holds no '/') with the given
// arguments; no shell sees them. The child inherits the environment, the
// signal mask and every descriptor that is not close-on-exec. Returns the
// child's process id, or -1 (errno set) when it could not be started, also
// when its program could not be run. The caller owns the child: it must
// collect it (collect_if_ended), or the ended child stays behind as a
// zombie.
pid_t spawn_process(const std::vector<std::string>& argv, const spawn_options& options);
// The same with only the standard input given (empty: inherited).
pid_t spawn_process(const std::vector<std::string>& argv, const std::string& stdin_path = "");

// Collects a child of spawn_process once it has ended, never waiting. True
// when it is gone (ended and collected now, or not a child of this process),
// false while it runs.
bool collect_if_ended(pid_t child);

// spawn_process, then waits for the child. Returns its exit code (0-255),
// 128 + signal number when a signal ended it, or -1 (errno set) when it could
// not be started.
int spawn_and_wait(const std::vector<std::string>& argv, const std::string& stdin_path = "");

// How a program run by run_checked_program ended.
struct program_outcome {
  // left_running: the program exited in time, but processes it started and
  // was to be waited for did not.
  enum class end { exited, signalled, timed_out, left_running, not_started };
  end how = end::not_started;
  // exited, left_running: its exit status (0-255); signalled: the signal's
  // number; not_started: the errno value; timed_out: 0.
  int value = 0;
  bool succeeded() const { return how == end::exited && value == 0; }
};

// What becomes of the processes that a program which ended in time left in
// its process group.
enum class started_processes {
  kept,     // they go on (a service it started, a deliverer holding its input)
  awaited,  // they are waited for within the program's time (a deliverer
            // that still needs a file the caller removes afterwards)
};

// Runs argv (as spawn_process) in a process group of its own, with standard
// input from the file input (/dev/null when empty) and standard output on
// /dev/null, so the program can neither read the caller's input nor write
// into its output, and waits at most timeout_ms for it. When output_log is
// not empty, its standard output and error are written at the end of that
// file instead (created, mode 0600, when missing; thrown away when it cannot
// be opened). When its time is up, the
// program and every process left in its group are killed with SIGKILL; a
// program that ended in time is left with the processes it started, or,
// when they are awaited, the call waits for them until the same time is up
// and then kills those left (left_running). A process that left the group
// is not followed. The program is collected before the call returns.
program_outcome run_checked_program(const std::vector<std::string>& argv, int timeout_ms,
                                    const std::string& input = "", const std::string& output_log = "",
                                    started_processes started = started_processes::kept);

// How the program ended, for a message: "it ended with status 255", "it
// was ended by signal 9", "it did not end in time" or "it did not start:
// " and the system's text for the error.
std::string outcome_text(const program_outcome& outcome);

// Runs a command line through /bin/sh -c. Only for command lines that an
// administrator configured: outside input must never be part of it. Result
// as spawn_and_wait.
int run_shell_command(const std::string& command);

// Sets the nice value (-20 to 19) of every thread of a process (0: this
// process). Lowering the value below the current one needs privilege and
// fails with EACCES/EPERM otherwise. Returns 0 or the errno value.
int set_nice(pid_t pid, int nice);

// Affinity masks hold processors 0 to 63 as bits 0 to 63. Each returns 0 or
// the errno value.
// The calling thread's affinity.
int get_thread_affinity(std::uint64_t& mask);
// Restricts the calling thread to the processors of the mask.
int set_thread_affinity(std::uint64_t mask);
// Restricts every thread of this process to the processors of the mask.
int set_process_affinity(std::uint64_t mask);

// CPU times in milliseconds.
struct cpu_time_ms {
  std::int64_t user = 0;
  std::int64_t kernel = 0;
};
cpu_time_ms process_cpu_times();  // the whole process
cpu_time_ms thread_cpu_times();   // the calling thread
// Milliseconds since this process was created.
std::int64_t process_elapsed_ms();

// True when the process exists and has not ended (a zombie has ended), also
// when we lack the right to signal it.
bool process_alive(pid_t pid);

// When the process started, in clock ticks since the computer booted: with
// the process id it names one process for as long as the computer runs,
// since a later process that gets the same id starts later. 0 when it
// cannot be read (no such process, or /proc hides it).
std::uint64_t process_start_ticks(pid_t pid);

// Outcome of end_process.
enum class end_result { ended_cleanly, terminated, no_such_process, not_permitted, failed };
// Asks the process to end (SIGTERM), waits up to grace_ms for it to go, then
// kills it (SIGKILL) and waits up to grace_ms more.
end_result end_process(pid_t pid, int grace_ms);

// Physical memory, swap and the disk of a folder, in bytes; -1 where unknown.
struct memory_disk_status {
  std::int64_t total_memory = -1, free_memory = -1;
  std::int64_t total_swap = -1, free_swap = -1;
  std::int64_t total_disk = -1, free_disk = -1;  // free: available to the caller
};
memory_disk_status memory_and_disk(const std::string& folder);

}  // namespace platform
