#include "nph_tolvex/model/compiled_pattern.h"

#include "nph_tolvex/model/engine_options.h"

namespace vendrax {

namespace {
constexpr int kReasonRoom = 512;
}

bool compiled_pattern::compile(const std::string& text, int job) {
  release();
  text_ = text;
  compiled_ = compileRegex(&expression_, text_.c_str(), job);
  return compiled_;
}

void compiled_pattern::release() {
  if (compiled_) ::regfree(&expression_);
  compiled_ = false;
}

int compiled_pattern::search(const char* begin, const char* end, int* start, int* stop) const {
  if (!compiled_) return REG_NOMATCH;
  // The range is given to the library directly (REG_STARTEND), so the
  // residues need no terminating zero and are not copied.
  regmatch_t where{0, static_cast<regoff_t>(end - begin)};
  int code = ::regexec(&expression_, begin, 1, &where, REG_STARTEND);
  if (code == 0) {
    if (start) *start = static_cast<int>(where.rm_so);
    if (stop) *stop = static_cast<int>(where.rm_eo);
  }
  return code;
}

std::string compiled_pattern::describe(int code) const {
  char reason[kReasonRoom];
  ::regerror(code, &expression_, reason, sizeof reason);
  return reason;
}

}  // namespace vendrax
