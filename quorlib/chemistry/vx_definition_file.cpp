/*
 * Runs the read and save cycle of a definition file around one flag, readIncomplete_. A failed
 * open, a status page, an unusable line or a refused line sets it, and writeFile passes its
 * negation on as permission to save. Nothing here clears the flag, so a derived class has to do so
 * when it starts afresh.
 */
#include "quorlib/chemistry/vx_definition_file.h"

#include "platform/numbers.h"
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

bool vx_definition_file::readSource(int fetchType, bool flag, const std::function<bool(vx_filesource&)>& read) {
  platform::c_locale_scope locale;
  vx_filesource source(&errors_, &settings_);
  if (!openSource(source, fetchType, flag)) return false;
  return read(source);
}

bool vx_definition_file::readLines(vx_filesource& source, int room,
                                   const std::function<void(const std::string&)>& unusable,
                                   const std::function<bool(const record_file::line&)>& take) {
  record_file::line line;
  while (record_file::readLine(source, room, line)) {
    if (line.unusable) {
      unusable(line.text);
      readIncomplete_ = true;
      return false;
    }
    // Stopping here does not mark the read incomplete; a callback that stops because input is lost
    // must do that itself, as refuseLine and stopsAtStatusPage do.
    if (!take(line)) return false;
  }
  return true;
}

bool vx_definition_file::refuseLine(int number, const std::string& line) {
  errors_.addError(number, fileName_.c_str(), line.c_str());
  readIncomplete_ = true;
  return false;
}

bool vx_definition_file::writeFile(const std::function<void(std::FILE*)>& write) {
  // Drops the errors of earlier work, but not readIncomplete_, which still decides whether the
  // save may go ahead.
  clearAllErrors();
  useDefaultNameIfEmpty();
  return saveConfigFile(fileName_, !readIncomplete_, errors_, write);
}

}  // namespace vendrax
