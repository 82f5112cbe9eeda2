/*
 * Reads alias lines into a map from old to new names and then uses it to rename what a search asks
 * for. load fills the map through parseLine; translate looks names up there and notes in a second
 * map which old name was used; lookup goes back through that second map, so it finds only names
 * that translate has handled before. The methods share one error slot, where a later error
 * replaces an earlier one until clearError empties it.
 */
#include "common/bridge/mod_aliases.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "common/messages/error_numbers.h"
#include "common/sys/text_line_reader.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace vendrax {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void skipBlanks(const std::string& line, std::size_t& at) {
  while (at < line.size() && isBlank(line[at])) ++at;
}

bool isQuote(char c) { return c == '\'' || c == '"'; }

// A quoted name from the opening quote at `at`: the text up to the same
// quote, at left behind the closing quote. False when the line ends first.
bool readQuoted(const std::string& line, std::size_t& at, std::string& name) {
  // The opening character is kept so that only the same kind closes the name: "5'-end" in double
  // quotes gives 5'-end.
  char quote = line[at++];
  std::size_t close = line.find(quote, at);
  if (close == std::string::npos) return false;
  name = line.substr(at, close - at);
  at = close + 1;
  return true;
}

}  // namespace

mod_aliases::mod_aliases(int number) : number_(number) {}

bool mod_aliases::setError(int number, const std::string& text) {
  errorNumber_ = number;
  errorText_ = text;
  return false;
}

bool mod_aliases::getError(int& number, std::string& text) const {
  // The number -1 marks the empty slot; both outputs are then left as they were.
  if (errorNumber_ == -1) return false;
  number = errorNumber_;
  text = errorText_;
  return true;
}

void mod_aliases::clearError() {
  errorNumber_ = -1;
  errorText_.clear();
}

bool mod_aliases::load(const char* path) {
  // Only a file that is not there means "no aliases": one that is there and
  // cannot be read, wholly or part way, would search without the aliases it
  // holds.
  int fd = -1;
  const platform::file_access access = platform::open_to_read(path, fd);
  if (access.state == platform::file_state::absent) return true;
  if (access.state != platform::file_state::readable)
    return setError(ERR_MODALIASES_UNREADABLE, std::string(path) + ": " + access.why);
  std::FILE* file = ::fdopen(fd, "r");
  if (!file) {
    // errno is saved before close, which may change it. The descriptor is closed by hand only
    // here, since after a successful fdopen the fclose below closes it.
    const int error = errno;
    ::close(fd);
    return setError(ERR_MODALIASES_UNREADABLE, std::string(path) + ": " + platform::os_error_text(error));
  }
  std::string line;
  bool ok = true;
  while (ok && readTextLine(file, line)) ok = parseLine(line);
  // The loop ends in the same way at the end of the file and at a read error, and only ferror
  // tells them apart. A parse error that is already set is kept.
  if (ok && std::ferror(file)) {
    const int error = errno;
    const long bytesRead = std::ftell(file);
    ok = setError(ERR_MODALIASES_UNREADABLE,
                  std::string(path) + ": " + platform::read_failure_text(error, bytesRead > 0 ? bytesRead : 0));
  }
  std::fclose(file);
  return ok;
}

bool mod_aliases::parseLine(const std::string& line) {
  std::size_t at = 0;
  skipBlanks(line, at);
  if (at == line.size() || line[at] == '#' || line[at] == '\r' || line[at] == '\n') return true;

  std::string oldName;
  if (isQuote(line[at])) {
    if (!readQuoted(line, at, oldName)) return setError(ERR_INVALID_MODALIASES, line);
    skipBlanks(line, at);
  } else {
    // The first '=' ends an unquoted old name, and blanks before it stay in the name: "Old = New"
    // gives the key "Old " with its blank.
    std::size_t equals = line.find('=', at);
    if (equals == std::string::npos) return setError(ERR_INVALID_MODALIASES, line);
    oldName = line.substr(at, equals - at);
    at = equals;
  }
  // Refuses "=New" for its empty name and, after a quoted name, anything other than blanks before
  // the '='.
  if (oldName.empty() || at == line.size() || line[at] != '=')
    return setError(ERR_INVALID_MODALIASES, line);
  ++at;
  skipBlanks(line, at);

  std::string newName;
  if (at < line.size() && isQuote(line[at])) {
    if (!readQuoted(line, at, newName)) return setError(ERR_INVALID_MODALIASES, line);
  } else {
    newName = line.substr(at);
  }
  if (newName.empty()) return setError(ERR_INVALID_MODALIASES, line);

  // emplace does not overwrite, so the first mapping of an old name stays when a second one is
  // refused.
  if (!aliases_.emplace(oldName, newName).second)
    return setError(ERR_DUPLICATE_MODALIAS3, oldName);
  return true;
}

bool mod_aliases::translate(std::string& name) {
  auto alias = aliases_.find(name);
  if (alias == aliases_.end()) return false;
  const std::string& newName = alias->second;
  // The first old name recorded for a new one is kept. With A=X and B=X, translating A and then B
  // sets the error with text X, yet B still becomes X, and lookup of X gives A.
  auto [used, inserted] = used_.emplace(newName, name);
  if (!inserted && used->second != name) setError(ERR_DUPLICATE_MODALIAS1, newName);
  name = newName;
  return true;
}

bool mod_aliases::lookup(std::string& name) const {
  auto used = used_.find(name);
  if (used == used_.end()) return false;
  name = used->second;
  return true;
}

}  // namespace vendrax
