// What the program's entry tells the modification model about the request it
// is serving: the job number that every numbered message carries, the pass
// of a two-pass error-tolerant search, when the search started, and whether
// the search form turned ICAT on.
#pragma once

#include <ctime>

namespace vendrax {

struct request_context {
  int jobNumber = 0;
  int pass = 0;  // 1 during the second pass of a two-pass error-tolerant search
  std::time_t startTime = 0;
  bool icat = false;  // the form's ICAT field is on

  // Whether the stage searches the error-tolerant modifications: a
  // single-pass error-tolerant search, or the second pass of a two-pass one.
  bool errorTolerantStage(bool singlePassErrorTolerant) const { return singlePassErrorTolerant || pass == 1; }
};

}  // namespace vendrax
