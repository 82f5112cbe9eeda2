/*
 * Gives the section its starting state: no stored lines and four built-in relative paths under
 * ../config.
 */
#include "quorlib/config/vx_tolvexfiles.h"

namespace vendrax {

vx_tolvexfiles::vx_tolvexfiles() { setDefaults(); }

void vx_tolvexfiles::setDefaults() {
  removeAllProperties();
  modFile_ = "../config/mod_file";
  enzymesFile_ = "../config/enzymes";
  freqsFile_ = "../config/freqs.dat";
  nodeListFile_ = "../config/nodelist.txt";
}

}  // namespace vendrax
