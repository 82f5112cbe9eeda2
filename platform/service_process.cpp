/*
 * Chooses the account for a service program, starts it detached from the caller's session, and
 * later tells whether a process id still runs it. Only a caller with effective uid 0 changes
 * accounts, by going through setpriv; any other starts the program directly under its own.
 */
#include "platform/service_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {
constexpr const char* kSetpriv = "/usr/bin/setpriv";
}

std::string service_account(const std::string& program) {
  auto nameOf = [](uid_t uid) {
    struct passwd* pw = ::getpwuid(uid);
    return pw ? std::string(pw->pw_name) : std::to_string(uid);
  };
  if (::geteuid() != 0) return nameOf(::geteuid());
  struct stat st = {};
  // As root, the program file's owner is used; a root-owned or missing file gives "nobody".
  if (::stat(program.c_str(), &st) == 0 && st.st_uid != 0) return nameOf(st.st_uid);
  return "nobody";
}

int spawn_service(const std::string& program, const std::string& account, pid_t& pid) {
  if (program.empty() || program[0] != '/') return EINVAL;
  std::vector<std::string> args = {program};
  if (::geteuid() == 0) {
    struct passwd* pw = ::getpwnam(account.c_str());
    if (!pw) return ENOENT;
    // Refuses any account name that maps to uid 0, so the service is not started as root.
    if (pw->pw_uid == 0) return EPERM;
    // setpriv replaces itself with the program, so pid stays the service's; --clear-groups drops
    // root's supplementary groups.
    args = {kSetpriv, "--reuid=" + std::to_string(pw->pw_uid), "--regid=" + std::to_string(pw->pw_gid),
            "--clear-groups", "--", program};
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc;
  // Copied because pid refers to the caller's variable, which may be gone while the detached
  // thread still waits. That thread collects the child, which would otherwise stay a zombie.
  const pid_t child = pid;
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

bool process_runs_program(pid_t pid, const std::string& program) {
  if (pid <= 0 || !process_alive(pid)) return false;
  const std::optional<std::string> wanted = resolved_path(program);
  if (!wanted) return false;
  std::string proc = "/proc/" + std::to_string(pid);
  if (link_text(proc + "/exe") == wanted) return true;
  // A script runs under its interpreter: its path is the second argument.
  std::ifstream in(proc + "/cmdline", std::ios::binary);
  std::string interpreter, script;
  // Arguments in cmdline end in NUL: "/bin/sh\0/opt/x\0" gives "/bin/sh", then "/opt/x".
  std::getline(in, interpreter, '\0');
  std::getline(in, script, '\0');
  return !script.empty() && resolved_path(script) == wanted;
}

}  // namespace platform
