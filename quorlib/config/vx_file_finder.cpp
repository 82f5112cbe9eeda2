#include "quorlib/config/vx_file_finder.h"

#include "platform/paths.h"

namespace vendrax {

void vx_file_finder::setSearch(const std::string& directory, const std::string& pattern) {
  // The pattern may hold folders of its own: search the folder of the joined path.
  std::string joined = (directory.empty() ? std::string(".") : directory) + "/" + pattern;
  search_.set(platform::folder_of(joined), platform::file_name_of(joined));
}

bool vx_file_finder::getNextFile(std::string& name) { return search_.next(name); }

}  // namespace vendrax
