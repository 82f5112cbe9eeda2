// The clean-up of a search's temporary files (declared in job_control.h).
#include <cstdio>
#include <string>
#include <strings.h>

#include "common/sys/file_utils.h"
#include "nph_tolvex/front/job_control.h"
#include "nph_tolvex/front/process_data.h"
#include "nph_tolvex/results/outfile.h"

namespace vendrax {

namespace {

// Removal failures (mostly: the file is not there) are not reported.
void removeQuietly(const std::string& path) { std::remove(path.c_str()); }

bool endsWithDat(const std::string& path) {
  // A path needs at least one character before the ending, so ".dat" alone, four characters long,
  // fails the size test. That test also keeps the subtraction of 4 from running below zero.
  return path.size() >= 5 && strcasecmp(path.c_str() + path.size() - 4, ".dat") == 0;
}

}  // namespace

void deleteTempFiles(bool searchCompleted, const char* resultsFile) {
  if (resultsFile == nullptr || *resultsFile == '\0') return;
  const std::string path = resultsFile;
  // Unless the process data say the results file was given, a path without the .dat ending is left
  // alone together with everything named after it.
  if (!processData().resultsFileGiven && !endsWithDat(path)) return;
  // A completed search keeps its results file and loses only the .inp file; an unfinished one
  // loses the results and .flg files and keeps the .inp file.
  if (searchCompleted) {
    removeQuietly(path + ".inp");
  } else {
    removeQuietly(path);
    removeQuietly(path + ".flg");
  }
  for (const char* name : outfile::kTempSuffixes) removeQuietly(path + "." + name);
  removeQuietly(path + ".tmp");
  removeQuietly(path + ".tmp.unsort");

  const std::string pattern = path + ".que.*";
  // The found names are joined to this folder again before removal. For "data/F1.dat.que.*" the
  // folder is "data/"; without a separator it stays empty and the names are taken as they are.
  const std::size_t cut = pattern.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
  find_record record;
  const char* name = nullptr;
  for (int found = findFirstFile(pattern.c_str(), record, name); found == 0; found = findNextFile(record, name)) {
    removeQuietly(folder + name);
  }
  findClose(record);
}

}  // namespace vendrax
