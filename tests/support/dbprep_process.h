// The database preparation program started as a real process by a test:
// it prepares the databases of a configuration, keeps their files mapped
// and says "ready"; a test then searches them as a search process would.
// TOLVEX_BINARY_DIR names the build folder that holds the program.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/bridge/common_config.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"

extern char** environ;

namespace vendrax {

// The program, with its standard output read until its "ready" line.
class prepare_process {
 public:
  explicit prepare_process(const std::string& config) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = std::string(TOLVEX_BINARY_DIR) + "/tools/tolvex-dbprep";
    std::vector<std::string> args = {program, "-c", config};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
  }
  ~prepare_process() {
    if (pid_ > 0) stop();
    if (output_ >= 0) ::close(output_);
  }

  // The program's output up to its "ready" line (or its end).
  std::string waitUntilReady() {
    std::string text;
    char c;
    while (text.find("ready\n") == std::string::npos && ::read(output_, &c, 1) == 1) text += c;
    return text;
  }
  // SIGTERM; the exit status, or -1.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

// A configuration with the databases' lines, the accession rule 2, the
// files of the folder and any further sections; its path.
inline std::string writeConfig(const std::string& folder, const std::string& databases,
                               const std::string& sections = "") {
  const std::string config = folder + "/tolvex.dat";
  std::ofstream(config) << "Databases\n"
                        << databases << "end\n\n" << sections << "PARSE\nRULE_2\t\">\\([^ ]*\\)\"\nend\n\nOptions\n"
                        << "TolvexControlFile\t" << folder << "/control.dat\n"
                        << "TolvexJobIdFile\t" << folder << "/jobid.txt\n"
                        << "MonitorLogFile\t" << folder << "/monitor.log\n"
                        << "ErrorLogFile\t" << folder << "/errorlog.txt\n"
                        << "end\n";
  return config;
}

// Makes this process a search of that configuration.
inline void useConfigOf(const std::string& folder) {
  vx_tolvexoptions options;
  options.setTolvexControlFile(folder + "/control.dat");
  options.setTolvexJobIdFile(folder + "/jobid.txt");
  options.setErrorLogFile(folder + "/errorlog.txt");
  options.setMonitorLogFile(folder + "/monitor.log");
  setCommonConfig(options, vx_clusterparams());
}

}  // namespace vendrax
