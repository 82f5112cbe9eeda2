// The query line reader: the first byte chooses the default charges and
// whether the line is read into scratch records (the checking pass) or
// appended to the query list; the rest is the line.
#include <string>

#include "fuzz/fuzz_support.h"
#include "nph_tolvex/front/query_line_parser.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrax;
  if (size < 1) return 0;
  fuzz::prepare();
  search_request request;
  query_list queries;
  request.params.fragmentTolerance = 0.5;
  request.params.fragmentToleranceUnit = 3;
  request.queryLines.defaultChargeMask = (data[0] & 0x7F) << 8;
  const std::string line = fuzz::text(data + 1, size - 1);
  double observed = 0;
  if (data[0] & 0x80) {
    query scratch(1);
    query_info scratchInfo(1);
    parseQueryLine(request, queries, line.c_str(), &observed, 1, &scratchInfo, &scratch);
  } else {
    parseQueryLine(request, queries, line.c_str(), &observed, 1);
  }
  return 0;
}
