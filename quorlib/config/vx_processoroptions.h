// The Processors section of the main configuration file: the CPU numbers the
// search program may use and, per database, the CPUs of its search threads.
// Its lines are kept as read and written back unchanged.
#pragma once

#include "quorlib/config/vx_sectionproperty.h"

namespace vendrax {

class vx_processoroptions : public vx_sectionproperty {
 public:
  vx_processoroptions() : vx_sectionproperty("=") { setDefaults(); }
};

}  // namespace vendrax
