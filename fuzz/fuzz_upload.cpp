// The reader of a posted search form: the input is the request body, whose
// first line gives the boundary (no content type, no announced length).
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/process_data.h"
#include "nph_tolvex/model/engine_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrax;
  const std::string body = fuzz::writeFile("request.body", fuzz::text(data, size));
  engine_options& options = engineOptions();
  std::snprintf(options.InterFileBasePath, sizeof options.InterFileBasePath, "%s", fuzz::scratchPath("").c_str());
  options.SaveLastQueryAsc = 0;
  options.SaveEveryLastQueryAsc = 0;
  ::unsetenv("CONTENT_TYPE");
  ::unsetenv("CONTENT_LENGTH");
  file_upload upload;
  processData().setResultsFile(fuzz::scratchPath("F1.dat"));
  upload.run.resultsFileName = "F1.dat";
  upload.run.body = std::fopen(body.c_str(), "rb");
  upload.readUpload();
  std::fclose(upload.run.body);
  return 0;
}
