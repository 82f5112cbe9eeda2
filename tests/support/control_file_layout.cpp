// Prints the control file's layout, as the tests that read or write the
// control file's bytes take it: one NAME=VALUE line for each place they
// use, the values those of common/jobs/control_file_layout.h.
//   CONTROL_HALF             bytes of a half (a database slot's half)
//   CONTROL_JOBS             offset of the first job entry in a half
//   CONTROL_JOB_ENTRY        bytes of a job entry
//   CONTROL_LONGEST_SEQUENCE offset of the statistics' longest sequence in a half
//   CONTROL_DIGEST           offset of the sequence digest in a half
#include <cstddef>
#include <cstdio>

#include "common/jobs/control_file_layout.h"

int main() {
  using vendrax::database_slot;
  std::printf("CONTROL_HALF=%zu\nCONTROL_JOBS=%zu\nCONTROL_JOB_ENTRY=%zu\nCONTROL_LONGEST_SEQUENCE=%zu\n"
              "CONTROL_DIGEST=%zu\n",
              vendrax::kHalfSize, offsetof(database_slot, jobs), vendrax::kJobEntrySize,
              offsetof(database_slot, longestSequence), offsetof(database_slot, sequenceDigest));
  return 0;
}
