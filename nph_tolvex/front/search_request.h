// One search request: everything the front end makes of a request (a web
// form posted as multipart text, name/value pairs on the command line, or
// the form a cluster master sends) before the search starts. The program's
// entry owns the one record of its run and hands it down by reference: the
// upload reader fills the form items, the form validation the fields,
// settings, search parameters and the options it overrides, the query line
// reader its settings and what it has seen. Between the blocks of a search
// the run's driver sets the block's switches of the search parameters;
// while the search threads run the record is only read.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nph_tolvex/front/query_line_settings.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/form_fields.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/model/search_params.h"

namespace vendrax {

struct search_request {
  search_request() = default;
  search_request(const search_request&) = delete;
  search_request& operator=(const search_request&) = delete;

  form_items items;               // every name and value as received
  form_fields fields;             // one value per field, as the search uses it
  search_form_settings settings;  // the validated settings the parameters do not hold
  search_params params;           // what the matching and scoring read
  engine_options options;         // the configuration's options, with the request's overrides
  query_line_settings queryLines;     // how query lines are read
  query_line_state queryLinesSeen;    // what reading them has found
  // A request typed on the command line: its NAME VALUE arguments as typed
  // (QUE left out), which the refusal of a name that names nothing quotes
  // when the command line read it otherwise (typed_names.h). Empty for
  // every other request.
  std::vector<std::pair<std::string, std::string>> typedArguments;
  // The job number that every message about the request carries: the
  // run's, kept equal to it by the program's entry.
  int job = 0;
  // The user id of the earlier search whose queries QUERY(n) lines
  // re-search (the USERID its results file records, 0 for none); unset
  // when the request re-searches nothing.
  std::optional<int> researchedOwner;
  // The database half (0 or 1) that the monitor program's test search
  // takes, as the program's caller chose it with the mode; unset for every
  // other search, which takes the half that takes searches.
  std::optional<int> monitorTestHalf;
};

}  // namespace vendrax
