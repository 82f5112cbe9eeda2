// What the program's entry tells the modification model about the request it
// is serving: the job number that every numbered message carries, the pass
// of a two-pass error-tolerant search, when the search started, and whether
// the search form turned ICAT on, and who refuses a name that the command
// line read otherwise.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace vendrax {

struct request_context {
  int jobNumber = 0;
  int pass = 0;  // 1 during the second pass of a two-pass error-tolerant search
  std::time_t startTime = 0;
  bool icat = false;  // the form's ICAT field is on
  // Called with a form field, a name it gave that names nothing and what
  // the name should name, before the field's own refusal: true when it
  // refused the name itself (a name typed on the command line that the
  // command line read otherwise). Unset: every refusal is the field's own.
  std::function<bool(const char* field, const std::string& name, const std::string& named)> refuseNameReadOtherwise;

  // Whether the stage searches the error-tolerant modifications: a
  // single-pass error-tolerant search, or the second pass of a two-pass one.
  bool errorTolerantStage(bool singlePassErrorTolerant) const { return singlePassErrorTolerant || pass == 1; }
};

}  // namespace vendrax
