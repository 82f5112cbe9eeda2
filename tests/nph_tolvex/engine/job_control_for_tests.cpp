// The engine's tests run without the request front end: its job-control
// check finds no request to apply.
#include "nph_tolvex/model/engine_names.h"

namespace vendrax {

int checkJobControl(int) { return 0; }

}  // namespace vendrax
