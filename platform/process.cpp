#include "platform/process.h"

#include "platform/os_error.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Thread ids of a process, from /proc/<pid>/task.
std::vector<pid_t> thread_ids(pid_t pid) {
  std::vector<pid_t> ids;
  std::string folder = "/proc/" + std::to_string(pid == 0 ? ::getpid() : pid) + "/task";
  if (DIR* d = ::opendir(folder.c_str())) {
    while (struct dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atol(e->d_name)));
    ::closedir(d);
  }
  return ids;
}

std::int64_t to_ms(const struct timeval& tv) {
  return static_cast<std::int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Field 3 (state), 5 (process group, when group is not null) and 22 (start
// time in clock ticks since boot) of /proc/<pid>/stat. Allocates nothing: a
// search thread takes its times with it also after memory has run out.
bool read_stat(pid_t pid, char& state, unsigned long long& start_ticks, pid_t* group = nullptr) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[1024];
  const ssize_t length = ::read(fd, line, sizeof line - 1);
  ::close(fd);
  if (length <= 0) return false;
  line[length] = '\0';
  const char* field = std::strrchr(line, ')');  // the command name may hold blanks
  if (field == nullptr || field[1] != ' ') return false;
  field += 2;
  state = *field;
  for (int number = 3; number < 22; ++number) {
    field = std::strchr(field, ' ');
    if (field == nullptr) return false;
    ++field;
    if (number == 4 && group != nullptr) *group = static_cast<pid_t>(std::atol(field));
  }
  char* end = nullptr;
  start_ticks = std::strtoull(field, &end, 10);
  return end != field;
}

// The descriptors a child gets from files, opened in the child in order:
// standard input, output, and standard error as a copy of the output.
struct redirection {
  int fd;
  const char* path;  // null: a copy of standard output
  int flags;
};

std::vector<redirection> redirections(const spawn_options& options) {
  std::vector<redirection> out;
  if (!options.input.empty()) out.push_back({STDIN_FILENO, options.input.c_str(), O_RDONLY});
  if (!options.output.empty()) {
    out.push_back({STDOUT_FILENO, options.output.c_str(),
                   O_WRONLY | O_CREAT | (options.append_output ? O_APPEND : O_TRUNC)});
    if (options.errors_to_output) out.push_back({STDERR_FILENO, nullptr, 0});
  }
  return out;
}

constexpr mode_t kOutputMode = 0600;

pid_t spawn_plain(char* const* args, const std::vector<redirection>& files, bool own_group) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const redirection& r : files) {
    if (r.path)
      posix_spawn_file_actions_addopen(&actions, r.fd, r.path, r.flags, kOutputMode);
    else
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, r.fd);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

// The child of spawn_ending_with_parent, between fork and exec: only calls
// that are safe after a fork of a threaded process. False when the
// descriptors could not be set.
bool prepare_child(const std::vector<redirection>& files, int signal, pid_t parent, bool own_group) {
  if (::prctl(PR_SET_PDEATHSIG, signal) != 0) return false;
  if (own_group && ::setpgid(0, 0) != 0) return false;
  if (::getppid() != parent) ::_exit(127);  // the parent ended before the setting took hold
  for (const redirection& r : files) {
    const int fd = r.path ? ::open(r.path, r.flags, kOutputMode) : ::dup(STDOUT_FILENO);
    if (fd < 0) return false;
    if (fd != r.fd && (::dup2(fd, r.fd) < 0 || ::close(fd) != 0)) return false;
  }
  return true;
}

// Runs the program in the child; on failure tells the parent why through the
// report pipe (which closes on exec when all went well).
[[noreturn]] void run_child(char* const* args, const std::vector<redirection>& files, int signal, pid_t parent,
                            bool own_group, int report) {
  if (prepare_child(files, signal, parent, own_group)) ::execvp(args[0], args);
  const int error = errno;
  [[maybe_unused]] const ssize_t told = ::write(report, &error, sizeof error);
  ::_exit(127);
}

// fork and exec, since posix_spawn cannot set the parent-death signal.
pid_t spawn_ending_with_parent(char* const* args, const std::vector<redirection>& files, int signal,
                               bool own_group) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    run_child(args, files, signal, parent, own_group, report[1]);
  }
  const int forkError = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    errno = forkError;
    return -1;
  }
  int error = 0;
  ssize_t got;
  do got = ::read(report[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    wait_status(pid);
    errno = error;
    return -1;
  }
  return pid;
}

}  // namespace

pid_t spawn_process(const std::vector<std::string>& argv, const spawn_options& options) {
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<redirection> files = redirections(options);
  return options.parent_death_signal == 0
             ? spawn_plain(args.data(), files, options.own_process_group)
             : spawn_ending_with_parent(args.data(), files, options.parent_death_signal, options.own_process_group);
}

pid_t spawn_process(const std::vector<std::string>& argv, const std::string& stdin_path) {
  spawn_options options;
  options.input = stdin_path;
  return spawn_process(argv, options);
}

bool collect_if_ended(pid_t child) {
  pid_t rc;
  do rc = ::waitpid(child, nullptr, WNOHANG);
  while (rc < 0 && errno == EINTR);
  return rc != 0;
}

int spawn_and_wait(const std::vector<std::string>& argv, const std::string& stdin_path) {
  const pid_t pid = spawn_process(argv, stdin_path);
  return pid < 0 ? -1 : wait_status(pid);
}

namespace {

// Waits at most until the deadline for the child to end, without collecting
// it: while it stays a zombie its id still names its process group. True
// when it ended.
bool ended_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    siginfo_t info = {};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == pid) return true;
    if (rc != 0 && errno != EINTR) return true;  // not a child to wait for: nothing left to wait on
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// True while a process other than the leader, not yet ended, is in the
// leader's process group (the leader, a zombie not yet collected, keeps the
// group's id from being taken).
bool others_in_group(pid_t leader) {
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return false;
  bool found = false;
  while (!found) {
    const struct dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    char state = 0;
    unsigned long long start = 0;
    pid_t group = 0;
    found = pid > 0 && pid != leader && read_stat(pid, state, start, &group) && group == leader && state != 'Z' &&
            state != 'X';
  }
  ::closedir(d);
  return found;
}

// Waits at most until the deadline for every process but the leader to
// leave its group. True when they did.
bool group_left_by(pid_t leader, std::chrono::steady_clock::time_point deadline) {
  while (others_in_group(leader)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

program_outcome run_checked_program(const std::vector<std::string>& argv, int timeout_ms, const std::string& input,
                                    const std::string& output_log, started_processes started) {
  // A log that cannot be opened never keeps the program from running: its
  // output is thrown away instead.
  bool toLog = false;
  if (!output_log.empty()) {
    const int fd = ::open(output_log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kOutputMode);
    toLog = fd >= 0;
    if (toLog) ::close(fd);
  }
  spawn_options options;
  options.input = input.empty() ? "/dev/null" : input;
  options.output = toLog ? output_log : "/dev/null";
  options.append_output = toLog;
  options.errors_to_output = toLog;
  options.own_process_group = true;
  program_outcome outcome;
  const pid_t pid = spawn_process(argv, options);
  if (pid < 0) {
    outcome.value = errno;
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const bool ended = ended_by(pid, deadline);
  const bool groupLeft = !ended || started == started_processes::kept || group_left_by(pid, deadline);
  // At the deadline the program goes with its whole group. The group's id is
  // the child's, which no other process can take before the child is
  // collected.
  if (!ended || !groupLeft) ::kill(-pid, SIGKILL);
  int status = 0;
  pid_t done;
  do done = ::waitpid(pid, &status, 0);
  while (done < 0 && errno == EINTR);
  if (!ended) {
    outcome.how = program_outcome::end::timed_out;
  } else if (done == pid && WIFEXITED(status)) {
    outcome.how = groupLeft ? program_outcome::end::exited : program_outcome::end::left_running;
    outcome.value = WEXITSTATUS(status);
  } else if (done == pid && WIFSIGNALED(status)) {
    outcome.how = program_outcome::end::signalled;
    outcome.value = WTERMSIG(status);
  } else {
    outcome.value = done < 0 ? errno : ECHILD;
  }
  return outcome;
}

std::string outcome_text(const program_outcome& outcome) {
  switch (outcome.how) {
    case program_outcome::end::exited: return "it ended with status " + std::to_string(outcome.value);
    case program_outcome::end::signalled: return "it was ended by signal " + std::to_string(outcome.value);
    case program_outcome::end::timed_out: return "it did not end in time";
    case program_outcome::end::left_running:
      return "it ended with status " + std::to_string(outcome.value) + ", but what it started did not end in time";
    case program_outcome::end::not_started: break;
  }
  return "it did not start: " + os_error_text(outcome.value);
}

int run_shell_command(const std::string& command) {
  return spawn_and_wait({"/bin/sh", "-c", command});
}

int set_nice(pid_t pid, int nice) {
  std::vector<pid_t> ids = thread_ids(pid);
  if (ids.empty()) return ESRCH;
  for (pid_t tid : ids) {
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && errno != ESRCH) return errno;
  }
  return 0;
}

namespace {

cpu_set_t to_cpu_set(std::uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 64; ++i)
    if (mask & (std::uint64_t{1} << i)) CPU_SET(i, &set);
  return set;
}

}  // namespace

int get_thread_affinity(std::uint64_t& mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return errno;
  mask = 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) mask |= std::uint64_t{1} << i;
  return 0;
}

int set_thread_affinity(std::uint64_t mask) {
  cpu_set_t set = to_cpu_set(mask);
  return ::sched_setaffinity(0, sizeof set, &set) == 0 ? 0 : errno;
}

int set_process_affinity(std::uint64_t mask) {
  cpu_set_t set = to_cpu_set(mask);
  for (pid_t tid : thread_ids(0)) {
    if (::sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH) return errno;
  }
  return 0;
}

cpu_time_ms process_cpu_times() {
  struct rusage ru = {};
  ::getrusage(RUSAGE_SELF, &ru);
  return {to_ms(ru.ru_utime), to_ms(ru.ru_stime)};
}

cpu_time_ms thread_cpu_times() {
  struct rusage ru = {};
  ::getrusage(RUSAGE_THREAD, &ru);
  return {to_ms(ru.ru_utime), to_ms(ru.ru_stime)};
}

std::int64_t process_elapsed_ms() {
  char state = 0;
  unsigned long long start = 0;
  struct timespec now = {};
  if (!read_stat(::getpid(), state, start) || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  std::int64_t now_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  std::int64_t start_ms = static_cast<std::int64_t>(start) * 1000 / (ticks > 0 ? ticks : 100);
  return now_ms > start_ms ? now_ms - start_ms : 0;
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  char state = 0;
  unsigned long long start = 0;
  return !read_stat(pid, state, start) || (state != 'Z' && state != 'X');
}

std::uint64_t process_start_ticks(pid_t pid) {
  char state = 0;
  unsigned long long start = 0;
  return pid > 0 && read_stat(pid, state, start) ? start : 0;
}

end_result end_process(pid_t pid, int grace_ms) {
  if (pid <= 0) return end_result::no_such_process;
  auto wait_gone = [&](int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (process_alive(pid)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  if (::kill(pid, SIGTERM) != 0)
    return errno == ESRCH ? end_result::no_such_process : errno == EPERM ? end_result::not_permitted : end_result::failed;
  if (wait_gone(grace_ms)) return end_result::ended_cleanly;
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return end_result::failed;
  return wait_gone(grace_ms) ? end_result::terminated : end_result::failed;
}

memory_disk_status memory_and_disk(const std::string& folder) {
  memory_disk_status s;
  struct sysinfo si = {};
  if (::sysinfo(&si) == 0) {
    const std::int64_t unit = si.mem_unit ? si.mem_unit : 1;
    s.total_memory = static_cast<std::int64_t>(si.totalram) * unit;
    s.free_memory = static_cast<std::int64_t>(si.freeram + si.bufferram) * unit;
    s.total_swap = static_cast<std::int64_t>(si.totalswap) * unit;
    s.free_swap = static_cast<std::int64_t>(si.freeswap) * unit;
  }
  struct statvfs vfs = {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) == 0) {
    s.total_disk = static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);
    s.free_disk = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
  }
  return s;
}

}  // namespace platform
