/*
 * Holds a rule's text and its compiled form, which is kept only if compiling succeeds with exactly
 * one group. Changing the text does not recompile it, so compile must be called again before
 * matching.
 */
#include "quorlib/config/vx_parserule.h"

#include <array>

namespace vendrax {

namespace {
constexpr std::size_t kMaxCompileErrorText = 127;
}

void vx_parserule::regex_deleter::operator()(regex_t* re) const {
  ::regfree(re);
  // regfree releases only what the structure points to, not the structure itself.
  delete re;
}

vx_parserule::vx_parserule(const vx_parserule& other) { *this = other; }

vx_parserule& vx_parserule::operator=(const vx_parserule& other) {
  if (this == &other) return *this;
  compiled_.reset();
  text_ = other.text_;
  defined_ = other.defined_;
  if (other.isCompiled()) compile(nullptr);
  return *this;
}

vx_parserule::~vx_parserule() = default;

bool vx_parserule::compile(vx_error_list* errors) {
  compiled_.reset();
  auto re = std::make_unique<regex_t>();
  int rc = ::regcomp(re.get(), text_.c_str(), REG_ICASE);
  if (rc != 0) {
    std::array<char, kMaxCompileErrorText + 1> message{};
    ::regerror(rc, re.get(), message.data(), message.size());
    if (errors) errors->addError(CFG_PARSE_RULE_COMPILE_FAILED, text_.c_str(), message.data());
    return false;
  }
  // Only now does the deleter with regfree take over, as a failed regcomp leaves nothing to free.
  std::unique_ptr<regex_t, regex_deleter> compiled(re.release());
  // In basic syntax "\(.*\)" counts 1, but "(.*)" counts 0.
  if (compiled->re_nsub != 1) {
    if (errors)
      errors->addError(CFG_PARSE_RULE_SUBEXPRESSIONS, static_cast<int>(compiled->re_nsub), text_.c_str());
    return false;
  }
  compiled_ = std::move(compiled);
  return true;
}

void vx_parserule::clear() {
  compiled_.reset();
  text_.clear();
  defined_ = false;
}

}  // namespace vendrax
