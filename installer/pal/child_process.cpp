/*
 * Starts a program with posix_spawnp, polls for its end with waitpid and signals its process group
 * to stop it. StartChild returns the process id that WaitChild and StopChild take. After kTimedOut
 * the child is still running and uncollected, so the caller waits again or calls StopChild. After
 * kEnded the child has been collected and its id must not be used again, as the system may give it
 * to another process.
 */
#include "installer/pal/child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace PAL {

namespace {

// Collects the child when it has ended; true then, with its code.
bool Collect(pid_t child, int flags, unsigned& exitCode, int& error) {
  int status = 0;
  pid_t got;
  do got = ::waitpid(child, &status, flags);
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    error = errno;
    return false;
  }
  // With WNOHANG a result of 0 means the child still runs. The error stays untouched, which is how
  // WaitChild tells this false from a failed waitpid.
  if (got == 0) return false;
  // An exit with status 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
  exitCode = WIFEXITED(status) ? static_cast<unsigned>(WEXITSTATUS(status))
                               : 128u + static_cast<unsigned>(WTERMSIG(status));
  return true;
}

}  // namespace

pid_t StartChild(const std::vector<std::string>& argv, int outputFd, const std::string& directory) {
  if (argv.empty() || argv[0].empty()) {
    errno = ENOENT;
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
  posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // Group 0 makes the child the leader of a new group whose id equals its process id, so StopChild
  // can signal the group as -child.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  pid_t child = -1;
  const int error = ::posix_spawnp(&child, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return child;
}

ChildWait WaitChild(pid_t child, unsigned timeoutMs, unsigned& exitCode) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int error = 0;
    if (Collect(child, WNOHANG, exitCode, error)) return ChildWait::kEnded;
    if (error != 0) {
      errno = error;
      return ChildWait::kFailed;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ChildWait::kTimedOut;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    // The pauses grow 1, 2, 4 and so on up to 50 ms, so a short child is noticed quickly and a
    // long one costs few wakeups.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void StopChild(pid_t child) {
  ::kill(-child, SIGTERM);
  unsigned ignored = 0;
  if (WaitChild(child, 2000, ignored) == ChildWait::kTimedOut) {
    ::kill(-child, SIGKILL);
    int error = 0;
    Collect(child, 0, ignored, error);
  }
}

}  // namespace PAL
