/*
 * Holds the process-wide settings record, built on the first call.
 */
#include "nph_tolvex/model/run_settings.h"

namespace vendrax {

run_settings& runSettings() {
  static run_settings settings;
  return settings;
}

}  // namespace vendrax
