// One Taxonomy_<n> section of the main configuration file: how the species of
// each database entry is found. Its lines are kept as read and written back
// unchanged.
#pragma once

#include "quorlib/config/vx_sectionproperty.h"

namespace vendrax {

class vx_taxonomyrules : public vx_sectionproperty {
 public:
  vx_taxonomyrules() : vx_sectionproperty("\t") { setDefaults(); }
};

}  // namespace vendrax
