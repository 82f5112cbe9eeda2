// The search form's switches: DECOY, ERRORTOLERANT, CENTROID and ICAT, each
// on or off. A check box of a search form sends "on" when it is ticked and
// nothing when it is not.
#pragma once

#include "nph_tolvex/model/form_fields.h"

namespace vendrax {

// Whether the switch is on. Off, without a word, when the field is left
// out, blank, "0" or "off" (any case). On for "on" (any case) and, but for
// ICAT, "1"; ERRORTOLERANT is also on for any text that holds a '1'. Any
// other text ("yes", "true", " 1") is read as off and named, with its
// field, in a warning (message 551) under job.
bool switchIsOn(int job, const form_fields& fields, form_field field);

}  // namespace vendrax
