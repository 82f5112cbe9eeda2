// Lists the files of a directory that match a wild-card pattern.
#pragma once

#include <string>

#include "platform/files.h"

namespace vendrax {

class vx_file_finder {
 public:
  vx_file_finder() = default;
  virtual ~vx_file_finder() = default;
  vx_file_finder(const vx_file_finder&) = delete;
  vx_file_finder& operator=(const vx_file_finder&) = delete;

  // Stores the search (directory, "/", pattern) and forgets an earlier one.
  // An empty directory is the current one.
  void setSearch(const std::string& directory, const std::string& pattern);
  // The next matching name without its directory ("." and ".." count like
  // other names); the first call starts the search. False when there is none.
  bool getNextFile(std::string& name);
  // Ends the search; the next getNextFile starts it again.
  void close() { search_.close(); }

 private:
  platform::dir_search search_;
};

}  // namespace vendrax
