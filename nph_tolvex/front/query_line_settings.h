// What the query line reader is told about the request, and what it
// records of the lines it has read: both parts of the one search request
// (search_request.h).
#pragma once

#include <cstdint>

namespace vendrax {

class mod_group;

// What the reader needs from the rest of the request.
struct query_line_settings {
  // The request's default charge mask (search form: TWO, CHARGE); a line's
  // FROM qualifier may replace it.
  std::int32_t defaultChargeMask = 0x100;
  // The stage's modification groups: every mass component checks the
  // sequence tags (query_matcher) and the IT_MODS names, and a
  // quantitation method's composition is added to every query. Null before
  // the groups are built: then none of these runs.
  const mod_group* groups = nullptr;
};

// What the reader has seen over the run.
struct query_line_state {
  bool ionsOrTagsPresent = false;    // some query carries fragment ions or a tag
  bool severalChargeStates = false;  // some line gave more than one candidate
  // Automatic charge selection stays applicable while no query carries
  // fragment ions or a tag.
  bool autoChargeApplicable = true;
  bool itModsRejected = false;  // a query was rejected for IT_MODS (message 493 reported)
  // Queries without fragment ions or tags, counted in the checking pass
  // (the pass with existing records).
  int plainQueries = 0;
};

}  // namespace vendrax
