// The Cron section of the main configuration file: the switch and the
// scheduled jobs. Its lines are kept as read and written back unchanged.
#pragma once

#include "quorlib/config/vx_sectionproperty.h"

namespace vendrax {

class vx_cronoptions : public vx_sectionproperty {
 public:
  vx_cronoptions() : vx_sectionproperty(" ") { setDefaults(); }
};

}  // namespace vendrax
