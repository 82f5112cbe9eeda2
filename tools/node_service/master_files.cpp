#include "tools/node_service/master_files.h"

#include <string_view>

#include "common/cluster/definition_files.h"
#include "common/jobs/control_file.h"
#include "platform/files.h"

namespace vendrax {

namespace {

// A master names the files from the program folder, one step below the home.
constexpr std::string_view kFromProgramFolder = "../";
constexpr std::string_view kTaxonomyFolder = "taxonomy/";
constexpr std::string_view kSequenceFolder = "sequence/";

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool isDefinitionFile(std::string_view name) {
  for (std::string_view file : kNodeDefinitionFiles)
    if (startsWith(file, kFromProgramFolder) && file.substr(kFromProgramFolder.size()) == name) return true;
  return false;
}

}  // namespace

bool masterMayWrite(const std::string& homeRelative) {
  const std::string_view name = homeRelative;
  if (isDefinitionFile(name)) return true;
  const std::size_t slash = name.rfind('/');
  const std::string_view leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (leaf.empty() || leaf.find(platform::kTemporaryFileMark) != std::string_view::npos) return false;
  if (startsWith(name, kTaxonomyFolder)) return true;
  return startsWith(name, kSequenceFolder) && isPreparedFileName(leaf);
}

}  // namespace vendrax
