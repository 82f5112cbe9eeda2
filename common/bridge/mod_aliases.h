// The modification alias file ("../config/mod_aliases"): maps old
// modification names to new ones. A search translates the names it is given
// and remembers which old name it used for each new one, so that results can
// be written under the user's own name.
//
// File format: one alias per line, old name, '=', new name. Blanks and tabs
// around the names and the '=' are skipped. A name may be enclosed in single
// or double quotes (then it may hold '=', blanks and '#'); otherwise the old
// name runs to the '=' (trailing blanks included) and the new name to the
// line end. Empty lines and lines whose first non-blank character is '#' are
// skipped.
//
// Errors are kept in the object, not reported: the number (526 a file that
// is there but cannot be read, 503 bad line, 504 two old names of one new
// name used in a search, 506 an old name mapped twice) and the text the
// message takes (the file and why, the line or the name). The caller raises
// them.
#pragma once

#include <map>
#include <string>

namespace vendrax {

class mod_aliases {
 public:
  explicit mod_aliases(int number = 0);
  virtual ~mod_aliases() = default;

  // Reads the file; true when it is not there or was read to its end, false
  // when it is there but cannot be opened (526, with the file and why), at
  // the first bad line or at a duplicate old name (the error is set).
  bool load(const char* path);
  // When name is an old name: replaces it by its new name, records the old
  // name for the new one (error 504 when another old name was recorded for
  // it) and returns true. Otherwise false, name unchanged.
  bool translate(std::string& name);
  // Replaces a new name by the old name recorded for it in this search;
  // false when none is recorded.
  bool lookup(std::string& name) const;

  // False when no error is set.
  bool getError(int& number, std::string& text) const;
  void clearError();

  int getNumber() const { return number_; }
  int countAliases() const { return static_cast<int>(aliases_.size()); }

 private:
  // Parses one line (without its line end); false and the error set when
  // the line is bad.
  bool parseLine(const std::string& line);
  // Sets the error; returns false for the caller's failure path.
  bool setError(int number, const std::string& text);

  int number_;
  int errorNumber_ = -1;
  std::string errorText_;
  std::map<std::string, std::string> aliases_;  // old name -> new name
  std::map<std::string, std::string> used_;     // new name -> old name used
};

}  // namespace vendrax
