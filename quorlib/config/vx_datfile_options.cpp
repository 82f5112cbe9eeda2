// The Options section's reader and writer of the main configuration file.
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

bool vx_datfile::readOptionsSection(vx_filesource& source) {
  tolvexOptions_.setSectionAvailable(true);
  return readPropertyLines(
      source, tolvexOptions_,
      [this](const std::string& line) { tolvexOptions_.readLine(line.c_str(), &errors_, fileName_); },
      true);
}

void vx_datfile::writeOptionsSection(std::FILE* file) {
  writePropertyLines(file, "Options", tolvexOptions_);
}

}  // namespace vendrax
