// The UniGene section of the main configuration file: lines kept as read and
// written back unchanged.
#pragma once

#include "quorlib/config/vx_sectionproperty.h"

namespace vendrax {

class vx_unigeneoptions : public vx_sectionproperty {
 public:
  vx_unigeneoptions() : vx_sectionproperty(" ") { setDefaults(); }
};

}  // namespace vendrax
