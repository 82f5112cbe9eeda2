#include "nph_tolvex/run/cluster_node.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/cluster/cluster_worker.h"

namespace vendrax {

namespace {

constexpr const char* kJobFolderBase = "../tmp";

// The files of the worker's job, for removeNodeJobFiles: a kill may remove
// them from another thread while the loop receives them.
struct job_files {
  std::mutex mutex;
  std::string folder;
  std::string queryFile;
};
job_files& jobFiles() {
  static job_files* files = new job_files;  // never destroyed: a kill may come while the process ends
  return *files;
}

}  // namespace

void recordJobFiles(const node_job& job) {
  job_files& files = jobFiles();
  const std::lock_guard<std::mutex> lock(files.mutex);
  files.folder = job.folder;
  files.queryFile = job.queryFile;
}

bool makeJobFolder(node_job& job) {
  if (const char* handed = std::getenv(kWorkerJobFolderVariable)) {
    struct stat st = {};
    if (::lstat(handed, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    job.folder = handed;
  } else {
    ::mkdir(kJobFolderBase, 0770);
    std::string pattern = std::string(kJobFolderBase) + "/job" + std::to_string(job.job) + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    job.folder = pattern;
  }
  recordJobFiles(job);
  return true;
}

void removeNodeJobFiles() {
  job_files& files = jobFiles();
  const std::lock_guard<std::mutex> lock(files.mutex);
  if (!files.queryFile.empty()) std::remove(files.queryFile.c_str());
  if (!files.folder.empty()) ::rmdir(files.folder.c_str());
  files.queryFile.clear();
  files.folder.clear();
}

node_job::~node_job() {
  if (!folder.empty()) removeNodeJobFiles();
}

}  // namespace vendrax
