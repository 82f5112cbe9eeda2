#include "fuzz/peak_list_fuzzing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/peak_list.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/results_folder.h"

namespace vendrax::fuzz {

namespace {

// The public mzData schema that the installation copies into its html
// folder.
constexpr const char kSystemMzDataSchema[] = "/usr/share/openms/SCHEMAS/mzData_1_05.xsd";

}  // namespace

void provideMzDataSchema() {
  const std::filesystem::path cgi = scratchPath("cgi");
  const std::filesystem::path schema = std::filesystem::path(cgi.string() + kMzDataSchemaPath).lexically_normal();
  std::error_code ignored;
  if (std::filesystem::exists(schema, ignored) || !std::filesystem::exists(kSystemMzDataSchema, ignored)) return;
  std::filesystem::create_directories(cgi, ignored);
  std::filesystem::create_directories(schema.parent_path(), ignored);
  std::filesystem::copy_file(kSystemMzDataSchema, schema, ignored);
}

void convertPeakList(const std::string& bytes, const peak_list_request& peakList) {
  search_request request;
  engine_options& options = request.options;
  // The scratch folder without its last '/': the upload names its files
  // "<folder>/<results file name><suffix>", as the results folder does.
  std::string folderPath = scratchPath("");
  if (folderPath.size() > 1 && folderPath.back() == '/') folderPath.pop_back();
  options.InterFileBasePath = folderPath;
  options.SplitNumberOfQueries = 50;
  search_params& params = request.params;
  params.searchType = peakList.searchType;
  params.peptideTolerance = 2;
  params.peptideToleranceUnit = 3;
  request.settings.peakListFormat = peakList.format;
  request.settings.defaultChargeMask = 0x100 << 2;
  request.queryLines.defaultChargeMask = 0x100 << 2;
  static constexpr const char* kSearchNames[] = {"PMF", "SQ", "MIS"};
  request.fields.set(kFieldSEARCH, kSearchNames[peakList.searchType]);
  if (!peakList.precursor.empty()) request.fields.set(kFieldPRECURSOR, peakList.precursor);
  // The upload's copy, made as the search makes it: a file of its own in the
  // results folder (a file made otherwise is not taken for the search's).
  const std::string resultsPath = scratchPath("F1.dat");
  query_list queries;
  results_folder folder;
  if (!folder.open(resultsPath)) return;
  const int fd = folder.createFile(".tmp", O_WRONLY);
  if (fd < 0) return;
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!written) return;
  file_upload upload(request, queries, folder);
  upload.run.resultsFile = resultsPath;
  upload.run.resultsFileName = "F1.dat";
  upload.run.workingDirectory = scratchPath("cgi");
  upload.convertPeakList();
  for (int block = 0; block < static_cast<int>(upload.dataFiles().size()); ++block) {
    queries.clear();
    upload.readQueryFile(block);
  }
  // The next input's query files are new files (see fuzz::writeFile).
  for (const std::string& path : upload.dataFiles()) std::remove(path.c_str());
}

}  // namespace vendrax::fuzz
