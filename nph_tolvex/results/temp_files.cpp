// The clean-up of a search's temporary files (declared in results_folder.h).
#include <string>
#include <strings.h>

#include "nph_tolvex/results/outfile.h"
#include "nph_tolvex/results/results_folder.h"

namespace vendrax {

namespace {

bool endsWithDat(const std::string& path) {
  return path.size() >= 5 && strcasecmp(path.c_str() + path.size() - 4, ".dat") == 0;
}

}  // namespace

void deleteTempFiles(results_folder& folder, bool searchCompleted, const std::string& path, bool nameGiven) {
  if (path.empty()) return;
  if (!nameGiven && !endsWithDat(path)) return;
  // Only what this search made in the results file's folder is removed
  // (results_folder): nothing of a search that this one was refused, and
  // never a results file or flag file that this search did not write.
  if (!folder.isFor(path)) return;
  if (searchCompleted) {
    folder.removeFile(".inp");
  } else {
    folder.removeFile("");
    folder.removeFile(".flg");
    // The results file as the writer holds it until it is complete.
    folder.removeFile(".part");
  }
  for (const char* name : outfile::kTempSuffixes) folder.removeFile(std::string(".") + name);
  folder.removeFile(".tmp");
  folder.removeFile(".tmp.unsort");
  folder.removeFile(".rep");
  folder.removeMatching(".que.*");
}

}  // namespace vendrax
