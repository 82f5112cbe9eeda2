// Run-wide values that the request front end sets before it calls into the
// search, and that the model and engine read without locks while the search
// threads run (they do not change once the threads have started).
#pragma once

namespace vendrax {

struct run_settings {
  bool averageMasses = false;  // the search uses average masses, not monoisotopic ones
  int jobNumber = 0;           // given to every numbered message of the run
};

// The process's one record.
run_settings& runSettings();

}  // namespace vendrax
