#include "quorlib/chemistry/vx_definition_file.h"

#include "quorlib/config/config_message_numbers.h"
#include "quorlib/config/save_config_file.h"
#include "quorlib/config/vx_filesource.h"

namespace vendrax {

bool vx_definition_file::openSource(vx_filesource& source, int fetchType, bool flag) {
  if (source.openFile(fileName_, fetchType, flag)) return true;
  readIncomplete_ = true;
  return false;
}

bool vx_definition_file::stopsAtStatusPage(const std::string& line) {
  if (!isServiceDownPage(line)) return false;
  errors_.addError(CFG_HTTP_SERVICE_NOT_RUNNING);
  readIncomplete_ = true;
  return true;
}

bool vx_definition_file::writeFile(const std::function<void(std::FILE*)>& write) {
  clearAllErrors();
  useDefaultNameIfEmpty();
  return saveConfigFile(fileName_, !readIncomplete_, errors_, write);
}

}  // namespace vendrax
