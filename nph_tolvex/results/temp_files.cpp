// The clean-up of a search's temporary files (declared in results_folder.h).
#include <algorithm>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "nph_tolvex/results/outfile.h"
#include "nph_tolvex/results/results_folder.h"
#include "platform/own_files.h"

namespace vendrax {

namespace {

constexpr const char* kClaimSuffix = results_folder::kClaimSuffix;
constexpr const char* kQueryFilePrefix = ".que.";

bool endsWithDat(const std::string& path) {
  return path.size() >= 5 && strcasecmp(path.c_str() + path.size() - 4, ".dat") == 0;
}

// The temporary files a search makes beside its results file, by suffix,
// which go whether or not it completed: the section files, the upload copy
// and its unsorted form, the report, the request's copy while it is written;
// the query files ".que.*" go as well.
std::vector<std::string> temporarySuffixes() {
  std::vector<std::string> suffixes;
  for (const char* name : outfile::kTempSuffixes) suffixes.push_back(std::string(".") + name);
  for (const char* suffix : {".tmp", ".tmp.unsort", ".rep", ".inp.tmp"}) suffixes.emplace_back(suffix);
  return suffixes;
}

// Whether name is the base name followed by a suffix of a temporary file.
bool isTemporaryFileOf(const std::string& name, const std::string& base) {
  if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) return false;
  const std::string suffix = name.substr(base.size());
  if (suffix.rfind(kQueryFilePrefix, 0) == 0) return true;
  const std::vector<std::string> suffixes = temporarySuffixes();
  return std::find(suffixes.begin(), suffixes.end(), suffix) != suffixes.end();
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
    folder.removeFile(kClaimSuffix);
  }
  for (const std::string& suffix : temporarySuffixes()) folder.removeFile(suffix);
  folder.removeMatching(std::string(kQueryFilePrefix) + "*");
}

void removeAbandonedFiles(const std::string& folderPath, const std::string& resultsName) {
  platform::own_folder folder;
  if (!folder.open(folderPath)) return;
  std::vector<std::string> claims = folder.list(std::string("*") + kClaimSuffix);
  const std::size_t suffixLength = std::string(kClaimSuffix).size();
  std::erase_if(claims, [&](const std::string& claimName) {
    const std::string base = claimName.substr(0, claimName.size() - suffixLength);
    return resultsName.empty() ? !endsWithDat(base) : base != resultsName;
  });
  if (claims.empty()) return;
  const std::vector<std::string> names = folder.list("*");
  for (const std::string& claimName : claims) {
    // Held while the files go, so that no search starts on the name
    // meanwhile; a claim its search still holds is left alone.
    const int claim = platform::claim_own_file(folder.fd(), claimName, O_RDWR, results_folder::kFileMode);
    if (claim < 0) continue;
    const std::string base = claimName.substr(0, claimName.size() - suffixLength);
    for (const std::string& name : names)
      if (isTemporaryFileOf(name, base)) platform::remove_own_file(folder.fd(), name);
    platform::remove_own_file(folder.fd(), claimName);
    ::close(claim);
  }
}

}  // namespace vendrax
