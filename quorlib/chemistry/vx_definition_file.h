// What every chemistry definition file (enzymes, fragmentation rules,
// masses, modifications) keeps besides its content: its name, how to fetch
// it from the web server, its error list, and whether its last read lost part
// of the input, in which case it refuses to be saved so that a save never
// writes the part it could read over the whole file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "quorlib/chemistry/record_file.h"
#include "quorlib/config/vx_connection_settings.h"
#include "quorlib/config/vx_error_list.h"

namespace vendrax {

class vx_filesource;

class vx_definition_file : public vx_errors {
 public:
  const std::string& getFileName() const { return fileName_; }
  void setFileName(const std::string& name) { fileName_ = name; }
  vx_connection_settings getConnectionSettings() const { return settings_; }
  void setConnectionSettings(const vx_connection_settings& settings) { settings_ = settings; }

 protected:
  // The name used when none is set; fileName is the name to start with.
  vx_definition_file(const char* defaultName, std::string fileName)
      : defaultName_(defaultName), fileName_(std::move(fileName)) {}
  // Copies the name, the settings and the read state; not the errors.
  vx_definition_file(const vx_definition_file& other)
      : vx_errors(),
        defaultName_(other.defaultName_),
        fileName_(other.fileName_),
        settings_(other.settings_),
        readIncomplete_(other.readIncomplete_) {}
  vx_definition_file& operator=(const vx_definition_file& other) {
    fileName_ = other.fileName_;
    settings_ = other.settings_;
    readIncomplete_ = other.readIncomplete_;
    return *this;
  }
  ~vx_definition_file() override = default;

  // The default name in place of an empty one.
  void useDefaultNameIfEmpty() {
    if (fileName_.empty()) fileName_ = defaultName_;
  }
  void useDefaultName() { fileName_ = defaultName_; }
  // Opens the named file for reading (fetchType and flag as vx_filesource
  // takes them); a file that cannot be opened leaves the object unsaveable.
  bool openSource(vx_filesource& source, int fetchType, bool flag = false);
  // Records message 2307 and marks the read incomplete when the line is the
  // web server's status page; the reader must then stop.
  bool stopsAtStatusPage(const std::string& line);
  // Opens the named file (fetchType and flag as openSource takes them) and
  // reads it with read in the "C" locale; false when it cannot be opened or
  // read returns false.
  bool readSource(int fetchType, bool flag, const std::function<bool(vx_filesource&)>& read);
  // Hands each line of the source to take until take returns false. A line
  // longer than room characters or holding a NUL is refused whole: unusable
  // reports it (with its text as far as it was read), the read is marked
  // incomplete and the reading stops. False when the reading stopped before
  // the end of the input.
  bool readLines(vx_filesource& source, int room, const std::function<void(const std::string&)>& unusable,
                 const std::function<bool(const record_file::line&)>& take);
  // Records message number with the file name and the line, and marks the
  // read incomplete; returns false, for the reader to stop.
  bool refuseLine(int number, const std::string& line);
  // Clears the errors, puts the default name in place of an empty one and
  // writes the file atomically with write (messages 256 and 264; refused
  // with 264 after an incomplete read).
  bool writeFile(const std::function<void(std::FILE*)>& write);

  const char* defaultName_;
  std::string fileName_;
  vx_connection_settings settings_;
  bool readIncomplete_ = false;
};

}  // namespace vendrax
