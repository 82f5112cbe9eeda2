// The generic peak-list format (BEGIN IONS blocks, query lines, masses) of
// an MS/MS search, converted into query files; every line made is checked by
// the query line parser.
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/process_data.h"
#include "nph_tolvex/front/query_line_parser.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrax;
  fuzz::writeFile("F1.dat.tmp", fuzz::text(data, size));
  engine_options& options = engineOptions();
  std::snprintf(options.InterFileBasePath, sizeof options.InterFileBasePath, "%s", fuzz::scratchPath("").c_str());
  options.SplitNumberOfQueries = 50;
  search_params& params = searchParams();
  params.searchType = search_params::kMsms;
  params.peptideTolerance = 2;
  params.peptideToleranceUnit = 3;
  params.instrumentNames.clear();
  params.queryOnlyModNames.clear();
  searchFormSettings().peakListFormat = kFormatGeneric;
  searchFormSettings().defaultChargeMask = 0x100 << 2;
  queryLineSettings().defaultChargeMask = 0x100 << 2;
  file_upload upload;
  processData().setResultsFile(fuzz::scratchPath("F1.dat"));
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
