/*
 * Explains a refused name by looking again at the arguments as they were typed. Both public
 * functions hand refuseFirst a test on the value as the command line reads it: one wants the
 * refused name itself, the other takes whatever it is given. refuseFirst reports the first typed
 * value that reads otherwise and passes the test, then stops, so a call gives at most one message.
 * A false result means that nothing was reported and the caller still has to refuse the name.
 */
#include "nph_tolvex/front/typed_names.h"

#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/command_line_value.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/form_fields.h"

namespace vendrax {

namespace {

// The first value typed for the field that reads otherwise and that the
// test accepts; none: nothing reported.
template <class Test>
bool refuseFirst(const search_request& request, const char* field, const std::string& named, Test accepts) {
  for (const auto& [name, typed] : request.typedArguments) {
    if (compareNoCase(name.c_str(), field) != 0) continue;
    // The whole text is tried before its parts, so a name that itself contains a comma can still
    // be found.
    std::vector<std::string> values{typed};
    if (typed.find(',') != std::string::npos) {
      for (std::string& listed : splitListedNames(typed)) values.push_back(std::move(listed));
    }
    for (const std::string& value : values) {
      const std::string read = commandLineValue(value);
      // A name of a list is read without the blanks around it.
      const std::vector<std::string> listed = splitListedNames(read);
      // With "_" read as a blank, a typed "Lys_C" reads "Lys C" and is reported when that is the
      // refused name. A value that reads as typed is skipped, because its spelling cannot be the
      // cause.
      if (readsAsTypedOnCommandLine(value) || !(accepts(read) || (listed.size() == 1 && accepts(listed.front()))))
        continue;
      error_reporter::report(ERR_NAME_READ_OTHERWISE_ON_COMMAND_LINE, request.job, field, value.c_str(), read.c_str(),
                             named.c_str());
      return true;
    }
  }
  return false;
}

}  // namespace

bool refuseNameReadOtherwise(const search_request& request, const char* field, const std::string& name,
                             const std::string& named) {
  return refuseFirst(request, field, named, [&](const std::string& read) { return read == name; });
}

bool refuseValueReadOtherwise(const search_request& request, const char* field, const std::string& named) {
  return refuseFirst(request, field, named, [](const std::string&) { return true; });
}

}  // namespace vendrax
