/*
 * Gives the fuzz targets one scratch folder per process and the file helpers around it. The path
 * held by folder() is the shared state: empty until prepare() has made the folder, then the base
 * of the paths scratchPath() builds. writeFile() goes through scratchPath(), so a caller needs no
 * set-up call of its own, while readFile() takes a path as it is.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/bridge/common_config.h"
#include "common/messages/error_reporter.h"
#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_tolvexoptions.h"

namespace vendrax::fuzz {

namespace {

std::string& folder() {
  static std::string path;
  return path;
}

void removeFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder(), ignored);
}

}  // namespace

void prepare() {
  // A non-empty path marks the set-up as done, so later calls return here.
  if (!folder().empty()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "vx_fuzz_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("cannot create the scratch folder");
    std::abort();
  }
  folder() = pattern;
  // Registered after the static path was constructed, so at exit the handler runs before that
  // string is destroyed.
  std::atexit(removeFolder);
  vx_tolvexoptions options;
  options.setErrorLogFile(folder() + "/errorlog.txt");
  options.setMonitorLogFile(folder() + "/monitor.log");
  vx_clusterparams cluster;
  cluster.setIPCLogfile(folder() + "/IPC.log");
  setCommonConfig(options, cluster);
  error_reporter::setTestSink([](int, int, const std::string&) {});
}

std::string scratchPath(const std::string& name) {
  prepare();
  return folder() + "/" + name;
}

std::string writeFile(const std::string& name, const std::string& bytes) {
  const std::string path = scratchPath(name);
  // A new file each time: some file systems flush a file that was cut to
  // nothing and written again when it is closed, a wait on every input.
  std::remove(path.c_str());
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // a reader gets the path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace vendrax::fuzz
