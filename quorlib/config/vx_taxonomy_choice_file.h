// The taxonomy choice file "../config/taxonomy": the taxonomies a search can
// be restricted to. Each choice has a title, the taxonomy ids it includes and
// those it excludes:
//
//   # comment
//   Title: . . Homo sapiens (human)
//   Include: 9606
//   Exclude: 63221
//   *
//
// Comments and blank lines are kept where they stood, so a file read and
// saved comes back with its comments in place. The file is read locally or
// fetched from the web server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorlib/config/vx_connection_settings.h"
#include "quorlib/config/vx_customproperty.h"
#include "quorlib/config/vx_error_list.h"

namespace vendrax {

class vx_filesource;

// One choice: its lines as in the file (default delimiter ":"), its title and
// its two id lists.
class vx_taxonomy_choice : public vx_customproperty {
 public:
  vx_taxonomy_choice();
  vx_taxonomy_choice(const vx_taxonomy_choice&) = default;
  vx_taxonomy_choice& operator=(const vx_taxonomy_choice&) = default;
  ~vx_taxonomy_choice() override = default;

  // Empties the title, the lists and the lines; delimiter ":".
  virtual void setDefaults();

  const std::string& getTitle() const { return title_; }
  // Sets the title and the "Title" line (a new line goes first).
  void setTitle(const std::string& title);
  const std::vector<std::int32_t>& getIncludes() const { return includes_; }
  const std::vector<std::int32_t>& getExcludes() const { return excludes_; }
  // Append the id and rewrite the list's line at the end: "Include: 1,2".
  void addInclude(std::int32_t id);
  void addExclude(std::int32_t id);
  // Empty the list and remove its line.
  void clearIncludes();
  void clearExcludes();
  // Sets the lines again from the title and both lists.
  void rebuildLines();

 private:
  friend class vx_taxonomy_choice_file;  // the reader fills the values as read

  std::string title_;
  std::vector<std::int32_t> includes_;
  std::vector<std::int32_t> excludes_;
};

class vx_taxonomy_choice_file : public vx_errors {
 public:
  static constexpr const char* kDefaultFileName = "../config/taxonomy";

  vx_taxonomy_choice_file();
  // Sets the name and the settings (null: the defaults) and reads the file.
  vx_taxonomy_choice_file(const std::string& fileName, const vx_connection_settings* settings);
  // Copies everything but the errors.
  vx_taxonomy_choice_file(const vx_taxonomy_choice_file& other);
  vx_taxonomy_choice_file& operator=(const vx_taxonomy_choice_file& other);
  ~vx_taxonomy_choice_file() override;

  // Clears the object and reads the named file (local or from the web
  // server); isOk() afterwards.
  bool readFile();
  // The same from a text in memory.
  bool readFromBuffer(const std::string& text);
  // Writes the file atomically; isOk() afterwards. Refused (CFG_FILE_WRITE_FAILED) when the
  // last read stopped before the end of its input, so that a save never
  // replaces a file with the part of it that could be read.
  bool save();

  int countEntries() const { return static_cast<int>(choices_.size()); }
  // i below the count is the caller's duty.
  vx_taxonomy_choice* getEntry(int i) { return &choices_[i]; }
  // The first choice whose title equals title ignoring case, or null.
  vx_taxonomy_choice* getEntryByName(const std::string& title);
  // Appends a copy.
  void addEntry(const vx_taxonomy_choice& choice);

  const std::string& getFileName() const { return fileName_; }
  void setFileName(const std::string& name) { fileName_ = name; }
  vx_connection_settings getConnectionSettings() const { return connectionSettings_; }

 private:
  void clear();
  bool read(vx_filesource& source);

  std::vector<vx_taxonomy_choice> choices_;
  std::string fileName_ = kDefaultFileName;
  // Comment and blank-line text before choice i (with newlines), and after
  // the last one.
  std::vector<std::string> textBlocks_;
  vx_connection_settings connectionSettings_;
  bool readIncomplete_ = false;
};

}  // namespace vendrax
