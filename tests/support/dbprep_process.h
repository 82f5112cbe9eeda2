// The database preparation program started as a real process by a test:
// it prepares the databases of a configuration, keeps their files mapped
// and says "ready"; a test then searches them as a search process would.
// Its standard output and error go to a file, never into the test's own
// output, and it is killed when the thread that started it ends, so that a
// test that ends without its destructors (a fatal message, std::exit, an
// abort, a sanitizer report) leaves no program behind. test_support::binaryDir()
// names the build folder that holds the program.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/bridge/common_config.h"
#include "platform/process.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "tests/support/build_paths.h"

namespace vendrax {

// The program, with its output read until its "ready" line.
class prepare_process {
 public:
  // The output goes to the given file, by default "dbprep.out" beside the
  // configuration; further arguments follow the configuration's.
  explicit prepare_process(const std::string& config, const std::string& output = "",
                           const std::vector<std::string>& further = {})
      : output_(output.empty() ? config.substr(0, config.find_last_of('/') + 1) + "dbprep.out" : output) {
    platform::spawn_options options;
    options.output = output_;
    options.errors_to_output = true;
    options.parent_death_signal = SIGKILL;
    std::vector<std::string> arguments{test_support::binaryDir() + "/tools/tolvex-dbprep", "-c", config};
    arguments.insert(arguments.end(), further.begin(), further.end());
    pid_ = platform::spawn_process(arguments, options);
    started_ = pid_ > 0;
  }
  ~prepare_process() {
    if (pid_ > 0) stop();
  }
  prepare_process(const prepare_process&) = delete;
  prepare_process& operator=(const prepare_process&) = delete;

  // The program's output up to its "ready" line, or all of it once the
  // program has ended without one.
  std::string waitUntilReady() {
    for (;;) {
      const bool ended = collect(WNOHANG);
      const std::string text = output();
      const std::size_t ready = text.find("ready\n");
      if (ready != std::string::npos) return text.substr(0, ready + 6);
      if (ended) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Everything the program has written so far.
  std::string output() const {
    std::ifstream in(output_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // SIGTERM unless it has ended; its exit code, or -1.
  int stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      collect(0);
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  bool started() const { return started_; }
  // The program's process id while it has not been collected.
  pid_t pid() const { return pid_; }

 private:
  // Collects the program once it has ended (with WNOHANG never waiting);
  // true when it is gone.
  bool collect(int flags) {
    if (pid_ <= 0) return true;
    pid_t done;
    do done = ::waitpid(pid_, &status_, flags);
    while (done < 0 && errno == EINTR);
    if (done == 0) return false;
    pid_ = -1;
    return true;
  }

  std::string output_;
  pid_t pid_ = -1;
  bool started_ = false;
  int status_ = -1;  // as waitpid gives it
};

// A configuration with the databases' lines, the accession rule 2 and any
// further rules' lines, the files of the folder and any further sections;
// its path.
inline std::string writeConfig(const std::string& folder, const std::string& databases,
                               const std::string& sections = "", const std::string& rules = "") {
  const std::string config = folder + "/tolvex.dat";
  std::ofstream(config) << "Databases\n"
                        << databases << "end\n\n" << sections << "PARSE\nRULE_2\t\">\\([^ ]*\\)\"\n" << rules
                        << "end\n\nOptions\n"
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
