// The Options section's reader and writer of the main configuration file.
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

bool vx_datfile::readOptionsSection(vx_filesource& source) {
  tolvexOptions_.setSectionAvailable(true);
  std::string line;
  while (readLine(source, line)) {
    if (isEndLine(line)) return true;
    trimRight(line);
    tolvexOptions_.addPropertyLine(line.c_str());
    tolvexOptions_.readLine(line.c_str(), &errors_, fileName_);
  }
  return false;
}

void vx_datfile::writeOptionsSection(std::FILE* file) {
  writePropertyLines(file, "Options", tolvexOptions_);
}

}  // namespace vendrax
