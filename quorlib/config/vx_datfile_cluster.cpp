// The Cluster section's reader and writer of the main configuration file,
// with the lines of an "@include" file read in place of the include line.
#include <algorithm>
#include <cstring>
#include <memory>

#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/config/vx_file_status.h"
#include "quorlib/config/vx_filesource.h"

namespace vendrax {

namespace {
constexpr const char* kInclude = "@include";
constexpr std::size_t kIncludeLength = 8;
}  // namespace

bool vx_datfile::readClusterSection(vx_filesource& source) {
  clusterParams_.beginRead();
  std::unique_ptr<vx_filesource> included;
  std::string line;
  for (;;) {
    vx_filesource& current = included ? *included : source;
    bool got = readLine(current, line);
    if (!got || isEndLine(line)) {
      // The end of an included file, or its end line, returns to the
      // main file; the main file's end line finishes the section.
      if (!included) return got;
      included.reset();
      continue;
    }
    if (line.compare(0, kIncludeLength, kInclude) == 0) {
      std::string name = skipChars(line.c_str() + std::min(line.size(), kIncludeLength + 1), " \t");
      trimRight(name);
      bool opened = false;
      if (included) {
        // Includes do not nest: the line is kept (so a save writes it into
        // the main file) and reported.
        errors_.addError(CFG_CLUSTER_INVALID_ENTRY, fileName_.c_str(), line.c_str());
      } else if (getFileSourceType(name.c_str()) >= 3 || fileAbsent(name) || isDirectory(name)) {
        // Only local files are included. A name that is there but cannot
        // be read (a link to nothing) is opened below, which names why.
        errors_.addError(CFG_FILE_NOT_FOUND, name.c_str());
      } else {
        auto next = std::make_unique<vx_filesource>(&errors_, &connectionSettings_);
        // A file that cannot be opened is recorded (CFG_FILE_OPEN_FAILED) by the file source.
        if (next->openFile(name, VX_FETCH_AS_GIVEN)) {
          included = std::move(next);
          opened = true;
        }
      }
      // The include line is replaced by the included lines; when they could
      // not be read it stays, so that nothing is lost by a later save.
      if (opened) continue;
    }
    // A blank line (blanks, tabs, end-of-file marks) is stored as it stands.
    if (!isBlankLine(line.c_str())) trimRight(line);
    clusterParams_.addPropertyLine(line.c_str());
    clusterParams_.readLine(line.c_str(), &errors_, fileName_);
  }
}

void vx_datfile::writeClusterSection(std::FILE* file) {
  writePropertyLines(file, "Cluster", clusterParams_);
}

}  // namespace vendrax
