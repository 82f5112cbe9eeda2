// A configuration file read line by line from a local path, a text in memory
// or the web server. Readers do not care which.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "quorlib/config/vx_connection_settings.h"
#include "quorlib/config/vx_error_list.h"

namespace vendrax {

class HttpUrl;

// What openFile fetches from the web server for a web address.
enum vx_fetch_type {
  VX_FETCH_AS_GIVEN = 0,
  VX_FETCH_TOLVEX_DAT = 1,
  VX_FETCH_ENZYMES = 2,
  VX_FETCH_FRAGMENTATION_RULES = 3,
  VX_FETCH_MASSES = 4,
  VX_FETCH_MOD_FILE = 5,  // the flag chooses the substitutions list
  VX_FETCH_UNIMOD_XML = 6,
  VX_FETCH_TAXONOMY = 7,
};

class vx_filesource {
 public:
  vx_filesource(vx_error_list* errors, const vx_connection_settings* settings);
  virtual ~vx_filesource();
  vx_filesource(const vx_filesource&) = delete;
  vx_filesource& operator=(const vx_filesource&) = delete;

  // Opens a local file or fetches a web address; true when there is an input.
  bool openFile(const std::string& name, int fetchType, bool flag = false);
  // Reads from a copy of the first length characters of text.
  bool openFromBuffer(const char* text, long length);
  // The next line (without LF, the CRs before it removed, also at the end of
  // the input) into buffer, at most size - 1 characters; start is the index
  // past leading blanks and tabs. A longer line, or one holding a NUL byte,
  // comes back cut (before the NUL) and ends the input. False at the end.
  // length is the number of characters stored in buffer.
  bool getLine(char* buffer, int size, int& length, int& start);
  // True once getLine has cut a line: the rest of the input was not read, and
  // a reader that would write the file back must not do so.
  bool lineWasCut() const { return cut_; }
  void close();

 private:
  vx_error_list* errors_;
  vx_connection_settings settings_;
  std::FILE* file_ = nullptr;
  std::string text_;
  std::size_t textPos_ = 0;
  bool fromText_ = false;
  bool ended_ = false;
  bool cut_ = false;

  bool readRawLine(std::string& line, bool& hadNewline);
  static bool fetch(HttpUrl& http, const std::string& name, int fetchType, bool flag);
};

// True when a line of a fetched file is the first line of the web server's
// status page, which it sends in place of the file when the service is not
// running.
bool isServiceDownPage(const std::string& line);

// 0 for a null or short (3 characters or fewer) name; 1 local file, 2 local
// XML file, 3 web address, 4 web address of an XML file.
int getFileSourceType(const char* name);

// Opens a local file (either separator); on failure records CFG_FILE_OPEN_FAILED with
// the name and the mode and returns null.
std::FILE* openLocalFile(const std::string& name, const char* mode, vx_error_list* errors);

}  // namespace vendrax
