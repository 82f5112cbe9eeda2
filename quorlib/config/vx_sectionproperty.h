// A section of the main configuration file kept as its raw lines, with the
// flag that records whether the file held the section. The main file writes a
// section only when the flag is set. Base of the section classes.
#pragma once

#include <string>

#include "quorlib/config/vx_customproperty.h"

namespace vendrax {

class vx_sectionproperty : public vx_customproperty {
 public:
  // resetDelimiter: the section's default delimiter after setDefaults.
  explicit vx_sectionproperty(const char* resetDelimiter) : resetDelimiter_(resetDelimiter) {}
  vx_sectionproperty(const vx_sectionproperty&) = default;
  vx_sectionproperty& operator=(const vx_sectionproperty&) = default;
  ~vx_sectionproperty() override = default;

  // Removes every line, restores the section's default delimiter and clears
  // the present flag. Sections with typed members reset those too.
  virtual void setDefaults();

  bool isSectionAvailable() const { return present_; }
  void setSectionAvailable(bool flag) { present_ = flag; }

 private:
  const char* resetDelimiter_;
  bool present_ = false;
};

}  // namespace vendrax
