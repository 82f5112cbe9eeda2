// The generic peak-list format (BEGIN IONS blocks, query lines, masses) of
// an MS/MS search, converted into query files; every line made is checked by
// the query line parser.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/front/query_line_parser.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/results_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrax;
  search_request request;
  engine_options& options = request.options;
  // The scratch folder without its last '/': the upload names its files
  // "<folder>/<results file name><suffix>", as the results folder does.
  std::string folderPath = fuzz::scratchPath("");
  if (folderPath.size() > 1 && folderPath.back() == '/') folderPath.pop_back();
  std::snprintf(options.InterFileBasePath, sizeof options.InterFileBasePath, "%s", folderPath.c_str());
  options.SplitNumberOfQueries = 50;
  search_params& params = request.params;
  params.searchType = search_params::kMsms;
  params.peptideTolerance = 2;
  params.peptideToleranceUnit = 3;
  request.settings.peakListFormat = kFormatGeneric;
  request.settings.defaultChargeMask = 0x100 << 2;
  request.queryLines.defaultChargeMask = 0x100 << 2;
  // The upload's copy, made as the search makes it: a file of its own in the
  // results folder (a file made otherwise is not taken for the search's).
  const std::string resultsPath = fuzz::scratchPath("F1.dat");
  results_folder& folder = resultsFolder();
  if (!folder.open(resultsPath)) return 0;
  const std::string bytes = fuzz::text(data, size);
  const int fd = folder.createFile(".tmp", O_WRONLY);
  if (fd < 0) return 0;
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!written) return 0;
  file_upload upload(request);
  processData().setResultsFile(resultsPath);
  upload.run.resultsFileName = "F1.dat";
  upload.convertPeakList();
  for (int block = 0; block < static_cast<int>(upload.dataFiles().size()); ++block) {
    queryList().clear();
    upload.readQueryFile(block);
  }
  queryList().clear();
  // The next input's query files are new files (see fuzz::writeFile).
  for (const std::string& path : upload.dataFiles()) std::remove(path.c_str());
  return 0;
}
