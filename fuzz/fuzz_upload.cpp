// The reader of a posted search form. The input is the request body, which
// may begin with the request's environment as lines of its own:
//   CONTENT_TYPE=multipart/form-data; boundary=xyz
//   CONTENT_LENGTH=1234
// Each such line sets that variable and is not part of the body; without
// them the body's first line gives the boundary and its length is unknown.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/results/results_folder.h"
#include "nph_tolvex/model/engine_options.h"

namespace {

// Takes the environment lines off the front of the input and sets (or
// clears) the two variables.
std::string_view takeEnvironment(std::string_view input) {
  ::unsetenv("CONTENT_TYPE");
  ::unsetenv("CONTENT_LENGTH");
  for (const char* name : {"CONTENT_TYPE", "CONTENT_LENGTH"}) {
    const std::string prefix = std::string(name) + "=";
    const std::size_t end = input.find('\n');
    if (!input.starts_with(prefix) || end == std::string_view::npos) continue;
    const std::string value(input.substr(prefix.size(), end - prefix.size()));
    ::setenv(name, value.c_str(), 1);
    input.remove_prefix(end + 1);
  }
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrax;
  const std::string input = fuzz::text(data, size);
  const std::string body = fuzz::writeFile("request.body", std::string(takeEnvironment(input)));
  search_request request;
  engine_options& options = request.options;
  options.InterFileBasePath = fuzz::scratchPath("");
  options.SaveLastQueryAsc = 0;
  options.SaveEveryLastQueryAsc = 0;
  query_list queries;
  results_folder folder;
  file_upload upload(request, queries, folder);
  upload.run.resultsFile = fuzz::scratchPath("F1.dat");
  upload.run.resultsFileName = "F1.dat";
  upload.run.body = std::fopen(body.c_str(), "rb");
  upload.readUpload();
  std::fclose(upload.run.body);
  // The next input's copy is a new file (see fuzz::writeFile).
  for (const std::string& path : upload.dataFiles()) std::remove(path.c_str());
  return 0;
}
